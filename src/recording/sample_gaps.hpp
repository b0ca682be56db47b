#pragma once
// Where a series' missing values form gaps: the spacing of its finite samples.
#include <span>

namespace recording::data {

// The median interval between consecutive finite samples of (t, y), taken over at most about
// 65536 intervals spread evenly over the series; 0 with fewer than two finite samples.
double finite_interval_median(std::span<const double> t, std::span<const double> y);

// Longest time between two finite samples that a run of missing values may span and still be
// drawn through: 3 × that median; 0 when no value is missing or fewer than two are finite.
double nan_bridge_span(std::span<const double> t, std::span<const double> y);

}  // namespace recording::data
