// One window of each report kind, the XYZ cloud and a time window in its 3D view, tiled on the
// sample with its laps and two split lines, drawn under a virtual X server and kept as a picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "analysis/laps.hpp"
#include "app/mod.hpp"
#include "app/widgets/petits_outils.hpp"
#include "app_shots.hpp"
#include "plot_window/frame.hpp"
#include "plot_window/reports/rapport_delta.hpp"
#include "plot_window/reports/rapport_virages.hpp"
#include "plot_window/scheduling.hpp"
#include "plot_window/views3d/xyz.hpp"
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

// A line 60 m long across the track where the car is at time t.
Seg split_at(const Recording& rec, double t) {
    // The search below needs the track's times in ascending order, with `points` running parallel
    // to `times`.
    const TrackPoints tr = analysis::laps::gps_track(rec, "gps_lat", "gps_lng");
    const auto i =
        static_cast<std::size_t>(std::lower_bound(tr.times.begin(), tr.times.end(), t) - tr.times.begin());
    // The first fix at or after t and the fix after it give the direction of travel. So t must
    // fall before the last fix, and the two positions must differ, or the length n below is zero.
    const auto [la, lo] = tr.points[i];
    const auto [lb, lob] = tr.points[i + 1];
    // Longitude differences are multiplied by the cosine of the latitude so that east and north
    // are in the same unit, degrees of latitude. Without it the line would not be square to the
    // track.
    const double c = std::cos(la * M_PI / 180.0), dx = (lob - lo) * c, dy = lb - la, n = std::hypot(dx, dy);
    // (−dy, dx) / n is the travel direction turned a quarter turn. 0.00027° of latitude is about
    // 30 m (0.00027 × 111 km), laid off on both sides of the car to make 60 m. Dividing by c turns
    // the east part back into degrees of longitude.
    const double px = -dy / n * 0.00027 / c, py = dx / n * 0.00027;
    return {{la - py, lo - px}, {la + py, lo + px}};
}

}  // namespace

TEST(ReportsWindow, ScreenshotOfEveryReportAndThe3dViews) {
    const gui_test::ShotHome shot_home("rep");
    fs::create_directories(OUT);
    tarsk::NativeOptions options = gui_test::shot_window(1600, 1000);
    // Held outside the creator because the render hook and the checks after the run both read it.
    std::unique_ptr<app::App> a;
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, records::prefs::default_appearance());
        a = gui_test::sample_app();  // the sample read before the first frame
        return [&](ImGuiContext* c) { a->update(c); };
    };
    tarsk::RunControl control;
    // The windows open at frame 2 and the picture is taken at frame 12, which leaves frames in
    // between for their bodies to fill the caches checked at the end.
    control.max_frames = 16;
    int written = 0;
    const auto colours = plot_window::series_colors();
    control.after_render = [&](int frame) {
        if (!a || !a->session) return;
        const Recording& rec = *a->session;
        if (frame == 2) {
            a->layout_mode = LayoutMode::Tiles;
            LapConfig cfg;
            cfg.gate = GateConfig{{47.18331336, 0.87456914}, {47.18311464, 0.87469286}};
            a->laps = analysis::laps::compute_laps(rec, cfg, "gps_lat", "gps_lng");
            a->circuit_splits = {split_at(rec, 175.0), split_at(rec, 200.0)};
            // Sector times are computed from the laps and the splits, so both must be set before
            // this call.
            a->lap_split_times =
                analysis::laps::lap_sector_times(rec, a->laps, a->circuit_splits, "gps_lat", "gps_lng");
            a->cursor = 160.0;
            plot_window::ouverture::OpenContext ctx{&rec, a->windows, a->next_window_id, colours};
            // The lookup is dereferenced unchecked: each name passed here has to exist in the
            // sample, spelled exactly.
            auto ch = [&](const char* n) { return *recording::data::channel_index_exact(rec, n); };
            plot_window::ouverture::open_time_graph_for(ctx, ch("gps_speed_kmh"));
            // `back()` is the time graph just opened, so the two extra channels and the 3D switch
            // must be applied before the other windows are appended.
            for (const char* n : {"bno_ax", "bno_ay"})
                plot_window::accept_dropped_channel(a->windows.back(), rec, ch(n), colours);
            a->windows.back().fx3d = true;
            gui_test::open_windows(*a, rec,
                                   {{WindowKind::Xyz, {"bno_ay", "bno_ax", "gps_speed_kmh"}},
                                    {WindowKind::LapReport, {"gps_speed_kmh", "bno_ay"}},
                                    {WindowKind::SessionStats, {}},
                                    {WindowKind::Trend, {"gps_speed_kmh", "bno_ax"}},
                                    {WindowKind::DeltaReport, {}},
                                    {WindowKind::CornerReport, {}}});
        }
        if (frame == 12) {
            tarsk::images::RgbaImage img = tarsk::read_framebuffer();
            // The writer returns zero on failure, so `written` counts pictures really saved. The
            // last argument is the row stride: four bytes a pixel.
            written += stbi_write_png((OUT / "reports-and-3d-views.png").c_str(), img.width, img.height, 4,
                                      img.pixels.data(), img.width * 4) != 0;
        }
    };
    auto result = tarsk::run_native(options, creator, control);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(a && a->session);
    EXPECT_EQ(written, 1);
    // One time graph plus the six windows of the list. The indexes below follow that opening
    // order: 0 is the time graph, 1 the cloud, 5 the delta report and 6 the corner report.
    ASSERT_EQ(a->windows.size(), 7u);
    // Every body drew something of its own: the caches of the cloud and of the reports exist.
    EXPECT_TRUE(a->windows[1].xyz_cache && !a->windows[1].xyz_cache->points.empty());
    EXPECT_TRUE(a->windows[5].delta_cache && a->windows[6].corner_cache);
}
