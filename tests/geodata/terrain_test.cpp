#include "geodata/terrain.hpp"

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <cmath>
#include <map>
#include <mutex>

#include "geodata/elevation.hpp"
#include "support/fake_http_server.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"

namespace {

// A lossless 512 × 512 terrain tile whose height is 100 m + `slope` m per pixel column.
std::string terrain_tile(int size, double slope) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(size) * size * 3);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const auto code = static_cast<std::uint32_t>(std::lround((100.0 + slope * x + 10000.0) * 10.0));
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * size + x) * 3];
            p[0] = code >> 16, p[1] = (code >> 8) & 0xFF, p[2] = code & 0xFF;
        }
    }
    std::uint8_t* out = nullptr;
    const std::size_t n = WebPEncodeLosslessRGB(rgb.data(), size, size, size * 3, &out);
    std::string body(reinterpret_cast<char*>(out), n);
    WebPFree(out);
    return body;
}

TEST(Terrain, RgbHeightsAndHeightLookups) {
    EXPECT_EQ(geodata::terrain::rgb_height(1, 134, 160), 0.0f);
    EXPECT_EQ(geodata::terrain::rgb_height(0, 0, 0), -10000.0f);

    // Mosaic: height = column index; a point in the middle of a zoom-12 tile is 256 or 768 px in.
    geodata::terrain::TileMosaic m;
    m.zoom = 12;
    m.heights.resize(1024 * 1024);
    for (std::size_t r = 0; r < 1024; ++r)
        for (std::size_t c = 0; c < 1024; ++c) m.heights[r * 1024 + c] = static_cast<float>(c + 2 * r);
    // Web Mercator by hand: x = (lon + 180) / 360 · 512 · 2^z, y = (1 − asinh(tan φ) / π) / 2 · 512 · 2^z,
    // so (48.85, 2.35) at zoom 12 is pixel (1062265.742222, 721538.285793) of the world.
    const double lat = 48.85, lon = 2.35;
    const auto [gx, gy] = geodata::terrain::global_pixel(lat, lon, 12);
    EXPECT_NEAR(gx, 1062265.7422222223, 1e-6);
    EXPECT_NEAR(gy, 721538.285792931, 1e-6);
    m.origin_x = 2074;  // the block of 2 × 2 tiles around it
    m.origin_y = 1408;
    const geodata::terrain::Heightmap hm{m};
    ASSERT_TRUE(hm.height_at(lat, lon).has_value());
    // 377.742222 px east and 642.285793 px south of the block's corner: bilinear on a plane is exact.
    EXPECT_NEAR(*hm.height_at(lat, lon), 377.7422222222667 + 2 * 642.285792930983, 1e-6);
    EXPECT_FALSE(m.needs_reload(lat, lon));
    EXPECT_TRUE(m.needs_reload(lat, lon + 360.0 / 4096));    // one tile east
    EXPECT_FALSE(hm.height_at(lat + 1.0, lon).has_value());  // outside the block
    EXPECT_FALSE(hm.height_at(NAN, lon).has_value());

    // Grid: 17 × 17, 220 m half-size; the centre is point (8, 8), 221 m north is outside.
    geodata::terrain::ReliefGrid g;
    g.n = 17;
    g.half_size = 220;
    g.centre_latitude = 45;
    g.centre_longitude = 7;
    for (unsigned i = 0; i < 17 * 17; ++i) g.heights.push_back(i);
    const geodata::terrain::Heightmap gm{g};
    EXPECT_DOUBLE_EQ(*gm.height_at(45, 7), 8 * 17 + 8);
    EXPECT_FALSE(gm.height_at(45 + 221 / 6378137.0 * 57.29577951308232, 7).has_value());
    g.heights[8 * 17 + 8] = NAN;
    EXPECT_FALSE(geodata::terrain::Heightmap{g}.height_at(45, 7).has_value());
}

class TerrainServer : public ::testing::Test {
  protected:
    void serve(std::function<test_support::FakeReply(const test_support::FakeRequest&)> handler) {
        server_ = std::make_unique<test_support::FakeHttpServer>(std::move(handler));
        sys::platform::set_env("VELKOR_MAPTILER_URL", server_->base_url());
    }
    void TearDown() override { sys::platform::unset_env("VELKOR_MAPTILER_URL"); }
    std::unique_ptr<test_support::FakeHttpServer> server_;
};

TEST_F(TerrainServer, MosaicFromTheTilesThatCameAndKeyErrors) {
    const std::string good = terrain_tile(512, 0.5), small = terrain_tile(256, 0);
    std::mutex m;
    std::map<std::string, int> zoom_hits;
    serve([&](const test_support::FakeRequest& req) {
        {
            std::lock_guard lock(m);
            ++zoom_hits[req.path.substr(0, 26)];
        }
        if (req.path.find("key=bad") != std::string::npos) return test_support::reply(401);
        if (req.path.find("key=z11") != std::string::npos &&
            req.path.starts_with("/tiles/terrain-rgb-v2/12/")) {
            return test_support::reply(500);
        }
        if (req.path.find("key=small") != std::string::npos) return test_support::reply(200, small);
        // One tile of four decodes; the others are garbage, a 404 and a wrong size.
        static int k = 0;
        std::lock_guard lock(m);
        switch (k++ % 4) {
            case 0:
                return test_support::reply(200, good);
            case 1:
                return test_support::reply(200, "not an image");
            case 2:
                return test_support::reply(404);
            default:
                return test_support::reply(200, small);
        }
    });
    sys::ScopedLanguage en(sys::Lang::En);
    const double lat = 48.85, lon = 2.35;
    auto r = geodata::terrain::fetch_terrain_tiles(lat, lon, "abc");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->zoom, 12u);
    std::size_t known = 0;
    for (float h : r->heights) known += std::isfinite(h);
    EXPECT_EQ(known, 512u * 512u);  // one quarter
    EXPECT_FLOAT_EQ(r->heights[10], 105.0f);

    r = geodata::terrain::fetch_terrain_tiles(lat, lon, "bad");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), (sys::Bilingual{"Terrain-RGB : HTTP 401 — clé MapTiler invalide ?",
                                         "Terrain-RGB : HTTP 401 — invalid MapTiler key?"}));
    EXPECT_EQ(server_->request_count(), 4u + 4u);  // no zoom-11 request after a rejected key

    r = geodata::terrain::fetch_terrain_tiles(lat, lon, "z11");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->zoom, 11u);

    r = geodata::terrain::fetch_terrain_tiles(lat, lon, "small");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), sys::either("taille de tuile inattendue : 256px"));
    for (const auto& q : server_->requests())
        EXPECT_EQ(net::find_header(q.headers, "user-agent"), "Quarn-Viewer/1.0 (3D view)");
}

}  // namespace
