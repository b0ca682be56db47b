// The fusion dock in the real window: on the sample run and on simulated laps, the mono-antenna
// fusion computed on its worker, then the fused track on the map or the reason there is none.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>

#include "app/mod.hpp"
#include "app_shots.hpp"
#include "fusion/panel.hpp"
#include "fusion/run_job.hpp"
#include "map/map_window.hpp"
#include "support/car_simulator.hpp"
#include "support/scoped_env.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"

namespace {

// Samples of the channel with a value: each one a point of the track drawn from it.
std::size_t finite_count(const Recording& rec, const char* name) {
    const std::optional<std::size_t> i = recording::data::channel_index_exact(rec, name);
    if (!i) return 0;
    std::size_t n = 0;
    for (double v : rec.channels[*i].values) n += std::isfinite(v);
    return n;
}

}  // namespace

TEST(FusionWindow, FusedTrackOnTheMapScreenshot) {
    gui_test::ShotHome home("fusion-window");
    const test_support::ScopedEnv tiles{{"VELKOR_OSM_TILES", test_support::kNoTiles}};
    bool fused = false, on_map = false;
    int written = 0;
    gui_test::ScriptFrames script;
    const bool ran = gui_test::run_app(
        gui_test::kUntilStopped, gui_test::sample_app,
        [&](int, app::App& a) {
            const int frame = script.take(script.next() > 3 && a.fusion_runner->busy());
            if (frame == 3 && a.session) {
                a.fusion_panel->open = true;
                a.fusion_panel->step = 2;
                a.request_fusion();
            }
            if (frame == 42 && a.session) {
                fused = recording::data::channel_index_exact(*a.session, "fused_lat").has_value();
                a.open_gps_map();
                if (a.map) {
                    a.map->lat_channel = "fused_lat";
                    a.map->lng_channel = "fused_lon";
                    a.map->auto_channels = false;
                    // As the map's channel menu does: the track drawn from the pair now chosen.
                    a.map->rebuild_track(*a.session);
                    on_map = a.map->track.times.size() == finite_count(*a.session, "fused_lat");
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
            const int frame = script.take(script.next() > 3 && a.fusion_runner->busy());
            if (frame == 3 && a.session) {
                a.fusion_panel->open = true;
                a.fusion_panel->step = 2;
                a.request_fusion();
            }
            if (frame == 42 && a.session) {
                for (const Channel& c : a.session->channels) o.fused += c.name.starts_with("fused_");
                o.outcome = a.fusion_panel->outcome.now();
                o.warning = a.fusion_panel->outcome_warning;
                a.open_gps_map();
                if (a.map && o.fused) {
                    a.map->lat_channel = "fused_lat";
                    a.map->lng_channel = "fused_lon";
                    a.map->auto_channels = false;
                    a.map->rebuild_track(*a.session);
                    o.on_map = a.map->track.times.size() == finite_count(*a.session, "fused_lat");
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
    sys::ScopedLanguage fr(sys::Lang::Fr);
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

// The hilly road with its 30 s outage, fused in each mode at a new user's settings: the map shows
// the fused track through the outage (mono-antenna, navigation) and the receiver's own fixes
// joined straight across it (orientation gives no position), whole and close on the outage.
TEST(FusionWindow, EachModeOnARoadWithAnOutageScreenshots) {
    gui_test::ShotHome home("fusion-road");
    const test_support::ScopedEnv tiles{{"VELKOR_OSM_TILES", test_support::kNoTiles}};
    sys::ScopedLanguage fr(sys::Lang::Fr);
    const sim::Generated drive =
        sim::generate(sim::road(), sim::consumer_imu(1.0, 1.0, 3.0), sim::road_gnss());
    // Between the middle of the straight line the receiver's fixes draw across the outage and the
    // corner the car takes in it (metres to degrees near enough for a view's centre).
    double lat = 0, lon = 0;
    for (const Channel& c : drive.rec.channels) {
        const double mid = (c.values[15990] + c.values[19010]) / 2;
        if (c.name == "gps_lat") lat = (mid + drive.lat0_deg + drive.truth.north[17200] / 111132.0) / 2;
        if (c.name == "gps_lng")
            lon = (mid + drive.lon0_deg +
                   drive.truth.east[17200] / (111132.0 * std::cos(drive.lat0_deg * 0.017453292519943295))) /
                  2;
    }
    struct Shot {
        FusionMode mode;
        const char* name;
        std::size_t fused;
    };
    const Shot shots[] = {{FusionMode::MonoAntenna, "mono", 14},
                          {FusionMode::Navigation, "navigation", 9},
                          {FusionMode::Orientation, "orientation", 3}};
    for (const Shot& s : shots) {
        SCOPED_TRACE(s.name);
        std::size_t fused = 0, track = 0;
        std::string outcome;
        bool warning = true;
        int written = 0;
        gui_test::ScriptFrames script;
        const bool ran = gui_test::run_app(
            gui_test::kUntilStopped,
            [&] {
                auto a = std::make_unique<app::App>();
                a->about.open = false;
                Recording rec = drive.rec;
                rec.source = "road.csv";
                a->install_session(std::move(rec));
                return a;
            },
            [&](int, app::App& a) {
                const int frame = script.take(script.next() > 3 && a.fusion_runner->busy());
                if (frame == 3 && a.session && a.fusion) {
                    a.fusion->mode = s.mode;
                    a.fusion_panel->open = true;
                    a.fusion_panel->step = 2;
                    a.request_fusion();
                }
                if (frame == 42 && a.session) {
                    for (const Channel& c : a.session->channels) fused += c.name.starts_with("fused_");
                    outcome = a.fusion_panel->outcome.now();
                    warning = a.fusion_panel->outcome_warning;
                    a.open_gps_map();
                    if (a.map && s.mode != FusionMode::Orientation) {
                        a.map->lat_channel = "fused_lat";
                        a.map->lng_channel = "fused_lon";
                        a.map->auto_channels = false;
                    }
                }
                if (frame == 50 && a.map && a.session) {
                    a.map->rebuild_track(*a.session);
                    track = a.map->track.times.size();
                }
                if (frame == 66) written += gui_test::shoot(fmt::format("fusion-road-{}.png", s.name));
                if (frame == 68 && a.map) {
                    a.map->fitted = true;
                    a.map->view = {lon, lat, 16.5, true};
                }
                if (frame == 86) written += gui_test::shoot(fmt::format("fusion-road-{}-outage.png", s.name));
            },
            [&] { return script.next() > 86; });
        ASSERT_TRUE(ran);
        EXPECT_EQ(fused, s.fused) << outcome;
        EXPECT_FALSE(warning) << outcome;
        EXPECT_EQ(written, 2);
        // The fused pair is drawn at every sample, the outage's 3000 included; the receiver's
        // pair only at its fixes.
        if (s.mode == FusionMode::Orientation) {
            EXPECT_LT(track, 30000u);
        } else {
            EXPECT_GT(track, 30000u);
        }
    }
}
