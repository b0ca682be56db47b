// The fusion dock from the Channels menu, its runs on a worker and the channels they install.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/start_up.hpp"
#include "fusion/trajectory.hpp"
#include "recording/data.hpp"

namespace {

using namespace std::chrono_literals;

class FusionRunTest : public app_test::AppWindowFixture {
  protected:
    bool wait_for_run(app::App& a) {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (a.fusion_runner.busy()) {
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
        for (const char* n : names) plot_window::accept_dropped_channel(w, r, *data::channel_index_exact(r, n), {});
        return w;
    }
    static std::string curve_name(const app::App& a, std::size_t window, std::size_t curve) {
        return a.session->channels[a.windows[window].curves[curve].channel].name;
    }
};

TEST_F(FusionRunTest, TheDockComputesAndTheChannelsFollowTheMode) {
    tarsk::set_language(tarsk::Lang::En);
    auto a = make_app();
    a->lang = tarsk::Lang::En;
    frame(*a);
    fixture::Generated g = fixture::generate(fixture::Drive{.seconds = 20.0, .heading0 = 0.5});
    g.rec.source = "drive.csv";
    a->install_session(g.rec);
    frame(*a);
    ASSERT_TRUE(a->fusion.has_value());
    EXPECT_EQ(a->fusion->mode, FusionMode::MonoAntenna);
    ASSERT_TRUE(click(*a, "Channels"));
    ASSERT_TRUE(click(*a, "Fusion (Kalman)…"));
    EXPECT_TRUE(a->fusion_panel.open);
    frame(*a);
    EXPECT_TRUE(shown("Σ  GNSS/INS fusion"));
    ASSERT_TRUE(click(*a, "Next ▶"));
    ASSERT_TRUE(click(*a, "Next ▶"));
    ASSERT_TRUE(click(*a, "Compute fusion"));
    EXPECT_TRUE(a->fusion_runner.busy());  // the frame goes on while the worker runs
    ASSERT_TRUE(wait_for_run(*a));
    EXPECT_EQ(count_fused(*a->session), 14u);
    const Channel& lat = a->session->channels[*data::channel_index_exact(*a->session, "fused_lat")];
    EXPECT_TRUE(lat.is_virtual);
    EXPECT_EQ(lat.values.size(), a->session->time.size());

    // Curves on fusion channels follow them by name; a channel the next mode does not make goes.
    a->windows.push_back(window_on(*a->session, {"fused_roll", "fused_lat", "gyr_z"}));
    a->fusion->mode = FusionMode::Orientation;
    a->request_fusion();
    ASSERT_TRUE(wait_for_run(*a));
    EXPECT_EQ(count_fused(*a->session), 3u);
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

TEST_F(FusionRunTest, ALateResultNeverReachesAnotherRecording) {
    auto a = make_app();
    frame(*a);
    fixture::Generated g = fixture::generate(fixture::Drive{.seconds = 60.0});
    a->install_session(g.rec);
    a->request_fusion();
    fixture::Generated other = fixture::generate(fixture::Drive{.seconds = 5.0});
    other.rec.channels.push_back(fixture::make_channel("altitude", std::vector<double>(other.rec.time.size(), 12.0)));
    a->install_session(other.rec);
    ASSERT_TRUE(wait_for_run(*a));
    EXPECT_EQ(count_fused(*a->session), 0u);
    // A run on this recording keeps its other computed channels as they were.
    a->request_fusion();
    ASSERT_TRUE(wait_for_run(*a));
    EXPECT_EQ(count_fused(*a->session), 14u);
    const Channel& alt = a->session->channels[*data::channel_index_exact(*a->session, "altitude")];
    EXPECT_EQ(alt.values.front(), 12.0);
}

}  // namespace
