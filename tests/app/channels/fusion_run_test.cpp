// The fusion dock from the Channels menu, its runs on a worker and the channels they install.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/start_up.hpp"
#include "fusion/panel.hpp"
#include "fusion/run_job.hpp"
#include "fusion/trajectory.hpp"
#include "map/map_window.hpp"
#include "plot_window/mod.hpp"
#include "recording/data.hpp"
#include "support/car_simulator.hpp"

namespace {

using namespace std::chrono_literals;

class FusionRunTest : public app_test::AppWindowFixture {
  protected:
    bool wait_for_run(app::App& a) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (a.fusion_runner->busy()) {
            if (std::chrono::steady_clock::now() > until) return false;
            frame(a);
            std::this_thread::sleep_for(2ms);
        }
        frame(a);
        return true;
    }
    static std::size_t count_fused(const Recording& r) {
        std::size_t n = 0;
        for (const Channel& c : r.channels) n += c.name.starts_with("fused_");
        return n;
    }
    static plot_window::PlotWindow window_on(const Recording& r, std::initializer_list<const char*> names) {
        plot_window::PlotWindow w;
        w.kind = WindowKind::Time;
        for (const char* n : names)
            plot_window::accept_dropped_channel(w, r, *recording::data::channel_index_exact(r, n), {});
        return w;
    }
    // A text wrapped onto several lines: its lines in drawing order, each line break a blank.
    bool shown_wrapped(std::string_view text) const {
        std::string all;
        for (const tarsk::paint::DrawnText& d : h.texts()) {
            all += d.text;
            all += ' ';
        }
        std::string collapsed;
        for (const char c : all)
            if (c != ' ' || (!collapsed.empty() && collapsed.back() != ' ')) collapsed += c;
        return collapsed.find(text) != std::string::npos;
    }
    static std::string curve_name(const app::App& a, std::size_t window, std::size_t curve) {
        return a.session->channels[a.windows[window].curves[curve].channel].name;
    }
};

TEST_F(FusionRunTest, TheDockComputesAndTheChannelsFollowTheMode) {
    sys::set_language(sys::Lang::En);
    auto a = make_app();
    a->lang = sys::Lang::En;
    frame(*a);
    fixture::Generated g = fixture::generate(fixture::Drive{.seconds = 20.0, .heading0 = 0.5});
    g.rec.source = "drive.csv";
    a->install_session(g.rec);
    frame(*a);
    ASSERT_TRUE(a->fusion.has_value());
    EXPECT_EQ(a->fusion->mode, FusionMode::MonoAntenna);
    ASSERT_TRUE(click(*a, "Channels"));
    ASSERT_TRUE(click(*a, "Fusion (Kalman)…"));
    EXPECT_TRUE(a->fusion_panel->open);
    frame(*a);
    EXPECT_TRUE(shown("Σ  GNSS/INS fusion"));
    ASSERT_TRUE(click(*a, "Next ▶"));
    ASSERT_TRUE(click(*a, "Next ▶"));
    ASSERT_TRUE(click(*a, "Compute fusion"));
    EXPECT_TRUE(a->fusion_runner->busy());  // the frame goes on while the worker runs
    ASSERT_TRUE(wait_for_run(*a));
    EXPECT_EQ(count_fused(*a->session), 14u);
    const Channel& lat =
        a->session->channels[*recording::data::channel_index_exact(*a->session, "fused_lat")];
    EXPECT_TRUE(lat.is_virtual);
    EXPECT_EQ(lat.values.size(), a->session->time.size());

    EXPECT_EQ(a->fusion_panel->outcome.now(), "Fusion done: 14 fused_* channels computed.");
    EXPECT_FALSE(a->fusion_panel->outcome_warning);
    ASSERT_TRUE(a->status.has_value());
    EXPECT_EQ(*a->status, "Fusion done: 14 fused_* channels computed.");
    // The map's automatic choice stays on the receiver's pair: the panel says where the fused
    // track is picked.
    const char* map_hint =
        "On the map, the automatic choice keeps the GPS track: pick the fused track with the map's "
        "settings button, Latitude fused_lat and Longitude fused_lon.";
    EXPECT_TRUE(shown_wrapped(map_hint));

    // The map on the fused track with its sideslip.
    a->open_gps_map();
    ASSERT_TRUE(a->map.has_value());
    a->map->lat_channel = "fused_lat";
    a->map->lng_channel = "fused_lon";
    a->map->auto_channels = false;
    a->map->slip_channel = "fused_beta";
    a->map->rebuild_track(*a->session);
    frame(*a);

    // Curves on fusion channels follow them by name; a channel the next mode does not make goes,
    // from the curves and from the map.
    a->windows.push_back(window_on(*a->session, {"fused_roll", "fused_lat", "gyr_z"}));
    a->fusion->mode = FusionMode::Orientation;
    a->request_fusion();
    EXPECT_TRUE(a->fusion_panel->running);
    EXPECT_EQ(a->status.value_or(""), "Fusion running…");
    ASSERT_TRUE(wait_for_run(*a));
    EXPECT_FALSE(a->fusion_panel->running);
    EXPECT_EQ(count_fused(*a->session), 3u);
    EXPECT_FALSE(shown_wrapped(map_hint));  // attitude only
    EXPECT_EQ(a->map->lat_channel, "gps_lat");
    EXPECT_EQ(a->map->lng_channel, "gps_lng");
    EXPECT_FALSE(a->map->slip_channel.has_value());
    EXPECT_TRUE(a->map->auto_channels);
    ASSERT_EQ(a->windows.back().curves.size(), 2u);
    EXPECT_EQ(curve_name(*a, a->windows.size() - 1, 0), "fused_roll");
    EXPECT_EQ(curve_name(*a, a->windows.size() - 1, 1), "gyr_z");

    // Settings that cannot run clear the earlier fusion channels and say so.
    a->fusion->gps_lat.channel.reset();
    a->fusion->mode = FusionMode::Navigation;
    a->request_fusion();
    ASSERT_TRUE(wait_for_run(*a));
    EXPECT_EQ(count_fused(*a->session), 0u);
    ASSERT_TRUE(a->status.has_value());
    EXPECT_NE(a->status->find("no channel"), std::string::npos);
}

