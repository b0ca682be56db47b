// The About window at start-up with the architecture rows of the program and of ffmpeg, drawn
// under a virtual X server and kept as a picture.
#include <gtest/gtest.h>

#include <memory>

#include "app/mod.hpp"
#include "app_shots.hpp"

TEST(AboutWindow, ScreenshotWithTheArchitectureRows) {
    gui_test::ShotHome home("about");
    bool shot = false, open = false;
    const bool ran = gui_test::run_app(
        10, [] { return std::make_unique<app::App>(); },
        [&](int frame, app::App& a) {
            if (frame != 8) return;
            open = a.about.open;
            shot = gui_test::shoot("about_window.png");
        });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(open);
    EXPECT_TRUE(shot);
}
