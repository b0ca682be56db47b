#include <algorithm>
#include <cmath>
#include <limits>

#include "plot_window/decimation.hpp"

namespace plot_window {

std::size_t bucket_count(std::size_t width) {
    return std::clamp<std::size_t>(width, 16, 8192);
}

DecimatedSeries decimate(std::span<const double> t, std::span<const double> y, double x0, double x1,
                         std::size_t width, double shift_x) {
    DecimatedSeries d;
    d.key_x0 = x0;
    d.key_x1 = x1;
    d.key_width = width;
    d.key_shift_x = shift_x;
    d.key_len = y.size();
    d.y_min = std::numeric_limits<double>::infinity();
    d.y_max = -std::numeric_limits<double>::infinity();

    const std::size_t n = std::min(t.size(), y.size());
    if (n == 0) return d;
    const auto tb = t.begin();
    const auto te = t.begin() + static_cast<std::ptrdiff_t>(n);
    const auto lo = static_cast<std::size_t>(std::lower_bound(tb, te, x0 - shift_x) - tb);
    const auto hi = static_cast<std::size_t>(std::upper_bound(tb, te, x1 - shift_x) - tb);
    const std::size_t end = std::min(std::max(hi, lo) + 1, n);
    const std::size_t start = lo > 0 ? lo - 1 : 0;
    if (start >= end) return d;

    const std::size_t buckets = bucket_count(width);
    const std::size_t m = end - start;
    double ymin = d.y_min, ymax = d.y_max;
    if (m <= 4 * buckets) {
        d.points.reserve(m);
        for (std::size_t i = start; i < end; ++i) {
            const double v = y[i];
            d.points.emplace_back(t[i] + shift_x, v);
            if (std::isfinite(v)) {
                ymin = std::min(ymin, v);
                ymax = std::max(ymax, v);
            }
        }
        d.y_min = ymin;
        d.y_max = ymax;
        return d;
    }

    d.points.reserve(5 * buckets);
    const double a = t[start];
    const double span = std::max(t[end - 1] - a, 2.220446049250313e-16);
    const double nb = static_cast<double>(buckets);
    const double last_bucket = nb - 1.0;
    std::size_t i = start;
    while (i < end) {
        const double k = std::floor(std::min((t[i] - a) / span * nb, last_bucket));
        const double bucket_end = (k + 1.0) * span / nb + a;
        const std::size_t first = i;
        std::size_t imin = i, imax = i;
        double vmin = y[i], vmax = y[i];
        bool gap = !std::isfinite(y[i]);
        if (!gap) {
            ymin = std::min(ymin, vmin);
            ymax = std::max(ymax, vmax);
        }
        std::size_t j = i + 1;
        for (; j < end && t[j] <= bucket_end; ++j) {
            const double v = y[j];
            if (!std::isfinite(v)) {
                gap = true;
                continue;
            }
            if (!std::isfinite(vmax) || v > vmax) {
                vmax = v;
                imax = j;
            }
            if (!std::isfinite(vmin) || v < vmin) {
                vmin = v;
                imin = j;
            }
        }
        if (std::isfinite(vmin)) ymin = std::min(ymin, vmin);
        if (std::isfinite(vmax)) ymax = std::max(ymax, vmax);
        const std::size_t last = j - 1;
        const std::size_t picks[4] = {first, std::min(imin, imax), std::max(imin, imax), last};
        std::size_t prev = SIZE_MAX;
        for (std::size_t p : picks) {
            if (p == prev) continue;
            d.points.emplace_back(t[p] + shift_x, y[p]);
            prev = p;
        }
        if (gap) d.points.emplace_back(t[last] + shift_x, std::numeric_limits<double>::quiet_NaN());
        i = j;
    }
    d.y_min = ymin;
    d.y_max = ymax;
    return d;
}

ProcessedSeries process(const Channel& channel, const std::vector<double>& times,
                        const dsp::Filter& curve_filter) {
    ProcessedSeries out;
    std::optional<std::vector<double>> v;
    if (channel.cal) {
        const double scale = channel.cal->scale, offset = channel.cal->offset;
        v.emplace(channel.values.size());
        for (std::size_t i = 0; i < channel.values.size(); ++i) (*v)[i] = channel.values[i] * scale + offset;
    }
    auto current = [&]() -> std::span<const double> {
        return v ? std::span<const double>(*v) : std::span<const double>(channel.values);
    };
    if (!channel.filter.is_none()) v = channel.filter.apply(times, current());
    if (!curve_filter.is_none()) v = curve_filter.apply(times, current());

    double lo = std::numeric_limits<double>::infinity(), hi = -lo, sum = 0.0;
    std::size_t count = 0;
    for (double x : current()) {
        if (!std::isfinite(x)) continue;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
        sum += x;
        ++count;
    }
    if (count > 0 && hi > lo) {
        out.full_min = lo;
        out.full_max = hi;
    }
    out.mean = count > 0 ? sum / static_cast<double>(count) : 0.0;
    out.series = std::move(v);
    return out;
}

std::pair<double, double> visible_min_max(std::span<const double> t, std::span<const double> y, double t0,
                                          double t1) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    const auto first = static_cast<std::size_t>(std::lower_bound(t.begin(), t.end(), t0) - t.begin());
    for (std::size_t i = first; i < t.size() && t[i] <= t1; ++i) {
        if (i >= y.size()) break;
        const double v = y[i];
        if (!std::isfinite(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return {lo, hi};
}

std::pair<double, double> widen_flat(double lo, double hi) {
    if (hi > lo) return {lo, hi};
    const double p = std::max(0.05 * std::abs(lo), 0.5);
    return {lo - p, lo + p};
}

}  // namespace plot_window
