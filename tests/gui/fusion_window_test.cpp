// The fusion dock in the real window: on the sample run and on simulated laps, the mono-antenna
// fusion computed on its worker, then the fused track on the map or the reason there is none.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "app/mod.hpp"
#include "app_shots.hpp"
#include "lang.hpp"
#include "support/car_simulator.hpp"
#include "support/scoped_env.hpp"
#include "system/platform.hpp"

TEST(FusionWindow, FusedTrackOnTheMapScreenshot) {
    gui_test::ShotHome home("fusion-window");
    const test_support::ScopedEnv tiles{{"VELKOR_OSM_TILES", test_support::kNoTiles}};
    bool fused = false, on_map = false;
    int written = 0;
    gui_test::ScriptFrames script;
    const bool ran = gui_test::run_app(
        gui_test::kUntilStopped,
        gui_test::sample_app,
        [&](int, app::App& a) {
            const int frame = script.take(script.next() > 3 && a.fusion_runner.busy());
            if (frame == 3 && a.session) {
                a.fusion_panel.open = true;
                a.fusion_panel.step = 2;
                a.request_fusion();
            }
            if (frame == 42 && a.session) {
                fused = data::channel_index_exact(*a.session, "fused_lat").has_value();
                a.open_gps_map();
                if (a.map) {
                    a.map->lat_channel = "fused_lat";
                    a.map->lng_channel = "fused_lon";
                    a.map->auto_channels = false;
                    on_map = true;
                }
            }
            if (frame == 56) written += gui_test::shoot("fusion-fused-track-map.png");
        },
        [&] { return script.next() > 56; });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(fused);
    EXPECT_TRUE(on_map);
    EXPECT_EQ(written, 1);
}

namespace {

struct FusionOutcome {
    std::size_t fused = 0;  // fused_* channels in the recording after the run
    std::string outcome;
    bool warning = false, on_map = false;
    int written = 0;
};

// The simulated lap of `imu` opened in the program, the fusion panel's default run computed, the
// map opened on the fused track where there is one; `shot` taken of the window.
FusionOutcome run_on_simulated_lap(const sim::Imu& imu, const std::string& shot) {
    FusionOutcome o;
    gui_test::ScriptFrames script;
    const bool ran = gui_test::run_app(
        gui_test::kUntilStopped,
        [&] {
            auto a = std::make_unique<app::App>();
            a->about.open = false;
            sim::Generated g = sim::generate(sim::lap(), imu, {});
            g.rec.source = "lap.csv";
            a->install_session(std::move(g.rec));
            return a;
        },
        [&](int, app::App& a) {
            const int frame = script.take(script.next() > 3 && a.fusion_runner.busy());
            if (frame == 3 && a.session) {
                a.fusion_panel.open = true;
                a.fusion_panel.step = 2;
                a.request_fusion();
            }
            if (frame == 42 && a.session) {
                for (const Channel& c : a.session->channels) o.fused += c.name.starts_with("fused_");
                o.outcome = a.fusion_panel.outcome.now();
                o.warning = a.fusion_panel.outcome_warning;
                a.open_gps_map();
                if (a.map && o.fused) {
                    a.map->lat_channel = "fused_lat";
                    a.map->lng_channel = "fused_lon";
                    a.map->auto_channels = false;
                    o.on_map = true;
                }
            }
            if (frame == 66) o.written += gui_test::shoot(shot);
        },
        [&] { return script.next() > 66; });
    EXPECT_TRUE(ran);
    return o;
}

}  // namespace

// An IMU turned 90° in yaw: the run ends with the panel's reason and no channels; the same lap
// well mounted gives the fused track on the map.
TEST(FusionWindow, AMisMountedLapGivesTheReasonAndAGoodOneTheTrack) {
    gui_test::ShotHome home("fusion-sim");
    const test_support::ScopedEnv tiles{{"VELKOR_OSM_TILES", test_support::kNoTiles}};
    tarsk::ScopedLanguage fr(tarsk::Lang::Fr);
    sim::Imu turned;
    turned.mount = sim::Mount::TurnedInYaw;
    const FusionOutcome bad = run_on_simulated_lap(turned, "fusion-mis-mounted.png");
    EXPECT_EQ(bad.fused, 0u);
    EXPECT_TRUE(bad.warning);
    EXPECT_TRUE(bad.outcome.starts_with("La fusion diverge : ")) << bad.outcome;
    EXPECT_TRUE(bad.outcome.ends_with("— vérifier l'orientation de la centrale")) << bad.outcome;
    const FusionOutcome good = run_on_simulated_lap({}, "fusion-good-lap-map.png");
    EXPECT_EQ(good.fused, 14u);
    EXPECT_FALSE(good.warning);
    EXPECT_TRUE(good.on_map);
    EXPECT_EQ(bad.written + good.written, 2);
}
