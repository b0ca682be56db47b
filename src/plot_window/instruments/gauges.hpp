#pragma once
// The bar graph's, the gauges' and the value display's window-free rules.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plot_window/mod.hpp"
#include "plot_window/sources.hpp"

namespace plot_window::instruments {

// Period of the bars' min/max marks: the followed period when valid, else the time base's
// (0 … 1 without one).
std::pair<double, double> bars_period(const Recording& rec,
                                      std::optional<std::pair<double, double>> followed);
// Finite minimum and maximum of the samples with times in [t0, t1]; none without any.
std::optional<std::pair<double, double>> bars_marks(std::span<const double> times,
                                                    std::span<const double> values, double t0, double t1);
// The value the bar grows from: 0 when the range spans it, else lo.
double bars_base(std::pair<double, double> range);

// Dials: columns = ceil(√n), rows = ceil(n / columns).
std::pair<std::size_t, std::size_t> gauge_grid(std::size_t n);
// a(f) = 210° − 240° f, in degrees.
double gauge_angle_deg(double f);
// The point at distance d from (cx, cy) along the angle, y pointing down.
std::pair<double, double> gauge_point(double cx, double cy, double d, double angle_deg);
float gauge_radius(float cell_w, float cell_h);
// Decimals of the dial's end values: 0 when a quarter of the range is at least 1.
int gauge_end_decimals(std::pair<double, double> range);

struct Needle {
    double value = 0.0;
    Rgba8 colour{};
    bool emphasis = false;
};
// One needle per source that has the curve's channel (by name), its value at the mapped cursor.
// Outside compare mode: the curve's own value at the cursor, in `single`.
std::vector<Needle> gauge_needles(const Recording& rec, const Curve& c, double cursor,
                                  std::span<const InstrumentSource> compared, Rgba8 single);
// The range of a curve over the compared sources' lap spans; none without a finite value.
std::optional<std::pair<double, double>> compared_range(const Curve& c, const Recording& rec,
                                                        std::span<const InstrumentSource> compared);

// Value display: font sizes from the row height (big digits, name, secondary line).
struct ValueFonts {
    float digits = 16, name = 11, secondary = 10;
};
ValueFonts value_fonts(float row_height);
// The parts of the secondary line: "Δ+0.125" first when the datum value is finite, then one
// "label : 1.500" per compared source with the channel; the numbers localised.
std::vector<std::string> value_secondary_parts(const Recording& rec, const Curve& c, double cursor,
                                               std::optional<double> datum,
                                               std::span<const InstrumentSource> compared);
// The parts three spaces apart.
std::string value_secondary_line(const Recording& rec, const Curve& c, double cursor,
                                 std::optional<double> datum, std::span<const InstrumentSource> compared);
// The line as it fits in `width` (`measure` gives a text's width): all its parts; else the
// leading parts that fit, followed by "   …"; else the first part's longest start that fits with
// "…"; empty when not even "…" fits.
std::string fit_secondary_line(std::span<const std::string> parts, float width,
                               const std::function<float(std::string_view)>& measure);

}  // namespace plot_window::instruments
