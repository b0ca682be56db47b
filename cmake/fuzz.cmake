# Fuzz targets: tests/fuzz/<name>_fuzz.cpp defines LLVMFuzzerTestOneInput. Each is linked with a
# replay driver that feeds it the files named on its command line, or random and mutated bytes;
# ctest runs every target for a bounded number of inputs.
file(GLOB VELKOR_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
foreach(src ${VELKOR_FUZZ_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src} ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
  target_link_libraries(${name} PRIVATE velkor_core)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE velkor_source_paths)
  add_test(NAME Fuzz.${name} COMMAND ${name} --runs=20000 --seed=1 ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
  set_tests_properties(Fuzz.${name} PROPERTIES ENVIRONMENT "TZ=Europe/Paris" TIMEOUT 300)
endforeach()
