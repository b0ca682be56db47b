// The sample recording's GPS map under the virtual X server, on tiles of a fake tile server:
// the track coloured by speed, the car at the cursor, the finish line, a split line and the
// circuit thumbnail, kept as a screenshot.
#include "map/map_window.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "analysis/laps.hpp"
#include "app/mod.hpp"
#include "app_shots.hpp"
#include "imgui.h"
#include "source_paths.hpp"
#include "stb/stb_image_write.h"
#include "support/fake_http_server.hpp"
#include "support/open_now.hpp"
#include "support/scoped_env.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"

namespace fs = std::filesystem;

namespace {

void append(void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// A light tile with a darker frame and a tint that changes with its column and row.
std::string tile_png(int x, int y) {
    std::vector<std::uint8_t> px(256 * 256 * 3);
    for (int j = 0; j < 256; ++j)
        for (int i = 0; i < 256; ++i) {
            const bool edge = i < 2 || j < 2;
            std::uint8_t* p = &px[(j * 256 + i) * 3];
            p[0] = edge ? 150 : static_cast<std::uint8_t>(225 + (x % 3) * 10);
            p[1] = edge ? 160 : static_cast<std::uint8_t>(232 + (y % 2) * 8);
            p[2] = edge ? 150 : 215;
        }
    std::string out;
    stbi_write_png_to_func(append, &out, 256, 256, 3, px.data(), 256 * 3);
    return out;
}

// The sample opened with its map on fake tiles; `setup` arranges the application before the
// frames, and the last frame is kept as `shot`.
void run_map_shot(const char* shot, const std::function<void(app::App&)>& setup, bool offline = false) {
    test_support::FakeHttpServer server([](const test_support::FakeRequest& r) {
        int z = 0, x = 0, y = 0;
        if (std::sscanf(r.path.c_str(), "/%d/%d/%d.png", &z, &x, &y) != 3) return test_support::reply(404);
        return test_support::reply(200, tile_png(x, y), {{"Content-Type", "image/png"}});
    });
    const gui_test::ShotHome home("map");
    // Offline: nothing listens where the tiles are asked for.
    const test_support::ScopedEnv tiles{
        {"VELKOR_OSM_TILES", offline ? test_support::kNoTiles : server.base_url()}};

    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    tarsk::NativeWindowDescriptor d;
    d.name = "Velkor";
    d.version = "0";
    tarsk::NativeOptions options = tarsk::native_options(d);
    options.vsync = false;
    std::unique_ptr<app::App> a;
    std::size_t laps = 0;
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, tarsk::Settings{});
        a = std::make_unique<app::App>();
        a->about.open = false;
        app_test::open_now(a, fs::path(VELKOR_SOURCE_DIR) / "samples" / "sample_run.csv");
        laps = a->laps.size();
        a->open_gps_map();
        a->minimap.open = true;
        setup(*a);
        return [&](ImGuiContext* c) { a->update(c); };
    };
    tarsk::RunControl control;
    control.max_frames = 40;
    bool written = false;
    control.after_render = [&](int frame) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));  // tiles come in meanwhile
        if (frame != 39) return;
        tarsk::images::RgbaImage img = tarsk::read_framebuffer();
        ASSERT_GT(img.width, 0);
        written = stbi_write_png((out / shot).c_str(), img.width, img.height, 4, img.pixels.data(),
                                 img.width * 4) != 0;
    };
    auto result = tarsk::run_native(options, creator, control);
    const bool had_map = a && a->map.has_value();
    a.reset();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(written);
    EXPECT_TRUE(had_map);
    EXPECT_GE(laps, 5u) << "the sample's circuit comes with the default library";
    EXPECT_EQ(server.request_count() > 0, !offline);
}

}  // namespace

TEST(MapWindowGui, SampleOnFakeTilesScreenshot) {
    run_map_shot("gps-map.png", [](app::App& a) {
        if (a.map) {
            a.map->color_channel = "gps_speed_kmh";
            a.map->rebuild_track(*a.session);
        }
        a.circuit_splits.push_back(Seg{{47.18745, 0.87040}, {47.18725, 0.87070}});
        a.cursor = a.session->time.front() + 120.0;
    });
}

// Offline: the map says that its tiles cannot be fetched, and why, over the track.
TEST(MapWindowGui, OfflineMapScreenshot) {
    run_map_shot(
        "gps-map-offline.png", [](app::App&) {}, true);
}

// Compare mode with laps 2 and 3 and the corners on: each lap's track and car in its colour, the
// corner bands with one minimum speed per lap.
TEST(MapWindowGui, ComparedLapsAndCornersScreenshot) {
    run_map_shot("gps-map-compare.png", [](app::App& a) {
        if (a.laps.size() < 4 || !a.map) return;
        a.compare_mode = true;
        a.toggle_compared({std::nullopt, 2});
        a.toggle_compared({std::nullopt, 3});
        a.map->corners = true;
        a.cursor = 30.0;
    });
}
