/*
 * Computes what the plot windows show without drawing: displayed channel values, statistics over a
 * range, points mapped into a band, and polynomial texts and lines. Calibration and filters are
 * applied in a chain that copies the samples only when one of them is present. Curve statistics
 * are searched in the samples' own time and reported in the shifted time of the plot. The XY
 * helpers use the same band mapping for data points and fitted line, so both line up. Apart from
 * the min/max rows cached in the window, results are computed afresh on each call.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "plot_window/series.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"

namespace plot_window {

namespace {

// Floor for the divisor where a range may be flat, so that equal bounds do not divide by zero.
constexpr double eps = 2.220446049250313e-16;

}  // namespace

// When no step applies, the result is a view into the recording and must not outlive it or a
// change to its values.
ChannelValues channel_values(const Recording& rec, std::size_t channel, const dsp::Filter& extra) {
    if (channel >= rec.channels.size()) return ChannelValues{};
    const Channel& ch = rec.channels[channel];
    const auto& times = rec.times_of(ch);
    std::optional<std::vector<double>> v;
    if (ch.cal) {
        // The stored samples stay untouched; with scale 2 and offset 1, a raw 3 becomes 7 in the
        // copy.
        v.emplace(ch.values.size());
        for (std::size_t i = 0; i < ch.values.size(); ++i)
            (*v)[i] = ch.cal->scale * ch.values[i] + ch.cal->offset;
    }
    // Gives the output of the latest step, or the stored values if none has run. It is evaluated
    // at each call, so the second filter works on the result of the first.
    auto current = [&]() -> std::span<const double> {
        return v ? std::span<const double>(*v) : std::span<const double>(ch.values);
    };
    // v is assigned only once apply has returned, so the span into its old content stays valid
    // while the filter reads it.
    if (!ch.filter.is_none()) v = ch.filter.apply(times, current());
    if (!extra.is_none()) v = extra.apply(times, current());
    if (v) return ChannelValues(std::move(*v));
    return ChannelValues(std::span<const double>(ch.values));
}

std::optional<CurveRangeStats> range_min_max(const Recording& rec, const Curve& c, double x_lo, double x_hi,
                                             bool all) {
    // A curve carrying its own series may have no valid channel; it is then timed by the
    // recording's common time.
    const std::span<const double> times =
        c.channel < rec.channels.size() ? c.times(rec) : std::span<const double>(rec.time);
    const std::span<const double> values = c.series ? std::span<const double>(*c.series) : c.values(rec);
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The same statistics as the graph's own marks and readout, on the curve's shifted range.
    const auto st = all ? range_stats(times, values, -inf, inf)
                        : range_stats(times, values, x_lo - c.shift_x, x_hi - c.shift_x);
    if (!st) return std::nullopt;
    CurveRangeStats s;
    s.min = st->min;
    // The bounds were shifted back for the search, so the positions are shifted forward here. With
    // shift_x = 2, a range of 10 to 20 searches samples from 8 to 18, and a minimum at 9 is
    // reported at 11.
    s.min_x = st->min_t + c.shift_x;
    s.max = st->max;
    s.max_x = st->max_t + c.shift_x;
    s.mean = st->mean;
    s.mean_abs = st->mean_abs;
    s.std_dev = st->stddev;
    s.count = st->count;
    s.label = curve_label(rec, c);
    s.colour = c.color;
    return s;
}

std::vector<CurveRangeStats> maxmin_rows(std::span<const Curve> curves, const Recording& rec, Range x,
                                         bool all) {
    std::vector<CurveRangeStats> rows;
    for (const Curve& c : curves) {
        // Hidden curves and curves without statistics give no row, so a row's index is not a
        // curve's index; the label and colour in the row identify it.
        if (c.hidden) continue;
        if (auto r = range_min_max(rec, c, x.first, x.second, all)) rows.push_back(std::move(*r));
    }
    return rows;
}

const std::vector<CurveRangeStats>& maxmin_rows_cached(PlotWindow& w, const Recording& rec, Range x,
                                                       bool all) {
    std::uint64_t key = 14695981039346656037ull;
    // Mixing by xor and then multiplication makes the key depend on order, so swapping two
    // different curves changes it too.
    auto fold = [&key](std::uint64_t v) { key = (key ^ v) * 1099511628211ull; };
    fold(w.curves.size());
    for (const Curve& cv : w.curves) {
        fold(cv.channel);
        fold(cv.generation);
        // The bit pattern is folded because a conversion to an integer would drop the fraction and
        // make shifts of 0.25 and 0.5 look equal.
        fold(std::bit_cast<std::uint64_t>(cv.shift_x));
    }
    auto& c = w.maxmin_cache;
    if (!c || c->t1 != x.first || c->t2 != x.second || c->all != all || c->data_key != key)
        c = MaxMinCache{x.first, x.second, all, key, maxmin_rows(w.curves, rec, x, all)};
    // The reference points into the window's cache and its rows are replaced by the next rebuild;
    // callers that need them longer must copy.
    return c->rows;
}

std::string maxmin_copy_text(std::span<const CurveRangeStats> rows) {
    std::string out = std::string(sys::tr("Canal", "Channel")) + "\tMin\tMin X\tMax\tMax X\t" +
                      sys::tr("Moy", "Avg") + "\t" + sys::tr("Moy |x|", "Avg |x|") + "\t\u03c3\tN\n";
    for (const CurveRangeStats& r : rows) {
        out += r.label;
        // The order must follow the header line above: values carry six decimals, positions three.
        for (auto [v, d] : {std::pair{r.min, 6},
                            {r.min_x, 3},
                            {r.max, 6},
                            {r.max_x, 3},
                            {r.mean, 6},
                            {r.mean_abs, 6},
                            {r.std_dev, 6}})
            out += "\t" + sys::base::fixed(v, d);
        out += "\t" + std::to_string(r.count) + "\n";
    }
    return out;
}

std::optional<double> goto_target(std::string_view text, Range full) {
    const auto v = sys::i18n::parse_number(text);
    // NaN is refused here because std::clamp would pass it through. With a full range of 0 to 60,
    // a request for 75 goes to 60.
    if (!v || std::isnan(*v)) return std::nullopt;
    return std::clamp(*v, full.first, full.second);
}

std::vector<Range> curve_y_range_list(std::span<const Curve> curves, const Recording& rec, Range x) {
    std::vector<Range> out;
    out.reserve(curves.size());
    // No curve is skipped, so entry i belongs to curve i.
    for (const Curve& c : curves) out.push_back(c.y_range(rec, x.first, x.second));
    return out;
}

// With a band of 0.5 to 1 and a range of 0 to 200, 50 maps to 0.5 + 0.25 × 0.5 = 0.625. Nothing is
// clamped: a value outside the range lands outside the band.
double to_band(double v, const BandMap& m) {
    const auto [lo, hi] = m.band;
    const auto [r_lo, r_hi] = m.y_range;
    return lo + (v - r_lo) / std::max(r_hi - r_lo, eps) * (hi - lo);
}

std::vector<std::pair<double, double>> to_plot_points(std::span<const std::pair<double, double>> points,
                                                      const std::optional<XMapping>& map,
                                                      const std::optional<BandMap>& band) {
    std::vector<std::pair<double, double>> out;
    out.reserve(points.size());
    for (auto [t, v] : points) out.emplace_back(map ? map->to_x(t) : t, band ? to_band(v, *band) : v);
    return out;
}

// Results keep the order of the laps, one entry per lap, so they can be indexed by lap number.
std::vector<LapStat> series_lap_stats(std::span<const Lap> laps, std::span<const double> times,
                                      std::span<const double> values) {
    std::vector<LapStat> out;
    out.reserve(laps.size());
    for (const Lap& l : laps) out.push_back(series_lap_stat(times, values, l.start, l.end));
    return out;
}

std::vector<std::vector<LapStat>> curve_lap_stats(std::span<const Curve> curves, const Recording& rec,
                                                  std::span<const Lap> laps) {
    std::vector<std::vector<LapStat>> out;
    out.reserve(curves.size());
    for (const Curve& c : curves) {
        const std::span<const double> times =
            c.channel < rec.channels.size() ? c.times(rec) : std::span<const double>(rec.time);
        const std::span<const double> values = c.series ? std::span<const double>(*c.series) : c.values(rec);
        out.push_back(series_lap_stats(laps, times, values));
    }
    return out;
}

}  // namespace plot_window

namespace plot_window::xy {

std::string coefficient_text(double c) {
    // Six decimals, or six significant digits where six decimals would show fewer.
    int decimals = 6;
    // For 0.00123 the floored logarithm is -3, giving 8 decimals and "0.00123000"; for 250 the
    // result 3 is raised to 6. Zero and non-finite values are kept out because their logarithm
    // cannot be converted to an int.
    if (std::isfinite(c) && c != 0.0)
        decimals = std::clamp(5 - static_cast<int>(std::floor(std::log10(std::abs(c)))), 6, 40);
    return sys::base::fixed(c, decimals);
}

std::string format_polynomial(std::span<const double> coefficients, bool localised,
                              std::string_view variable) {
    std::string out;
    // The test comes before the decrement, so the unsigned index ends cleanly at 0 and an empty
    // list runs no pass.
    for (std::size_t k = coefficients.size(); k-- > 0;) {
        const double c = coefficients[k];
        if (c == 0.0) continue;
        std::string term = coefficient_text(c);
        // Non-negative numbers come without a sign and get a plus to read as a sum; NaN is left
        // bare.
        if (term.empty() || (term[0] != '-' && term != "NaN")) term.insert(term.begin(), '+');
        if (k >= 1) term += "\u00b7" + std::string(variable);
        if (k >= 2) term += "^" + std::to_string(k);
        if (!out.empty()) out += ' ';
        out += localised ? sys::i18n::localize_number_text(term) : term;
    }
    return out.empty() ? "y = 0" : "y = " + out;
}

std::vector<std::pair<double, double>> curve_pairs(std::span<const double> xs, std::span<const double> ys,
                                                   std::optional<Range> x_norm, const BandMap& band) {
    std::vector<std::pair<double, double>> out;
    const std::size_t n = std::min(xs.size(), ys.size());
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        double x = xs[i];
        const double y = ys[i];
        // A pair is dropped as a whole if either side is not finite, so the output can be shorter
        // than n.
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        // With x_norm 10 to 30, an x of 15 becomes 0.25.
        if (x_norm) x = (x - x_norm->first) / std::max(x_norm->second - x_norm->first, eps);
        out.emplace_back(x, to_band(y, band));
    }
    return out;
}

std::vector<std::pair<double, double>> best_fit_line(Range x, std::span<const double> coefficients,
                                                     std::optional<Range> x_norm, const BandMap& band) {
    std::vector<std::pair<double, double>> out;
    out.reserve(201);
    for (int i = 0; i <= 200; ++i) {
        const double xi = x.first + i * (x.second - x.first) / 200.0;
        // The point keeps the normalised xi for drawing, while the polynomial is evaluated in
        // original units: with x_norm 10 to 30, xi = 0.25 is evaluated at 15.
        const double at = x_norm ? x_norm->first + xi * (x_norm->second - x_norm->first) : xi;
        double y = 0.0;
        // Horner's scheme from the highest power down: coefficients 1, 2, 3 at x = 2 give 3, then
        // 8, then 17. Without coefficients y stays 0.
        for (std::size_t k = coefficients.size(); k-- > 0;) y = y * at + coefficients[k];
        out.emplace_back(xi, to_band(y, band));
    }
    return out;
}

// Choosing a hidden curve, or an index past the end, yields an empty list.
std::vector<std::size_t> drawn_curve_indices(std::span<const Curve> curves,
                                             std::optional<std::size_t> single) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < curves.size(); ++i)
        if (!curves[i].hidden && (!single || *single == i)) out.push_back(i);
    return out;
}

}  // namespace plot_window::xy
