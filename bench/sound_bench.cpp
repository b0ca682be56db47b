// The engine-speed estimate over whole sound tracks: 30 min and 2 h of engine-like sound at
// 22 050 Hz, with the time, the peak memory the run adds and its speed against real time. The
// reference runs only the spectra the estimate needs (one Hann FFT every 0.05 s), its floor.
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <string>

#include "analysis/spectral.hpp"
#include "ratio.hpp"
#include "resident.hpp"
#include "sound/spectre_son.hpp"

namespace {

// Two minutes of engine (40 → 120 → 40 Hz, harmonics 1 … 6 at 1/h) repeated to `seconds`.
const audio_pcm::Pcm& track(double seconds) {
    static std::map<double, audio_pcm::Pcm> made;
    auto it = made.find(seconds);
    if (it != made.end()) return it->second;
    constexpr std::size_t R = 22050;
    std::vector<std::int16_t> pattern(120 * R);
    double phase = 0.0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const double t = static_cast<double>(i) / R;
        const double f = t < 60.0 ? 40.0 + 80.0 * t / 60.0 : 120.0 - 80.0 * (t - 60.0) / 60.0;
        phase += 2.0 * std::numbers::pi * f / R;
        double v = 0.0;
        for (int h = 1; h <= 6; ++h) v += std::sin(h * phase) / h;
        pattern[i] = static_cast<std::int16_t>(std::lround(0.3 * v / 2.45 * 32767.0 + ((i * 7919) % 200) - 100.0));
    }
    audio_pcm::Pcm p;
    p.path = "bench.mp4";
    const auto n = static_cast<std::size_t>(seconds * R);
    p.samples.reserve(n);
    while (p.samples.size() < n)
        p.samples.insert(p.samples.end(), pattern.begin(),
                         pattern.begin() + static_cast<std::ptrdiff_t>(std::min(pattern.size(), n - p.samples.size())));
    return made.emplace(seconds, std::move(p)).first->second;
}

void run_estimate(benchmark::State& state, double seconds) {
    const audio_pcm::Pcm& pcm = track(seconds);
    double peak_mb = 0.0;
    for (auto _ : state) {
        const double base = bench::reset_peak();
        auto t = spectre_son::extract_frequencies(pcm, 2048, 30.0, 300.0, 0.2);
        peak_mb = std::max(peak_mb, bench::peak_growth_mib(base));
        benchmark::DoNotOptimize(t);
    }
    state.counters["peak_added_MB"] = peak_mb;
    state.counters["x_realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void run_spectra(benchmark::State& state, double seconds) {
    const audio_pcm::Pcm& pcm = track(seconds);
    const std::size_t steps = static_cast<std::size_t>(seconds / 0.05);
    for (auto _ : state) {
        spectral::MagnitudeSpectra spectra(2048, spectral::window_hann);
        std::vector<double> w(2048);
        std::vector<float> s(1024);
        double sum = 0.0;
        for (std::size_t j = 0; j < steps; ++j)
            if (pcm.window_into(0.05 * static_cast<double>(j), w) && spectra.run(w, s)) sum += s[3];
        benchmark::DoNotOptimize(sum);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SoundEstimate30min(benchmark::State& state) {
    run_estimate(state, 1800.0);
}
void BM_SoundSpectraOnly30min(benchmark::State& state) {
    run_spectra(state, 1800.0);
}
void BM_SoundEstimate2h(benchmark::State& state) {
    run_estimate(state, 7200.0);
}
void BM_SoundSpectraOnly2h(benchmark::State& state) {
    run_spectra(state, 7200.0);
}
BENCHMARK(BM_SoundEstimate30min)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SoundSpectraOnly30min)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SoundEstimate2h)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SoundSpectraOnly2h)->Unit(benchmark::kMillisecond)->Iterations(1);
VELKOR_RATIO(BM_SoundEstimate30min, BM_SoundSpectraOnly30min);
VELKOR_RATIO(BM_SoundEstimate2h, BM_SoundSpectraOnly2h);

}  // namespace
