#pragma once
// Session summary of lap times: best, theoretical best, consistency and drift.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace analysis::session {

struct LapStatistics {
    bool valid = false;
    double best = 0.0;
    std::uint32_t best_lap = 0;
    std::optional<double> ideal;
    std::optional<double> ideal_gap;
    std::optional<double> mean;
    std::optional<double> median;
    std::optional<double> std_dev;
    std::optional<double> cv_pct;
    std::optional<double> drift;
    std::vector<std::optional<std::pair<double, std::uint32_t>>> best_sectors;  // (time, lap number)
    std::uint32_t lap_count = 0;
    std::uint32_t kept_count = 0;
};

// `values` one per lap in lap order; `lap_numbers` may be shorter (position p is then lap p + 1);
// laps within `keep_pct` % of the best count for the consistency figures.
LapStatistics lap_statistics(const std::vector<double>& values, const std::vector<std::uint32_t>& lap_numbers,
                             const std::vector<std::vector<double>>& sector_times, double keep_pct);

}  // namespace analysis::session
