// The altitude download started from the real window, against a local elevation server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/mod.hpp"
#include "app_shots.hpp"
#include "support/fake_http_server.hpp"
#include "system/platform.hpp"

TEST(AltitudeWindow, ChannelAppearsInThePanelScreenshot) {
    gui_test::ShotHome home("altitude-window");
    test_support::FakeHttpServer server([](const test_support::FakeRequest& req) {
        // The answer holds one elevation for each point asked: the commas between `latitude=` and
        // the first `&`, plus one, so `latitude=45.0,45.1,45.2&` gives three.
        std::size_t n = 1;
        const auto q = req.path.find("latitude=");
        for (std::size_t i = q; i < req.path.find('&'); ++i) n += req.path[i] == ',';
        std::string body = "{\"elevation\":[";
        for (std::size_t i = 0; i < n; ++i) body += i ? ",231.5" : "231.5";
        return test_support::reply(200, body + "]}");
    });
    // Set before run_app creates the application, so that the download goes to the local server.
    sys::platform::set_env("VELKOR_OPEN_METEO_URL", server.base_url());
    bool added = false;
    int written = 0;
    gui_test::ScriptFrames script;
    const bool ran = gui_test::run_app(
        gui_test::kUntilStopped, gui_test::sample_app,
        [&](int, app::App& a) {
            // Script frame 3 starts the download. From then on take() is told whether it still
            // runs, so that frame 34, where the channel is looked up and the picture taken,
            // follows the answer and not a fixed delay.
            const int frame = script.take(script.next() > 3 && a.elevation_running());
            if (frame == 3 && a.session) a.start_elevation_fetch(0);
            if (frame == 34) {
                added = a.session && recording::data::channel_index(*a.session, "altitude").has_value();
                written += gui_test::shoot("altitude-channel.png");
            }
        },
        [&] { return script.next() > 34; });
    sys::platform::unset_env("VELKOR_OPEN_METEO_URL");
    ASSERT_TRUE(ran);
    EXPECT_TRUE(added);
    EXPECT_EQ(written, 1);
}
