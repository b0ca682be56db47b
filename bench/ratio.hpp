#pragma once
// Pairs of benchmarks whose ratio bench/main.cpp prints after the run:
//   VELKOR_RATIO(BM_Mine, BM_Reference);
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The machine's load over the last minute, NaN when unknown.
inline double load_average() {
    double l[1] = {NAN};
    return getloadavg(l, 1) == 1 ? l[0] : NAN;
}

inline std::vector<std::pair<std::string, std::string>>& ratio_pairs() {
    static std::vector<std::pair<std::string, std::string>> pairs;
    return pairs;
}

struct RatioPair {
    RatioPair(const char* measured, const char* reference) {
        ratio_pairs().emplace_back(measured, reference);
    }
};

// The fraction of a time budget (seconds per iteration) used, as the counter "of_budget".
template <class State>
void budget(State& state, double seconds) {
    state.counters["of_budget"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * seconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A frame budget's stand-in: the processor kept busy for `d`.
inline void spin_for(std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
    }
}

}  // namespace bench

#define VELKOR_RATIO_CAT2(a, b) a##b
#define VELKOR_RATIO_CAT(a, b) VELKOR_RATIO_CAT2(a, b)
#define VELKOR_RATIO(measured, reference) \
    static ::bench::RatioPair VELKOR_RATIO_CAT(velkor_ratio_, __COUNTER__)(#measured, #reference)
