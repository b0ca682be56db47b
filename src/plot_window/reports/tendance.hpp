#pragma once
// The lap trend's numbers, window-free: the statistic of a curve per lap, its vertical range,
// the lap under the pointer, the label spacing and the read-out texts.
#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plot_window/mod.hpp"

namespace plot_window::rapports {

const char* trend_stat_name(TrendStat s);
double trend_value(const LapStat& s, TrendStat stat);
// Smallest and largest finite value; [0, 1] without any; widened by max(5 %, 0.5) when flat.
std::pair<double, double> trend_range(std::span<const double> values);
// Every s-th lap is labelled, s = max(C / 12, 1).
std::size_t trend_label_step(std::size_t laps);
// The lap under a pointer at `x` over a plot from `left`, `width` wide.
std::size_t trend_hovered_lap(float x, float left, float width, std::size_t laps);
// "Lap 12  ·  91.874 s" and "Speed [km/h] max = 231.400", localised.
std::string trend_lap_line(const Lap& lap, std::span<const Lap> laps);
std::string trend_curve_line(const std::string& label, TrendStat stat, double value);

}  // namespace plot_window::rapports
