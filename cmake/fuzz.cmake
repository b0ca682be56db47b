# Fuzz targets: tests/fuzz/<name>_fuzz.cpp defines LLVMFuzzerTestOneInput.
# With VELKOR_FUZZ (clang) each is a coverage-guided libFuzzer program (scripts/fuzz runs it);
# otherwise each is linked with a replay driver and ctest runs it on its corpus once, plus a
# bounded number of mutated inputs.
file(GLOB VELKOR_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
if(NOT VELKOR_FUZZ)
  # The replay driver, compiled once for every target.
  add_library(velkor_fuzz_replay STATIC ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
endif()
foreach(src ${VELKOR_FUZZ_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  if(VELKOR_FUZZ)
    add_executable(${name} ${src})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE velkor_fuzz_replay)
  endif()
  target_link_libraries(${name} PRIVATE velkor_core)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE velkor_source_paths)
  if(NOT VELKOR_FUZZ)
    add_test(NAME Fuzz.${name} COMMAND ${name} --runs=20000 --seed=1 ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
    set_tests_properties(Fuzz.${name} PROPERTIES ENVIRONMENT "TZ=Europe/Paris" TIMEOUT 300)
  endif()
endforeach()
# Writes the seed files of the fuzz corpora (run by hand: build/fuzz_corpus <source folder>).
if(NOT VELKOR_FUZZ)
  add_executable(fuzz_corpus ${CMAKE_SOURCE_DIR}/tests/fuzz/make_corpus.cpp ${CMAKE_SOURCE_DIR}/tests/fuzz/reader_seeds.cpp)
  target_link_libraries(fuzz_corpus PRIVATE velkor_core velkor_test_support ZLIB::ZLIB)
  target_include_directories(fuzz_corpus PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endif()
