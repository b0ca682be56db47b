#pragma once
// The program's own window in real-window tests: a temporary home folder, the window options and
// the creator of an application started on a path.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/mod.hpp"
#include "paint.hpp"
#include "recording/video_link.hpp"
#include "records/prefs.hpp"
#include "support/speed_ramp.hpp"
#include "support/temp_home.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"
#include "waits.hpp"

namespace gui_test {

// HOME points at a fresh folder while the object lives.
struct TempHome : test_support::TempHome {
    explicit TempHome(const std::string& tag) : test_support::TempHome("gui-" + tag) {}
};

inline tarsk::NativeOptions app_window_options(int width, int height) {
    tarsk::NativeWindowDescriptor d;
    d.name = "Velkor";
    d.version = app::version_text();
    d.inner_size[0] = width, d.inner_size[1] = height;
    tarsk::NativeOptions options = tarsk::native_options(d);
    options.vsync = false;
    return options;
}

// Builds the application into `a` on `path`, without the welcome window, and draws it every frame.
inline auto app_creator(std::unique_ptr<app::App>& a, std::filesystem::path path) {
    return [&a, path](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, records::prefs::default_appearance());
        a = std::make_unique<app::App>(path);
        a->about.open = false;
        return [&a](ImGuiContext* c) { a->update(c); };
    };
}

// A recording of 10 s ("speed" at 10 Hz, source `dir`/run.csv) installed in `a`, the video of
// `link` shown and the cursor at `cursor`.
inline void install_with_video(app::App& a, const std::filesystem::path& dir, const VideoLink& link,
                               double cursor) {
    a.install_session(test_support::speed_ramp((dir / "run.csv").string(), 10));
    a.show_video(link);
    a.cursor = cursor;
}

// The creator of an application showing the 360° clip `clip` beside a recording of 10 s made in
// `dir` (as install_with_video, cursor at 1 s); `then` runs on it once it is built.
inline auto video360_creator(std::unique_ptr<app::App>& a, std::filesystem::path dir,
                             std::filesystem::path clip, std::function<void(app::App&)> then = {}) {
    return [&a, dir, clip, then](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, records::prefs::default_appearance());
        a = std::make_unique<app::App>();
        a->about.open = false;
        install_with_video(*a, dir, VideoLink{std::nullopt, clip.string(), 0.0, true}, 1.0);
        if (then) then(*a);
        return [&a](ImGuiContext* c) { a->update(c); };
    };
}

// As app_creator, with the texts each frame draws kept in `texts` (cleared every frame) and
// `after_update` run after each update (a slow machine's pause, say). No path: no recording.
inline auto capturing_app_creator(std::unique_ptr<app::App>& a, std::vector<tarsk::paint::DrawnText>& texts,
                                  std::optional<std::filesystem::path> path,
                                  std::function<void()> after_update = {}) {
    return [&a, &texts, path = std::move(path),
            after_update = std::move(after_update)](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, records::prefs::default_appearance());
        a = path ? std::make_unique<app::App>(*path) : std::make_unique<app::App>();
        a->about.open = false;
        return [&a, &texts, after_update](ImGuiContext* c) {
            texts.clear();
            tarsk::paint::set_text_capture(&texts);
            a->update(c);
            tarsk::paint::set_text_capture(nullptr);
            if (after_update) after_update();
        };
    };
}

// The first drawn text equal to `t`.
inline const tarsk::paint::DrawnText* find_text(const std::vector<tarsk::paint::DrawnText>& texts,
                                                std::string_view t) {
    for (const auto& x : texts)
        if (x.text == t) return &x;
    return nullptr;
}

// Runs xdotool with these arguments; true when it succeeded.
inline bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto r = sys::platform::run_program(args);
    return r && r->exit_code == 0;
}

// The X window titled `title`, focused; none until it exists.
inline std::optional<std::string> focus_window(const std::string& title) {
    auto r = sys::platform::run_program({"xdotool", "search", "--name", title});
    if (!r || r->exit_code != 0 || r->out.empty()) return std::nullopt;
    std::string window = r->out.substr(0, r->out.find('\n'));
    xdotool({"windowfocus", "--sync", window});
    return window;
}

// The pointer moved to (x, y) of `window`, then a click of `button`.
inline bool click_in(const std::string& window, float x, float y, int button = 1) {
    return xdotool({"mousemove", "--window", window, std::to_string(static_cast<int>(x)),
                    std::to_string(static_cast<int>(y))}) &&
           xdotool({"click", std::to_string(button)});
}

// A channel row's name among the drawn texts, whole or cut with "…" to fit the panel.
inline const tarsk::paint::DrawnText* find_channel_row(const std::vector<tarsk::paint::DrawnText>& texts,
                                                       std::string_view name) {
    for (const auto& x : texts) {
        if (x.text == name) return &x;
        if (x.text.size() > 3 && x.text.ends_with("\u2026") &&
            name.starts_with(std::string_view(x.text).substr(0, x.text.size() - 3)))
            return &x;
    }
    return nullptr;
}

}  // namespace gui_test
