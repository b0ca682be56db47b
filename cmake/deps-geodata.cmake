# Geodata: WebP terrain tiles.
pkg_check_modules(LIBWEBP REQUIRED IMPORTED_TARGET libwebp)
target_link_libraries(velkor_core PUBLIC PkgConfig::LIBWEBP)
