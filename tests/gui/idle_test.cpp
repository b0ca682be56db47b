// The real event loop at rest: with the sample open and nothing moving, the window draws no
// frame until the user or a widget asks for one, and what it left on screen is the settled picture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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

// The sample in the real window's loop, its frames counted and the last picture kept; `watch`
// runs beside the loop, which stops once it returns.
struct RealLoop {
    std::unique_ptr<app::App> app;
    std::atomic<int> frames{0};

    std::expected<void, std::string> run(bool about_open, const std::function<void()>& watch) {
        tarsk::NativeWindowDescriptor d;
        d.name = "Velkor";
        d.version = app::version_text();
        tarsk::NativeOptions options = tarsk::native_options(d);
        options.vsync = false;
        auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
            tarsk::install(ctx, prefs::default_appearance());
            app = std::make_unique<app::App>(SAMPLE);
            app->about.open = about_open;
            return [&](ImGuiContext* c) { app->update(c); };
        };
        std::atomic<bool> stop{false};
        tarsk::RunControl control;
        control.after_render = [&](int) {
            auto shot = tarsk::read_framebuffer();
            std::lock_guard lock(m);
            last = std::move(shot);
            ++frames;
        };
        control.stop = [&] { return stop.load(); };
        std::thread watcher([&] {
            watch();
            stop = true;
            tarsk::wake_event_loop();
        });
        auto result = tarsk::run_native(options, creator, control);
        watcher.join();
        return result;
    }

    // After a second without a frame (at most a minute, however loaded the machine is, and the
    // start-up frames first): the picture left on screen.
    tarsk::images::RgbaImage wait_for_rest() {
        int seen = -1;
        for (int quiet = 0, i = 0; quiet < 10 && i < 600; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int now = frames.load();
            quiet = now == seen && now >= 3 ? quiet + 1 : 0;
            seen = now;
        }
        std::lock_guard lock(m);
        return last;
    }

  private:
    std::mutex m;
    tarsk::images::RgbaImage last;
};

void write_png(const char* name, const tarsk::images::RgbaImage& img) {
    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    EXPECT_TRUE(stbi_write_png((out / name).c_str(), img.width, img.height, 4, img.pixels.data(), img.width * 4) !=
                0);
}

}  // namespace

TEST(IdleWindow, DrawsAHandfulOfFramesAtMostInTwoIdleSeconds) {
    const gui_test::ShotHome shot_home("idle");
    RealLoop loop;
    int at_rest = -1, after = -1;
    tarsk::images::RgbaImage last;  // the picture left on screen at rest
    // The start-up frames, the install and the first layout write settle first.
    auto result = loop.run(false, [&] {
        last = loop.wait_for_rest();
        at_rest = loop.frames.load();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        after = loop.frames.load();
    });
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(loop.app && loop.app->session);
    EXPECT_GE(at_rest, 3) << "the window was drawn at start";
    write_png("app-at-rest.png", last);
    EXPECT_LE(after - at_rest, 2) << "frames drawn in two idle seconds";
}

// What the window shows at rest is what a click lands on: the picture left after start-up (the
// about box open, centred on its own height) is drawn again unchanged when the loop is woken.
TEST(IdleWindow, PictureAtRestIsTheSettledOne) {
    const gui_test::ShotHome shot_home("idle-settled");
    RealLoop loop;
    tarsk::images::RgbaImage at_rest, woken;
    auto result = loop.run(true, [&] {
        at_rest = loop.wait_for_rest();
        const int before = loop.frames.load();
        tarsk::wake_event_loop();
        for (int i = 0; i < 600 && loop.frames.load() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        woken = loop.wait_for_rest();
    });
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(loop.app && loop.app->about.open);
    ASSERT_EQ(at_rest.width, woken.width);
    ASSERT_EQ(at_rest.height, woken.height);
    ASSERT_FALSE(at_rest.pixels.empty());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < at_rest.pixels.size(); i += 4)
        differ += at_rest.pixels[i] != woken.pixels[i] || at_rest.pixels[i + 1] != woken.pixels[i + 1] ||
                  at_rest.pixels[i + 2] != woken.pixels[i + 2];
    write_png("app-at-rest-about.png", at_rest);
    write_png("app-at-rest-about-woken.png", woken);
    EXPECT_EQ(differ, 0u) << "pixels that changed when the loop was woken at rest";
}
