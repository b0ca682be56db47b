#pragma once
// The lap report's content, window-free: one row per lap with its start, duration, sector times
// and the statistics of the window's curves, the best lap and the best sector of each column.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plot_window/mod.hpp"
#include "plot_window/reports/rapports.hpp"

namespace plot_window::rapports {

// `analysis::laps::fastest_lap`; none with fewer than two laps.
std::optional<std::size_t> best_lap(std::span<const Lap> laps);
// The largest number of sector entries of a lap; 0 when it is below 2.
std::size_t sector_count(std::span<const std::vector<double>> sectors);
// Per column, the lap with the smallest finite entry (the first of equal ones), among the laps
// `counted` flags (every lap when it is empty).
std::vector<std::optional<std::size_t>> best_sectors(std::span<const std::vector<double>> sectors,
                                                     std::size_t count,
                                                     const std::vector<bool>& counted = {});

struct LapReportCell {
    std::string text;
    bool best = false;
};

struct LapReportRow {
    Lap lap;
    std::string number, start;
    LapReportCell duration;
    std::vector<LapReportCell> sectors;
    std::vector<std::array<std::string, 3>> stats;  // per curve: min, max, mean
};

struct LapReport {
    bool whole_file = false;
    std::size_t sector_columns = 0;
    std::vector<std::string> curve_headers;  // per curve
    std::vector<LapReportRow> rows;          // empty: no data
};

// The report of the window's laps (else the whole file) and curves.
LapReport lap_report(PlotWindow& window, const Recording& rec);

}  // namespace plot_window::rapports
