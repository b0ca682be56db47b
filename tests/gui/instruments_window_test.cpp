// One window of each cursor and frequency instrument on the sample, drawn as tiles under a
// virtual X server and kept as a picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/mod.hpp"
#include "app_shots.hpp"
#include "plot_window/frame.hpp"
#include "recording/data.hpp"
#include "records/prefs.hpp"
#include "source_paths.hpp"
#include "stb/stb_image_write.h"
#include "support/sample_paths.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::OUT;
using test_support::SAMPLE;

// Puts eight plot windows into a running application, lets them draw for a while, saves the
// framebuffer as a PNG and then looks at what the computed ones hold. The windows are built in
// code and get their channels through the same function as a dropped channel; a name the session
// does not have is skipped, leaving the window with fewer curves. They are appended in call order,
// and the checks at the end address them by that index.
void add_window(app::App& a, WindowKind kind, const char* title,
                std::initializer_list<const char*> channels) {
    plot_window::PlotWindow w(a.next_window_id++, title, {}, YLayout{YLayout::Kind::Overlay});
    w.kind = kind;
    const auto colours = plot_window::series_colors();
    for (const char* n : channels)
        if (auto i = recording::data::channel_index_exact(*a.session, n))
            plot_window::accept_dropped_channel(w, *a.session, *i, colours);
    a.windows.push_back(std::move(w));
}

}  // namespace

TEST(InstrumentWindows, ScreenshotOfOneWindowOfEachKind) {
    const gui_test::ShotHome shot_home("inst");
    fs::create_directories(OUT);
    tarsk::NativeOptions options = gui_test::shot_window(1600, 1000);
    std::unique_ptr<app::App> a;
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, records::prefs::default_appearance());
        a = gui_test::sample_app();  // the sample read before the first frame
        // The frame function holds `a` by reference; the pointer belongs to the test body and so
        // outlasts the run.
        return [&](ImGuiContext* c) { a->update(c); };
    };
    tarsk::RunControl control;
    // Windows added at frame 2 and a picture at frame 50 leave 48 frames for the computed
    // instruments to get their results.
    control.max_frames = 60;
    int written = 0;
    control.after_render = [&](int frame) {
        if (!a || !a->session) return;
        if (frame == 2) {
            a->layout_mode = LayoutMode::Tiles;
            // The cursor is a time on the recording's own axis, so 200 s into the run has to be
            // added to the first row's time.
            a->cursor = a->session->time.front() + 200.0;
            add_window(*a, WindowKind::Table, "Table", {"gps_speed_kmh", "bno_ax"});
            add_window(*a, WindowKind::Histogram, "Histogram", {"gps_speed_kmh", "bno_ay"});
            add_window(*a, WindowKind::Psd, "PSD", {"bno_az", "bno_gz"});
            add_window(*a, WindowKind::Rainfall, "Rainfall", {"bno_az"});
            add_window(*a, WindowKind::Gg, "G-G", {"bno_ay", "bno_ax"});
            add_window(*a, WindowKind::Bars, "Bars", {"gps_speed_kmh", "bno_ax", "bno_ay"});
            add_window(*a, WindowKind::Gauge, "Gauges", {"gps_speed_kmh", "bno_gz"});
            add_window(*a, WindowKind::Value, "Value", {"gps_speed_kmh", "gps_alt"});
        }
        if (frame == 50) {
            tarsk::images::RgbaImage img = tarsk::read_framebuffer();
            // The stride is in bytes: four per pixel, so 6400 for a row of 1600 pixels. The
            // function returns 0 on failure, which leaves `written` at 0.
            written += stbi_write_png((OUT / "instruments-tiles.png").c_str(), img.width, img.height, 4,
                                      img.pixels.data(), img.width * 4) != 0;
        }
    };
    auto result = tarsk::run_native(options, creator, control);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(a && a->session);
    EXPECT_EQ(written, 1);
    // An ASSERT, because the lines below index into the vector.
    ASSERT_EQ(a->windows.size(), 8u);
    // Every instrument took its data: the caches of the computed ones are filled.
    EXPECT_FALSE(a->windows[1].inst.hist.empty());
    // Indices follow the calls above: 1 histogram, 2 PSD, 3 rainfall, 4 G-G. A null result means
    // that nothing had been computed by the end of the run.
    EXPECT_NE(a->windows[2].inst.psd.at(0).result(), nullptr);
    EXPECT_NE(a->windows[3].inst.rain.at(0).slot.result(), nullptr);
    EXPECT_NE(a->windows[4].inst.gg.result(), nullptr);
}
