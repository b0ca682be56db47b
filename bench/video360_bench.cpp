// 360° processor views: a 1280 × 720 view of a synthetic two-stream 2 × (4032 × 1344) cube-map
// frame set, every pixel from its ray (direct) and through the view's remap table (tabled), on 2
// and 8 threads, beside the floor of one bilinear NV12 sample per pixel on as many threads (ratio
// printed). "views_per_s" is pictures per second.
#include <benchmark/benchmark.h>

#include "ratio.hpp"
#include "video/v360/cube_fixture.hpp"
#include "video/v360/video360_render.hpp"

namespace {

// Three ways of filling a picture of the same size are measured over one shared fixture, built on
// first use. The direct path works from the view's rays in every iteration; the tabled path turns
// the same rays into a table once, before its timed loop, and then renders only through that
// table. The floor skips the view geometry and takes its samples on a regular grid. Thin wrappers
// fix the thread count, and each ratio pairs a view with the floor on the same number of threads.
const cube_fixture::Cube& frame_set() {
    static const cube_fixture::Cube c = cube_fixture::textured(1344);
    return c;
}

constexpr std::uint32_t kW = 1280, kH = 720;

// Both callers make the rays before their timed loop, so this cost is in neither figure.
video::v360::ViewRays rays() {
    return video::v360::view_rays(video::v360::view_orientation(30, -10, std::nullopt), 100, kW, kH);
}

// Called after the loop, when iterations() holds the finished count. One iteration is one picture,
// and kIsRate divides by the elapsed time: 50 iterations in 2 s give 25.
void views_per_second(benchmark::State& state) {
    state.counters["views_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void direct(benchmark::State& state, unsigned threads) {
    const auto& c = frame_set();
    const auto frames = video::v360::frames_of(c.frames);
    const auto r = rays();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            video::v360::render_eac_direct(c.layout, frames, r, kW, kH, std::nullopt, threads));
    views_per_second(state);
}

void tabled(benchmark::State& state, unsigned threads) {
    const auto& c = frame_set();
    const auto frames = video::v360::frames_of(c.frames);
    video::v360::ViewKey key;
    // The same size the rays are made for.
    key.out_width = kW, key.out_height = kH;
    const auto table = video::v360::build_eac_table(c.layout, key, rays(), std::nullopt);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            video::v360::render_through_table(table, &c.layout, frames, std::nullopt, threads));
    views_per_second(state);
}

// One bilinear sample per output pixel, at positions spread over the first stream, and nothing else.
void floor(benchmark::State& state, unsigned threads) {
    const auto& c = frame_set();
    const auto frames = video::v360::frames_of(c.frames);
    std::vector<std::uint8_t> picture(std::size_t{kW} * kH * 4);
    // The steps keep the samples inside the 4032 × 1344 stream with room for the bilinear
    // neighbours: the last column reads x = 1 + 1279 × 4030 / 1280 ≈ 4027.85, the last row y = 1 +
    // 719 × 1342 / 720 ≈ 1341.14.
    const float sx = 4030.0f / kW, sy = 1342.0f / kH;
    for (auto _ : state) {
        video::v360::render_rows(
            picture, kW, threads, [&](std::uint32_t first, std::span<std::uint8_t> bytes) {
                // The height of the band comes from its byte count: a row is 1280 × 4 = 5120
                // bytes, so 51 200 bytes are 10 rows.
                const std::size_t rows = bytes.size() / (kW * 4);
                for (std::size_t i = 0; i < rows; ++i) {
                    std::uint8_t* p = bytes.data() + i * kW * 4;
                    // first + i is the row within the whole picture; with i alone every band would
                    // sample the top of the stream again.
                    const float y = 1 + static_cast<float>(first + i) * sy;
                    for (std::uint32_t col = 0; col < kW; ++col, p += 4) {
                        const auto rgb =
                            video::v360::sample_nv12_bilinear(frames, 0, 1 + static_cast<float>(col) * sx, y);
                        p[0] = video::v360::channel_byte(rgb[0]), p[1] = video::v360::channel_byte(rgb[1]);
                        p[2] = video::v360::channel_byte(rgb[2]), p[3] = 255;
                    }
                }
            });
        benchmark::DoNotOptimize(picture.data());
    }
    views_per_second(state);
}

void BM_View360Direct2(benchmark::State& s) {
    direct(s, 2);
}
void BM_View360Direct8(benchmark::State& s) {
    direct(s, 8);
}
void BM_View360Tabled2(benchmark::State& s) {
    tabled(s, 2);
}
void BM_View360Tabled8(benchmark::State& s) {
    tabled(s, 8);
}
void BM_View360BilinearFloor2(benchmark::State& s) {
    floor(s, 2);
}
void BM_View360BilinearFloor8(benchmark::State& s) {
    floor(s, 8);
}

}  // namespace

// Wall time is what counts here: the work is spread over threads, and the CPU time of the calling
// thread alone would leave out the share of the others.
BENCHMARK(BM_View360Direct2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_View360Direct8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_View360Tabled2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_View360Tabled8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_View360BilinearFloor2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_View360BilinearFloor8)->Unit(benchmark::kMillisecond)->UseRealTime();
VELKOR_RATIO(BM_View360Tabled2, BM_View360BilinearFloor2);
VELKOR_RATIO(BM_View360Tabled8, BM_View360BilinearFloor8);
VELKOR_RATIO(BM_View360Direct2, BM_View360BilinearFloor2);
VELKOR_RATIO(BM_View360Direct8, BM_View360BilinearFloor8);
