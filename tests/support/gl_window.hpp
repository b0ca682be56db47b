#pragma once
// One piece of work with a GL 3.3 context current: a small window drawn for a single frame. For
// the window tests and the benchmarks alike (no test framework here).
#include <expected>
#include <functional>
#include <string>

#include "tarsk.hpp"

namespace test_support {

// Runs `body` once inside a 320 × 240 window titled `title`; the window system's failure otherwise.
inline std::expected<void, std::string> with_gl_window(const char* title, const std::function<void()>& body) {
    tarsk::NativeOptions options;
    options.title = title;
    options.inner_size[0] = 320;
    options.inner_size[1] = 240;
    options.vsync = false;
    tarsk::RunControl control;
    control.max_frames = 1;
    return tarsk::run_native(
        options,
        [&](ImGuiContext*) -> tarsk::FrameFn {
            body();
            return [](ImGuiContext*) {};
        },
        control);
}

}  // namespace test_support
