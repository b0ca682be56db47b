# Web requests: libcurl.
find_package(CURL REQUIRED)
target_link_libraries(velkor_core PUBLIC CURL::libcurl)
