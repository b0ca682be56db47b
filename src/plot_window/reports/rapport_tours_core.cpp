/*
 * Prepares the lap table as ready-made text with flags for the best cells, so drawing needs no
 * further calculation. Laps, statistics and sector times are separate lists joined by lap index,
 * and any of the last two may be shorter than the laps. Gaps are filled with NaN cells to keep the
 * columns aligned.
 */
#include <algorithm>
#include <cmath>
#include <compare>

#include "plot_window/reports/rapport_tours.hpp"

namespace plot_window::rapports {

std::optional<std::size_t> best_lap(std::span<const Lap> laps) {
    if (laps.size() < 2) return std::nullopt;
    return analysis::laps::fastest_lap(laps);
}

std::size_t sector_count(std::span<const std::vector<double>> sectors) {
    std::size_t n = 0;
    for (const auto& s : sectors) n = std::max(n, s.size());
    return n < 2 ? 0 : n;
}

std::vector<std::optional<std::size_t>> best_sectors(std::span<const std::vector<double>> sectors,
                                                     std::size_t count, const std::vector<bool>& counted) {
    std::vector<std::optional<std::size_t>> out(count);
    for (std::size_t col = 0; col < count; ++col)
        for (std::size_t k = 0; k < sectors.size(); ++k) {
            // When flags are given, a lap beyond their end is treated as not counted.
            if (!counted.empty() && !(k < counted.size() && counted[k])) continue;
            if (col >= sectors[k].size() || !std::isfinite(sectors[k][col])) continue;
            // The stored index always names a finite entry, since others were skipped above.
            // Strict ordering keeps the earlier of equal times: 31.20, 30.95, 30.95 gives index 1.
            if (!out[col] ||
                std::strong_order(sectors[k][col], sectors[*out[col]][col]) == std::strong_ordering::less)
                out[col] = k;
        }
    return out;
}

LapReport lap_report(PlotWindow& window, const Recording& rec) {
    LapReport out;
    const ReportLaps laps = report_laps(window.laps, rec);
    // The caller recognises missing data by the empty rows.
    if (laps.laps.empty()) return out;
    out.whole_file = laps.whole_file;
    const auto stats = per_lap_stats(window, rec, laps.laps);
    const auto best = best_lap(laps.laps);
    out.sector_columns = sector_count(window.lap_sectors);
    // The flags follow the order of the laps, so entry k of the window's sector lists must belong
    // to lap k.
    const auto best_sector =
        best_sectors(window.lap_sectors, out.sector_columns, analysis::laps::counted_laps(laps.laps));
    for (const Curve& c : window.curves) out.curve_headers.push_back(channel_label(rec, c.channel));
    for (std::size_t k = 0; k < laps.laps.size(); ++k) {
        const Lap& lap = laps.laps[k];
        LapReportRow row;
        row.lap = lap;
        row.number = laps.whole_file ? std::string("Run") : analysis::laps::lap_label(lap, laps.laps.size());
        row.start = number_cell(lap.start, 3);
        // Comparing the optional with k is false when there is no best lap, so a lone lap is not
        // flagged.
        row.duration = {number_cell(lap.end - lap.start, 3), best == k};
        for (std::size_t col = 0; col < out.sector_columns; ++col) {
            // A lap can have fewer sectors than the widest one, or no entry at all; it still gets
            // a cell per column.
            const bool has = k < window.lap_sectors.size() && col < window.lap_sectors[k].size();
            row.sectors.push_back(
                {number_cell(has ? window.lap_sectors[k][col] : NAN, 2), best_sector[col] == k});
        }
        // Limits the loop to curves that have both a header and statistics.
        for (std::size_t j = 0; j < std::min(window.curves.size(), stats.size()); ++j) {
            const LapStat& s = k < stats[j].size() ? stats[j][k] : LapStat{NAN, NAN, NAN, 0};
            row.stats.push_back({number_cell(s.min, 3), number_cell(s.max, 3), number_cell(s.mean, 3)});
        }
        out.rows.push_back(std::move(row));
    }
    return out;
}

}  // namespace plot_window::rapports
