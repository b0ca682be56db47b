// A formula channel of five operators over one hour at 1 kHz, against the same expression
// written as a plain loop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "analysis/vchan.hpp"

namespace {

// Each iteration evaluates the virtual channel and then runs the same arithmetic by hand on the
// same inputs, so both are timed back to back under the same conditions, each with its own clock
// readings. Channel order ties the parts together: the inputs sit at 0 to 2 and the formula at 3,
// and both the loop and the check read them by index.
constexpr std::size_t samples = 3'600'000;

Recording bench_recording() {
    Recording rec;
    rec.time.resize(samples);
    for (std::size_t i = 0; i < samples; ++i) rec.time[i] = static_cast<double>(i) * 0.001;
    for (const char* name : {"a", "b", "c"}) {
        Channel ch;
        ch.name = name;
        ch.values.resize(samples);
        // The factor is 1, 2 and 3 for a, b and c: sines of that many radians per second.
        for (std::size_t i = 0; i < samples; ++i)
            ch.values[i] = std::sin(static_cast<double>(i) * 1e-3 * (name[0] - 'a' + 1));
        rec.channels.push_back(std::move(ch));
    }
    Channel f;
    f.name = "f";
    f.formula = "(a * 2 + b) * c - a / 3";
    f.is_virtual = true;
    rec.channels.push_back(std::move(f));
    return rec;
}

std::vector<double> hand_loop(const Recording& rec) {
    const auto& a = rec.channels[0].values;
    const auto& b = rec.channels[1].values;
    const auto& c = rec.channels[2].values;
    // Allocated and zeroed inside the timed span, so loop_ms includes it.
    std::vector<double> out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = (a[i] * 2 + b[i]) * c[i] - a[i] / 3;
    return out;
}

void BM_FormulaFiveOperators(benchmark::State& state) {
    Recording rec = bench_recording();
    double formula_s = 0, loop_s = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        analysis::vchan::eval_virtual_channels(rec);
        auto t1 = std::chrono::steady_clock::now();
        auto ref = hand_loop(rec);
        auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ref.data());
        // An exact comparison of the last sample: hand_loop has to keep the formula's order of
        // operations, since a different rounding would count as a difference.
        if (ref.back() != rec.channels[3].values.back()) state.SkipWithError("results differ");
        formula_s += std::chrono::duration<double>(t1 - t0).count();
        loop_s += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["formula_ms"] = formula_s * 1e3 / static_cast<double>(state.iterations());
    state.counters["loop_ms"] = loop_s * 1e3 / static_cast<double>(state.iterations());
    state.counters["ratio"] = formula_s / loop_s;
}
BENCHMARK(BM_FormulaFiveOperators)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
