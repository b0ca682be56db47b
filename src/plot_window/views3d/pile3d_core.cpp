/*
 * Turns a window's curves into geometry and text for the stacked view, inside a box spanning
 * −0.6…0.6 in time, −0.45…0.45 in depth and −0.38…0.38 in value. The visible list gives the
 * stacking order, and the period and plane depth then feed the trace builder. Value lookups work
 * separately from the thinned trace, on the full samples. Times passed in and out include the
 * curve's X shift, which is subtracted before searching the recorded times.
 */
#include <algorithm>
#include <cmath>

#include "plot_window/reports/rapports.hpp"
#include "plot_window/views3d/pile3d.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"

namespace plot_window::vues3d {

// Returns indices into `curves`; the front index counts positions in this list instead, so hiding
// a curve can change which one it designates.
std::vector<std::size_t> visible_curve_indices(std::span<const Curve> curves) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < curves.size(); ++i)
        if (!curves[i].hidden) out.push_back(i);
    return out;
}

float plane_depth(std::size_t p, std::size_t n) {
    if (n <= 1) return 0.0f;
    // Three planes lie at −0.45, 0 and 0.45; the early return avoids dividing by n − 1 = 0.
    return static_cast<float>(static_cast<double>(p) * 0.9 / static_cast<double>(n - 1) - 0.45);
}

std::pair<double, double> stack_period(const PlotWindow& w, const Recording& rec) {
    // The strict comparisons guarantee a non-zero length, since callers divide by it; a followed
    // period with a NaN bound is refused too.
    if (w.followed_period && w.followed_period->first < w.followed_period->second) return *w.followed_period;
    if (!rec.time.empty() && rec.time.back() > rec.time.front()) return {rec.time.front(), rec.time.back()};
    return {0.0, 1.0};
}

std::size_t next_front(std::size_t front, std::size_t n, bool page_down, bool page_up) {
    if (n < 2) return front;
    if (page_down) front = (front + 1) % n;
    // Adding n before subtracting 1 keeps the unsigned arithmetic from wrapping: front 0 of 4
    // becomes 3.
    if (page_up) front = (front % n + n - 1) % n;
    return front;
}

StackTrace stack_trace(const Curve& c, const Recording& rec, std::pair<double, double> period, float depth) {
    StackTrace out;
    const std::span<const double> times = curve_times(c, rec);
    const std::span<const double> values = c.values(rec);
    const auto [t0, t1] = period;
    const double s = c.shift_x;
    // The binary searches need ascending times. They look for the period's bounds minus the shift,
    // in the recorded time base, and include samples exactly on either bound.
    const auto first =
        static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), t0 - s) - times.begin());
    const auto upto =
        static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), t1 - s) - times.begin());
    const std::size_t count = upto > first ? upto - first : 0;
    if (count < 2) return out;
    // The integer division keeps every sample below 1400; 2100 samples give a step of 3 and 700
    // points.
    const std::size_t step = std::max<std::size_t>(1, count / 700);
    const std::size_t end = std::min({first + count, times.size(), values.size()});
    const double lo = c.full_min, hi = c.full_max;
    for (std::size_t i = first; i < end; i += step) {
        const double v = values[i];
        // A skipped sample adds neither a point nor a time, so both vectors keep matching indices
        // and the line joins its neighbours directly.
        if (!std::isfinite(v)) continue;
        const double t = times[i] + s;
        // The curve's full range fills the plane's height: for 0…200, a value of 150 becomes 0.75
        // × 0.76 − 0.38 = 0.19.
        const double z = std::clamp((v - lo) / (hi - lo), 0.0, 1.0) * 0.76 - 0.38;
        out.points.push_back(
            {static_cast<float>((t - t0) / (t1 - t0) * 1.2 - 0.6), depth, static_cast<float>(z)});
        out.times.push_back(t);
    }
    return out;
}

double value_near(const Curve& c, const Recording& rec, double t) {
    const std::span<const double> times = curve_times(c, rec);
    const std::span<const double> values = c.values(rec);
    const double at = t - c.shift_x;
    const auto i = nearest_time_index(times, at);
    if (!i || *i >= values.size()) return NAN;
    // Without a positive bridge, the nearest sample's value is returned even when it is missing.
    if (std::isfinite(values[*i]) || !(c.nan_bridge > 0)) return values[*i];
    // A column logged sparsely reads through its missing values: the nearest finite sample
    // within the span that the curve bridges.
    const std::size_t n = std::min(times.size(), values.size());
    std::optional<std::size_t> best;
    for (std::size_t k = *i + 1; k < n && times[k] - at <= c.nan_bridge; ++k)
        if (std::isfinite(values[k])) {
            best = k;
            break;
        }
    // The decrement inside the test starts the scan one sample before the nearest and ends it at
    // index 0 without wrapping.
    for (std::size_t k = *i; k-- > 0 && at - times[k] <= c.nan_bridge;)
        if (std::isfinite(values[k])) {
            // On a tie the earlier sample wins. Looking up 10 with a bridge of 0.5 and finite
            // samples at 9.8 and 10.3 picks 9.8.
            if (!best || at - times[k] <= times[*best] - at) best = k;
            break;
        }
    return best ? values[*best] : NAN;
}

std::string stack_value_row(const Curve& c, const Recording& rec, double cursor, std::optional<double> datum,
                            bool front_mark) {
    const double v = value_near(c, rec, cursor);
    std::string s = front_mark ? "▶ " : "";
    s +=
        rapports::channel_label(rec, c.channel) + " = " + (std::isfinite(v) ? sys::base::fixed(v, 3) : "NaN");
    s = sys::i18n::localize_number_text(std::move(s));
    if (datum) {
        // The difference is the cursor's value minus the datum's, and is left out when either is
        // missing.
        const double d = value_near(c, rec, *datum);
        // Localised apart: after the letter Δ a minus sign would not read as one.
        if (std::isfinite(v) && std::isfinite(d)) s += "  Δ" + rapports::signed_cell(v - d);
    }
    return s;
}

}  // namespace plot_window::vues3d
