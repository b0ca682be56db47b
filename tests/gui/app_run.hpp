#pragma once
// The program's own window in real-window tests: a temporary home folder, the window options and
// the creator of an application started on a path.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/mod.hpp"
#include "paint.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"

namespace gui_test {

// HOME points at a fresh folder while the object lives.
struct TempHome {
    std::filesystem::path dir;
    std::optional<std::string> old_home = platform::env("HOME");
    explicit TempHome(const std::string& tag) {
        dir = std::filesystem::temp_directory_path() / ("velkor-gui-" + tag + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        platform::set_env("HOME", dir.string());
    }
    ~TempHome() {
        if (old_home) platform::set_env("HOME", *old_home);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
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
        tarsk::install(ctx, prefs::default_appearance());
        a = std::make_unique<app::App>(path);
        a->about.open = false;
        return [&a](ImGuiContext* c) { a->update(c); };
    };
}

// A recording of 10 s ("speed" at 10 Hz, source `dir`/run.csv) installed in `a`, the video of
// `link` shown and the cursor at `cursor`.
inline void install_with_video(app::App& a, const std::filesystem::path& dir, const VideoLink& link, double cursor) {
    Recording rec;
    rec.source = (dir / "run.csv").string();
    Channel speed;
    speed.name = "speed";
    for (int i = 0; i <= 100; ++i) {
        rec.time.push_back(i * 0.1);
        speed.values.push_back(i);
    }
    rec.channels.push_back(std::move(speed));
    a.install_session(std::move(rec));
    a.show_video(link);
    a.cursor = cursor;
}

// Runs xdotool with these arguments; true when it succeeded.
inline bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto r = platform::run_program(args);
    return r && r->exit_code == 0;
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
