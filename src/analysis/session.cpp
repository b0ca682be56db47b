/*
 * Reduces one session's lap times to a set of summary figures in a single pass from top to bottom.
 * The best valid lap is found first, because it sets the limit that decides which laps count for
 * the mean, median, spread and drift. The sector figures are worked out separately from all laps,
 * whether or not they passed that limit. Without a valid lap only the lap count is filled in.
 */
#include "analysis/session.hpp"

#include <algorithm>
#include <cmath>

namespace analysis::session {
namespace {

bool valid_time(double v) {
    return std::isfinite(v) && v > 0;
}

std::uint32_t lap_number(const std::vector<std::uint32_t>& numbers, std::size_t pos) {
    return pos < numbers.size() ? numbers[pos] : static_cast<std::uint32_t>(pos + 1);
}

}  // namespace

LapStatistics lap_statistics(const std::vector<double>& values, const std::vector<std::uint32_t>& lap_numbers,
                             const std::vector<std::vector<double>>& sector_times, double keep_pct) {
    LapStatistics r;
    r.lap_count = static_cast<std::uint32_t>(values.size());

    // SIZE_MAX stands for no lap found yet; the strict comparison keeps the earlier lap on a tie.
    std::size_t best_pos = SIZE_MAX;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (valid_time(values[i]) && (best_pos == SIZE_MAX || values[i] < values[best_pos])) best_pos = i;
    if (best_pos == SIZE_MAX) return r;

    r.valid = true;
    r.best = values[best_pos];
    r.best_lap = lap_number(lap_numbers, best_pos);

    // A percentage that is not a number counts as 100, so the best lap is always kept.
    const double threshold = (std::isnan(keep_pct) ? 100.0 : std::max(keep_pct, 100.0)) * r.best / 100.0;
    // Kept times stay in lap order, which the drift below relies on. With a best of 90 s and
    // keep_pct 107 the limit is 96.3 s.
    std::vector<double> kept;
    for (double v : values)
        if (valid_time(v) && v <= threshold) kept.push_back(v);
    r.kept_count = static_cast<std::uint32_t>(kept.size());
    const auto n = static_cast<double>(kept.size());

    double sum = 0.0;
    for (double v : kept) sum += v;
    const double mean = sum / n;
    r.mean = mean;

    std::vector<double> sorted = kept;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t k = sorted.size();
    r.median = k % 2 == 1 ? sorted[k / 2] : (sorted[k / 2 - 1] + sorted[k / 2]) / 2.0;

    // The spread divides by n - 1, so it needs two laps.
    if (k >= 2) {
        double ss = 0.0;
        for (double v : kept) ss += (v - mean) * (v - mean);
        r.std_dev = std::sqrt(ss / (n - 1.0));
        if (mean > 0) r.cv_pct = *r.std_dev / mean * 100.0;
    }
    // Least-squares slope in seconds per kept lap, positive when times get slower: 90, 91, 92
    // gives sxy 2, sxx 2 and drift 1. Dropped laps leave no hole in the positions.
    if (k >= 3) {
        const double xbar = (n - 1.0) / 2.0;
        double sxy = 0.0, sxx = 0.0;
        for (std::size_t i = 0; i < k; ++i) {
            const double dx = static_cast<double>(i) - xbar;
            sxy += dx * (kept[i] - mean);
            sxx += dx * dx;
        }
        if (sxx > 0) r.drift = sxy / sxx;
    }

    std::size_t s_count = 0;
    for (const auto& s : sector_times) s_count = std::max(s_count, s.size());
    if (s_count < 2) return r;
    r.best_sectors.assign(s_count, std::nullopt);
    for (std::size_t s = 0; s < s_count; ++s) {
        for (std::size_t lap = 0; lap < sector_times.size(); ++lap) {
            const auto& list = sector_times[lap];
            if (s >= list.size() || !valid_time(list[s])) continue;
            auto& best = r.best_sectors[s];
            if (!best || list[s] < best->first) best = std::pair{list[s], lap_number(lap_numbers, lap)};
        }
    }
    // One sector without any valid time leaves the ideal unset, since a partial sum would look too
    // fast.
    double ideal = 0.0;
    bool complete = true;
    for (const auto& b : r.best_sectors) {
        if (!b) {
            complete = false;
            break;
        }
        ideal += b->first;
    }
    if (complete && ideal > 0) {
        r.ideal = ideal;
        r.ideal_gap = r.best - ideal;
    }
    return r;
}

}  // namespace analysis::session
