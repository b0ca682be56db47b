/*
 * Reads a curve's values and times, and supplies the number, range and cache-stamp rules built on
 * them. The time lookups move the asked time back by the curve's shift, while period_span expects
 * its caller to have done so. dial_range prepares a range with distinct ends, which fraction then
 * divides by. step_decimals and fixed_loc work as a pair: one picks the precision, the other
 * writes the text.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "plot_window/instruments/instrument_data.hpp"
#include "plot_window/time_graph/time_graph.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"

namespace plot_window::inst {

std::span<const double> values(const Recording& rec, const Curve& c) {
    return c.values(rec);
}

std::span<const double> times(const Recording& rec, const Curve& c) {
    if (c.channel >= rec.channels.size()) return rec.time;
    return rec.times_of(rec.channels[c.channel]);
}

double value_at_cursor(const Recording& rec, const Curve& c, double t) {
    return value_at(times(rec, c), values(rec, c), t - c.shift_x, c.nan_bridge);
}

Rgba8 at_strength(Rgba8 c, float s) {
    Rgba8 out;
    for (std::size_t i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(
            std::clamp(std::trunc(static_cast<float>(c[i]) * s + 0.5f), 0.0f, 255.0f));
    return out;
}

// Two binary searches, so the times must be in ascending order. Times 0, 1, 2, 3, 4 with the
// period 1 to 3 give first 1 and end 4, both edges included.
IndexSpan period_span(std::span<const double> times, std::size_t n, double p0, double p1) {
    const auto b = static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), p0) - times.begin());
    auto d = static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), p1) - times.begin());
    // A reversed period would put the end before the start; it becomes an empty span instead.
    d = std::max(d, b);
    return {std::min(b, n), std::min(d, n)};
}

std::optional<std::pair<double, double>> followed(const PlotWindow& w, bool follow) {
    if (!follow || !w.followed_period) return std::nullopt;
    return w.followed_period;
}

double nice_step(double v) {
    // The negated test also catches NaN, which must not reach the logarithm.
    if (!(v > 0.0) || !std::isfinite(v)) return 1.0;
    const double p = std::pow(10.0, std::floor(std::log10(v)));
    // r is the leading factor, from 1 up to 10: 300 gives p = 100 and r = 3, so the step is 500.
    const double r = v / p;
    if (r <= 1.0) return p;
    if (r <= 2.0) return p * 2.0;
    if (r <= 5.0) return p * 5.0;
    return p * 10.0;
}

int step_decimals(double s) {
    if (s >= 1.0) return 0;
    if (!(s > 0.0) || !std::isfinite(s)) return 6;
    // A step of 0.05 has a logarithm near -1.3, floored to -2, hence two decimals.
    return std::min(6, static_cast<int>(-std::floor(std::log10(s))));
}

std::string fixed_loc(double v, int decimals) {
    return sys::i18n::localize_number_text(sys::base::fixed(v, decimals));
}

std::string unit_of(const Recording& rec, const Curve& c) {
    if (c.channel >= rec.channels.size() || !rec.channels[c.channel].cal) return {};
    return rec.channels[c.channel].cal->unit;
}

std::string value_with_unit(std::string_view unit, double v) {
    if (!std::isfinite(v)) return "\u2014";
    std::string s = sys::i18n::localize_number_text(sys::base::fixed(v, 3) + " " + std::string(unit));
    // An empty unit leaves the separating space at the end; it is trimmed here.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

std::uint64_t data_stamp(const Recording& rec, const Curve& c) {
    std::uint64_t h = 14695981039346656037ull;
    // Each word is mixed into the running hash, so the order of the folds matters as well as their
    // values.
    auto fold = [&h](std::uint64_t w) { h = (h ^ w) * 1099511628211ull; };
    // Addresses take part in the stamp, so it only has meaning while the program runs and must not
    // be saved.
    fold(reinterpret_cast<std::uintptr_t>(&rec));
    fold(reinterpret_cast<std::uintptr_t>(rec.time.data()));
    fold(rec.time.size());
    fold(rec.channels.size());
    for (char ch : rec.source) fold(static_cast<unsigned char>(ch));
    if (!rec.time.empty()) {
        fold(std::bit_cast<std::uint64_t>(rec.time.front()));
        fold(std::bit_cast<std::uint64_t>(rec.time.back()));
    }
    fold(c.channel);
    fold(c.generation);
    const auto v = c.values(rec);
    fold(reinterpret_cast<std::uintptr_t>(v.data()));
    fold(v.size());
    return h;
}

std::pair<double, double> dial_range(const Curve& c, std::optional<std::pair<double, double>> compared) {
    double lo, hi;
    if (c.y_mode.kind == CurveYMode::Kind::Fixed) {
        lo = c.y_mode.min, hi = c.y_mode.max;
    } else if (compared) {
        // The compared range replaces the curve's own extremes but never a Fixed mode.
        std::tie(lo, hi) = *compared;
    } else {
        lo = c.full_min, hi = c.full_max;
    }
    if (!std::isfinite(lo) || !std::isfinite(hi)) return {0.0, 1.0};
    // Equal or reversed ends are replaced by a range centred on lo: 100 and 100 give 95 to 105.
    if (!(lo < hi)) {
        const double h = std::max(std::abs(lo) * 0.05, 0.5);
        return {lo - h, lo + h};
    }
    return {lo, hi};
}

double fraction(double v, std::pair<double, double> range) {
    return std::clamp((v - range.first) / (range.second - range.first), 0.0, 1.0);
}

}  // namespace plot_window::inst
