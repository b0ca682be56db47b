#pragma once
// A GL 3.3 context for tests that draw away from the screen: a small window of the toolkit
// shown for one frame, `body` run with its context current.
#include <gtest/gtest.h>

#include <functional>

#include "tarsk.hpp"

inline void with_gl(const std::function<void()>& body, const char* title = "gl") {
    tarsk::NativeOptions options;
    options.title = title;
    options.inner_size[0] = 320;
    options.inner_size[1] = 240;
    options.vsync = false;
    tarsk::RunControl control;
    control.max_frames = 1;
    auto r = tarsk::run_native(options, [&](ImGuiContext*) -> tarsk::FrameFn {
        body();
        return [](ImGuiContext*) {};
    }, control);
    ASSERT_TRUE(r.has_value()) << r.error();
}
