// Display decimation of a 10 M-sample channel to 2000 pixel columns, beside a plain scan of the
// same array (min and max of every value) and the branch-free scan, the floor any decimation must
// read; and the same channel logged sparsely, and beside a pause.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "plot_window/decimation.hpp"
#include "ratio.hpp"

namespace {

struct Data {
    std::vector<double> t, y;
    Data() : t(10'000'000), y(10'000'000) {
        for (std::size_t i = 0; i < t.size(); ++i) {
            t[i] = static_cast<double>(i) * 1e-3;
            y[i] = std::sin(static_cast<double>(i) * 1e-4) * 100.0 + static_cast<double>(i % 97);
        }
    }
};
const Data& data() {
    static Data d;
    return d;
}

void BM_PlainScan(benchmark::State& state) {
    const auto& d = data();
    for (auto _ : state) {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (std::size_t i = 0; i < d.y.size(); ++i) {
            const double v = d.y[i];
            if (std::isfinite(v) && d.t[i] >= 0.0) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
}
BENCHMARK(BM_PlainScan)->Unit(benchmark::kMillisecond);

// The tightest reference: min and max of every value without a branch, two at a time (GCC vector
// extensions, SSE2 on any x86-64) in four accumulators held in registers, so that no comparison
// waits on the one before (a NaN compares false and is passed over).
void BM_BranchFreeScan(benchmark::State& state) {
    using Pair = double __attribute__((vector_size(16)));
    const auto& d = data();
    constexpr std::size_t acc = 4;
    for (auto _ : state) {
        Pair lo[acc], hi[acc];
        for (std::size_t a = 0; a < acc; ++a)
            lo[a] = Pair{} + std::numeric_limits<double>::infinity(), hi[a] = -lo[a];
        const std::size_t n = d.y.size() / (2 * acc) * (2 * acc);
        const double* y = d.y.data();
        for (std::size_t i = 0; i < n; i += 2 * acc)
#pragma GCC unroll 4
            for (std::size_t a = 0; a < acc; ++a) {
                Pair v;
                std::memcpy(&v, y + i + 2 * a, sizeof v);
                lo[a] = v < lo[a] ? v : lo[a];
                hi[a] = v > hi[a] ? v : hi[a];
            }
        for (std::size_t a = 1; a < acc; ++a) {
            lo[0] = lo[a] < lo[0] ? lo[a] : lo[0];
            hi[0] = hi[a] > hi[0] ? hi[a] : hi[0];
        }
        double l = std::min(lo[0][0], lo[0][1]), h = std::max(hi[0][0], hi[0][1]);
        benchmark::DoNotOptimize(l);
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(BM_BranchFreeScan)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_PlainScan, BM_BranchFreeScan);

void BM_Decimate10M(benchmark::State& state) {
    const auto& d = data();
    for (auto _ : state) {
        auto r = plot_window::decimate(d.t, d.y, 0.0, 1e4, 2000, 0.0);
        benchmark::DoNotOptimize(r.points.data());
    }
}
BENCHMARK(BM_Decimate10M)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_Decimate10M, BM_PlainScan);
VELKOR_RATIO(BM_Decimate10M, BM_BranchFreeScan);

// The same samples with their first and last one far away (a pause in the logging on each side of
// the view): the buckets still divide the view.
void BM_DecimateBesidePause10M(benchmark::State& state) {
    const auto& d = data();
    static const std::vector<double> t = [&] {
        std::vector<double> out = d.t;
        out.front() = -1e6;
        out.back() = 1e6;
        return out;
    }();
    for (auto _ : state) {
        auto r = plot_window::decimate(t, d.y, 1e-3, t[t.size() - 2], 2000, 0.0);
        benchmark::DoNotOptimize(r.points.data());
    }
}
BENCHMARK(BM_DecimateBesidePause10M)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_DecimateBesidePause10M, BM_PlainScan);
VELKOR_RATIO(BM_DecimateBesidePause10M, BM_BranchFreeScan);

// The same samples logged sparsely (one finite value in ten, NaN between), drawn through the runs.
void BM_DecimateSparse10M(benchmark::State& state) {
    const auto& d = data();
    static const std::vector<double> sparse = [&] {
        std::vector<double> y(d.y.size(), std::numeric_limits<double>::quiet_NaN());
        for (std::size_t i = 0; i < y.size(); i += 10) y[i] = d.y[i];
        return y;
    }();
    static const double bridge = plot_window::nan_bridge_span(d.t, sparse);
    for (auto _ : state) {
        auto r = plot_window::decimate(d.t, sparse, 0.0, 1e4, 2000, 0.0, bridge);
        benchmark::DoNotOptimize(r.points.data());
    }
}
BENCHMARK(BM_DecimateSparse10M)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_DecimateSparse10M, BM_PlainScan);
VELKOR_RATIO(BM_DecimateSparse10M, BM_BranchFreeScan);

// A 1 kHz channel of 53 minutes (3.2 M samples) at full view to 2000 columns: read sample by
// sample as before, and from the levels of block extremes built once for the series (their build
// alone as a third figure, their size as a fraction of the series').
struct Hour {
    std::vector<double> t, y;
    Hour() : t(3'200'000), y(3'200'000) {
        for (std::size_t i = 0; i < t.size(); ++i) {
            t[i] = static_cast<double>(i) * 1e-3;
            y[i] = std::sin(static_cast<double>(i) * 3e-4) * 80.0 + static_cast<double>(i % 89) * 0.3;
        }
    }
};
const Hour& hour() {
    static Hour h;
    return h;
}

void BM_DecimateHourFullView(benchmark::State& state) {
    const auto& h = hour();
    for (auto _ : state) {
        auto r = plot_window::decimate(h.t, h.y, 0.0, h.t.back(), 2000, 0.0);
        benchmark::DoNotOptimize(r.points.data());
    }
    state.counters["load1"] = bench::load_average();
}
BENCHMARK(BM_DecimateHourFullView)->Unit(benchmark::kMillisecond);

void BM_DecimateHourFullViewLevels(benchmark::State& state) {
    const auto& h = hour();
    static const plot_window::ExtremeLevels levels(h.y, h.t);
    for (auto _ : state) {
        auto r = plot_window::decimate(h.t, h.y, 0.0, h.t.back(), 2000, 0.0, 0.0, &levels);
        benchmark::DoNotOptimize(r.points.data());
    }
    state.counters["load1"] = bench::load_average();
}
BENCHMARK(BM_DecimateHourFullViewLevels)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_DecimateHourFullViewLevels, BM_DecimateHourFullView);

