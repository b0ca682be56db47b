// The 3D view's ground: tile maths, tile addresses, the picture put together from a fake
// server's tiles (partial, missing, wrong sizes) and the relief grid from the elevation service.
#include "scene3d/view3d_ground.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <set>

#include "scene3d/view3d_buildings.hpp"
#include "support/fake_http_server.hpp"
#include "support/view3d_web.hpp"
#include "system/lang.hpp"

namespace {

std::array<std::uint8_t, 4> pixel(const scene3d::GroundImage& g, unsigned x, unsigned y) {
    const std::uint8_t* p = &g.image[(static_cast<std::size_t>(y) * scene3d::GROUND_SIDE + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(View3dGround, TileMaths) {
    // (0, 0) at zoom 1: the block from 0 to 2, the point at (256, 256).
    const auto b = scene3d::tile_block(0, 0, 1);
    EXPECT_DOUBLE_EQ(b.xf, 1);
    EXPECT_DOUBLE_EQ(b.yf, 1);
    EXPECT_EQ(b.x0, 0);
    EXPECT_EQ(b.y0, 0);
    EXPECT_EQ(b.centre_px, (std::array<double, 2>{256, 256}));
    EXPECT_NEAR(scene3d::tile_block(0, 0, 17).metres_per_pixel, 1.1943, 1e-4);
    EXPECT_DOUBLE_EQ(scene3d::tile_block(0, 0, 17).metres_per_pixel, 156543.033928 / 131072);
    EXPECT_NEAR(scene3d::tile_block(45, 0, 18).metres_per_pixel, 0.4223, 1e-4);
    // Near the antimeridian the third column is past the world's edge.
    const auto east = scene3d::tile_block(10, 179.9999, 4);
    EXPECT_EQ(east.x0 + 2, east.n);
    // The poles keep the block outside the world rather than overflowing.
    const auto pole = scene3d::tile_block(90, 0, 18);
    EXPECT_TRUE(pole.y0 + 2 < 0 || pole.y0 >= pole.n);

    // Row before column for Esri, column before row for OpenStreetMap.
    view3d_test::Hosts hosts("http://127.0.0.1:1");
    EXPECT_EQ(scene3d::ground_tile_url(scene3d::GroundSource::Satellite, 6, 10, 20),
              "http://127.0.0.1:1/ArcGIS/rest/services/World_Imagery/MapServer/tile/6/20/10");
    EXPECT_EQ(scene3d::ground_tile_url(scene3d::GroundSource::Plan, 6, 10, 20),
              "http://127.0.0.1:1/6/10/20.png");
}

TEST(View3dGround, PictureFromOneTileAndErrors) {
    const std::string tile = view3d_test::png(256, 256, 200, 40, 10);
    const std::string wrong = view3d_test::png(512, 512, 1, 2, 3);
    std::string mode = "one";
    std::mutex m;
    std::set<std::string> paths;
    test_support::FakeHttpServer server([&](const test_support::FakeRequest& r) {
        std::lock_guard lock(m);
        paths.insert(r.path);
        const bool middle = r.path == "/18/131709/92006.png";
        if (mode == "one") return middle ? test_support::reply(200, tile) : test_support::reply(404, "no");
        if (mode == "wrong") return test_support::reply(200, middle ? wrong : std::string("not a picture"));
        return test_support::reply(404, "no");
    });
    view3d_test::Hosts hosts(server.base_url());
    const double lat = 47.1833566, lon = 0.875119;
    const auto b = scene3d::tile_block(lat, lon, 18);
    ASSERT_EQ(b.x0 + 1, 131709);
    ASSERT_EQ(b.y0 + 1, 92006);
    const auto options = scene3d::view3d_fetch_options();

    // One PNG tile and eight 404s: a partial picture with the tile in the middle.
    auto got = scene3d::download_ground(lat, lon, 18, scene3d::GroundSource::Plan, "", options);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(paths.size(), 9u);
    EXPECT_EQ(got->image.size(), std::size_t{768} * 768 * 4);
    EXPECT_EQ(pixel(*got, 300, 300), (std::array<std::uint8_t, 4>{200, 40, 10, 255}));
    EXPECT_EQ(pixel(*got, 10, 10), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(pixel(*got, 767, 767), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(got->zoom, 18);
    EXPECT_EQ(got->source, scene3d::GroundSource::Plan);
    EXPECT_EQ(got->centre, (std::array<double, 2>{lat, lon}));
    EXPECT_DOUBLE_EQ(got->centre_px[0], b.centre_px[0]);
    EXPECT_DOUBLE_EQ(got->metres_per_pixel, b.metres_per_pixel);

    // Every tile a 404: the last error, the same text in both languages.
    mode = "none";
    for (const auto lang : {sys::Lang::Fr, sys::Lang::En}) {
        sys::ScopedLanguage l(lang);
        EXPECT_EQ(
            scene3d::download_ground(lat, lon, 18, scene3d::GroundSource::Satellite, "", options).error(),
            sys::either("tuile : HTTP 404"));
    }
    // A 512-pixel tile and undecodable bodies are left out; with nothing placed and no failed
    // request, the "no map tile" text.
    mode = "wrong";
    EXPECT_EQ(scene3d::download_ground(lat, lon, 18, scene3d::GroundSource::Plan, "", options).error(),
              (sys::Bilingual{"aucune tuile carto", "no map tile"}));
    // Zoom 0: one tile, and eight outside the world never asked for.
    mode = "none";
    paths.clear();
    EXPECT_FALSE(scene3d::download_ground(lat, lon, 0, scene3d::GroundSource::Plan, "", options));
    EXPECT_EQ(paths, (std::set<std::string>{"/0/0/0.png"}));

    // The Satellite address: row before column, the headers of the 3D view.
    mode = "none";
    const auto reqs = server.requests();
    bool esri = false;
    for (const auto& r : reqs)
        if (r.path == "/ArcGIS/rest/services/World_Imagery/MapServer/tile/18/92006/131709") {
            esri = true;
            EXPECT_EQ(net::find_header(r.headers, "user-agent"), "Quarn-Viewer/1.0 (3D view)");
        }
    EXPECT_TRUE(esri);
}

TEST(View3dGround, VectorNeedsAKeyThatNeverShows) {
    test_support::FakeHttpServer server(
        [](const test_support::FakeRequest&) { return test_support::reply(403, "no"); });
    view3d_test::Hosts hosts(server.base_url());
    const auto options = scene3d::view3d_fetch_options();
    const auto none = scene3d::download_ground(47.18, 0.875, 16, scene3d::GroundSource::Vector, "", options);
    ASSERT_FALSE(none);
    const auto refused =
        scene3d::download_ground(47.18, 0.875, 16, scene3d::GroundSource::Vector, "s3cr&t", options);
    ASSERT_FALSE(refused);
    for (const std::string& text : {refused.error().fr, refused.error().en}) {
        EXPECT_EQ(text.find("s3cr"), std::string::npos) << text;
        EXPECT_EQ(text.find("s3cr%26t"), std::string::npos);
    }
}

TEST(View3dGround, ReliefGridFromTheElevationService) {
    std::mutex m;
    std::vector<std::string> paths;
    std::vector<std::optional<std::string>> agents;
    test_support::FakeHttpServer server([&](const test_support::FakeRequest& r) {
        std::lock_guard lock(m);
        paths.push_back(r.path);
        agents.push_back(net::find_header(r.headers, "user-agent"));
        // As many heights as latitudes asked for.
        const auto at = r.path.find("latitude=");
        const auto end = r.path.find('&', at);
        const std::string list = r.path.substr(at + 9, end - at - 9);
        const std::size_t n = static_cast<std::size_t>(std::count(list.begin(), list.end(), ',')) + 1;
        std::string body = R"({"elevation":[)";
        for (std::size_t i = 0; i < n; ++i) body += (i ? ",100.5" : "100.5");
        return test_support::reply(200, body + "]}");
    });
    view3d_test::Hosts hosts(server.base_url());
    auto options = scene3d::view3d_fetch_options();
    const auto got = scene3d::download_relief(47.18, 0.875, "", false, options);
    ASSERT_TRUE(got) << got.error();
    const auto* grid = std::get_if<geodata::terrain::ReliefGrid>(&got->form);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->n, 17u);
    EXPECT_EQ(grid->heights.size(), 289u);
    EXPECT_EQ(grid->half_size, 220.0);
    EXPECT_EQ(grid->centre_latitude, 47.18);
    EXPECT_EQ(paths.size(), 3u);  // batches of at most 100 points
    EXPECT_EQ(got->height_at(47.18, 0.875), 100.5);
    // Each request names the 3D view, as its tiles and buildings do.
    EXPECT_EQ(agents, std::vector<std::optional<std::string>>(3, "Quarn-Viewer/1.0 (3D view)"));
}
