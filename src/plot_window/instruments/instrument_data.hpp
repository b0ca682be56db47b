#pragma once
// What every instrument window reads from a curve: its values and times, the value at a time,
// the samples of a followed period, colour strengths, number texts and the stamp that keys the
// caches built on a curve's data. Window-free.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "plot_window/mod.hpp"

namespace plot_window::inst {

// The curve's processed series, else its channel's raw values; empty for an index out of range.
std::span<const double> values(const Recording& rec, const Curve& c);
// The channel's own times, else the recording's time base (also for an index out of range).
std::span<const double> times(const Recording& rec, const Curve& c);
// Nearest-sample value of the curve at t − shift_x (earlier sample on ties); NaN without one. A
// column logged sparsely is read through its missing values as the time graph reads it.
double value_at_cursor(const Recording& rec, const Curve& c, double t);

// Each premultiplied byte c becomes trunc(c × s + 0.5), held to 0 … 255.
Rgba8 at_strength(Rgba8 c, float s);

// Samples of a period [p0, p1]: first = times below p0, end = times at or below p1 (at least
// first), both also held within n values.
struct IndexSpan {
    std::size_t first = 0, end = 0;
};
IndexSpan period_span(std::span<const double> times, std::size_t n, double p0, double p1);
// The followed period when `follow` is on and the window has one, else none (whole series).
std::optional<std::pair<double, double>> followed(const PlotWindow& w, bool follow);

// 1, 2 or 5 times a power of ten, the first not below v; 1 for v not positive and finite.
double nice_step(double v);
// Decimals for a value step s: 0 when s ≥ 1, else min(6, −floor(log10 s)).
int step_decimals(double s);
// v with `decimals` decimals, numbers localised.
std::string fixed_loc(double v, int decimals);

// The channel's unit as stored (empty without one or out of range).
std::string unit_of(const Recording& rec, const Curve& c);
// "12.346 km/h" (three decimals, localised, no trailing space); "—" when not finite.
std::string value_with_unit(std::string_view unit, double v);

// Changes whenever the recording or the curve's data may have changed: the recording's identity
// and shape, the curve's channel, its series generation and length.
std::uint64_t data_stamp(const Recording& rec, const Curve& c);

// A curve's range for the dials and bars: a Fixed Y mode, else the full-range extremes; not
// finite → 0 … 1; flat → lo ± max(|lo| × 0.05, 0.5).
std::pair<double, double> dial_range(const Curve& c, std::optional<std::pair<double, double>> compared = {});
// clamp((v − lo) / (hi − lo), 0, 1).
double fraction(double v, std::pair<double, double> range);

}  // namespace plot_window::inst
