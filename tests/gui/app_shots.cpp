#include "app_shots.hpp"

#include <unistd.h>

#include "app/petits_outils.hpp"
#include "plot_window/frame.hpp"
#include "recording/data.hpp"
#include "source_paths.hpp"
#include "stb/stb_image_write.h"
#include "system/platform.hpp"
#include "tarsk.hpp"

namespace fs = std::filesystem;

namespace gui_test {

ShotHome::ShotHome(const std::string& name) : old_home(platform::env("HOME")) {
    dir = fs::temp_directory_path() / ("velkor-gui-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    platform::set_env("HOME", dir.string());
}

ShotHome::~ShotHome() {
    if (old_home) platform::set_env("HOME", *old_home);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

bool run_app(int frames, const std::function<std::unique_ptr<app::App>()>& make,
             const std::function<void(int, app::App&)>& after) {
    tarsk::NativeWindowDescriptor d;
    d.name = "Velkor";
    d.version = app::version_text();
    tarsk::NativeOptions options = tarsk::native_options(d);
    options.vsync = false;
    std::unique_ptr<app::App> a;
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, prefs::default_appearance());
        a = make();
        return [&](ImGuiContext* c) { a->update(c); };
    };
    tarsk::RunControl control;
    control.max_frames = frames;
    control.after_render = [&](int frame) { after(frame, *a); };
    return tarsk::run_native(options, creator, control).has_value();
}

bool shoot(const std::string& name) {
    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    tarsk::images::RgbaImage img = tarsk::read_framebuffer();
    return stbi_write_png((out / name).c_str(), img.width, img.height, 4, img.pixels.data(), img.width * 4) != 0;
}

void open_windows(app::App& a, const Recording& rec, const WindowKinds& kinds) {
    const auto colours = plot_window::series_colors();
    app::ouverture::OpenContext ctx{&rec, a.windows, a.next_window_id, colours};
    for (const auto& [kind, channels] : kinds) {
        app::ouverture::open_window_of_kind(ctx, kind, "w");
        for (const char* n : channels)
            plot_window::accept_dropped_channel(a.windows.back(), rec, *data::channel_index_exact(rec, n), colours);
    }
}

fs::path sample_path() {
    return fs::path(VELKOR_SOURCE_DIR) / "samples" / "sample_run.csv";
}

}  // namespace gui_test
