// The altitude download from the Channels menu, against a local elevation server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "app/start_up.hpp"
#include "recording/data.hpp"
#include "support/fake_http_server.hpp"

namespace {

using namespace std::chrono_literals;

// GPS on its own 10 Hz times, the validity on the recording's 100 Hz base, the first second invalid.
Recording gps_recording(double lat0) {
    Recording rec;
    rec.source = "gps.csv";
    // Indices 0 to 1000 give 1001 times from 0 to 10 s, and gps_valid needs one value for each
    // because it has no times of its own.
    for (int i = 0; i <= 1000; ++i) rec.time.push_back(i * 0.01);
    Channel lat{.name = "gps_lat"}, lng{.name = "gps_lng"}, valid{.name = "gps_valid"};
    // The times are optional, so they must be created before the loop can push into them; gps_lng
    // then copies the same list.
    lat.times.emplace();
    for (int i = 0; i <= 100; ++i) {
        lat.times->push_back(i * 0.1);
        lat.values.push_back(lat0 + i * 0.0005);
    }
    lng.times = lat.times;
    lng.values.assign(lat.values.size(), 7.0);
    // Samples 5 and 50 of the GPS channels, which the tests look at, fall at 0.5 s and 5 s, one on
    // each side of this switch.
    for (double t : rec.time) valid.values.push_back(t < 1.0 ? 0.0 : 1.0);
    // The order matters: a test reads the latitude times back through index 0.
    rec.channels = {lat, lng, valid};
    return rec;
}

// Runs the application against a local server that answers an elevation of 250 for each latitude
// it is asked for. The address goes into the environment during set-up, before a test makes its
// app.
class AltitudeTest : public app_test::AppWindowFixture {
  protected:
    void SetUp() override {
        AppWindowFixture::SetUp();
        // The handler captures the fixture and reads fail_ and delay_ms_ on each request, so a
        // test can change them between two downloads.
        server_ =
            std::make_unique<test_support::FakeHttpServer>([this](const test_support::FakeRequest& req) {
                if (fail_) return test_support::reply(404);
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
                // The 9 is the length of "latitude=", so q is the first character of the list. The
                // list ends at the first '&' of the whole path, which works as long as latitude
                // comes before any other parameter.
                const auto q = req.path.find("latitude=") + 9;
                const std::string lats = req.path.substr(q, req.path.find('&') - q);
                std::string body = "{\"elevation\":[";
                std::size_t count = 1;
                // One more value than there are commas: "45,45.0005,45.001" has two, so the reply
                // holds 250,250,250.
                for (char c : lats) count += c == ',';
                for (std::size_t i = 0; i < count; ++i) body += (i ? ",250" : "250");
                return test_support::reply(200, body + "]}");
            });
        sys::platform::set_env("VELKOR_OPEN_METEO_URL", server_->base_url());
    }
    void TearDown() override {
        // The variable belongs to the process, so it is removed here to keep this server's address
        // out of later tests.
        sys::platform::unset_env("VELKOR_OPEN_METEO_URL");
        AppWindowFixture::TearDown();
    }
    // Keeps drawing frames while the job runs and gives up with false after 20 s. A job that never
    // started or has already ended still gets one frame.
    bool wait_for_job(app::App& a) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (a.elevation_running()) {
            if (std::chrono::steady_clock::now() > until) return false;
            frame(a);
            std::this_thread::sleep_for(2ms);
        }
        // One more frame after the job has ended, so the app can act on the outcome before the
        // test reads its state.
        frame(a);
        return true;
    }
    std::unique_ptr<test_support::FakeHttpServer> server_;
    bool fail_ = false;
    int delay_ms_ = 0;
};

