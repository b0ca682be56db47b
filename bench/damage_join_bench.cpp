// The joining of a frame's changed pieces into a few rectangles, beside the search over every pair
// for each joint that it replaces, on 100, 1000 and 5000 pieces (runs of tiles of busy curves).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "damage.hpp"
#include "ratio.hpp"

namespace {

using tarsk::damage::Rect;

// Runs of changed tiles, row after row, as the tiles of thin curves across a display give them.
std::vector<Rect> pieces(int n) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> gap(1, 6), len(1, 4);
    std::vector<Rect> out;
    for (int y = 0; static_cast<int>(out.size()) < n; ++y)
        for (int x = gap(rng); x < 120 && static_cast<int>(out.size()) < n; x += gap(rng)) {
            const int l = len(rng);
            out.push_back({x, y, x + l, y + 1});
            x += l;
        }
    return out;
}

// The joining as it was: for each joint, every pair looked at.
void pair_search(std::vector<Rect>& out, std::size_t max_rects) {
    const auto join = [](const Rect& a, const Rect& b) {
        return Rect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
    };
    while (out.size() > max_rects) {
        std::size_t bi = 0, bj = 1;
        long best = -1;
        for (std::size_t i = 0; i < out.size(); ++i)
            for (std::size_t j = i + 1; j < out.size(); ++j) {
                const long added =
                    static_cast<long>(join(out[i], out[j]).area()) - out[i].area() - out[j].area();
                if (best < 0 || added < best) best = added, bi = i, bj = j;
            }
        out[bi] = join(out[bi], out[bj]);
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(bj));
    }
}

template <void (*Join)(std::vector<Rect>&, std::size_t)>
void run(benchmark::State& state) {
    const std::vector<Rect> in = pieces(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<Rect> out = in;
        Join(out, 16);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["load1"] = bench::load_average();
}

void BM_DamageJoin(benchmark::State& state) {
    run<tarsk::damage::join_until>(state);
}
void BM_DamageJoinPairSearch(benchmark::State& state) {
    run<pair_search>(state);
}
BENCHMARK(BM_DamageJoin)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
// The search over every pair takes tens of seconds on 5000 pieces: one run of it.
BENCHMARK(BM_DamageJoinPairSearch)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DamageJoinPairSearch)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_DamageJoin, BM_DamageJoinPairSearch);

}  // namespace
