#pragma once
// Small numeric helpers of the plot windows that draw nothing: displayed channel values, curve
// statistics over a range, polynomial texts, and the mappings that turn curve
// data into plot points, rows and per-lap figures.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "draw/heat_ramp.hpp"
#include "plot_window/mod.hpp"
#include "plot_window/time_graph/time_graph.hpp"

namespace plot_window {

// A channel's displayed values: a view of the stored values when nothing applies, else its own.
class ChannelValues {
  public:
    ChannelValues() = default;
    explicit ChannelValues(std::span<const double> view) : view_(view) {}
    explicit ChannelValues(std::vector<double> own) : own_(std::move(own)), view_(*own_) {}
    ChannelValues(const ChannelValues&) = delete;
    ChannelValues& operator=(const ChannelValues&) = delete;
    ChannelValues(ChannelValues&& o) noexcept { *this = std::move(o); }
    ChannelValues& operator=(ChannelValues&& o) noexcept {
        own_ = std::move(o.own_);
        view_ = own_ ? std::span<const double>(*own_) : o.view_;
        return *this;
    }
    std::span<const double> values() const { return view_; }
    bool copied() const { return own_.has_value(); }

  private:
    std::optional<std::vector<double>> own_;
    std::span<const double> view_;
};
// Calibration (scale × raw + offset), then the channel's filter, then `extra`; empty for an index
// out of range.
ChannelValues channel_values(const Recording& rec, std::size_t channel, const dsp::Filter& extra);

// Over the finite samples whose times + shift_x lie in [x_lo, x_hi] (all samples with `all`):
// first minimum and maximum with their X, mean, mean of |v|, population σ (Welford, no
// cancellation on large offsets); none without a finite sample.
std::optional<CurveRangeStats> range_min_max(const Recording& rec, const Curve& c, double x_lo, double x_hi,
                                             bool all);
// One row per visible curve that has one.
std::vector<CurveRangeStats> maxmin_rows(std::span<const Curve> curves, const Recording& rec, Range x,
                                         bool all);
// The rows kept in the window, rebuilt only when the range or the scope changed.
const std::vector<CurveRangeStats>& maxmin_rows_cached(PlotWindow& w, const Recording& rec, Range x,
                                                       bool all);
// The table as tab-separated lines for the clipboard (numbers in C form, header words translated).
std::string maxmin_copy_text(std::span<const CurveRangeStats> rows);
// The time a Go-to text asks for, clamped to the full range; none when it is not a number.
std::optional<double> goto_target(std::string_view text, Range full);

// Curve::y_range of every curve, hidden ones included.
std::vector<Range> curve_y_range_list(std::span<const Curve> curves, const Recording& rec, Range x);

// The text a number field shows for a value.
inline std::string num_input_text(double v) {
    return draw::edit_number_text(v);
}

// A curve's band within the plot and the Y range mapped into it.
struct BandMap {
    Range band;     // (lo, hi) in the plot's normalised Y
    Range y_range;  // the curve's values shown over the band
};
// v moved from the range into the band: lo + (v − r_lo) / max(r_hi − r_lo, ε) × (hi − lo).
double to_band(double v, const BandMap& m);
// Decimated points turned into plot points: X through the time-to-distance map when given, Y into
// the band when given.
std::vector<std::pair<double, double>> to_plot_points(std::span<const std::pair<double, double>> points,
                                                      const std::optional<XMapping>& map,
                                                      const std::optional<BandMap>& band);

// Per curve (hidden ones included), per lap: min, max, mean and count of the finite values.
std::vector<std::vector<LapStat>> curve_lap_stats(std::span<const Curve> curves, const Recording& rec,
                                                  std::span<const Lap> laps);
std::vector<LapStat> series_lap_stats(std::span<const Lap> laps, std::span<const double> times,
                                      std::span<const double> values);

}  // namespace plot_window

namespace plot_window::xy {

// A coefficient as shown: six decimals, more below 0.1 so that six significant digits show.
std::string coefficient_text(double c);
// "y = " and the non-zero terms from the highest power down ("+1.000000·x^2 -2.500000"),
// localised; "y = 0" without any. `localised` false keeps the C form (copied texts).
std::string format_polynomial(std::span<const double> coefficients, bool localised = true,
                              std::string_view variable = "x");
// Pairs of finite (x, y) of the two series: x normalised into 0..1 over `x_norm` when given, y
// moved into the band.
std::vector<std::pair<double, double>> curve_pairs(std::span<const double> xs, std::span<const double> ys,
                                                   std::optional<Range> x_norm, const BandMap& band);
// 201 points of the polynomial (lowest power first) over [x_lo, x_hi], evaluated at the
// de-normalised x when `x_norm` is given, moved into the band.
std::vector<std::pair<double, double>> best_fit_line(Range x, std::span<const double> coefficients,
                                                     std::optional<Range> x_norm, const BandMap& band);
// Indices of the curves drawn: not hidden and, with a single curve chosen, that one.
std::vector<std::size_t> drawn_curve_indices(std::span<const Curve> curves,
                                             std::optional<std::size_t> single);

}  // namespace plot_window::xy
