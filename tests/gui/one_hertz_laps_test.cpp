// The sample with its GPS thinned to one fix a second, as a phone logs it, cut by its finish line
// and by a manual cut 5.7 s before the end of a lap: the lap bar, the lap report, the session
// statistics and the delta report, drawn under a virtual X server and kept as a picture.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "analysis/laps.hpp"
#include "app/laps/barre_tours.hpp"
#include "app/mod.hpp"
#include "app/widgets/petits_outils.hpp"
#include "app_shots.hpp"
#include "plot_window/reports/rapport_delta.hpp"
#include "recording/data.hpp"
#include "records/prefs.hpp"
#include "source_paths.hpp"
#include "stb/stb_image_write.h"
#include "support/sample_paths.hpp"
#include "tarsk.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::OUT;

// Every GPS channel keeps one fix in ten of the sample's 10 Hz.
void thin_gps_to_one_hertz(Recording& rec) {
    for (Channel& c : rec.channels) {
        if (!c.name.starts_with("gps_")) continue;
        std::size_t seen = 0;
        for (double& v : c.values)
            if (std::isfinite(v) && seen++ % 10 != 0) v = std::nan("");
    }
}

}  // namespace

TEST(OneHertzLaps, CutNearALapEndLeavesTheReferenceOnAWholeLapScreenshot) {
    const gui_test::ShotHome shot_home("1hz");
    fs::create_directories(OUT);
    tarsk::NativeOptions options = gui_test::shot_window(1600, 1000);
    std::unique_ptr<app::App> a;
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, records::prefs::default_appearance());
        a = gui_test::sample_app();
        return [&](ImGuiContext* c) { a->update(c); };
    };
    tarsk::RunControl control;
    control.max_frames = 16;
    int written = 0;
    std::size_t piece = 0;
    control.after_render = [&](int frame) {
        if (!a || !a->session) return;
        if (frame == 2) {
            thin_gps_to_one_hertz(*a->session);
            a->layout_mode = LayoutMode::Tiles;
            a->lap_config.gate = GateConfig{{47.18331336, 0.87456914}, {47.18311464, 0.87469286}};
            a->compute_laps();
            ASSERT_EQ(a->laps.size(), 5u);
            a->lap_config.manual = {a->laps[2].end - 5.7};
            a->compute_laps();
            ASSERT_EQ(a->laps.size(), 6u);
            piece = 3;
            a->cursor = 0.5 * (a->laps[4].start + a->laps[4].end);
            gui_test::open_windows(*a, *a->session,
                                   {{WindowKind::LapReport, {"gps_speed_kmh"}},
                                    {WindowKind::SessionStats, {}},
                                    {WindowKind::DeltaReport, {}}});
            a->windows.back().seg_mode = SegMode::Step;
            a->windows.back().seg_step_m = 400.0;
        }
        if (frame == 12) {
            tarsk::images::RgbaImage img = tarsk::read_framebuffer();
            written += stbi_write_png((OUT / "one-hertz-laps.png").c_str(), img.width, img.height, 4,
                                      img.pixels.data(), img.width * 4) != 0;
        }
    };
    auto result = tarsk::run_native(options, creator, control);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(a && a->session);
    EXPECT_EQ(written, 1);
    ASSERT_EQ(a->laps.size(), 6u);
    EXPECT_TRUE(a->laps[2].piece && a->laps[piece].piece);
    const std::size_t ref = app::lap_bar_reference(a->laps, a->reference_lap);
    EXPECT_TRUE(analysis::laps::is_whole_lap(a->laps[ref], a->laps.size())) << ref;
    // The pieces' cards compare with nothing and are no in lap.
    for (std::size_t i : {std::size_t{2}, piece}) {
        const app::LapBarLabel l = app::lap_bar_label(i, a->laps, {}, {}, ref, {}, false, false);
        EXPECT_EQ(l.delta.kind, app::LapDelta::Kind::Text) << i;
        EXPECT_EQ(l.delta.text, "\u2014") << i;
    }
    // The delta report of lap 3 against the whole reference lap: every row and the total measured.
    ASSERT_EQ(a->windows.size(), 3u);
    ASSERT_TRUE(a->windows[2].delta_cache);
    const auto& dc = *a->windows[2].delta_cache;
    ASSERT_FALSE(dc.rows.empty());
    for (const auto& row : dc.rows) EXPECT_TRUE(std::isfinite(row.deltas.at(0).second)) << row.name;
    const Lap& r = a->laps[analysis::laps::fastest_lap(a->laps, 4).value()];
    const Lap& cur = a->laps[4];
    EXPECT_NEAR(dc.rows.back().deltas[0].second, (cur.end - cur.start) - (r.end - r.start), 1e-6);
}
