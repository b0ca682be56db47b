/*
 * Turns a window's X, Y and optional Z curves into points in a unit cube, and those into screen
 * positions. xyz_cached compares a key of channels, period and data generations with the stored
 * one and calls build_xyz when they differ; build_xyz brings Y and Z onto X's sample times, cuts
 * to the period, thins, drops non-finite samples and normalises. Points and times share their
 * indices, so an index from pick_point or nearest_time_index links a screen position to a time.
 */
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>

#include "analysis/vchan.hpp"
#include "plot_window/reports/rapports.hpp"
#include "plot_window/views3d/xyz.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"

namespace plot_window::vues3d {

// Angles are in radians. At zoom 1 a cube corner lies 0.866 from the centre, and 0.866 × 0.52 =
// 0.45 of the smaller side, so the orthographic cube stays inside the rectangle at any angle.
OrbitProjection OrbitProjection::make(float yaw, float pitch, float zoom, bool persp, P2 min, P2 max) {
    OrbitProjection p;
    p.cy = std::cos(yaw), p.sy = std::sin(yaw);
    p.cp = std::cos(pitch), p.sp = std::sin(pitch);
    p.cx = (min[0] + max[0]) * 0.5f;
    p.cyc = (min[1] + max[1]) * 0.5f;
    p.scale = std::min(max[0] - min[0], max[1] - min[1]) * 0.52f * zoom;
    p.persp = persp;
    return p;
}

// Yaw mixes x and y into h (across) and d, then pitch mixes d and z into up and depth. Screen y
// grows downwards, hence the minus on up.
P2 OrbitProjection::operator()(P3 q) const {
    const float h = q[0] * cy + q[1] * sy;
    const float d = q[1] * cy - q[0] * sy;
    const float up = q[2] * cp + d * sp;
    const float depth = q[2] * sp - d * cp;
    // Within the unit cube depth stays in −0.866 … 0.866, so k runs from 2.6 / 3.466 = 0.75 to 2.6
    // / 1.734 = 1.50; the clamp acts only on points well outside it.
    const float k = persp ? std::clamp(2.6f / (depth + 2.6f), 0.3f, 3.0f) : 1.0f;
    return {cx + k * scale * h, cyc - k * scale * up};
}

std::span<const double> curve_times(const Curve& c, const Recording& rec) {
    if (c.channel >= rec.channels.size()) return rec.time;
    return rec.times_of(rec.channels[c.channel]);
}

std::vector<double> curve_values_on(const Curve& c, const Recording& rec, std::span<const double> times) {
    const std::span<const double> own = curve_times(c, rec);
    std::span<const double> values = c.series ? std::span<const double>(*c.series) : c.values(rec);
    // Same address and length means the same list, so no resampling is needed. The copy is as long
    // as the values, not necessarily as `times`: callers check their index.
    if (own.data() == times.data() && own.size() == times.size()) return {values.begin(), values.end()};
    const std::size_t n = std::min(own.size(), values.size());
    return analysis::vchan::resample_linear(own.first(n), values.first(n), times);
}

std::vector<P3> normalize_points(std::span<const std::array<double, 4>> points,
                                 const std::array<std::pair<double, double>, 3>& ranges) {
    std::vector<P3> out;
    out.reserve(points.size());
    static constexpr double eps = 2.220446049250313e-16;
    auto norm = [](double v, std::pair<double, double> r) {
        // With the range 10 … 20, 15 gives 0.0 and 20 gives 0.5; eps keeps an empty range from
        // dividing by zero.
        return static_cast<float>((v - r.first) / std::max(r.second - r.first, eps) - 0.5);
    };
    for (const auto& p : points)
        out.push_back({norm(p[0], ranges[0]), norm(p[1], ranges[1]), norm(p[2], ranges[2])});
    return out;
}

std::vector<P2> project_points(std::span<const P3> points, const OrbitProjection& proj) {
    std::vector<P2> out;
    out.reserve(points.size());
    for (const P3& p : points) out.push_back(proj(p));
    return out;
}

std::pair<double, double> xyz_period(const PlotWindow& w) {
    if (w.xyz_follow && w.followed_period) return *w.followed_period;
    return {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
}

// Needs an X and a Y curve, since front() is taken unchecked; both callers test for them first.
XyzKey xyz_key(const PlotWindow& w, const Recording& rec) {
    XyzKey k;
    const Curve& x = w.xy_x_curves.front();
    const Curve& y = w.curves.front();
    k.x = x.channel;
    k.y = y.channel;
    if (w.curves.size() >= 2) k.z = w.curves[1].channel;
    k.x_len = curve_times(x, rec).size();
    const auto [a, b] = xyz_period(w);
    // Bits compare equal even for a NaN bound, which as a double would differ from itself and
    // force a rebuild at every call.
    k.start_bits = std::bit_cast<std::uint64_t>(a);
    k.end_bits = std::bit_cast<std::uint64_t>(b);
    k.generations = {x.generation, y.generation, w.curves.size() >= 2 ? w.curves[1].generation : 0};
    return k;
}

std::optional<XyzCache> build_xyz(const PlotWindow& w, const Recording& rec) {
    if (w.xy_x_curves.empty() || w.curves.empty()) return std::nullopt;
    XyzCache out;
    out.key = xyz_key(w, rec);
    const Curve& xc = w.xy_x_curves.front();
    const std::span<const double> xt = curve_times(xc, rec);
    const std::span<const double> xv = xc.values(rec);
    const std::vector<double> yv = curve_values_on(w.curves.front(), rec, xt);
    const bool has_z = w.curves.size() >= 2;
    const std::vector<double> zv = has_z ? curve_values_on(w.curves[1], rec, xt) : std::vector<double>{};
    out.has_z = has_z;

    const auto [start, end] = xyz_period(w);
    std::size_t first = 0, count = xt.size();
    if (std::isfinite(start) || std::isfinite(end)) {
        // Both bounds are inclusive and the bisection needs ascending times. A period that misses
        // the samples gives a count of 0.
        first = static_cast<std::size_t>(std::lower_bound(xt.begin(), xt.end(), start) - xt.begin());
        const auto upto = static_cast<std::size_t>(std::upper_bound(xt.begin(), xt.end(), end) - xt.begin());
        count = upto > first ? upto - first : 0;
    }
    // Whole division: 119999 samples keep step 1, 120000 go to step 2 and 60000 points, so the
    // cloud stays under 120000.
    const std::size_t step = std::max<std::size_t>(1, count / 60000);
    std::vector<std::array<double, 4>> pts;
    pts.reserve(count / step + 1);
    for (std::size_t i = first; i < first + count; i += step) {
        if (i >= xv.size() || i >= yv.size()) continue;
        const double z = has_z && i < zv.size() ? zv[i] : 0.0;
        if (!std::isfinite(xv[i]) || !std::isfinite(yv[i]) || !std::isfinite(z)) continue;
        pts.push_back({xv[i], yv[i], z, xt[i]});
    }
    // Ranges come from the kept points only. No points give 0 … 1; a constant 100 gives 95 … 105
    // and a constant 2 gives 1.5 … 2.5, which puts the value mid-cube. Without Z the zeros become
    // a flat sheet at mid-height.
    for (std::size_t a = 0; a < 3; ++a) {
        double lo = INFINITY, hi = -INFINITY;
        for (const auto& p : pts) lo = std::min(lo, p[a]), hi = std::max(hi, p[a]);
        if (!std::isfinite(lo) || !std::isfinite(hi)) {
            lo = 0.0, hi = 1.0;
        } else if (lo == hi) {
            const double h = std::max(std::abs(lo) * 0.05, 0.5);
            lo -= h, hi += h;
        }
        out.ranges[a] = {lo, hi};
    }
    out.points = normalize_points(pts, out.ranges);
    out.times.reserve(pts.size());
    for (const auto& p : pts) out.times.push_back(p[3]);
    return out;
}

// The window owns the result: the pointer holds until the cache is next rebuilt or reset. A cloud
// without points is still cached and returned, so callers test for that too.
const XyzCache* xyz_cached(PlotWindow& w, const Recording& rec) {
    if (w.xy_x_curves.empty() || w.curves.empty()) {
        w.xyz_cache.reset();
        return nullptr;
    }
    if (!w.xyz_cache || !(w.xyz_cache->key == xyz_key(w, rec))) {
        auto built = build_xyz(w, rec);
        w.xyz_cache = built ? std::make_shared<const XyzCache>(std::move(*built)) : nullptr;
    }
    return w.xyz_cache.get();
}

std::optional<std::size_t> nearest_time_index(std::span<const double> times, double t) {
    if (times.empty()) return std::nullopt;
    const auto i = static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), t) - times.begin());
    if (i == 0) return 0;
    if (i == times.size()) return times.size() - 1;
    // For times 1, 2, 4 and t = 3 both distances are 1, so the test fails and the earlier one,
    // index 1, is returned.
    return std::abs(times[i - 1] - t) > std::abs(times[i] - t) ? i : i - 1;
}

