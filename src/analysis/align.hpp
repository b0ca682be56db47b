#pragma once
// Least-squares time alignment of one selection onto a reference, over the channels both show.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace analysis::align {

// One channel in both selections, borrowed: ascending times, values with NaN where missing.
struct SeriesPair {
    std::span<const double> ref_times, ref_values;
    std::span<const double> other_times, other_values;
};

// The reference channel read on the grid, and the variance of its finite values (at least 1e-12).
struct Resampled {
    std::vector<double> values;
    double variance = 1e-12;
};

inline constexpr std::size_t grid_points = 300;

// Linear interpolation at t; NaN outside the first and last time or without samples.
double interp_at(std::span<const double> times, std::span<const double> values, double t);
// 300 times from 0 to `span`, both included.
std::vector<double> reference_grid(double span);
// The series at origin + t for each grid time t.
std::vector<double> resample_with_offset(std::span<const double> grid, std::span<const double> times,
                                         std::span<const double> values, double origin);
std::vector<Resampled> residuals_with_variance(std::span<const SeriesPair> pairs,
                                               std::span<const double> grid, double ref_origin);
// Mean normalised squared difference with the other selection shifted by x; +inf when no channel
// overlaps the reference on at least half the grid.
double alignment_cost(std::span<const SeriesPair> pairs, std::span<const Resampled> refs,
                      std::span<const double> grid, double other_start, double x);
// The offset (s) that puts the other selection's data under the reference's, searched over
// [−half_range, +half_range]; none when the input is degenerate or no offset overlaps enough.
std::optional<double> best_time_offset(std::span<const SeriesPair> pairs, double ref_origin, double span,
                                       double other_start, double half_range);

}  // namespace analysis::align
