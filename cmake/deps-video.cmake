# Video engines: GStreamer with its application sink and raw-video helpers.
pkg_check_modules(GSTREAMER REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0 gstreamer-video-1.0)
target_link_libraries(velkor_core PUBLIC PkgConfig::GSTREAMER)
