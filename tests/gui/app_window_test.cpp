// The program's own window under a virtual X server: start-up on the sample, title, closing,
// and the error without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/file_chooser.hpp"
#include "app/mod.hpp"
#include "app_shots.hpp"
#include "source_paths.hpp"
#include "stb/stb_image_write.h"
#include "support/sample_paths.hpp"
#include "support/scoped_env.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"
#include "x11_close.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::OUT;
const fs::path VELKOR = OUT.parent_path() / "velkor";
using test_support::SAMPLE;

// A fresh HOME, and no Windows profile folder to fall back on.
struct TempHome : gui_test::ShotHome {
    test_support::ScopedEnv profile{{"USERPROFILE", std::nullopt}};
    TempHome() : gui_test::ShotHome("home") {}
};

}  // namespace

// The program runs as a child process on a second thread, because run_program returns only once
// the child has ended. Meanwhile this thread finds the window by its title, waits for the layout
// file, then asks the window to close.
TEST(AppWindow, StartsOnTheSampleIsFoundByTitleAndClosesWithSuccess) {
    ASSERT_TRUE(fs::exists(VELKOR)) << VELKOR;
    TempHome home;
    // Written by the runner thread and read here only after the join, which is what makes the
    // access without a lock valid.
    std::expected<sys::platform::ChildOutput, std::string> child;
    std::thread runner([&] {
        sys::platform::ChildOptions opt;
        // Bounds the wait at the join: a program that does not close comes back as timed_out
        // instead of blocking the test.
        opt.timeout = std::chrono::seconds(90);
        child = sys::platform::run_program({VELKOR.string(), SAMPLE.string()}, opt);
    });
    std::string found;
    for (int i = 0; i < 600 && found.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto r = sys::platform::run_program({"xdotool", "search", "--name", "Velkor \u2014 v0299"});
        // xdotool search exits non-zero when nothing matches, which leaves `found` empty and the
        // loop going.
        if (r && r->exit_code == 0) found = r->out;
    }
    ASSERT_FALSE(found.empty()) << "no window titled Velkor \u2014 v0299";
    // xdotool prints one decimal id per line; stoul stops at the first newline, so the first match
    // is used.
    const unsigned long w = std::stoul(found);
    // The install and the first auto-save happen in the first frames.
    for (int i = 0; i < 300 && !fs::exists(home.dir / ".quarn_viewer_layout.json"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(gui_test::window_size(w), (std::pair{1200, 800}));
    EXPECT_TRUE(gui_test::request_close(w));
    runner.join();
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_FALSE(child->timed_out);
    EXPECT_EQ(child->exit_code, 0) << child->err;
    // The open is remembered and the layout saved.
    auto prefs_text = sys::platform::read_file(home.dir / ".quarn_viewer_prefs.json");
    ASSERT_TRUE(prefs_text.has_value());
    EXPECT_NE(prefs_text->find("sample_run.csv"), std::string::npos);
    EXPECT_TRUE(fs::exists(home.dir / ".quarn_viewer_layout.json"));
}

// Both display variables are taken out of this process's environment, which the child inherits, so
// it has no display to open a window on. The child then ends by itself, so no second thread is
// needed.
TEST(AppWindow, WithoutADisplayPrintsAnErrorAndFails) {
    TempHome home;
    const std::optional<std::string> display = sys::platform::env("DISPLAY");
    const std::optional<std::string> wayland = sys::platform::env("WAYLAND_DISPLAY");
    sys::platform::unset_env("DISPLAY");
    sys::platform::unset_env("WAYLAND_DISPLAY");
    auto r = sys::platform::run_program({VELKOR.string(), SAMPLE.string()});
    // Put back before the first assertion: a failed ASSERT leaves the test at once, and later
    // window tests would find no display. A variable that was not set stays unset.
    if (display) sys::platform::set_env("DISPLAY", *display);
    if (wayland) sys::platform::set_env("WAYLAND_DISPLAY", *wayland);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->exit_code, 1);
    // rfind from position 0 can match only at the start, so the message must begin with this
    // prefix.
    EXPECT_EQ(r->err.rfind("Error: ", 0), 0u) << r->err;
}

// The same state and frame as the program, drawn in this process so the picture can be kept.
TEST(AppWindow, ScreenshotOfTheInstalledSample) {
    TempHome home;
    // The starting values are the failing ones, so a run whose callback never reaches a shot
    // cannot pass.
    bool written = false, session = false, error = true;
    const bool ran = gui_test::run_app(
        12,
        [] {
            auto a = std::make_unique<app::App>(SAMPLE);
            a->about.open = false;
            return a;
        },
        [&](int frame, app::App& a) {
            // Set after the shot at frame 7, so that picture shows the sample alone; the chooser
            // is drawn from the next frame on, ahead of the shot at 11.
            if (frame == 8) {  // then the program's own file chooser over it
                app::FileChooser c;
                c.folder = SAMPLE.parent_path().string();
                c.request.filters = {{"CSV", {"csv"}}};
                a.chooser = c;
            }
            if (frame != 7 && frame != 11) return;
            written = gui_test::shoot(frame == 7 ? "app-sample.png" : "app-file-chooser.png");
            session = a.session.has_value();
            error = a.error_text.has_value();
        });
    ASSERT_TRUE(ran);
    ASSERT_TRUE(session);
    EXPECT_FALSE(error);
    EXPECT_TRUE(written);
}

// A video path in TRELVO_ESSAI_VIDEO makes the program check that file, write a report and exit
// with a status, which is why it can run with DISPLAY absent.
TEST(AppWindow, VideoSelfTestRunsWithoutAWindow) {
    TempHome home;
    const fs::path cache = home.dir / "cache";
    const fs::path clip = home.dir / "clip.mp4";
    // Two seconds: the self-test asks for the picture at 1 s.
    auto made = sys::platform::run_program({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                            "testsrc=size=64x48:rate=10", "-t", "2", "-pix_fmt", "yuv420p",
                                            clip.string()});
    // Left before the environment is touched, so a skip has nothing to restore.
    if (!made || made->exit_code != 0) GTEST_SKIP() << "ffmpeg cannot make a test clip";
    const std::optional<std::string> old_cache = sys::platform::env("XDG_CACHE_HOME");
    const std::optional<std::string> display = sys::platform::env("DISPLAY");
    // The environment comes back whatever the expectations say, so later window tests keep theirs.
    struct Restore {
        const std::optional<std::string>& cache;
        const std::optional<std::string>& display;
        ~Restore() {
            sys::platform::unset_env("TRELVO_ESSAI_VIDEO");
            // A variable that was absent is restored by unsetting it; an empty string would leave
            // it defined.
            if (cache)
                sys::platform::set_env("XDG_CACHE_HOME", *cache);
            else
                sys::platform::unset_env("XDG_CACHE_HOME");
            if (display) sys::platform::set_env("DISPLAY", *display);
        }
    } restore{old_cache, display};
    sys::platform::set_env("XDG_CACHE_HOME", cache.string());
    sys::platform::unset_env("DISPLAY");  // no window may open
    // Expected exit statuses: 0 for the clip just made, 1 for a CSV that is no video and for a
    // path that does not exist.
    struct Case {
        fs::path video;
        int status;
    } cases[] = {{clip, 0}, {SAMPLE, 1}, {home.dir / "absent.mp4", 1}};
    for (const Case& c : cases) {
        sys::platform::set_env("TRELVO_ESSAI_VIDEO", c.video.string());
        auto r = sys::platform::run_program({VELKOR.string(), SAMPLE.string()});
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->exit_code, c.status) << c.video << r->out << r->err;
        EXPECT_EQ(r->err.find("Error: "), std::string::npos);
        auto report = sys::platform::read_file(cache / "Velkor" / "Velkor-essai-video.txt");
        ASSERT_TRUE(report.has_value());
        // The report path is the same for each case, so finding this case's video in it rules out
        // a report left by the previous one.
        EXPECT_NE(report->find(c.video.string()), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(home.dir / ".quarn_viewer_prefs.json")) << "no preference read or written";
}
