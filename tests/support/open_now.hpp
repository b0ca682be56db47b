#pragma once
// A file opened as the menus open it (on the worker), then waited for and installed: what a test
// reads right after it is the opened file, or the error said.
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/mod.hpp"

namespace app_test {

// The file being read, if any, waited for and installed (or its error said); false when the read
// takes over 60 s.
inline bool finish_open(app::App& a) {
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (a.poll_pending_open()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}
inline bool finish_open(const std::unique_ptr<app::App>& a) {
    return finish_open(*a);
}

inline bool open_now(app::App& a, const std::filesystem::path& path) {
    a.open_path(path);
    return finish_open(a);
}

inline bool open_now(const std::unique_ptr<app::App>& a, const std::filesystem::path& path) {
    return open_now(*a, path);
}

}  // namespace app_test