std::optional<std::size_t> pick_point(std::span<const P2> points, float x, float y, float max_dist) {
    std::optional<std::size_t> best;
    float best_d = 0.0f;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const float dx = points[i][0] - x, dy = points[i][1] - y;
        const float d = dx * dx + dy * dy;
        if (!best || d < best_d) best = i, best_d = d;
    }
    // The loop compares squared distances; one root here brings the best back to pixels for
    // max_dist.
    if (!best || !(std::sqrt(best_d) < max_dist)) return std::nullopt;
    return best;
}

namespace {

double wrapped_degrees(float radians) {
    // fmod keeps the sign, so −0.5 rad gives −28.6° and becomes 331.4°.
    double d = std::fmod(static_cast<double>(radians) * 57.29578, 360.0);
    if (d < 0) d += 360.0;
    return d;
}

std::string angles(float yaw, float pitch, float zoom) {
    return fmt::format("θ {:4.0f}°   φ {:3.0f}°   ×{:.2f}", wrapped_degrees(yaw),
                       static_cast<double>(pitch) * 57.29578, static_cast<double>(zoom));
}

}  // namespace

std::string xyz_view_line(float yaw, float pitch, float zoom, std::size_t points, bool persp) {
    std::string s = angles(yaw, pitch, zoom) + "   " + std::to_string(points) + " pts";
    if (persp) s += "   persp.";
    return sys::i18n::localize_number_text(std::move(s));
}

std::string stack_view_line(float yaw, float pitch, float zoom) {
    // The hint is appended after the number localisation, which therefore leaves its text alone.
    return sys::i18n::localize_number_text(angles(yaw, pitch, zoom) + "   ") +
           sys::tr("glisser : pivoter · molette : zoom · PgUp/PgDn : premier plan",
                   "drag: rotate · wheel: zoom · PgUp/PgDn: front curve");
}

std::string axis_name(const char* axis, const Recording& rec, std::size_t channel) {
    return std::string(axis) + " — " + rapports::channel_label(rec, channel);
}

}  // namespace plot_window::vues3d
