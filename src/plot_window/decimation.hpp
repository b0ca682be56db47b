#pragma once
// Curve series for display: calibration and filters applied once, then decimation that keeps the
// extremes of every pixel column.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "dsp/dsp.hpp"
#include "recording/data.hpp"

namespace plot_window {

// Minimum and maximum of a range of values and the positions of their first occurrences, counted
// from the range's start.
struct Extremes {
    double lo, hi;
    std::size_t at_lo, at_hi;
    // Their times, when known without reading them (NaN otherwise).
    double t_lo = std::numeric_limits<double>::quiet_NaN(), t_hi = std::numeric_limits<double>::quiet_NaN();
};

// The extremes of the samples [from, to) of one pixel column.
struct ColumnExtremes {
    std::size_t from, to;
    Extremes ext;
};

// Display points for one X range and plot width, with the keys they were computed for.
struct DecimatedSeries {
    double key_x0 = 0.0;
    double key_x1 = 0.0;
    std::size_t key_width = 0;
    double key_shift_x = 0.0;
    std::size_t key_len = 0;
    std::vector<std::pair<double, double>> points;  // x already shifted
    double y_min = 0.0;                             // finite y values met; +inf / -inf when none
    double y_max = 0.0;
    // The extremes of its columns' samples, lent to the next view of the same samples (a pan
    // moves most columns by whole pixels, over the very samples they held).
    std::vector<ColumnExtremes> columns;
    const double* columns_t = nullptr;  // the times and values they were read from
    const double* columns_y = nullptr;

    bool matches(double x0, double x1, std::size_t width, double shift_x, std::size_t len) const {
        return key_x0 == x0 && key_x1 == x1 && key_width == width && key_shift_x == shift_x && key_len == len;
    }
};

// The extremes of a series' blocks of 64 values, and of groups of 8 blocks, of 8 groups and so on,
// with the places of their first occurrences, built once (3/64 of the series): a range's extremes
// then cost its ends and a few blocks, not its length. A block holding a value that is not finite
// keeps NaN. Built with the series' times, they keep the times of the extremes too: a column's
// extremes then cost no read of the samples in its middle, which lie far from any other read.
class ExtremeLevels {
  public:
    explicit ExtremeLevels(std::span<const double> y, std::span<const double> t = {});
    // Whether built over these very values (and, when built with times, these times).
    bool covers(std::span<const double> y, std::span<const double> t = {}) const {
        return y.data() == data_ && y.size() == n_ && (!times_ || t.empty() || t.data() == times_);
    }
    // The extremes of y[from, to) (y: the series built over), or nothing when a value there is not
    // finite.
    std::optional<Extremes> extremes(const double* y, std::size_t from, std::size_t to) const;
    // Asks the processor for what a range ending near `at` reads there (its last values and the
    // units beside them), so that the next column's extremes wait for no memory.
    void prefetch(const double* y, std::size_t at) const;

  private:
    const double* data_ = nullptr;
    const double* times_ = nullptr;
    std::size_t n_ = 0;
    struct Unit {
        double lo, hi;               // the values at their places; NaN: a value that is not finite inside
        double t_lo, t_hi;           // their times (NaN when built without)
        std::uint32_t at_lo, at_hi;  // their first places, from the unit's start
    };
    std::vector<std::vector<Unit>> levels_;  // level k: units of 64 × 8^k values
};

// Buckets for a plot width: the width clamped to 16 … 8192.
std::size_t bucket_count(std::size_t width);

// Decimates the first min(|t|, |y|) samples for the view [x0, x1] (before the shift is undone):
// every finite sample when at most 4 per bucket, else the first, min, max and last finite sample
// of each bucket. The buckets divide the view evenly (bucket k holds the times t with
// floor((t - (x0 - shift)) / (x1 - x0) × buckets) = k); the nearest sample beyond each edge is
// output as it is, so the line reaches the edges however far away that sample lies. Missing values
// between two finite samples at most `bridge` seconds apart are
// passed over, so a sparse column draws as one line; a longer run of them is a gap and gives one
// NaN point, which breaks the line (after the bucket where it starts, or before the next one).
// `levels`, built over `y` (ignored when over other values), spare reading every sample in view.
// `before`, a decimation of these same times and values (at any view), lends the extremes of its
// columns to the columns over the same samples.
DecimatedSeries decimate(std::span<const double> t, std::span<const double> y, double x0, double x1,
                         std::size_t width, double shift_x, double bridge = 0.0,
                         const ExtremeLevels* levels = nullptr, const DecimatedSeries* before = nullptr);

// Longest time between two finite samples that a run of missing values may span and still be
// drawn through: 3 × the median interval between consecutive finite samples; 0 when no value is
// missing or fewer than two are finite.
double nan_bridge_span(std::span<const double> t, std::span<const double> y);

// A curve's processed values and their full-range statistics.
struct ProcessedSeries {
    std::optional<std::vector<double>> series;  // none: the channel's raw values are used as they are
    double full_min = 0.0;
    double full_max = 1.0;
    double mean = 0.0;
    // A series without two different finite values: its one value, NaN without any; none when
    // full_min … full_max is its own range.
    std::optional<double> flat;
};
// Calibration, then the channel's filter, then the curve's filter, over the channel's times.
ProcessedSeries process(const Channel& channel, const std::vector<double>& times,
                        const dsp::Filter& curve_filter);

// Finite min and max of the values whose times lie in [t0, t1]; +inf / -inf when there is none.
std::pair<double, double> visible_min_max(std::span<const double> t, std::span<const double> y, double t0,
                                          double t1);

// A flat range widened so it can be drawn: (v − p, v + p) with p = max(0.05 |v|, 0.5).
std::pair<double, double> widen_flat(double lo, double hi);

}  // namespace plot_window
