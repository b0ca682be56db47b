# Log-format readers: libdeflate inflates zip members.
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
target_link_libraries(velkor_core PUBLIC PkgConfig::LIBDEFLATE)
