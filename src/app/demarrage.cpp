// Opening the main window and building the application state in it.
#include <cmath>
#include <memory>

#include "app/mod.hpp"
#include "images.hpp"
#include "tarsk.hpp"

namespace app {

namespace {

// The window icon: a rounded accent square carrying a V.
tarsk::images::RgbaImage window_icon() {
    constexpr int N = 512;
    tarsk::images::RgbaImage img;
    img.width = N;
    img.height = N;
    // Zero bytes mean fully transparent, so the pixels skipped below need no writing.
    img.pixels.assign(static_cast<std::size_t>(N) * N * 4, 0);
    auto dist_to_segment = [](float px, float py, float ax, float ay, float bx, float by) {
        const float vx = bx - ax, vy = by - ay;
        float t = ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy);
        // Clamping keeps the nearest point on the segment, which gives the strokes round ends. The
        // two ends must differ, or the division above is by zero.
        t = std::fmax(0.0f, std::fmin(1.0f, t));
        const float dx = px - (ax + t * vx), dy = py - (ay + t * vy);
        return std::sqrt(dx * dx + dy * dy);
    };
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
            // The distance is taken to an inner square reaching 160 from the centre and cut at 80,
            // so the shape runs from 16 to 496 with corners of radius 80.
            const float cx = std::fmax(std::fabs(x + 0.5f - N / 2.0f) - 160.0f, 0.0f);
            const float cy = std::fmax(std::fabs(y + 0.5f - N / 2.0f) - 160.0f, 0.0f);
            if (std::sqrt(cx * cx + cy * cy) > 80.0f) continue;
            const float d = std::fmin(dist_to_segment(x, y, 150, 140, 256, 380),
                                      dist_to_segment(x, y, 362, 140, 256, 380));
            const bool stroke = d < 34.0f;
            std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * N + x) * 4];
            p[0] = stroke ? 255 : 37;
            p[1] = stroke ? 255 : 99;
            p[2] = stroke ? 255 : 235;
            p[3] = 255;
        }
    return img;
}

}  // namespace

std::expected<void, std::string> run(const tarsk::NativeWindowDescriptor& descriptor,
                                     const tarsk::Settings& appearance, sys::Lang lang,
                                     std::optional<std::filesystem::path> path) {
    sys::set_language(lang);
    tarsk::NativeOptions options = tarsk::native_options(descriptor);
    if (!options.icon) options.icon = window_icon();
    // Declared outside the creator because the frame function refers to it on each frame, and the
    // flush after the loop still needs it.
    std::unique_ptr<App> app;
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, appearance);
        app = std::make_unique<App>(std::move(path));
        return [&app](ImGuiContext* c) { app->update(c); };
    };
    auto result = tarsk::run_native(options, creator);
    // The pointer is still null if the creator never ran. Otherwise this writes a layout text that
    // autosave was holding back.
    if (app) app->flush_layout();
    return result;
}

}  // namespace app
