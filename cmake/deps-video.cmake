# Video engines: GStreamer with its application sink and raw-video helpers (and the audio sinks' base,
# for a test's own sink). Only the files that speak to GStreamer see its headers, so the rest of the
# build keeps its flags.
pkg_check_modules(GSTREAMER REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0 gstreamer-video-1.0
                  gstreamer-audio-1.0)
file(GLOB VELKOR_GST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/media/*gst*.cpp
     ${CMAKE_SOURCE_DIR}/src/video/*gst*.cpp ${CMAKE_SOURCE_DIR}/src/sound/*gst*.cpp ${CMAKE_SOURCE_DIR}/tests/video/*gst*.cpp
     ${CMAKE_SOURCE_DIR}/tests/sound/*gst*.cpp ${CMAKE_SOURCE_DIR}/bench/*gst*.cpp)
set(VELKOR_GST_FLAGS)
foreach(dir ${GSTREAMER_INCLUDE_DIRS})
  list(APPEND VELKOR_GST_FLAGS -isystem ${dir})
endforeach()
set_source_files_properties(${VELKOR_GST_SOURCES} PROPERTIES COMPILE_OPTIONS "${VELKOR_GST_FLAGS}")
target_link_libraries(velkor_core PUBLIC ${GSTREAMER_LINK_LIBRARIES})
