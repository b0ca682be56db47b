// The GPS alignment window drawn for real: a job against a local archive finishes, its channels
// are handed back once, and the window is kept as a picture.
#include "gnss/ui/rtk_window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_shots.hpp"
#include "gnss/gnss_fixture.hpp"
#include "imgui.h"
#include "support/fake_http_server.hpp"

TEST(RtkWindowShot, JobAppliedOnceAndDrawn) {
    gui_test::ShotHome home("rtk-window");
    // The 1.5 given here is what the job should find again as the mean north offset, checked at
    // the end.
    const gnss_test::EurefArchive archive = gnss_test::euref_archive(1.5);
    // Paths are matched exactly against the archive's files and any other request gets a 404.
    test_support::FakeHttpServer server([&](const test_support::FakeRequest& r) {
        const auto it = archive.files.find(r.path);
        return it == archive.files.end() ? test_support::reply(404) : test_support::reply(200, it->second);
    });
    Recording rec;
    rec.source = "rtk.csv";
    rec.epoch_utc = archive.session_start;
    // Both ends are included, so there are 3601 samples one second apart, and the channels below
    // take their length from this vector.
    for (int i = 0; i <= 3600; ++i) rec.time.push_back(i);
    rec.channels.push_back(gnss_test::channel("gps_lat", std::vector<double>(rec.time.size(), 45.2)));
    rec.channels.push_back(gnss_test::channel("gps_lng", std::vector<double>(rec.time.size(), 5.7)));
    rec.channels.push_back(gnss_test::channel("gps_alt", std::vector<double>(rec.time.size(), 310.0)));

    gnss::rtk_window::RtkWindowState s;
    s.open = true;
    const std::string b = server.base_url();
    s.web = {.hosts = {b, b, b, b, b, b}, .cache = home.dir / "cache"};
    // Set after the assignment above, which replaces the whole structure and would overwrite the
    // hook.
    s.web.sleep = [](double) {};
    int applied = 0, written = 0;
    std::size_t channels = 0;
    const auto ran = gui_test::run_body(
        760, 640, gui_test::kUntilStopped,
        [&] {
            // `show` runs every frame but yields channels only on a frame that has some to hand
            // over. Counting those frames shows whether a finished job is delivered more than
            // once.
            if (auto made = gnss::rtk_window::show(s, ImGui::GetCurrentContext(), rec)) {
                ++applied;
                channels = made->size();
            }
        },
        [&](int frame) {
            if (frame == 2) {
                // A second base for the list only: index 0 stays selected, so the job works on the
                // archive's base.
                gnss::rtk::BaseStation stream{.id = "CENT",
                                              .info = "temps réel (NTRIP) seulement",
                                              .lat = 45.3,
                                              .lon = 5.7,
                                              .distance_km = 11.1,
                                              .network = gnss::rtk::BaseNetwork::Centipede};
                s.bases = {archive.base(), stream};
                s.selected_base = 0;
                s.search_notes = {sys::either("NOAA CORS : catalogue vide.")};
                // The bases and the selection must be in place before the job starts, since it is
                // given nothing but this state and the recording.
                gnss::rtk_window::start_job(s, rec);
            }
            // Slows the frames while the result is pending, giving the job time instead of
            // redrawing at full speed.
            if (frame > 2 && s.job_rx) std::this_thread::sleep_for(std::chrono::milliseconds(150));
            // The picture waits until the job has ended and its channels were handed over, so it
            // shows the finished state; `written == 0` prevents a second one.
            if (frame > 2 && !s.job_rx && applied == 1 && written == 0)
                written += gui_test::shoot("rtk-window.png");
        },
        [&] { return written > 0 || (applied > 1); });
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(channels, 5u);
    ASSERT_TRUE(s.result);
    // The tolerance of 0.05 accepts a mean from 1.45 to 1.55.
    EXPECT_NEAR(s.result->mean_north, 1.5, 0.05);
    EXPECT_EQ(written, 1);
}
