/*
 * Turns laps, circuits and samples into plain lists ready to be displayed, without drawing
 * anything. The functions are independent, share no state and return new containers, leaving their
 * input untouched. Where a result goes with an input list, gaps are filled with an empty list or
 * infinity so that positions still correspond.
 */
#include <algorithm>
#include <cmath>

#include "app/widgets/lignes.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"

namespace app {

std::vector<double> running_sum_from(std::span<const double> values, double start) {
    std::vector<double> out;
    out.reserve(values.size());
    double s = start;
    // The sum is updated before it is stored, so `start` itself is not in the result: start 10
    // with values 1 and 2 gives 11 and 13.
    for (double v : values) out.push_back(s += v);
    return out;
}

// The lap count is passed apart from the span, so a subset of laps can still be labelled against
// the full count.
std::vector<std::pair<std::string, double>> lap_labels_and_durations(std::span<const Lap> laps,
                                                                     std::size_t lap_count) {
    std::vector<std::pair<std::string, double>> out;
    for (const Lap& l : laps) out.emplace_back(analysis::laps::lap_label(l, lap_count), l.end - l.start);
    return out;
}

std::vector<std::string> circuit_row(std::span<const Circuit> circuits) {
    std::vector<std::string> out;
    for (const Circuit& c : circuits) {
        std::string s = c.name + "  (" + std::to_string(c.splits.size()) + " split(s)";
        if (c.finish) s += " \u00b7 arrivée";
        // Circuits carry no georeference of their own yet, so " · recalage" never shows.
        s += ")";
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<std::vector<std::pair<double, double>>> points_in_spans(
    std::span<const std::pair<double, double>> spans, std::span<const double> times,
    std::span<const std::pair<double, double>> points) {
    std::vector<std::vector<std::pair<double, double>>> out;
    for (const auto& [start, end] : spans) {
        // The lower bound finds the first time not before `start` and the upper bound the first
        // one after `end`, so both ends are included: times 0, 1, 2, 3 with span 1 to 2 give lo 1
        // and hi 3, hence points 1 and 2.
        const auto lo =
            static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), start) - times.begin());
        const auto hi =
            static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), end) - times.begin());
        // A span that holds no time, is reversed or reaches past the points still adds an empty
        // list, which keeps result k matched to span k.
        if (hi > points.size() || lo >= hi) {
            out.emplace_back();
            continue;
        }
        out.emplace_back(points.begin() + static_cast<std::ptrdiff_t>(lo),
                         points.begin() + static_cast<std::ptrdiff_t>(hi));
    }
    return out;
}

std::vector<std::array<float, 2>> gg_points(std::span<const std::pair<double, double>> samples, double max_g,
                                            float radius, std::array<float, 2> centre) {
    std::vector<std::array<float, 2>> out;
    // Written as a negation so that NaN is refused along with zero and negative values.
    if (!(max_g > 0) || !std::isfinite(max_g)) return out;
    const double k = static_cast<double>(radius) / max_g;
    for (const auto& [a1, a2] : samples) {
        const double x = std::clamp(a1, -max_g, max_g) * k, y = std::clamp(a2, -max_g, max_g) * k;
        // Screen y grows downwards, hence the minus: with a maximum of 2 and a radius of 100,
        // sample (1, 0.5) lands 50 right of the centre and 25 above it.
        out.push_back({static_cast<float>(centre[0] + x), static_cast<float>(centre[1] - y)});
    }
    return out;
}

std::vector<std::vector<double>> lap_value_lists(std::span<const std::size_t> selected,
                                                 std::span<const std::vector<double>> per_lap) {
    std::vector<std::vector<double>> out;
    for (std::size_t i : selected) out.push_back(i < per_lap.size() ? per_lap[i] : std::vector<double>{});
    return out;
}

std::vector<double> best_split_times(std::span<const Lap> laps,
                                     std::span<const std::vector<double>> split_times,
                                     std::size_t split_count) {
    // Starting from infinity lets the first valid time win and marks the positions that have none.
    std::vector<double> best(split_count, INFINITY);
    for (std::size_t i = 0; i < laps.size() && i < split_times.size(); ++i) {
        // A list of another length can't be compared position by position, so the whole lap is
        // skipped.
        if (!analysis::laps::is_whole_lap(laps[i], laps.size()) || split_times[i].size() != split_count)
            continue;
        for (std::size_t k = 0; k < split_count; ++k) {
            const double v = split_times[i][k];
            if (std::isfinite(v) && v > 0 && v < best[k]) best[k] = v;
        }
    }
    return best;
}

}  // namespace app
