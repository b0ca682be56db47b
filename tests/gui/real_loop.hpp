#pragma once
// The sample in the real window's event loop, as the program runs it: frames counted, the last
// picture kept, a watcher beside the loop.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/mod.hpp"
#include "app_shots.hpp"
#include "fonts.hpp"
#include "imgui.h"
#include "native_frames.hpp"
#include "records/prefs.hpp"
#include "tarsk.hpp"

namespace gui_test {

// The sample in the real window's loop, its frames counted and the last picture kept; `watch`
// runs beside the loop, which stops once it returns. `whole_frames` draws every frame whole;
// `every_fill` draws even the fills that change no pixel; `prepare` runs before each frame's
// update until it returns true (the app set up).
struct RealLoop {
    std::unique_ptr<app::App> app;
    std::atomic<int> frames{0};
    std::vector<long> drawn;              // pixels each frame drew
    std::vector<unsigned long> requests;  // each frame's to the X server
    std::atomic<bool> baking{false};      // fonts still baked on a worker after the last frame
    bool whole_frames = false;
    bool every_fill = false;
    std::function<bool(app::App&)> prepare;
    std::function<void(app::App&)> before_update;  // runs on the loop's thread before each frame

    std::expected<void, std::string> run(bool about_open, const std::function<void()>& watch) {
        tarsk::NativeWindowDescriptor d;
        d.name = "Velkor";
        d.version = app::version_text();
        tarsk::NativeOptions options = tarsk::native_options(d);
        options.vsync = false;
        auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
            tarsk::install(ctx, records::prefs::default_appearance());
            app = std::make_unique<app::App>(sample_path());
            app->about.open = about_open;
            return [&](ImGuiContext* c) {
                if (prepare && prepare(*app)) prepare = nullptr;
                if (before_update) before_update(*app);
                app->update(c);
            };
        };
        std::atomic<bool> stop{false};
        tarsk::RunControl control;
        control.whole_frames = whole_frames;
        control.every_fill = every_fill;
        control.after_render = [&](int) {
            auto shot = tarsk::read_framebuffer();
            std::lock_guard lock(m);
            last = std::move(shot);
            drawn.push_back(tarsk::native_drawn_pixels());
            requests.push_back(tarsk::native_frame_requests());
            baking = tarsk::fonts::baking(ImGui::GetCurrentContext());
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

    std::vector<long> drawn_since(std::size_t from) {
        std::lock_guard lock(m);
        return {drawn.begin() + static_cast<std::ptrdiff_t>(std::min(from, drawn.size())), drawn.end()};
    }

    std::vector<unsigned long> requests_since(std::size_t from) {
        std::lock_guard lock(m);
        return {requests.begin() + static_cast<std::ptrdiff_t>(std::min(from, requests.size())),
                requests.end()};
    }

    // After a second without a frame and no font bake under way (at most a minute, however
    // loaded the machine is, and the start-up frames first): the picture left on screen.
    tarsk::images::RgbaImage wait_for_rest() {
        int seen = -1;
        for (int quiet = 0, i = 0; quiet < 10 && i < 600; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int now = frames.load();
            // A font bake still running draws again when it ends.
            quiet = now == seen && now >= 3 && !baking.load() ? quiet + 1 : 0;
            seen = now;
        }
        std::lock_guard lock(m);
        return last;
    }

  private:
    std::mutex m;
    tarsk::images::RgbaImage last;
};

}  // namespace gui_test
