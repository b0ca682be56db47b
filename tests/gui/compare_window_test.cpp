// Compare mode in the program's own window: two laps of the sample overlaid in a time graph, the
// delta channel in an area below, the compare panel at the right.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/mod.hpp"
#include "app_run.hpp"
#include "imgui.h"
#include "plot_window/frame.hpp"
#include "source_paths.hpp"
#include "stb/stb_image_write.h"
#include "support/sample_paths.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::OUT;
using test_support::SAMPLE;

// Laps 2 and 3 ticked, a time graph on the speed with delta_t in a second area.
void set_up_comparison(app::App& a) {
    // The gate comes first, as compute_laps works from lap_config and the keys below refer to the
    // resulting laps.
    a.lap_config.gate = GateConfig{{47.18331336, 0.87456914}, {47.18311464, 0.87469286}};
    a.compute_laps();
    a.compare_mode = true;
    a.rebuild_selected_laps_view();
    a.toggle_compared(app::CompareKey{std::nullopt, 1});
    a.toggle_compared(app::CompareKey{std::nullopt, 2});
    a.delta_ref_mode = app::DeltaRefMode::First;
    // Comes after the laps and the reference mode are chosen. add_graph runs next in the same
    // callback and requires delta_t to be in the session already.
    a.compare_refresh();
}

// Returns void because ASSERT_TRUE needs it. A failed assertion leaves this function alone: the
// caller still plans its shot and closes the window, and the failure stays recorded.
void add_graph(app::App& a, bool distance) {
    const auto speed = recording::data::channel_index_exact(*a.session, "gps_speed_kmh");
    const auto delta = recording::data::channel_index_exact(*a.session, "delta_t");
    ASSERT_TRUE(speed && delta);
    const auto colours = plot_window::series_colors();
    std::vector<plot_window::Curve> curves{plot_window::Curve::make(*speed, colours[0]),
                                           plot_window::Curve::make(*delta, colours[1])};
    // Area indexes count from zero, so the delta goes in the second area. This and the refresh are
    // done before the vector is moved into the window; later settings go through windows.back().
    curves[1].area = 1;
    for (auto& c : curves) c.refresh(*a.session);
    a.windows.emplace_back(a.next_window_id++, "Vitesse et écart", std::move(curves),
                           YLayout{YLayout::Kind::Overlay});
    // One height per area, in order: the speed gets twice the height of the delta.
    a.windows.back().area_heights = {2.0f, 1.0f};
    if (distance) a.windows.back().x_axis = XAxis::Distance;
}

// Plays the same scenario for both tests; the flag chooses the home's name, the x axis and what is
// expected at the end.
void shoot_comparison(const char* file, bool distance) {
    gui_test::TempHome home(distance ? "compare_distance" : "compare");
    fs::create_directories(OUT);
    const tarsk::NativeOptions options = gui_test::app_window_options(1500, 850);
    std::unique_ptr<app::App> a;
    tarsk::RunControl control;
    control.max_seconds = gui_test::kHangSeconds;
    bool ready = false, written = false;
    int shot_at = -1;
    control.after_render = [&](int frame) {
        if (!ready && a && a->session && !a->pending_open) {
            set_up_comparison(*a);
            add_graph(*a, distance);
            ready = true;
            shot_at = frame + 12;
        }
        // Asks for another frame while loading (shot_at is -1) and up to the shot, as the wait is
        // counted in frames.
        if (frame < shot_at || shot_at < 0) tarsk::request_repaint(ImGui::GetCurrentContext());
        if (frame != shot_at) return;
        tarsk::images::RgbaImage img = tarsk::read_framebuffer();
        // Four bytes a pixel, rows packed without padding: a row 1500 pixels wide has a stride of
        // 6000 bytes. stb returns 0 on failure.
        written = stbi_write_png((OUT / file).c_str(), img.width, img.height, 4, img.pixels.data(),
                                 img.width * 4) != 0;
        tarsk::request_close(ImGui::GetCurrentContext());
    };
    auto result = tarsk::run_native(options, gui_test::app_creator(a, SAMPLE), control);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(ready);
    EXPECT_TRUE(written);
    EXPECT_EQ(a->compare_overlays().size(), 2u);
    // The app is owned by this function, so its state can still be read after the run. The graph
    // was the last window added, and its cursor distance must be set on the distance axis and
    // absent on the time axis.
    const plot_window::PlotWindow& w = a->windows.back();
    // On a distance axis the graph spans the longer lap's metres and publishes the cursor's.
    EXPECT_EQ(w.cursor_distance.has_value(), distance);
    if (distance) {
        EXPECT_GT(w.x_range.second, 1000.0);
    }
}

}  // namespace

TEST(CompareWindow, ScreenshotOfTwoLapsOverlaid) {
    shoot_comparison("compare-two-laps.png", false);
}

TEST(CompareWindow, ScreenshotOfTwoLapsOnTheDistanceAxis) {
    shoot_comparison("compare-two-laps-distance.png", true);
}
