// The fusion dock in the real window on the sample run: the mono-antenna fusion computed on its
// worker, then the fused track on the map.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "app/mod.hpp"
#include "app_shots.hpp"
#include "system/platform.hpp"

TEST(FusionWindow, FusedTrackOnTheMapScreenshot) {
    gui_test::ShotHome home("fusion-window");
    // The map's tiles from the loopback address: the test never leaves the machine.
    const std::optional<std::string> old_tiles = platform::env("VELKOR_OSM_TILES");
    platform::set_env("VELKOR_OSM_TILES", "http://127.0.0.1:9");
    struct Restore {
        const std::optional<std::string>& old;
        ~Restore() {
            if (old)
                platform::set_env("VELKOR_OSM_TILES", *old);
            else
                platform::unset_env("VELKOR_OSM_TILES");
        }
    } restore{old_tiles};
    bool fused = false, on_map = false;
    int written = 0;
    const bool ran = gui_test::run_app(
        60,
        [] {
            auto a = std::make_unique<app::App>(gui_test::sample_path());
            a->about.open = false;
            return a;
        },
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
