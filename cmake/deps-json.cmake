# Whole-buffer zlib streams for the compact save file.
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
target_link_libraries(velkor_core PUBLIC PkgConfig::LIBDEFLATE)
