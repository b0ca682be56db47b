// The three fusion filters on one hour at 100 Hz (a car lapping a 50 m circle at 15 m/s, GNSS at
// 10 Hz): wall time and the peak resident memory the run adds. The plain reference of each is the
// filter's bare propagation, three fixed-size products of its state size per epoch with Eigen.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <fstream>
#include <string>

#include "analysis/fusion.hpp"
#include "fusion/filters.hpp"
#include "fusion/mono.hpp"
#include "fusion/trajectory.hpp"
#include "ratio.hpp"
#include "support/resident.hpp"

namespace {

const fixture::Generated& hour() {
    static const fixture::Generated g = [] {
        fixture::Drive d{.seconds = 3600.0,
                         .gyro_noise = 0.002,
                         .accel_noise = 0.05,
                         .heading0 = 1.0,
                         .yaw_rate = [](double) { return 0.3; }};
        return fixture::generate(d);
    }();
    return g;
}

void run_filter(benchmark::State& state, FusionMode mode) {
    const fixture::Generated& g = hour();
    FusionConfig cfg = analysis::auto_input_refs(g.rec);
    cfg.mode = mode;
    double peak = 0.0;
    for (auto _ : state) {
        const double base = bench::reset_peak();
        auto out = fusion::run_mode(g.rec, cfg).channels;
        peak = std::max(peak, bench::peak_growth_mib(base));
        if (out.empty()) state.SkipWithError("no channels");
        benchmark::DoNotOptimize(out);
    }
    state.counters["peak_MB"] = peak;
    state.counters["samples"] = static_cast<double>(g.rec.time.size());
}

void BM_FusionMono1h(benchmark::State& state) {
    run_filter(state, FusionMode::MonoAntenna);
}
void BM_FusionNavigation1h(benchmark::State& state) {
    run_filter(state, FusionMode::Navigation);
}
void BM_FusionOrientation1h(benchmark::State& state) {
    run_filter(state, FusionMode::Orientation);
}

// Three fixed-size N×N products per epoch: the bare propagation of a filter of N states.
template <int N>
void propagation_1h_eigen(benchmark::State& state) {
    using M = Eigen::Matrix<double, N, N>;
    const std::size_t epochs = hour().rec.time.size();
    M a = M::Identity() * 0.999 + M::Constant(1e-4), p = M::Identity();
    for (auto _ : state) {
        for (std::size_t k = 0; k < epochs; ++k) {
            const M a2 = a * a;
            const M phi = M::Identity() + a * 0.01 + a2 * 5e-5;
            p = (phi * p).eval() * phi.transpose();
            p = (p + p.transpose()) * 0.5;
        }
        benchmark::DoNotOptimize(p);
    }
}
// The mono-antenna filter's 15 states, the navigation filter's 21, the orientation filter's 6.
void BM_Mat15Propagation1hEigen(benchmark::State& state) {
    propagation_1h_eigen<15>(state);
}
void BM_Mat21Propagation1hEigen(benchmark::State& state) {
    propagation_1h_eigen<21>(state);
}
void BM_Mat6Propagation1hEigen(benchmark::State& state) {
    propagation_1h_eigen<6>(state);
}

BENCHMARK(BM_FusionMono1h)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FusionNavigation1h)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FusionOrientation1h)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Mat15Propagation1hEigen)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Mat21Propagation1hEigen)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Mat6Propagation1hEigen)->Unit(benchmark::kMillisecond)->Iterations(1);
VELKOR_RATIO(BM_FusionMono1h, BM_Mat15Propagation1hEigen);
VELKOR_RATIO(BM_FusionNavigation1h, BM_Mat21Propagation1hEigen);
VELKOR_RATIO(BM_FusionOrientation1h, BM_Mat6Propagation1hEigen);

}  // namespace
