# 3D scenes: Wavefront OBJ/MTL (tinyobjloader) and the image decoder and resizer (stb).
pkg_check_modules(TINYOBJLOADER REQUIRED IMPORTED_TARGET tinyobjloader)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
target_link_libraries(velkor_core PUBLIC PkgConfig::TINYOBJLOADER PkgConfig::STB)
# The recorder's H.264 encoder.
pkg_check_modules(OPENH264 REQUIRED IMPORTED_TARGET openh264)
target_link_libraries(velkor_core PUBLIC PkgConfig::OPENH264)
