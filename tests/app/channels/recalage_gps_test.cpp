// The GPS alignment from the Channels menu: nearby bases found, a job against a local archive,
// its channels written once into the session where the curves find them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/start_up.hpp"
#include "gnss/gnss_fixture.hpp"
#include "gnss/window_state.hpp"
#include "support/fake_http_server.hpp"

namespace {

using namespace std::chrono_literals;

// One local server stands in for the remote archives, and since the fixture holds both the archive
// and the server, each test gets a fresh pair.
class RecalageGps : public app_test::AppWindowFixture {
  protected:
    // The 1.5 given here comes back in the test as the mean north offset and as the latitude
    // shift.
    gnss_test::EurefArchive archive = gnss_test::euref_archive(1.5);

    void SetUp() override {
        AppWindowFixture::SetUp();
        // The EPN list holds the archive's base; the other catalogues answer nothing.
        const auto& x = archive.station;
        archive.files["/pub/station/coord/EPN/EPN_A_IGS14.SSC"] = fmt::format(
            "10001M001 TEST00FRA {:.3f} {:.3f} {:.3f} 0.001 0.001 0.001 10:001:00000 00:000:00000\n"
            "10001M001 0.0 0.0 0.0 0.0001 0.0001 0.0001\n",
            x[0], x[1], x[2]);
        // Files are looked up by path alone at each request, so the same archive answers whichever
        // host entry the app uses.
        server_ = std::make_unique<test_support::FakeHttpServer>([this](const test_support::FakeRequest& r) {
            const auto it = archive.files.find(r.path);
            return it == archive.files.end() ? test_support::reply(404)
                                             : test_support::reply(200, it->second);
        });
    }
    // One sample per second from 0 to 3600 inclusive makes 3601, and the epoch is the archive's
    // session start so that both cover the same time.
    Recording rover() const {
        Recording rec;
        rec.source = "rover.csv";
        rec.epoch_utc = archive.session_start;
        for (int i = 0; i <= 3600; ++i) rec.time.push_back(i);
        rec.channels.push_back(gnss_test::channel("gps_lat", std::vector<double>(rec.time.size(), 45.2)));
        rec.channels.push_back(gnss_test::channel("gps_lng", std::vector<double>(rec.time.size(), 5.7)));
        rec.channels[0].values[10] = 0.0;  // no fix
        return rec;
    }
    // Work finishes in the background but is taken in by frames, so this keeps drawing until the
    // condition holds or 30 s pass. The extra frame at the end lets the window show the result
    // before the caller looks for its texts.
    bool wait(app::App& a, const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            frame(a);
            std::this_thread::sleep_for(5ms);
        }
        frame(a);
        return true;
    }
    // Declared after the archive so that it is destroyed first: its handler reads the archive
    // through this.
    std::unique_ptr<test_support::FakeHttpServer> server_;
};

TEST_F(RecalageGps, MenuSearchJobAndChannelsOnce) {
    sys::set_language(sys::Lang::En);
    auto a = make_app();
    a->lang = sys::Lang::En;
    frame(*a);
    a->install_session(rover());
    const std::string b = server_->base_url();
    // This assignment replaces the whole web setup, so the sleep hook has to be set after it or it
    // would be lost.
    a->rtk_state->web = {.hosts = {b, b, b, b, b, b}, .cache = home_ / "cache"};
    a->rtk_state->web.sleep = [](double) {};
    frame(*a);
    ASSERT_TRUE(click(*a, "Channels"));
    ASSERT_TRUE(click(*a, "GPS alignment (DGNSS)…"));
    EXPECT_TRUE(a->rtk_state->open);
    EXPECT_TRUE(shown("Time read from the file (GPS-set clock)."));
    EXPECT_TRUE(shown("45.20000°, 5.70000°"));
    ASSERT_TRUE(click(*a, "Find nearby bases"));
    ASSERT_TRUE(wait(*a, [&] { return !a->rtk_state->search_rx; }));
    ASSERT_EQ(a->rtk_state->bases.size(), 1u);
    EXPECT_EQ(a->rtk_state->selected_base, 0u);
    EXPECT_TRUE(shown("TEST00FRA"));
    EXPECT_TRUE(shown("NOAA CORS : service ArcGIS introuvable"));

    ASSERT_TRUE(click(*a, "Download and align"));
    ASSERT_TRUE(wait(*a, [&] { return !a->rtk_state->job_rx; }));
    frame(*a);
    ASSERT_TRUE(a->rtk_state->result)
        << (a->rtk_state->status ? a->rtk_state->status->now() : "")
        << " log: " << a->rtk_state->job_log.back().now()
        << " lat: " << recording::data::channel_index_exact(*a->session, "gps_rtk_lat").has_value();
    EXPECT_TRUE(a->rtk_state->applied);
    EXPECT_NEAR(a->rtk_state->result->mean_north, 1.5, 0.05);
    const auto lat = recording::data::channel_index_exact(*a->session, "gps_rtk_lat");
    ASSERT_TRUE(lat);
    const Channel& corrected = a->session->channels[*lat];
    EXPECT_TRUE(corrected.is_virtual);
    // A positive north offset lowers the latitude: 1.5 / 111150 is about 0.0000135°, so 45.2
    // becomes about 45.1999865. The tolerance is 0.02 in the same unit as the 1.5.
    EXPECT_NEAR(45.2 - corrected.values[100], 1.5 / 111150.0, 0.02 / 111150.0);
    // The sample without a fix must stay exactly zero; shifting it too would give about
    // -0.0000135, which no longer reads as a missing fix.
    EXPECT_EQ(corrected.values[10], 0.0);
    EXPECT_TRUE(recording::data::channel_index_exact(*a->session, "gps_rtk_dn"));
    ASSERT_TRUE(a->rtk_channels);
    EXPECT_EQ(a->rtk_channels->size(), 4u);  // no altitude channel
    EXPECT_TRUE(
        shown("Channels created: gps_rtk_lat, gps_rtk_lng (+ alt, de, dn). Selectable in the map via ⚙."));
    // Applied once: more frames add nothing.
    const std::size_t count = a->session->channels.size();
    for (int i = 0; i < 3; ++i) frame(*a);
    EXPECT_EQ(a->session->channels.size(), count);
    a->close_session(false);
    EXPECT_FALSE(a->rtk_channels);
}

}  // namespace