// A recording whose IMU is mounted upside down: the panel and the status bar say why, and no
// fusion channel is made.
TEST_F(FusionRunTest, AMisMountedImuGivesTheReasonAndNoChannels) {
    sys::set_language(sys::Lang::En);
    auto a = make_app();
    a->lang = sys::Lang::En;
    frame(*a);
    sim::Imu upside_down;
    upside_down.mount = sim::Mount::ForwardLeftUp;
    sim::Generated g = sim::generate(sim::circle(), upside_down, {});
    g.rec.source = "upside-down.csv";
    a->install_session(g.rec);
    frame(*a);
    a->fusion_panel->open = true;
    a->request_fusion();
    ASSERT_TRUE(wait_for_run(*a));
    EXPECT_EQ(count_fused(*a->session), 0u);
    EXPECT_TRUE(a->fusion_panel->outcome_warning);
    EXPECT_TRUE(
        a->fusion_panel->outcome.now().starts_with("Fusion: standing still, the down accelerometer reads 9."))
        << a->fusion_panel->outcome.now();
    EXPECT_EQ(a->status.value_or(""), a->fusion_panel->outcome.now());
    EXPECT_TRUE(a->status_warning);
}

TEST_F(FusionRunTest, ALateResultNeverReachesAnotherRecording) {
    auto a = make_app();
    frame(*a);
    fixture::Generated g = fixture::generate(fixture::Drive{.seconds = 60.0});
    a->install_session(g.rec);
    a->request_fusion();
    fixture::Generated other = fixture::generate(fixture::Drive{.seconds = 5.0});
    other.rec.channels.push_back(
        fixture::make_channel("altitude", std::vector<double>(other.rec.time.size(), 12.0)));
    a->install_session(other.rec);
    ASSERT_TRUE(wait_for_run(*a));
    EXPECT_EQ(count_fused(*a->session), 0u);
    // A run on this recording keeps its other computed channels as they were.
    a->request_fusion();
    ASSERT_TRUE(wait_for_run(*a));
    EXPECT_EQ(count_fused(*a->session), 14u);
    const Channel& alt = a->session->channels[*recording::data::channel_index_exact(*a->session, "altitude")];
    EXPECT_EQ(alt.values.front(), 12.0);
}

}  // namespace
