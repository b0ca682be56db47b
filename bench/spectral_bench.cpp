// Welch PSD of one hour at 1 kHz (3.6 M samples), 1024-point Hann segments. The same signal and
// settings are timed with scipy by bench/welch_vs_scipy.py, which prints the ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "analysis/spectral.hpp"

namespace {

constexpr std::size_t samples = 3'600'000;
constexpr double rate = 1024.0;

void BM_WelchPsd3600k(benchmark::State& state) {
    std::vector<double> t(samples), x(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const double d = static_cast<double>(i);
        t[i] = d / rate;
        x[i] = std::sin(d * 0.01) + 0.5 * std::sin(d * 0.37) +
               0.1 * static_cast<double>((i * 7919) % 1000) / 1000.0;
    }
    for (auto _ : state) {
        auto psd = spectral::welch_psd(t, x, rate, 1024, spectral::window_hann);
        if (!psd) state.SkipWithError("no result");
        benchmark::DoNotOptimize(psd);
    }
}
BENCHMARK(BM_WelchPsd3600k)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
