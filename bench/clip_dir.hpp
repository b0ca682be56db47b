#pragma once
// A benchmark's own folder for the clips it makes, removed when the program ends.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace bench {

struct ClipDir {
    std::filesystem::path path;
    explicit ClipDir(const std::string& name)
        : path(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
    }
    ~ClipDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ClipDir(const ClipDir&) = delete;
    ClipDir& operator=(const ClipDir&) = delete;
};

}  // namespace bench
