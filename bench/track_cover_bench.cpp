// The first show of each close zoom level of a long track: the search for the segments that later
// laps cover, made once a level on the window's thread, on two hours at 20 fixes a second (144 000
// fixes, an oval of 1.2 km driven lap after lap), in one colour and with a colour run's ends kept
// every 10 fixes (as coloured by the speed). Timed: the search within its budget of cells (what
// the window does), the same search without a budget (what it did), and, for reference, the cut of
// the level to a 1200 × 800 view at the track's middle that every frame of that level makes. Counters:
// the level's segments and those left out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "map/slippy.hpp"
#include "map/track_levels.hpp"
#include "track_fixture.hpp"

namespace {

namespace mwc = map::window;

struct CoverTrack {
    std::vector<std::array<double, 2>> unit;
    mwc::TrackLevels levels;
    mwc::TrackLevels runs;  // as when coloured by the speed: a colour run's ends kept, a run every 10 fixes
};

CoverTrack& cover_track() {
    static CoverTrack* t = [] {
        auto* made = new CoverTrack;
        const Recording rec = fixture::oval_laps_20hz(144000);
        const auto& lat = rec.channels[0].values;
        const auto& lng = rec.channels[1].values;
        for (std::size_t i = 0; i < lat.size(); ++i)
            made->unit.push_back({map::slippy::mercator_x(lng[i]), map::slippy::mercator_y(lat[i])});
        made->levels.prepare(made->unit, 1, {});
        std::vector<std::uint32_t> ends;
        for (std::uint32_t i = 0; i < made->unit.size(); i += 10) ends.push_back(i);
        made->runs.prepare(made->unit, 1, std::move(ends));
        return made;
    }();
    return *t;
}

double cover_cell(int level) {
    return mwc::level_tolerance(level) / mwc::kLevelTolerancePx * mwc::kCoverCellPx;
}

void cover_search(benchmark::State& state, double most_cells, bool runs = false) {
    CoverTrack& t = cover_track();
    const int level = static_cast<int>(state.range(0));
    const std::vector<std::uint32_t>& kept = (runs ? t.runs : t.levels).level(level);
    std::size_t left_out = 0;
    for (auto _ : state) {
        const std::vector<char> hidden = mwc::hidden_segments(kept, t.unit, cover_cell(level), most_cells);
        left_out = static_cast<std::size_t>(std::count(hidden.begin(), hidden.end(), 1));
        benchmark::DoNotOptimize(hidden.data());
    }
    state.counters["segments"] = static_cast<double>(kept.size() - 1);
    state.counters["left_out"] = static_cast<double>(left_out);
}

void BM_TrackCoverFirstShow2h20Hz(benchmark::State& state) {
    cover_search(state, mwc::kCoverMostCells);
}
void BM_TrackCoverUnbounded2h20Hz(benchmark::State& state) {
    cover_search(state, std::numeric_limits<double>::infinity());
}

void BM_TrackCoverFirstShowRuns2h20Hz(benchmark::State& state) {
    cover_search(state, mwc::kCoverMostCells, true);
}
void BM_TrackCoverUnboundedRuns2h20Hz(benchmark::State& state) {
    cover_search(state, std::numeric_limits<double>::infinity(), true);
}

void BM_TrackCutReference2h20Hz(benchmark::State& state) {
    CoverTrack& t = cover_track();
    const int level = static_cast<int>(state.range(0));
    const std::vector<std::uint32_t>& kept = t.levels.level(level);
    const double world = 256.0 * std::exp2(static_cast<double>(level));
    const auto& mid = t.unit[t.unit.size() / 2];
    const mwc::UnitToScreen to_screen{world, 600.0 - mid[0] * world, 400.0 - mid[1] * world};
    mwc::TrackCut cut;
    for (auto _ : state) {
        cut.clear();
        mwc::cut_stretches(kept, t.unit, {{0, t.unit.size() - 1, 0}}, to_screen, {0, 0, 1200, 800}, cut);
        benchmark::DoNotOptimize(cut.indices.data());
    }
    state.counters["segments"] = static_cast<double>(kept.size() - 1);
    state.counters["cut_points"] = static_cast<double>(cut.indices.size());
}

BENCHMARK(BM_TrackCoverFirstShow2h20Hz)->DenseRange(14, 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackCoverUnbounded2h20Hz)->DenseRange(14, 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackCoverFirstShowRuns2h20Hz)->DenseRange(14, 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackCoverUnboundedRuns2h20Hz)->DenseRange(14, 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackCutReference2h20Hz)->DenseRange(14, 20)->Unit(benchmark::kMillisecond);

}  // namespace
