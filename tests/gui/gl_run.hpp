#pragma once
// A GL 3.3 context for tests that draw offscreen, and their pictures written beside the screenshots.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "images.hpp"
#include "source_paths.hpp"
#include "stb/stb_image_write.h"
#include "support/gl_window.hpp"
#include "tarsk.hpp"

namespace gui_test {

// Runs `body` once with a GL 3.3 context current, inside a small window titled `title`.
inline void with_gl(const char* title, const std::function<void()>& body) {
    auto r = test_support::with_gl_window(title, body);
    ASSERT_TRUE(r.has_value()) << r.error();
}

inline void save_png(const tarsk::images::RgbaImage& img, const std::string& name) {
    const std::filesystem::path out = VELKOR_GUI_OUTPUT_DIR;
    std::filesystem::create_directories(out);
    stbi_write_png((out / name).c_str(), img.width, img.height, 4, img.pixels.data(), img.width * 4);
}

}  // namespace gui_test
