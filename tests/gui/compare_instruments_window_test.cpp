// Compare mode in the instruments and reports, in the program's own window: laps 2 and 3 of the
// sample compared, a time graph of both, gauges and values with one needle and one value per lap,
// the delta report by corners, the corner report with one row per lap, and the numeric table on
// the current lap, tiled and kept as a picture.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/mod.hpp"
#include "app/widgets/petits_outils.hpp"
#include "app_run.hpp"
#include "app_shots.hpp"
#include "imgui.h"
#include "plot_window/frame.hpp"
#include "plot_window/reports/rapport_delta.hpp"
#include "plot_window/reports/rapport_virages.hpp"
#include "recording/data.hpp"

// Runs the application on the sample and does the work in the after_render callback. Once the
// session is loaded with no open pending, one frame sets the gate, the compared laps and the
// windows, and plans a shot twelve frames on. That later frame takes the picture, copies the
// counts into locals and asks the window to close. The expectations run after run_native has
// returned and read those locals.
TEST(CompareInstrumentsWindow, ScreenshotOfTwoLapsInTheInstrumentsAndReports) {
    gui_test::TempHome home("compare-inst");
    const tarsk::NativeOptions options = gui_test::app_window_options(1600, 1000);
    std::unique_ptr<app::App> a;
    tarsk::RunControl control;
    control.max_seconds = gui_test::kHangSeconds;
    bool ready = false, written = false;
    int shot_at = -1;
    std::size_t overlays = 0, delta_sources = 0, corner_rows = 0, corners = 0;
    control.after_render = [&](int frame) {
        if (!ready && a && a->session && !a->pending_open) {
            const Recording& rec = *a->session;
            a->layout_mode = LayoutMode::Tiles;
            a->list_pane_width = 150.0f;
            a->lap_config.gate = GateConfig{{47.18331336, 0.87456914}, {47.18311464, 0.87469286}};
            a->compute_laps();
            a->compare_mode = true;
            // Lap indexes count from zero, so 1 and 2 are laps 2 and 3. The gate is set and the
            // laps computed before this, since the keys refer to those laps.
            a->toggle_compared(app::CompareKey{std::nullopt, 1});
            a->toggle_compared(app::CompareKey{std::nullopt, 2});
            a->delta_ref_mode = app::DeltaRefMode::First;
            a->cursor = 21.0;  // s into each lap
            const auto colours = plot_window::series_colors();
            plot_window::ouverture::OpenContext ctx{&rec, a->windows, a->next_window_id, colours};
            // Dereferences the lookup directly, so a name passed here must be a channel of the
            // sample.
            auto ch = [&](const char* n) { return *recording::data::channel_index_exact(rec, n); };
            plot_window::ouverture::open_time_graph_for(ctx, ch("gps_speed_kmh"));
            gui_test::open_windows(*a, rec,
                                   {{WindowKind::Gauge, {"gps_speed_kmh", "bno_ay"}},
                                    {WindowKind::Value, {"gps_speed_kmh", "bno_ax"}},
                                    {WindowKind::Table, {"gps_speed_kmh", "bno_ax", "bno_ay", "bno_az"}},
                                    {WindowKind::DeltaReport, {}},
                                    {WindowKind::CornerReport, {}}});
            // Counted from the end of the five windows just opened: size - 3 is the table and size
            // - 2 the delta report. Adding or reordering entries in the list above shifts these
            // offsets.
            a->windows[a->windows.size() - 3].table_hz = 10.0;
            a->windows[a->windows.size() - 2].seg_mode = SegMode::Corners;
            ready = true;
            // Leaves frames for the windows to be drawn and the report caches read below to be
            // filled; a set-up at frame 5 is shot at frame 17.
            shot_at = frame + 12;
        }
        // Keeps frames coming while the sample loads (shot_at still -1) and until the shot, since
        // the plan counts frames.
        if (frame < shot_at || shot_at < 0) tarsk::request_repaint(ImGui::GetCurrentContext());
        if (frame != shot_at) return;
        written = gui_test::shoot("compare-instruments-and-reports.png");
        overlays = a->compare_overlays().size();
        for (const auto& w : a->windows) {
            // The caches are tested before use because not every window has one. If no report
            // fills its cache, the counts stay 0 and the checks below fail.
            if (w.delta_cache) delta_sources = w.delta_cache->key.sources.size();
            if (w.corner_cache) {
                corner_rows = w.corner_cache->rows.size();
                corners = plot_window::rapports::corner_count(w.corner_cache->rows);
            }
        }
        tarsk::request_close(ImGui::GetCurrentContext());
    };
    auto result = tarsk::run_native(options, gui_test::app_creator(a, gui_test::sample_path()), control);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(ready);
    EXPECT_TRUE(written);
    EXPECT_EQ(overlays, 2u);
    EXPECT_EQ(delta_sources, 2u);
    // Needed for the next check to mean something, as 0 rows would equal twice 0 corners. With 5
    // corners, two laps must give 10 rows.
    EXPECT_GT(corners, 0u);
    EXPECT_EQ(corner_rows, 2 * corners);
}
