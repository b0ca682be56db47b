// Lap cutting and distance along the track on a one-hour, 100 Hz recording, against a
// one-second budget (the counter "of_1s" is the fraction of that budget used), and each against
// the plainest loop over the same points doing the same geometry: a gate-crossing test of every
// step, and a haversine sum (ratios printed).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "analysis/corners.hpp"
#include "analysis/dist.hpp"
#include "analysis/laps.hpp"
#include "ratio.hpp"

namespace {

// Synthesises one GPS recording and times the analysis library and two hand-written loops on it.
// The benchmarks read the same cached recording, fetched before their timed part so that building
// it is not measured. The analysis benchmarks find their channels by name, while the plain loops
// take references to the value vectors. A shared timing helper turns each run into the budget
// counter, and the pairs registered at the end let the program's main set library time against
// loop time.
constexpr double kPi = 3.14159265358979323846;

// A 2 km oval driven at varying speed for an hour, with a standing start and a trigger channel.
const Recording& hour_recording() {
    // Built on the first call and kept for the life of the process, so references into its
    // channels stay valid between benchmarks.
    static const Recording rec = [] {
        Recording r;
        const std::size_t n = 360000;
        r.time.resize(n);
        std::vector<double> lat(n), lng(n), spd(n), beacon(n), distance(n);
        const double radius = 2000.0 / (2 * kPi);
        double s = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / 100.0;
            r.time[i] = t;
            const double kmh = t < 10.0 ? 0.0 : 120.0 + 40.0 * std::sin(t * 0.05);
            // Speed over one 10 ms sample gives metres: 120 km/h adds 0.333 m. The hour comes to
            // about 120 km, so about 60 rounds.
            s += kmh / 3.6 / 100.0;
            const double a = s / radius;
            // The path is a circle of 318 m radius that starts at 45.0, 5.0 heading north.
            // Dividing by 111320 turns metres into degrees of latitude; longitude also needs the
            // cosine of 45 degrees.
            lat[i] = 45.0 + radius * std::sin(a) / 111320.0;
            lng[i] = 5.0 + radius * (1.0 - std::cos(a)) / (111320.0 * std::cos(45.0 * kPi / 180.0));
            spd[i] = kmh;
            // High for the first 5 m of each round, which is 11 samples or more at 160 km/h. It is
            // also high through the standing start, where s stays 0.
            beacon[i] = std::fmod(s, 2000.0) < 5.0 ? 1.0 : 0.0;
            distance[i] = s;
        }
        auto add = [&](const char* name, std::vector<double> v) {
            Channel c;
            c.name = name;
            c.values = std::move(v);
            r.channels.push_back(std::move(c));
        };
        add("gps_lat", std::move(lat));
        add("gps_lng", std::move(lng));
        add("gps_speed_kmh", std::move(spd));
        add("beacon", std::move(beacon));
        add("distance", std::move(distance));
        return r;
    }();
    return rec;
}

template <typename F>
void timed(benchmark::State& state, F&& f) {
    double total = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // Mean seconds per iteration, which is also the share of a one-second budget: 25 ms gives
    // 0.025.
    state.counters["of_1s"] = total / static_cast<double>(state.iterations());
}

void BM_ComputeLapsGateTriggerLap0(benchmark::State& state) {
    const Recording& rec = hour_recording();
    LapConfig cfg;
    cfg.gate = GateConfig{{45.0, 4.9999}, {45.0, 5.0001}};
    cfg.trigger = TriggerConfig{"beacon", 0.5, TriggerEdge::Rising};
    cfg.lap0 = Lap0Config{3.0, 20.0};
    std::size_t laps_found = 0;
    timed(state, [&] {
        auto l = analysis::laps::compute_laps(rec, cfg, "gps_lat", "gps_lng");
        laps_found = l.size();
        benchmark::DoNotOptimize(l);
    });
    // About 60 rounds are driven, so fewer than 40 laps means the cutting failed. Main leaves out
    // runs with an error, so no ratio is printed for this one then.
    if (laps_found < 40) state.SkipWithError("too few laps");
    state.counters["laps"] = static_cast<double>(laps_found);
}

void BM_DistanceAlongTrack(benchmark::State& state) {
    const Recording& rec = hour_recording();
    timed(state, [&] {
        auto p =
            analysis::corners::lap_gps_profile(rec, rec.time.front(), rec.time.back(), "gps_lat", "gps_lng");
        // The last sample is at 3599.99 s, so this range takes in the whole recording.
        auto td = analysis::dist::lap_time_distance(rec, 0.0, 3600.0);
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(td);
    });
}

