// Welch PSD of one hour at 1 kHz (3.6 M samples), 1024-point Hann segments, against
// scipy.signal.welch on the same signal and settings in the same run (ratio printed).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "analysis/spectral.hpp"
#include "python_timed.hpp"
#include "ratio.hpp"
#include "system/platform.hpp"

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
        auto psd = analysis::spectral::welch_psd(t, x, rate, 1024, analysis::spectral::window_hann);
        if (!psd) state.SkipWithError("no result");
        benchmark::DoNotOptimize(psd);
    }
}
BENCHMARK(BM_WelchPsd3600k)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// scipy.signal.welch of the same signal, timed inside Python (best of 3 per iteration).
void BM_WelchScipy3600k(benchmark::State& state) {
    const std::string code =
        "import time,numpy as np\nfrom scipy import signal\n"
        "i=np.arange(3600000,dtype=np.int64);d=i.astype(np.float64)\n"
        "x=np.sin(d*0.01)+0.5*np.sin(d*0.37)+0.1*((i*7919)%1000).astype(np.float64)/1000.0\n"
        "w=signal.windows.hann(1024,sym=True);best=1e9\n"
        "for _ in range(3):\n "
        "t=time.perf_counter();signal.welch(x,fs=1024.0,window=w,nperseg=1024,noverlap=512,"
        "detrend='constant',scaling='density');best=min(best,time.perf_counter()-t)\nprint(best)";
    bench::python_timed(state, code, {}, "scipy is not available");
}
BENCHMARK(BM_WelchScipy3600k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
VELKOR_RATIO(BM_WelchPsd3600k, BM_WelchScipy3600k);

}  // namespace
