# UI framework (tarsk) and the drawing modules: Dear ImGui, GLFW, OpenGL 3.3, FreeType, librsvg.
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(GLFW3 REQUIRED IMPORTED_TARGET glfw3)
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(XEXT REQUIRED IMPORTED_TARGET xext)
find_package(OpenGL REQUIRED)
find_package(Freetype REQUIRED)

# --- embedded assets --------------------------------------------------------
set(VELKOR_ASSETS ${CMAKE_SOURCE_DIR}/assets/node_modules)
if(NOT EXISTS ${VELKOR_ASSETS}/geist/package.json OR NOT EXISTS ${VELKOR_ASSETS}/lucide-static-1/package.json)
  find_program(NPM_PROGRAM npm)
  if(NPM_PROGRAM)
    message(STATUS "Installing the pinned fonts and icons (npm ci in assets/)")
    execute_process(COMMAND ${NPM_PROGRAM} ci --no-audit --no-fund --loglevel=error
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/assets RESULT_VARIABLE npm_result)
  endif()
  if(NOT EXISTS ${VELKOR_ASSETS}/geist/package.json)
    message(FATAL_ERROR "assets/node_modules is missing: run scripts/setup")
  endif()
endif()
set(VELKOR_FALLBACK_FONTS /usr/share/fonts/truetype/dejavu)
if(NOT EXISTS ${VELKOR_FALLBACK_FONTS}/DejaVuSans.ttf)
  message(FATAL_ERROR "DejaVu fonts missing: install fonts-dejavu-core (scripts/setup)")
endif()

set(_geist ${VELKOR_ASSETS}/geist/dist/fonts)
set(_icons_old ${VELKOR_ASSETS}/lucide-static/icons)
set(_icons_new ${VELKOR_ASSETS}/lucide-static-1/icons)
set(_list "")
string(APPEND _list "bin font_geist ${_geist}/geist-sans/Geist-Regular.ttf\n")
string(APPEND _list "bin font_geist_medium ${_geist}/geist-sans/Geist-Medium.ttf\n")
string(APPEND _list "bin font_geist_semibold ${_geist}/geist-sans/Geist-SemiBold.ttf\n")
string(APPEND _list "bin font_geist_mono ${_geist}/geist-mono/GeistMono-Regular.ttf\n")
string(APPEND _list "bin font_geist_mono_medium ${_geist}/geist-mono/GeistMono-Medium.ttf\n")
string(APPEND _list "bin font_fallback_sans ${VELKOR_FALLBACK_FONTS}/DejaVuSans.ttf\n")
string(APPEND _list "bin font_fallback_mono ${VELKOR_FALLBACK_FONTS}/DejaVuSansMono.ttf\n")
string(APPEND _list "bin licence_geist ${VELKOR_ASSETS}/geist/LICENSE.txt\n")
string(APPEND _list "bin licence_lucide ${VELKOR_ASSETS}/lucide-static/LICENSE\n")
string(APPEND _list "bin licence_fallback_font /usr/share/doc/fonts-dejavu-core/copyright\n")
set(VELKOR_ICON_NAMES
  app-window archive archive-restore arrow-down arrow-left arrow-right arrow-right-left arrow-up
  audio-waveform axis-3d book-a book-open car chart-bar chart-column chart-line chart-scatter check
  chevron-down chevron-left chevron-right chevron-up circle-check circle-dot circle-gauge circle-help
  clipboard-list clock copy corner-down-right corner-left-up crosshair download ellipsis eye eye-off
  file-archive file-code file-cog file-down file-lock file-pen-line file-plus file-text film filter
  fingerprint flag folder folder-git-2 folder-open folder-plus gauge git-compare-arrows globe grid-2x2
  hard-drive hash history house image info key-round keyboard languages layout-grid link list
  list-ordered loader-circle lock log-out map map-pin merge moon mountain move-horizontal move-up-right
  music palette panel-left panel-left-open panel-right pause pencil pencil-ruler pin play plug plus
  replace rotate-3d rotate-cw route ruler satellite-dish save scissors search settings shield-alert
  shield-check shield-x sigma sparkles square-function star sun sun-moon sunrise table terminal timer
  trash-2 trending-up triangle-alert type undo-2 unlock unplug video waves x zoom-in zoom-out)
