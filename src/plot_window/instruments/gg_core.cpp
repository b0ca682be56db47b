/*
 * Turns two channels into the points, scale, rings and texts of an X-Y diagram. gg_period chooses
 * the time span, gg_cloud pairs the samples inside it, and gg_scale takes its automatic value from
 * that cloud before gg_rings divides it. The trail is computed separately from the raw samples
 * around the cursor. The binary searches need the X times in ascending order.
 */
#include <algorithm>
#include <bit>
#include <cmath>

#include "analysis/vchan.hpp"
#include "plot_window/instruments/gg.hpp"
#include "plot_window/instruments/instrument_data.hpp"
#include "plot_window/time_graph/time_graph.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"

namespace plot_window::instruments {

std::pair<double, double> gg_period(const Recording& rec, std::optional<std::pair<double, double>> followed) {
    double t0 = 0.0, t1 = 1.0;
    if (!rec.time.empty() && rec.time.back() > rec.time.front()) t0 = rec.time.front(), t1 = rec.time.back();
    if (followed && followed->first < followed->second) {
        // With a time base of 0 … 100, following 90 … 120 gives 90 … 100. Following 120 … 130
        // gives the reversed pair (120, 100), for which gg_cloud returns no points.
        t0 = std::max(followed->first, t0);
        t1 = std::min(followed->second, t1);
    }
    return {t0, t1};
}

GgCloud gg_cloud(std::span<const double> xt, std::span<const double> xv, std::span<const double> yt,
                 std::span<const double> yv, double t0, double t1) {
    GgCloud out;
    const std::size_t first =
        static_cast<std::size_t>(std::lower_bound(xt.begin(), xt.end(), t0) - xt.begin());
    std::size_t end = static_cast<std::size_t>(std::upper_bound(xt.begin(), xt.end(), t1) - xt.begin());
    // A reversed period can put end before first, and the unsigned subtraction below would then
    // wrap around.
    end = std::max(end, first);
    // Integer division: 60000 samples give step 3, and anything below 40000 keeps every sample.
    const std::size_t step = std::max<std::size_t>(1, (end - first) / 20000);
    // Only the X times of the period are resampled.
    const std::size_t last = std::min(end, xv.size());
    if (first >= last) return out;
    const std::vector<double> ry = analysis::vchan::resample_linear(yt, yv, xt.subspan(first, last - first));
    out.points.reserve((last - first) / step + 1);
    // ry starts at the period's first sample, not the recording's, hence the offset i − first.
    for (std::size_t i = first; i < last && i - first < ry.size(); i += step) {
        const double x = xv[i], y = ry[i - first];
        if (std::isfinite(x) && std::isfinite(y))
            out.points.emplace_back(static_cast<float>(x), static_cast<float>(y));
    }
    return out;
}

std::uint64_t gg_fingerprint(std::size_t n, double x_max, double y_max) {
    // Swapping the two maxima gives the same result; GgKey tells the axes apart by its separate
    // channel fields.
    return static_cast<std::uint64_t>(n) ^ std::bit_cast<std::uint64_t>(x_max) ^
           std::bit_cast<std::uint64_t>(y_max);
}

double gg_scale(double gg_max, const GgCloud& cloud) {
    if (std::isfinite(gg_max) && gg_max > 0.0) return gg_max;
    double m = 0.0;
    for (const auto& [x, y] : cloud.points) {
        if (std::isfinite(x)) m = std::max(m, static_cast<double>(std::abs(x)));
        if (std::isfinite(y)) m = std::max(m, static_cast<double>(std::abs(y)));
    }
    // The floor keeps the scale above zero for an empty or all-zero cloud, as the drawing code
    // divides by it.
    return inst::nice_step(std::max(m, 1e-6));
}

GgRings gg_rings(double scale) {
    GgRings r;
    r.step = inst::nice_step(scale / 3.0);
    r.decimals = inst::step_decimals(r.step);
    if (!std::isfinite(scale)) return r;
    // The small tolerance keeps the outermost ring despite rounding: 0.1 added three times is
    // slightly more than 0.3. The count limit ends the loop however small the step is.
    for (double u = r.step; u <= scale * 1.0001 && r.radii.size() < gg_ring_limit; u += r.step)
        r.radii.push_back(u);
    return r;
}

float gg_radius(float width, float height) {
    return std::max(std::min(width, height) / 2.0f - 22.0f, 30.0f);
}

std::vector<std::pair<double, double>> gg_trail(std::span<const double> xt, std::span<const double> xv,
                                                std::span<const double> yt, std::span<const double> yv,
                                                double cursor) {
    std::vector<std::pair<double, double>> out;
    const std::size_t first =
        static_cast<std::size_t>(std::lower_bound(xt.begin(), xt.end(), cursor - 1.5) - xt.begin());
    const std::size_t at =
        static_cast<std::size_t>(std::upper_bound(xt.begin(), xt.end(), cursor) - xt.begin());
    // Values may be fewer than times, so the end is also held to xv's size; if that falls before
    // first, the loop does not run.
    const std::size_t end = std::min(xv.size(), std::max(first, at));
    for (std::size_t i = first; i < end; ++i) {
        const double x = xv[i];
        const double y = value_at(yt, yv, xt[i]);
        if (std::isfinite(x) && std::isfinite(y)) out.emplace_back(x, y);
    }
    return out;
}

std::string gg_label(const Recording& rec, const Curve& c, double v) {
    return curve_label(rec, c) + " = " + (std::isfinite(v) ? sys::base::fixed(v, 3) : std::string("\u2014"));
}

}  // namespace plot_window::instruments
