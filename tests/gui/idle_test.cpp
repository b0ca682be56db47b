// The real event loop at rest: with the sample open and nothing moving, the window draws no
// frame until the user or a widget asks for one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/mod.hpp"
#include "app_shots.hpp"
#include "stb/stb_image_write.h"
#include "records/prefs.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"
#include "source_paths.hpp"

namespace fs = std::filesystem;

namespace {
const fs::path SAMPLE =
    fs::path(__FILE__).parent_path().parent_path().parent_path() / "samples" / "sample_run.csv";
}

TEST(IdleWindow, DrawsAHandfulOfFramesAtMostInTwoIdleSeconds) {
    const gui_test::ShotHome shot_home("idle");
    tarsk::NativeWindowDescriptor d;
    d.name = "Velkor";
    d.version = app::version_text();
    tarsk::NativeOptions options = tarsk::native_options(d);
    options.vsync = false;
    std::unique_ptr<app::App> a;
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, prefs::default_appearance());
        a = std::make_unique<app::App>(SAMPLE);
        a->about.open = false;
        return [&](ImGuiContext* c) { a->update(c); };
    };
    std::atomic<int> frames{0};
    std::atomic<bool> stop{false};
    tarsk::RunControl control;
    tarsk::images::RgbaImage last;  // the picture left on screen at rest
    control.after_render = [&](int) {
        last = tarsk::read_framebuffer();
        ++frames;
    };
    control.stop = [&] { return stop.load(); };
    int at_rest = -1, after = -1;
    std::thread watcher([&] {
        // The start-up frames, the install and the first layout write settle first: a second
        // without a frame (at most a minute, however loaded the machine is).
        int seen = -1;
        for (int quiet = 0, i = 0; quiet < 10 && i < 600; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int now = frames.load();
            quiet = now == seen && now >= 3 ? quiet + 1 : 0;
            seen = now;
        }
        at_rest = frames.load();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        after = frames.load();
        stop = true;
        tarsk::wake_event_loop();
    });
    auto result = tarsk::run_native(options, creator, control);
    watcher.join();
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(a && a->session);
    EXPECT_GE(at_rest, 3) << "the window was drawn at start";
    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    EXPECT_TRUE(stbi_write_png((out / "app-at-rest.png").c_str(), last.width, last.height, 4, last.pixels.data(),
                               last.width * 4) != 0);
    EXPECT_LE(after - at_rest, 2) << "frames drawn in two idle seconds";
}

// What the window shows at rest is what a click lands on: the picture left after start-up (the
// about box open, centred on its own height) is drawn again unchanged when the loop is woken.
TEST(IdleWindow, PictureAtRestIsTheSettledOne) {
    const gui_test::ShotHome shot_home("idle-settled");
    tarsk::NativeWindowDescriptor d;
    d.name = "Velkor";
    d.version = app::version_text();
    tarsk::NativeOptions options = tarsk::native_options(d);
    options.vsync = false;
    std::unique_ptr<app::App> a;
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, prefs::default_appearance());
        a = std::make_unique<app::App>(SAMPLE);
        a->about.open = true;
        return [&](ImGuiContext* c) { a->update(c); };
    };
    std::atomic<int> frames{0};
    std::atomic<bool> stop{false};
    tarsk::RunControl control;
    std::mutex m;
    tarsk::images::RgbaImage last;
    control.after_render = [&](int) {
        auto shot = tarsk::read_framebuffer();
        std::lock_guard lock(m);
        last = std::move(shot);
        ++frames;
    };
    control.stop = [&] { return stop.load(); };
    tarsk::images::RgbaImage at_rest, woken;
    auto wait_for_rest = [&] {
        // A second without a frame (at most a minute, however loaded the machine is).
        int seen = -1;
        for (int quiet = 0, i = 0; quiet < 10 && i < 600; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int now = frames.load();
            quiet = now == seen && now >= 3 ? quiet + 1 : 0;
            seen = now;
        }
        std::lock_guard lock(m);
        return last;
    };
    std::thread watcher([&] {
        at_rest = wait_for_rest();
        const int before = frames.load();
        tarsk::wake_event_loop();
        for (int i = 0; i < 600 && frames.load() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        woken = wait_for_rest();
        stop = true;
        tarsk::wake_event_loop();
    });
    auto result = tarsk::run_native(options, creator, control);
    watcher.join();
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(a && a->about.open);
    ASSERT_EQ(at_rest.width, woken.width);
    ASSERT_EQ(at_rest.height, woken.height);
    ASSERT_FALSE(at_rest.pixels.empty());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < at_rest.pixels.size(); i += 4)
        differ += at_rest.pixels[i] != woken.pixels[i] || at_rest.pixels[i + 1] != woken.pixels[i + 1] ||
                  at_rest.pixels[i + 2] != woken.pixels[i + 2];
    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    stbi_write_png((out / "app-at-rest-about.png").c_str(), at_rest.width, at_rest.height, 4, at_rest.pixels.data(),
                   at_rest.width * 4);
    stbi_write_png((out / "app-at-rest-about-woken.png").c_str(), woken.width, woken.height, 4, woken.pixels.data(),
                   woken.width * 4);
    EXPECT_EQ(differ, 0u) << "pixels that changed when the loop was woken at rest";
}
