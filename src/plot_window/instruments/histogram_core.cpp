/*
 * Turns a curve's values into a normalised histogram and words its readouts. hist_compute picks
 * the index range of the period, finds the finite extremes in one pass, then counts each finite
 * value through hist_bin_of in a second pass and divides by the total. The two passes must skip
 * the same values, or the counts would not match the range. Nothing is kept between calls.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "plot_window/instruments/histogram.hpp"
#include "plot_window/instruments/instrument_data.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"

namespace plot_window::table_hist {

std::size_t hist_bins_used(std::size_t stored) {
    // A stored 0 gives 5 bins and a stored 1000 gives 200.
    return std::clamp<std::size_t>(stored, 5, 200);
}

std::size_t hist_bin_of(double v, double lo, double hi, std::size_t bins) {
    if (bins == 0) return 0;
    double off = v - lo, span = hi - lo;
    if (!std::isfinite(off) || !std::isfinite(span)) {
        // A range wider than the largest double (±1e308): the halves hold it.
        off = v / 2.0 - lo / 2.0;
        span = hi / 2.0 - lo / 2.0;
    }
    // The tiny floor keeps a flat range from dividing by zero. With lo 0, hi 10 and 10 bins, 5.7
    // gives bin 5.
    const double k = std::trunc(off / std::max(span, 2.220446049250313e-16) * static_cast<double>(bins));
    const auto s = sys::base::saturating_cast<std::int64_t>(k);
    // v equal to hi gives k = bins, one past the end, so the clamp puts it in the last bin.
    return static_cast<std::size_t>(std::clamp<std::int64_t>(s, 0, static_cast<std::int64_t>(bins) - 1));
}

HistResult hist_compute(std::span<const double> times, std::span<const double> values,
                        std::optional<std::pair<double, double>> period, double shift_x, std::size_t bins) {
    HistResult r;
    const std::size_t n = values.size();
    std::size_t b = 0, d = n;
    if (period) {
        // The curve is shown at time + shift_x: a period of 10 to 20 with a shift of 3 selects
        // times 7 to 17.
        const auto s = inst::period_span(times, n, period->first - shift_x, period->second - shift_x);
        b = s.first, d = s.end;
    }
    // The extremes start inverted, so mn stays above mx when no finite value is met.
    double mn = std::numeric_limits<double>::infinity(), mx = -mn;
    for (std::size_t i = b; i < d; ++i) {
        const double v = values[i];
        if (!std::isfinite(v)) continue;
        mn = std::min(mn, v), mx = std::max(mx, v);
    }
    if (!(mn <= mx)) {
        r.lo = 0.0, r.hi = 1.0;
    } else if (mx > mn) {
        r.lo = mn, r.hi = mx;
    } else {
        // A flat curve gets a range around its value: 100 gives 95 to 105, and 0 gives -0.5 to
        // 0.5.
        const double p = std::max(std::abs(mn) * 0.05, 0.5);
        r.lo = mn - p, r.hi = mn + p;
    }
    std::vector<std::uint64_t> count(bins, 0);
    std::uint64_t total = 0;
    for (std::size_t i = b; i < d; ++i) {
        const double v = values[i];
        if (!std::isfinite(v)) continue;
        ++count[hist_bin_of(v, r.lo, r.hi, bins)];
        ++total;
    }
    r.fractions.assign(bins, 0.0f);
    // Without a finite value the fractions stay at zero.
    if (total > 0)
        for (std::size_t k = 0; k < bins; ++k)
            r.fractions[k] = static_cast<float>(static_cast<double>(count[k]) / static_cast<double>(total));
    // The span measured on the period's first sample when there is none before the values' end.
    std::size_t tb = 0, te = std::min(n, times.size());
    if (period) {
        const auto s =
            inst::period_span(times, times.size(), period->first - shift_x, period->second - shift_x);
        tb = s.first, te = std::min(s.end, times.size());
    }
    if (tb < te) r.duration = std::max(times[te - 1] - times[tb], 0.0);
    return r;
}

std::string hist_range_text(double v, double lo, double hi) {
    // The step is a hundredth of the range: 0 to 50 gives 0.5, hence one decimal.
    return inst::fixed_loc(v, inst::step_decimals((hi - lo) / 100.0));
}

std::string hist_peak_text(double peak_fraction, bool percent, double duration) {
    return std::string(sys::tr("pic", "peak")) + " " + hist_share_text(peak_fraction, percent, duration);
}

std::string hist_share_text(double fraction, bool percent, double duration) {
    return percent ? inst::fixed_loc(fraction * 100.0, 1) + " %"
                   : inst::fixed_loc(fraction * duration, 1) + " s";
}

}  // namespace plot_window::table_hist