void BM_LapsThenSplitsAndSectors(benchmark::State& state) {
    const Recording& rec = hour_recording();
    LapConfig cfg;
    cfg.gate = GateConfig{{45.0, 4.9999}, {45.0, 5.0001}};
    const std::vector<Seg> splits{{{45.0 + 300 / 111320.0, 5.0}, {45.0 + 300 / 111320.0, 5.01}}};
    timed(state, [&] {
        auto l = analysis::laps::compute_laps(rec, cfg, "gps_lat", "gps_lng");
        auto sectors = analysis::laps::lap_sector_times(rec, l, splits, "gps_lat", "gps_lng");
        benchmark::DoNotOptimize(sectors);
    });
}

const std::vector<double>& values_of(const Recording& rec, const char* name) {
    for (const Channel& c : rec.channels)
        if (c.name == name) return c.values;
    // Static, so that the reference returned for an absent name does not dangle.
    static const std::vector<double> none;
    return none;
}

// Every step of the track tested against the gate segment (signs of two cross products), the
// crossings counted: the least any gate lap cutting does.
void BM_PlainGateScan(benchmark::State& state) {
    const Recording& rec = hour_recording();
    const auto& lat = values_of(rec, "gps_lat");
    const auto& lng = values_of(rec, "gps_lng");
    const double ax = 4.9999, ay = 45.0, bx = 5.0001, by = 45.0;
    std::size_t crossings = 0;
    timed(state, [&] {
        // Reset for each iteration, so the counter reports one pass and not the sum of them.
        crossings = 0;
        for (std::size_t i = 1; i < lat.size(); ++i) {
            const double px = lng[i - 1], py = lat[i - 1], qx = lng[i], qy = lat[i];
            const double d1 = (bx - ax) * (py - ay) - (by - ay) * (px - ax);
            const double d2 = (bx - ax) * (qy - ay) - (by - ay) * (qx - ax);
            const double d3 = (qx - px) * (ay - py) - (qy - py) * (ax - px);
            const double d4 = (qx - px) * (by - py) - (qy - py) * (bx - px);
            // Zero counts as not negative, so a sample exactly on the gate line is not counted
            // twice: a step from below to 45.0 counts, the next one from 45.0 upward does not. The
            // second test rejects the far side of the circle, where latitude 45 is crossed outside
            // the gate's ends.
            crossings += (d1 < 0) != (d2 < 0) && (d3 < 0) != (d4 < 0);
        }
        benchmark::DoNotOptimize(crossings);
    });
    state.counters["laps"] = static_cast<double>(crossings);
}

// The haversine distance of every step summed: the least a distance along the track costs.
void BM_PlainHaversineSum(benchmark::State& state) {
    const Recording& rec = hour_recording();
    const auto& lat = values_of(rec, "gps_lat");
    const auto& lng = values_of(rec, "gps_lng");
    constexpr double kRad = kPi / 180.0, kEarth = 6371000.0;
    timed(state, [&] {
        double sum = 0.0;
        for (std::size_t i = 1; i < lat.size(); ++i) {
            const double dlat = (lat[i] - lat[i - 1]) * kRad, dlng = (lng[i] - lng[i - 1]) * kRad;
            const double h = std::sin(dlat / 2) * std::sin(dlat / 2) +
                             std::cos(lat[i - 1] * kRad) * std::cos(lat[i] * kRad) * std::sin(dlng / 2) *
                                 std::sin(dlng / 2);
            sum += 2 * kEarth * std::asin(std::sqrt(h));
        }
        benchmark::DoNotOptimize(sum);
    });
}

}  // namespace

BENCHMARK(BM_PlainGateScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainHaversineSum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeLapsGateTriggerLap0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistanceAlongTrack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LapsThenSplitsAndSectors)->Unit(benchmark::kMillisecond);
// Main matches these by function name and needs a time for both, so a filter that drops the
// reference drops the ratio too.
VELKOR_RATIO(BM_ComputeLapsGateTriggerLap0, BM_PlainGateScan);
VELKOR_RATIO(BM_LapsThenSplitsAndSectors, BM_PlainGateScan);
VELKOR_RATIO(BM_DistanceAlongTrack, BM_PlainHaversineSum);