set(_newer history shield-x undo-2)
set(_own_drawing circle-dot crosshair move-horizontal move-up-right ruler)
set(_icon_files "")
foreach(name ${VELKOR_ICON_NAMES})
  set(file ${name})
  if(name STREQUAL "unlock")
    set(file lock-open)
  endif()
  set(dir ${_icons_old})
  if(name IN_LIST _newer)
    set(dir ${_icons_new})
  endif()
  set(mode keep)
  if(name IN_LIST _own_drawing)
    set(mode strip)
  endif()
  string(APPEND _list "svg ${name} ${dir}/${file}.svg ${mode}\n")
  list(APPEND _icon_files ${dir}/${file}.svg)
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/tarsk_assets.list.tmp "${_list}")
file(COPY_FILE ${CMAKE_BINARY_DIR}/tarsk_assets.list.tmp ${CMAKE_BINARY_DIR}/tarsk_assets.list ONLY_IF_DIFFERENT)

add_executable(tarsk_embed_assets ${CMAKE_SOURCE_DIR}/tarsk/tools/embed_assets.cpp)
# The generator runs on the build machine: keep it free of sanitizer run-time checks.
target_compile_options(tarsk_embed_assets PRIVATE -fno-sanitize=all)
target_link_options(tarsk_embed_assets PRIVATE -fno-sanitize=all)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/tarsk_assets.cpp
  COMMAND tarsk_embed_assets ${CMAKE_BINARY_DIR}/tarsk_assets.cpp ${CMAKE_BINARY_DIR}/tarsk_assets.list
  DEPENDS tarsk_embed_assets ${CMAKE_BINARY_DIR}/tarsk_assets.list ${_icon_files}
          ${_geist}/geist-sans/Geist-Regular.ttf ${_geist}/geist-mono/GeistMono-Regular.ttf
  COMMENT "Embedding fonts, icons and licence texts")

# --- the framework ------------------------------------------------------------
file(GLOB_RECURSE TARSK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tarsk/src/*.cpp)
add_library(tarsk STATIC ${TARSK_SOURCES} ${CMAKE_BINARY_DIR}/tarsk_assets.cpp)
target_include_directories(tarsk PUBLIC ${CMAKE_SOURCE_DIR}/tarsk/src /usr/include/imgui/backends)
target_link_libraries(tarsk PUBLIC velkor_core PkgConfig::IMGUI PkgConfig::GLFW3 OpenGL::GL
                      Freetype::Freetype PkgConfig::RSVG PkgConfig::X11 PkgConfig::XEXT ${CMAKE_DL_LIBS})
target_compile_definitions(tarsk PUBLIC GL_GLEXT_PROTOTYPES)

# --- drawing modules of the application --------------------------------------
if(UI_SOURCES)
  add_library(velkor_ui STATIC ${UI_SOURCES})
else()
  file(WRITE ${CMAKE_BINARY_DIR}/velkor_ui_empty.cpp.tmp "// No drawing module yet.\n")
  file(COPY_FILE ${CMAKE_BINARY_DIR}/velkor_ui_empty.cpp.tmp ${CMAKE_BINARY_DIR}/velkor_ui_empty.cpp ONLY_IF_DIFFERENT)
  add_library(velkor_ui STATIC ${CMAKE_BINARY_DIR}/velkor_ui_empty.cpp)
endif()
target_link_libraries(velkor_ui PUBLIC velkor_core tarsk)

# --- display tests: a real window under a virtual X server ---------------------
file(GLOB VELKOR_GUI_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/gui/*.cpp)
find_program(XVFB_RUN xvfb-run)
if(VELKOR_GUI_TEST_SOURCES AND XVFB_RUN)
  find_package(GTest REQUIRED)
  add_executable(velkor_gui_tests ${VELKOR_GUI_TEST_SOURCES})
  target_include_directories(velkor_gui_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(velkor_gui_tests PRIVATE velkor_ui GTest::gtest GTest::gtest_main)
  target_link_libraries(velkor_gui_tests PRIVATE velkor_source_paths velkor_test_support)
  # Each window test is its own entry under its own virtual X server (xvfb-run -a picks a free
  # display), so ctest -j runs them side by side; the listing of the tests runs the same way.
  include(GoogleTest)
  set_property(TARGET velkor_gui_tests PROPERTY CROSSCOMPILING_EMULATOR
               ${CMAKE_COMMAND} -E env TZ=Europe/Paris LIBGL_ALWAYS_SOFTWARE=1
               ${XVFB_RUN} -a -s "-screen 0 1600x1000x24")
  # A window test takes seconds to a minute: the bound catches a hang only, at ten times that.
  # The high cost starts them first, so the longest do not trail the unit tests. Each counts as two
  # processors (the software renderer's threads fill a second core), so at most one window runs per
  # two processors and the tests that count frames or bound an open keep their pace.
  gtest_discover_tests(velkor_gui_tests TEST_PREFIX "Gui." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 900 COST 1000 PROCESSORS 2)
endif()