TEST_F(AltitudeTest, MenuDownloadAddsTheChannelOnTheLatitudeTimes) {
    delay_ms_ = 300;  // still running when the menu's frames are over, however fast the machine
    // The clicks below look for English texts, so the language is set both globally and in the
    // app.
    sys::set_language(sys::Lang::En);
    auto a = make_app();
    a->lang = sys::Lang::En;
    frame(*a);
    a->install_session(gps_recording(45.0));
    frame(*a);
    ASSERT_TRUE(click(*a, "Channels"));
    ASSERT_TRUE(click(*a, "Elevation (terrain)"));
    ASSERT_TRUE(click(*a, "Open-Meteo — Copernicus 90 m (global, good uptime)"));
    EXPECT_TRUE(a->elevation_running());
    ASSERT_TRUE(wait_for_job(*a));
    const auto idx = recording::data::channel_index(*a->session, "altitude");
    ASSERT_TRUE(idx.has_value());
    const Channel& alt = a->session->channels[*idx];
    ASSERT_TRUE(alt.times.has_value());
    EXPECT_EQ(alt.values.size(), alt.times->size());
    // Channel 0 is gps_lat: the altitude keeps the 10 Hz GPS times, not the 100 Hz times of the
    // recording.
    EXPECT_EQ(*alt.times, *a->session->channels[0].times);
    EXPECT_TRUE(std::isnan(alt.values[5]));  // before the fix became valid
    // Sample 50 is at 5 s, where the fix is valid, so it carries the server's value.
    EXPECT_DOUBLE_EQ(alt.values[50], 250.0);
    ASSERT_TRUE(a->status.has_value());
    EXPECT_NE(a->status->find("altitude"), std::string::npos);
    EXPECT_FALSE(a->error_text.has_value());
}

TEST_F(AltitudeTest, FailuresMissingChannelsAndAnotherFileOpened) {
    sys::set_language(sys::Lang::En);
    auto a = make_app();
    a->lang = sys::Lang::En;
    frame(*a);
    Recording bare;
    bare.time = {0, 1};
    bare.channels = {Channel{.name = "speed", .values = {1, 2}}};
    a->install_session(bare);
    // Without GPS channels the request is refused on the spot: no job starts, and the error can be
    // read without waiting.
    a->start_elevation_fetch(0);
    EXPECT_FALSE(a->elevation_running());
    EXPECT_EQ(a->error_text, "Channels gps_lat / gps_lng are missing.");

    a->install_session(gps_recording(45.0));
    // The server reads this flag when the request arrives, so it must be set before the download
    // starts.
    fail_ = true;
    a->start_elevation_fetch(0);
    ASSERT_TRUE(wait_for_job(*a));
    ASSERT_TRUE(a->error_text.has_value());
    EXPECT_TRUE(a->error_text->starts_with("Elevation: Elevation API: HTTP 404")) << *a->error_text;
    EXPECT_FALSE(recording::data::channel_index(*a->session, "altitude").has_value());

    // A result that arrives after another file was opened is not written into it.
    fail_ = false;
    delay_ms_ = 300;
    a->start_elevation_fetch(0);
    // Both recordings have 101 GPS samples, so a late result would fit this one by size; a
    // matching length is no proof that it belongs here.
    a->install_session(gps_recording(46.0));
    ASSERT_TRUE(wait_for_job(*a));
    EXPECT_FALSE(recording::data::channel_index(*a->session, "altitude").has_value());
    EXPECT_FALSE(a->elevation_values.has_value());
}

// A file with its own "altitude": the computed one would hide behind it, so it is refused and
// said so, never reported as added.
TEST_F(AltitudeTest, FileChannelOfTheSameNameRefusesTheComputedOne) {
    sys::set_language(sys::Lang::En);
    auto a = make_app();
    a->lang = sys::Lang::En;
    frame(*a);
    Recording rec = gps_recording(45.0);
    Channel own{.name = "altitude"};
    // One value per recording time, since this channel has no times of its own.
    own.values.assign(rec.time.size(), 120.0);
    rec.channels.push_back(own);
    a->install_session(rec);
    a->start_elevation_fetch(0);
    ASSERT_TRUE(wait_for_job(*a));
    EXPECT_EQ(a->error_text,
              "The file already has a channel \u201caltitude\u201d: the computed channel is not added.");
    EXPECT_EQ(std::count_if(a->session->channels.begin(), a->session->channels.end(),
                            [](const Channel& c) { return c.name == "altitude"; }),
              1);
    // The file's 120 differs from the server's 250, so this shows which of the two channels
    // survived.
    EXPECT_EQ(a->session->channels[*recording::data::channel_index(*a->session, "altitude")].values[0],
              120.0);
    EXPECT_EQ(a->status.value_or("").find("added"), std::string::npos) << a->status.value_or("");
}

}  // namespace