// A graph of a third of the window (420 columns) over half the hour, its view moved by a column a
// round, as a drag pan moves it: the cost of one curve's view change.
void BM_DecimateHourPanLevels(benchmark::State& state) {
    const auto& h = hour();
    static const plot_window::ExtremeLevels levels(h.y, h.t);
    const double span = h.t.back() / 2, step = span / 420;
    double x0 = h.t.back() / 8;
    for (auto _ : state) {
        auto r = plot_window::decimate(h.t, h.y, x0, x0 + span, 420, 0.0, 0.0, &levels);
        benchmark::DoNotOptimize(r.points.data());
        x0 += step;
        if (x0 + span > h.t.back()) x0 = 0.0;
    }
    state.counters["load1"] = bench::load_average();
}
BENCHMARK(BM_DecimateHourPanLevels)->Unit(benchmark::kMicrosecond);

// The window's three graphs of four curves: twelve series of the hour (each its own values, far
// beyond the caches, as a recording's channels are) decimated in turn to 420 columns over a
// quarter of it, the view moved by a column a round: the decimation's cost of one frame of a pan.
void BM_DecimateHourPanTwelveCurves(benchmark::State& state) {
    const auto& h = hour();
    struct Curves {
        std::vector<std::vector<double>> y;
        std::vector<plot_window::ExtremeLevels> levels;
        explicit Curves(const Hour& h) {
            for (int c = 0; c < 12; ++c) {
                std::vector<double> v(h.y.size());
                for (std::size_t i = 0; i < v.size(); ++i)
                    v[i] = h.y[(i * 7 + static_cast<std::size_t>(c) * 1031) % h.y.size()];
                y.push_back(std::move(v));
            }
            for (const auto& v : y) levels.emplace_back(v, h.t);  // as the window builds them
        }
    };
    static const Curves curves(h);
    const double span = h.t.back() / 4, step = span / 420;
    double x0 = h.t.back() / 8;
    for (auto _ : state) {
        for (std::size_t c = 0; c < curves.y.size(); ++c) {
            auto r = plot_window::decimate(h.t, curves.y[c], x0, x0 + span, 420, 0.0, 0.0, &curves.levels[c]);
            benchmark::DoNotOptimize(r.points.data());
        }
        x0 += step;
        if (x0 + span > h.t.back()) x0 = 0.0;
    }
    state.counters["load1"] = bench::load_average();
}
BENCHMARK(BM_DecimateHourPanTwelveCurves)->Unit(benchmark::kMicrosecond);

// The same pan, each curve's last view lending its columns' extremes, as the window's curves do.
void BM_DecimateHourPanTwelveCurvesLent(benchmark::State& state) {
    const auto& h = hour();
    std::vector<std::vector<double>> y;
    std::vector<plot_window::ExtremeLevels> levels;
    for (int c = 0; c < 12; ++c) {
        std::vector<double> v(h.y.size());
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = h.y[(i * 7 + static_cast<std::size_t>(c) * 1031) % h.y.size()];
        y.push_back(std::move(v));
    }
    for (const auto& v : y) levels.emplace_back(v, h.t);
    std::vector<plot_window::DecimatedSeries> last(y.size());
    const double span = h.t.back() / 4, step = span / 420;
    double x0 = h.t.back() / 8;
    for (auto _ : state) {
        for (std::size_t c = 0; c < y.size(); ++c) {
            last[c] = plot_window::decimate(h.t, y[c], x0, x0 + span, 420, 0.0, 0.0, &levels[c], &last[c]);
            benchmark::DoNotOptimize(last[c].points.data());
        }
        x0 += step;
        if (x0 + span > h.t.back()) x0 = 0.0;
    }
    state.counters["load1"] = bench::load_average();
}
BENCHMARK(BM_DecimateHourPanTwelveCurvesLent)->Unit(benchmark::kMicrosecond);
VELKOR_RATIO(BM_DecimateHourPanTwelveCurvesLent, BM_DecimateHourPanTwelveCurves);

void BM_ExtremeLevelsBuildHour(benchmark::State& state) {
    const auto& h = hour();
    for (auto _ : state) {
        plot_window::ExtremeLevels levels(h.y);
        benchmark::DoNotOptimize(&levels);
    }
    // 40 bytes a block of 64 values (its extremes, their times and places), and a seventh more above.
    state.counters["of_series"] = 40.0 / 64.0 / 8.0 * 8.0 / 7.0;
}
BENCHMARK(BM_ExtremeLevelsBuildHour)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_ExtremeLevelsBuildHour, BM_DecimateHourFullView);

}  // namespace
