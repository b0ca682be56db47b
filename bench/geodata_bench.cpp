// Geodata: painting the 3D view's ground from nine busy vector tiles (budget 300 ms on the worker
// thread, counter "of_300ms"; ratio to the tiles' points taken to their pixels), and what an
// altitude fill of 10 000 distinct cells asks of the elevation services (requests and summed
// pauses, against a local server; ratio to as many bare requests).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>

#include "geodata/elevation.hpp"
#include "geodata/vectile.hpp"
#include "ratio.hpp"
#include "support/fake_http_server.hpp"
#include "system/platform.hpp"

namespace {

// Nine tiles, each with 3 000 buildings, 600 land polygons, 300 water bodies and 2 000 roads.
const std::vector<geodata::vectile::VectorTile>& busy_tiles() {
    // Built once, on the first call, and shared by both ground benchmarks. Each of them calls this
    // ahead of its loop, so generating the tiles is not in the measured time and both work on
    // identical geometry.
    static const std::vector<geodata::vectile::VectorTile> tiles = [] {
        std::vector<geodata::vectile::VectorTile> out;
        // The fixed seed makes every run paint the same tiles. All layers draw from this one
        // generator in turn, so an added draw or a changed layer order alters everything generated
        // after it and makes figures incomparable with earlier ones.
        std::mt19937 rng(7);
        // Positions run 64 units past either side of the 4096-unit tile, so some shapes cross the
        // tile borders or lie outside them.
        std::uniform_real_distribution<float> pos(-64.0f, 4160.0f), size(8.0f, 120.0f), u(0.0f, 1.0f);
        const char* road_classes[] = {"motorway", "primary", "secondary", "minor", "service", "path", "rail"};
        for (int ty = 0; ty < 3; ++ty) {
            for (int tx = 0; tx < 3; ++tx) {
                geodata::vectile::VectorTile t{8500 + tx, 5900 + ty, {}};
                const auto polygons = [&](const char* name, int count, std::vector<std::string> classes) {
                    geodata::vectile::VectorLayer l;
                    l.name = name;
                    l.keys = {"class"};
                    l.values = std::move(classes);
                    for (int i = 0; i < count; ++i) {
                        geodata::vectile::VectorFeature f;
                        f.geometry_type = 3;
                        // A tag is a pair of indices into keys and values. The modulo hands out
                        // the classes in turn: with three classes, feature 4 gets value 1.
                        f.tags = {{0, static_cast<std::uint32_t>(i % l.values.size())}};
                        const float x = pos(rng), y = pos(rng), s = size(rng);
                        geodata::vectile::Part ring;
                        // Twelve corners 30 degrees apart, each at 0.7 to 1 times the drawn size
                        // from the centre. As the angle only grows, the outline is uneven but
                        // never crosses itself. The first corner is not repeated at the end.
                        for (int k = 0; k < 12; ++k) {
                            const double a = k * 2 * M_PI / 12;
                            const float r = s * (0.7f + 0.3f * u(rng));
                            ring.push_back({x + r * static_cast<float>(std::cos(a)),
                                            y + r * static_cast<float>(std::sin(a))});
                        }
                        f.parts.push_back(std::move(ring));
                        l.features.push_back(std::move(f));
                    }
                    t.layers.push_back(std::move(l));
                };
                // These two layers together make the 600 land polygons of a tile.
                polygons("landcover", 400, {"wood", "grass", "farmland"});
                polygons("landuse", 200, {"residential", "industrial"});
                polygons("water", 300, {"lake"});
                polygons("building", 3000, {"building"});
                geodata::vectile::VectorLayer roads;
                roads.name = "transportation";
                roads.keys = {"class"};
                // Copied rather than moved, since the next tile needs the same class names again.
                roads.values.assign(std::begin(road_classes), std::end(road_classes));
                for (int i = 0; i < 2000; ++i) {
                    geodata::vectile::VectorFeature f;
                    f.geometry_type = 2;
                    f.tags = {{0, static_cast<std::uint32_t>(i % roads.values.size())}};
                    // The line starts with one point because each later one is an offset from
                    // line.back(). The offsets are size minus 64, so from -56 to 56 with a mean of
                    // zero, and a road of nine points wanders without drifting one way.
                    geodata::vectile::Part line{{pos(rng), pos(rng)}};
                    for (int k = 0; k < 8; ++k)
                        line.push_back({line.back().x + size(rng) - 64, line.back().y + size(rng) - 64});
                    f.parts.push_back(std::move(line));
                    roads.features.push_back(std::move(f));
                }
                t.layers.push_back(std::move(roads));
                out.push_back(std::move(t));
            }
        }
        return out;
    }();
    return tiles;
}

void BM_GroundRaster9Tiles(benchmark::State& state) {
    const auto& tiles = busy_tiles();
    double seconds = 0;
    for (auto _ : state) {
        // Timed by hand as well, because the counter needs the seconds inside the function. The
        // span covers the fill of the raster and the painting, as the loop does.
        const auto t0 = std::chrono::steady_clock::now();
        auto raster = geodata::vectile::LandRaster::filled(768, 768, geodata::vectile::BACKGROUND);
        // Column 8500 and row 5900 are those of the first generated tile, and three tiles of 256
        // pixels a side give the 768 of the raster. These numbers must change together with
        // busy_tiles.
        geodata::vectile::paint_ground(tiles, raster, geodata::vectile::RasterFrame{8500, 5900, 0, 256, 2.0});
        benchmark::DoNotOptimize(raster.pixels.data());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // Mean time of one painting as a share of the budget: 150 ms gives 0.5, and anything above 1
    // is over it.
    state.counters["of_300ms"] = seconds / static_cast<double>(state.iterations()) / 0.3;
}
BENCHMARK(BM_GroundRaster9Tiles)->Unit(benchmark::kMillisecond);

// The plain reference: the same raster filled, then every point of every feature taken to its
// pixel and that one pixel written (what any painter of these tiles reads and the least it writes).
void BM_GroundPointsOnly9Tiles(benchmark::State& state) {
    const auto& tiles = busy_tiles();
    for (auto _ : state) {
        auto raster = geodata::vectile::LandRaster::filled(768, 768, geodata::vectile::BACKGROUND);
        for (const geodata::vectile::VectorTile& tile : tiles) {
            // One pixel is 16 tile units. In column 8501 the offset is 256, so a point at 2048
            // lands on x = 256 + 128 = 384.
            const float scale = 256.0f / 4096.0f;
            const float ox = static_cast<float>((tile.column - 8500) * 256),
                        oy = static_cast<float>((tile.row - 5900) * 256);
            // Each tile has 3900 polygons of 12 points and 2000 roads of 9, so the nine tiles
            // bring 583200 points through this loop.
            for (const geodata::vectile::VectorLayer& layer : tile.layers)
                for (const geodata::vectile::VectorFeature& f : layer.features)
                    for (const geodata::vectile::Part& part : f.parts)
                        for (const geodata::vectile::Point& p : part) {
                            const float x = ox + p.x * scale, y = oy + p.y * scale;
                            // This must come before the casts below, as converting a negative
                            // float to an unsigned type is undefined. A point at -64 in the first
                            // column, for instance, falls on x = -4 and is skipped.
                            if (!(x >= 0 && y >= 0 && x < 768 && y < 768)) continue;
                            // Four bytes a pixel, row by row. The exclusive or makes each point
                            // read and write its pixel instead of merely storing a constant.
                            raster.pixels[(static_cast<std::size_t>(y) * 768 + static_cast<std::size_t>(x)) *
                                          4] ^= 1;
                        }
        }
        benchmark::DoNotOptimize(raster.pixels.data());
    }
}
BENCHMARK(BM_GroundPointsOnly9Tiles)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_GroundRaster9Tiles, BM_GroundPointsOnly9Tiles);

// A fake Open-Meteo host answering every point of a request with 1 m.
test_support::FakeHttpServer elevation_server() {
    return test_support::FakeHttpServer([](const test_support::FakeRequest& req) {
        // The commas of both coordinate lists are counted together, so p points give n = 2p - 1,
        // and the half rounded up is p again. For 100 points: 198 commas, n = 199, 99 + 1 = 100
        // values.
        std::size_t n = 1;
        for (char c : req.path) n += c == ',';
        std::string body = "{\"elevation\":[";
        for (std::size_t i = 0; i < n / 2 + (n % 2); ++i)
            body += i ? ",1" : "1";  // latitudes and longitudes: n / 2 points
        return test_support::reply(200, body + "]}");
    });
}

// Parallel vectors, one entry per sample in each.
struct Track10000 {
    std::vector<double> t, la, lo;
    std::vector<bool> valid;
};
const Track10000& track_10000() {
    static const Track10000 tr = [] {
        Track10000 x;
        for (int i = 0; i < 10000; ++i) {
            x.t.push_back(i * 0.01);
            // A step of 0.001 degrees of latitude is roughly 111 m on the ground, which keeps
            // neighbouring samples well apart.
            x.la.push_back(45.0 + i * 0.001);
            x.lo.push_back(7.0);
        }
        x.valid.assign(x.t.size(), true);
        return x;
    }();
    return tr;
}

void BM_AltitudeFill10000Cells(benchmark::State& state) {
    // The server has to exist first, since its address goes into the environment variable, and the
    // variable has to be set before the fill is called.
    auto server = elevation_server();
    sys::platform::set_env("VELKOR_OPEN_METEO_URL", server.base_url());
    const Track10000& tr = track_10000();
    double paused = 0;
    geodata::elevation::Clients clients;
    // Adds up the requested pauses instead of waiting, so the measured time holds none of them.
    clients.sleep = [&](double s) { paused += s; };
    for (auto _ : state) {
        // Reset for each pass, so paused_s reports the last fill alone, while the request count
        // below runs over all passes and is divided by them.
        paused = 0;
        auto r = geodata::elevation::fill_altitude(geodata::elevation::OPEN_METEO, tr.t, tr.la, tr.lo,
                                                   tr.valid, clients);
        benchmark::DoNotOptimize(r);
    }
    state.counters["requests"] =
        static_cast<double>(server.request_count()) / static_cast<double>(state.iterations());
    state.counters["paused_s"] = paused;
    // The variable belongs to the whole process and the server ends with this function, so a later
    // benchmark must not inherit the address.
    sys::platform::unset_env("VELKOR_OPEN_METEO_URL");
}
BENCHMARK(BM_AltitudeFill10000Cells)->Unit(benchmark::kMillisecond)->Iterations(2);

// The plain reference: as many requests of 100 points as the fill makes, to the same host, their
// replies read, without cells, batches of the track or smoothing.
void BM_AltitudeRequestsOnly(benchmark::State& state) {
    auto server = elevation_server();
    sys::platform::set_env("VELKOR_OPEN_METEO_URL", server.base_url());
    geodata::elevation::Clients clients;
    clients.sleep = [](double) {};
    // One fill outside the timed loop finds out how many requests it makes, so the reference keeps
    // step when the batching changes.
    const Track10000& tr = track_10000();
    (void)geodata::elevation::fill_altitude(geodata::elevation::OPEN_METEO, tr.t, tr.la, tr.lo, tr.valid,
                                            clients);
    // Read before the loop, whose own requests would raise the server's count.
    const std::size_t requests = server.request_count();
    const std::vector<std::string> la(100, "45.12345"), lo(100, "7.00000");
    const std::string url = geodata::elevation::elevation_url(geodata::elevation::OPEN_METEO, la, lo);
    for (auto _ : state)
        for (std::size_t k = 0; k < requests; ++k) {
            auto got = geodata::elevation::http_get_retry(geodata::elevation::OPEN_METEO, url, clients);
            // A reply counts only when it holds one value for each of the 100 points asked for.
            if (!got || got->size() != 100) state.SkipWithError("request failed");
            benchmark::DoNotOptimize(got);
        }
    // Already the number for one pass, so it is not divided by the iterations.
    state.counters["requests"] = static_cast<double>(requests);
    sys::platform::unset_env("VELKOR_OPEN_METEO_URL");
}
BENCHMARK(BM_AltitudeRequestsOnly)->Unit(benchmark::kMillisecond)->Iterations(2);
VELKOR_RATIO(BM_AltitudeFill10000Cells, BM_AltitudeRequestsOnly);

}  // namespace
