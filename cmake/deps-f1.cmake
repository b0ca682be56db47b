# OpenF1 client: libcrypto's SHA-256 names the cache files.
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
target_link_libraries(velkor_core PUBLIC PkgConfig::LIBCRYPTO)
