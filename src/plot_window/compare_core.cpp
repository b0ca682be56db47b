/*
 * Fits spans of other recordings onto a compared graph's x axis, where the time a span starts at
 * is drawn at the overlay's offset. The base conversion is x = t - start + offset, used one way to
 * place points and the other to find source times. overlay_series comes first: it finds the
 * channel in the overlay's recording by name and cuts its samples to the overlay's span. The
 * vertical range and the statistics rows are built on that result, while overlay_points and
 * rezero_value expect the caller to pass it in.
 */
#include "plot_window/compare.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/dist.hpp"
#include "plot_window/time_graph.hpp"

namespace plot_window {

namespace {

// Starting value of the minimum and maximum scans. A bound still infinite after a scan means that
// nothing usable was found.
constexpr double inf_v = std::numeric_limits<double>::infinity();

// Samples [a, b) with start ≤ t ≤ end, within the first n.
std::pair<std::size_t, std::size_t> span_indices(std::span<const double> t, std::size_t n, double start,
                                                 double end) {
    // The times must be ascending for the binary searches. Capping n at the size of t keeps the
    // end iterator inside the span.
    const auto tb = t.begin(), te = t.begin() + static_cast<std::ptrdiff_t>(std::min(n, t.size()));
    const auto a = static_cast<std::size_t>(std::lower_bound(tb, te, start) - tb);
    // upper_bound keeps a sample lying exactly on the end: times 0, 1, 2, 3 with start 1 and end 2
    // give [1, 3).
    const auto b = static_cast<std::size_t>(std::upper_bound(tb, te, end) - tb);
    // With end before start, b could fall below a and the callers' unsigned b - a would wrap, so
    // the span is made empty instead.
    return {a, std::max(a, b)};
}

}  // namespace

// Source time for display position x. When a distance is set, x plays no part: the time is read
// from the lap's distance curve, and the plain shift serves only if that curve cannot be had.
double CompareOverlay::map_time(double x) const {
    if (distance && recording) {
        if (auto lap = dist::lap_time_distance(*recording, start, end))
            return start + dist::interp_clamped(lap->travelled, lap->elapsed, *distance);
    }
    // With start 100 and offset 2, x = 5 gives 103.
    return x + start - offset;
}

// Channels are matched by name because indices differ between recordings. Nothing is returned
// without a recording, for a channel index out of range or when no channel has the name. A matched
// channel with no sample in the span still gives a series, an empty one.
std::optional<OverlaySeries> overlay_series(const Recording& plotted, const Curve& curve,
                                            const CompareOverlay& overlay) {
    if (!overlay.recording || curve.channel >= plotted.channels.size()) return std::nullopt;
    const Recording& rec = *overlay.recording;
    const std::string& name = plotted.channels[curve.channel].name;
    std::optional<std::size_t> index;
    // The loop stops once an index is set, so the first of several channels with the same name
    // wins.
    for (std::size_t i = 0; i < rec.channels.size() && !index; ++i)
        if (rec.channels[i].name == name) index = i;
    if (!index) return std::nullopt;
    OverlaySeries s;
    std::span<const double> values;
    // The plotted channel itself reuses the values the curve already gives, without filtering them
    // again.
    if (&rec == &plotted && *index == curve.channel) {
        values = curve.values(plotted);
        s.key = values.data();
        s.key_len = values.size();
    } else {
        s.own = channel_values(rec, *index, curve.filter);
        values = s.own.values();
        // The key is the raw channel's buffer, not the filtered copy, which is made anew on each
        // call and would defeat the cache in overlay_points. A change of filter therefore does not
        // show in this key.
        s.key = rec.channels[*index].values.data();
        s.key_len = rec.channels[*index].values.size();
    }
    const std::span<const double> times(rec.times_of(rec.channels[*index]));
    const std::size_t n = std::min(times.size(), values.size());
    const auto [a, b] = span_indices(times, n, overlay.start, overlay.end);
    s.times = times.subspan(a, b - a);
    s.values = values.subspan(a, b - a);
    return s;
}

// Lowest and highest finite value over the spans of all overlays. A constant curve gives two equal
// bounds, which the caller has to be ready for.
std::optional<std::pair<double, double>> compare_curve_range(const Recording& plotted, const Curve& curve,
                                                             std::span<const CompareOverlay> overlays) {
    double lo = inf_v, hi = -inf_v;
    for (const CompareOverlay& o : overlays) {
        const auto s = overlay_series(plotted, curve, o);
        if (!s) continue;
        for (double v : s->values)
            if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    }
    if (!std::isfinite(lo) || !std::isfinite(hi)) return std::nullopt;
    return std::pair{lo, hi};
}

std::pair<double, double> compare_x_range(std::span<const CompareOverlay> overlays) {
    double lo = inf_v, hi = -inf_v;
    for (const CompareOverlay& o : overlays) {
        if (!o.recording || !std::isfinite(o.start) || !std::isfinite(o.end) || !std::isfinite(o.offset)) continue;
        lo = std::min(lo, o.offset);
        // An overlay covers its offset to offset plus duration: start 100, end 190 and offset 2
        // give 2 to 92.
        hi = std::max(hi, o.end - o.start + o.offset);
    }
    // Also true when no overlay was usable, since the bounds are then still +infinity and
    // -infinity. The result thus has a width above zero in either case.
    if (!(lo < hi)) return {0.0, 1.0};
    return {lo, hi};
}

bool is_delta_channel(std::string_view name) {
    // Everything up to the last colon is ignored, so "a:b:delta_x" counts as a delta channel.
    const std::size_t colon = name.rfind(':');
    if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
    return name.starts_with("delta_");
}

// Value of the series at display position x0, for shifting the curve to zero there. Clamping to
// the span needs start ≤ end, and makes an x0 before the lap use its first samples.
double rezero_value(const OverlaySeries& s, const CompareOverlay& overlay, double x0) {
    const double u = std::clamp(overlay.start - overlay.offset + x0, overlay.start, overlay.end);
    const std::size_t n = std::min(s.times.size(), s.values.size());
    auto i = static_cast<std::size_t>(std::lower_bound(s.times.begin(), s.times.begin() + static_cast<std::ptrdiff_t>(n), u) -
                                      s.times.begin());
    // Moves on from x0 past NaN samples to the first finite one. With none left before the end, 0
    // leaves the curve unshifted.
    for (; i < n && s.times[i] <= overlay.end; ++i)
        if (std::isfinite(s.values[i])) return s.values[i];
    return 0.0;
}

// Points of overlay k for the view x0 to x1, decimated again only when an input in the cache test
// changes. The reference points into the curve's cache, so use it before another call resizes the
// cache or refills slot k.
const DecimatedSeries& overlay_points(const Curve& curve, std::size_t k, const OverlaySeries& s,
                                      const CompareOverlay& o, double x0, double x1, std::size_t width) {
    if (curve.overlay_cache.size() <= k) curve.overlay_cache.resize(k + 1);
    OverlayPointsCache& c = curve.overlay_cache[k];
    // Added to a source time it gives x: start 100 and offset 2 make -98, so 103 lands at 5.
    const double shift = o.offset - o.start;
    const bool same = c.recording == o.recording && c.data == s.key && c.len == s.key_len &&
                      c.generation == curve.generation && c.start == o.start && c.end == o.end &&
                      c.points.matches(x0, x1, width, shift, s.values.size());
    if (!same) {
        c.recording = o.recording;
        c.data = s.key;
        c.len = s.key_len;
        c.generation = curve.generation;
        c.start = o.start;
        c.end = o.end;
        c.points = decimate(s.times, s.values, x0, x1, width, shift, curve.nan_bridge);
    }
    return c.points;
}

std::string overlay_line_name(const std::string& curve_label, const CompareOverlay& overlay) {
    return curve_label + " \u2014 " + overlay.label;
}

// Rows come out curve by curve, with the overlays in order within each curve. Hidden curves,
// overlays lacking the channel and spans without statistics give no row.
std::vector<CurveRangeStats> compare_maxmin_rows(std::span<const Curve> curves, const Recording& plotted,
                                                 std::span<const CompareOverlay> overlays,
                                                 std::pair<double, double> x, bool all) {
    std::vector<CurveRangeStats> rows;
    for (const Curve& c : curves) {
        if (c.hidden) continue;
        const std::string label = curve_label(plotted, c);
        for (const CompareOverlay& o : overlays) {
            const auto s = overlay_series(plotted, c, o);
            if (!s) continue;
            // The visible x range is taken back to this overlay's own time before the statistics,
            // and the times of the extremes return to x through to_x below. With `all`, the whole
            // span counts whatever the zoom.
            const double t0 = all ? o.start : x.first + o.start - o.offset;
            const double t1 = all ? o.end : x.second + o.start - o.offset;
            const auto st = range_stats(s->times, s->values, t0, t1);
            if (!st) continue;
            CurveRangeStats r;
            r.label = overlay_line_name(label, o);
            r.min = st->min;
            r.min_x = o.to_x(st->min_t);
            r.max = st->max;
            r.max_x = o.to_x(st->max_t);
            r.mean = st->mean;
            r.mean_abs = st->mean_abs;
            r.std_dev = st->stddev;
            r.count = st->count;
            r.colour = o.colour;
            rows.push_back(std::move(r));
        }
    }
    return rows;
}

}  // namespace plot_window
