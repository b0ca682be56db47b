// The fusion dock in the real window on the sample run: the mono-antenna fusion computed on its
// worker, then the fused track on the map.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "app/mod.hpp"
#include "app_shots.hpp"
#include "support/scoped_env.hpp"
#include "system/platform.hpp"

TEST(FusionWindow, FusedTrackOnTheMapScreenshot) {
    gui_test::ShotHome home("fusion-window");
    const test_support::ScopedEnv tiles{{"VELKOR_OSM_TILES", test_support::kNoTiles}};
    bool fused = false, on_map = false;
    int written = 0;
    const bool ran = gui_test::run_app(
        60,
        gui_test::sample_app,
        [&](int frame, app::App& a) {
            if (frame == 3 && a.session) {
                a.fusion_panel.open = true;
                a.fusion_panel.step = 2;
                a.request_fusion();
            }
            // The frames go on while the worker runs; these waits only give it time.
            if (frame > 3 && frame < 40 && a.fusion_runner.busy())
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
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
        });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(fused);
    EXPECT_TRUE(on_map);
    EXPECT_EQ(written, 1);
}
