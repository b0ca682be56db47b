/*
 * Lines up several recordings, or laps of one, on a shared X axis and prepares what a graph draws
 * from them. Each overlay names a span of source time; X is either that time shifted to the lap's
 * start or a distance or position read through a mapping. Samples are cut to the span, then
 * ranged, decimated or summarised in source time, and converted to X at the end. Ranges and points
 * share one cache entry per curve and overlay, while mappings live in a separate cache that the
 * caller passes in; both are checked by data address, length and span.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/delta.hpp"
#include "analysis/dist.hpp"
#include "plot_window/time_graph/compare.hpp"
#include "plot_window/time_graph/time_graph.hpp"

namespace plot_window {

namespace {

constexpr double inf_v = std::numeric_limits<double>::infinity();

// Samples [a, b) with start ≤ t ≤ end, within the first n.
std::pair<std::size_t, std::size_t> span_indices(std::span<const double> t, std::size_t n, double start,
                                                 double end) {
    const auto tb = t.begin(), te = t.begin() + static_cast<std::ptrdiff_t>(std::min(n, t.size()));
    const auto a = static_cast<std::size_t>(std::lower_bound(tb, te, start) - tb);
    const auto b = static_cast<std::size_t>(std::upper_bound(tb, te, end) - tb);
    // A reversed span gives an empty range instead of a negative length. With times 0, 1, 2, 3, a
    // span of 1 to 2 gives [1, 3), while 3 to 1 finds a = 3 and b = 2 and returns [3, 3).
    return {a, std::max(a, b)};
}

}  // namespace

// Tries the cheapest exact answer first: the time stored by `place_by_distance`, then a lookup in
// the lap's distance data, which is worked out again at each call, then the plain time shift. A
// lap without usable distance data also ends at the shift. With start 100 and offset 2, x = 5
// gives 103.
double CompareOverlay::map_time(double x) const {
    if (distance && distance_time) return *distance_time;
    if (distance && recording) {
        if (auto lap = analysis::dist::lap_time_distance(*recording, start, end))
            return start + analysis::dist::interp_clamped(lap->travelled, lap->elapsed, *distance);
    }
    return x + start - offset;
}

namespace {

// The stored data a source's values of the curve's channel come from (none when it lacks it).
std::pair<const double*, std::size_t> source_data(const Recording& plotted, const Curve& curve,
                                                  const CompareOverlay& o) {
    if (!o.recording || curve.channel >= plotted.channels.size()) return {nullptr, 0};
    const Recording& rec = *o.recording;
    const std::string& name = plotted.channels[curve.channel].name;
    for (std::size_t i = 0; i < rec.channels.size(); ++i)
        if (rec.channels[i].name == name) {
            // Only the plotted channel itself has processed values in the curve; the same name in
            // another recording is identified by its stored values.
            if (&rec == &plotted && i == curve.channel) {
                const auto v = curve.values(plotted);
                return {v.data(), v.size()};
            }
            return {rec.channels[i].values.data(), rec.channels[i].values.size()};
        }
    return {nullptr, 0};
}

}  // namespace

// The returned spans look into the recording, the curve or the series' own `own` member, so the
// series and its sources must stay alive while they are read.
std::optional<OverlaySeries> overlay_series(const Recording& plotted, const Curve& curve,
                                            const CompareOverlay& overlay) {
    if (!overlay.recording || curve.channel >= plotted.channels.size()) return std::nullopt;
    const Recording& rec = *overlay.recording;
    const std::string& name = plotted.channels[curve.channel].name;
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < rec.channels.size() && !index; ++i)
        if (rec.channels[i].name == name) index = i;
    if (!index) return std::nullopt;
    OverlaySeries s;
    std::span<const double> values;
    if (&rec == &plotted && *index == curve.channel) {
        values = curve.values(plotted);
        s.key = values.data();
        s.key_len = values.size();
    } else {
        // Another recording's channel goes through the curve's filter here, so all the sources of
        // a curve are treated alike. The key still points at the stored data, since the computed
        // values may get a new address each time.
        s.own = channel_values(rec, *index, curve.filter);
        values = s.own.values();
        s.key = rec.channels[*index].values.data();
        s.key_len = rec.channels[*index].values.size();
    }
    const std::span<const double> times(rec.times_of(rec.channels[*index]));
    // Times and values may differ in length; the shorter one bounds both subspans below.
    const std::size_t n = std::min(times.size(), values.size());
    const auto [a, b] = span_indices(times, n, overlay.start, overlay.end);
    s.times = times.subspan(a, b - a);
    s.values = values.subspan(a, b - a);
    return s;
}

std::optional<std::pair<double, double>> compare_curve_range(const Recording& plotted, const Curve& curve,
                                                             std::span<const CompareOverlay> overlays) {
    double lo = inf_v, hi = -inf_v;
    // The cache only grows here, so entries past the current overlays may remain and are not read
    // by the loop.
    if (curve.overlay_cache.size() < overlays.size()) curve.overlay_cache.resize(overlays.size());
    for (std::size_t k = 0; k < overlays.size(); ++k) {
        const CompareOverlay& o = overlays[k];
        // Each source's range is kept with its display points while its data and span stay.
        OverlayPointsCache& c = curve.overlay_cache[k];
        const auto [data, len] = source_data(plotted, curve, o);
        std::optional<std::pair<double, double>> r;
        // Each field that identifies the data must match. `range_known` is needed besides `range`,
        // because a source without the channel or without finite values is remembered as having
        // none and is not scanned again.
        if (c.range_known && c.recording == o.recording && c.generation == curve.generation &&
            c.start == o.start && c.end == o.end && c.data == data && c.len == len) {
            r = c.range;
        } else {
            const auto s = overlay_series(plotted, curve, o);
            if (s) {
                double a = inf_v, b = -inf_v;
                // NaN and infinite samples are passed over; if no finite one is found, `a` and `b`
                // stay infinite and the source adds nothing to the range.
                for (double v : s->values)
                    if (std::isfinite(v)) a = std::min(a, v), b = std::max(b, v);
                if (std::isfinite(a) && std::isfinite(b)) r = std::pair{a, b};
            }
            // The points' keys move with the range: the points are remade at their next use.
            c = OverlayPointsCache{};
            c.recording = o.recording;
            c.data = data;
            c.len = len;
            c.generation = curve.generation;
            c.start = o.start;
            c.end = o.end;
            c.range_known = true;
            c.range = r;
        }
        if (r) lo = std::min(lo, r->first), hi = std::max(hi, r->second);
    }
    if (!std::isfinite(lo) || !std::isfinite(hi)) return std::nullopt;
    return std::pair{lo, hi};
}

// Spans of 100 to 190 with offset 0 and 300 to 395 with offset -2 give lo = -2 and hi = max(90,
// 93) = 93.
std::pair<double, double> compare_x_range(std::span<const CompareOverlay> overlays) {
    double lo = inf_v, hi = -inf_v;
    for (const CompareOverlay& o : overlays) {
        if (!o.recording || !std::isfinite(o.start) || !std::isfinite(o.end) || !std::isfinite(o.offset))
            continue;
        lo = std::min(lo, o.offset);
        hi = std::max(hi, o.end - o.start + o.offset);
    }
    // Written as a negation so that it covers both the untouched infinities and a range of zero
    // width.
    if (!(lo < hi)) return {0.0, 1.0};
    return {lo, hi};
}

std::optional<XMapping> overlay_distance_map(const CompareOverlay& o) {
    if (!o.recording) return std::nullopt;
    auto lap = analysis::dist::lap_time_distance(*o.recording, o.start, o.end);
    if (!lap || lap->elapsed.size() < 2) return std::nullopt;
    return XMapping{std::move(lap->elapsed), std::move(lap->travelled)};
}

namespace {

// Identifies what a mapping was built from without reading a sample. A null `data` stands for a
// source with no recording or no "distance" channel, or one whose channel is empty.
OverlayMapsCache::Key map_key(const CompareOverlay& o) {
    OverlayMapsCache::Key key{o.recording, nullptr, 0, o.start, o.end};
    if (o.recording)
        if (const auto i = recording::data::channel_index_exact(*o.recording, "distance")) {
            const Channel& c = o.recording->channels[*i];
            key.data = c.values.data();
            key.len = c.values.size();
        }
    return key;
}

}  // namespace

// The result looks into `cache`, so it holds only until the cache is next changed.
std::span<const std::optional<XMapping>> overlay_distance_maps(std::span<const CompareOverlay> overlays,
                                                               OverlayMapsCache& cache) {
    // Position mappings pair times with places on the first source's path, not with the source's
    // own distance, so none of them can be reused here.
    if (cache.by_position) cache = OverlayMapsCache{};
    cache.keys.resize(overlays.size());
    cache.maps.resize(overlays.size());
    for (std::size_t k = 0; k < overlays.size(); ++k) {
        const OverlayMapsCache::Key key = map_key(overlays[k]);
        // A first call finds an empty key for a source without a recording: built once anyway.
        if (cache.keys[k] == key && (cache.maps[k] || !key.data)) continue;
        cache.keys[k] = key;
        cache.maps[k] = key.data ? overlay_distance_map(overlays[k]) : std::nullopt;
    }
    return cache.maps;
}

// Each source is matched against the first one's path, so a change in the first affects every
// mapping. This is why the keys are compared as a whole and not one by one.
std::span<const std::optional<XMapping>> overlay_position_maps(std::span<const CompareOverlay> overlays,
                                                               OverlayMapsCache& cache) {
    std::vector<OverlayMapsCache::Key> keys;
    for (const CompareOverlay& o : overlays) keys.push_back(map_key(o));
    if (cache.by_position && cache.keys == keys && cache.maps.size() == overlays.size()) return cache.maps;
    cache.by_position = true;
    cache.keys = std::move(keys);
    // Keys and empty mappings are stored before the early returns, so a failed build is remembered
    // too and the result still has one entry per overlay.
    cache.maps.assign(overlays.size(), std::nullopt);
    if (overlays.empty() || !overlays[0].recording) return cache.maps;
    const CompareOverlay& first = overlays[0];
    const analysis::delta::DeltaReference ref =
        analysis::delta::build_reference(*first.recording, {first.start, first.end}, std::nullopt);
    if (ref.points.size() < 2) return cache.maps;
    std::vector<analysis::delta::ComparedLap> laps;
    // Laps are added in overlay order, since the curves are matched back to the overlays by index
    // below.
    for (const CompareOverlay& o : overlays) laps.push_back({o.recording, o.start, o.end});
    auto curves = analysis::delta::delta_curves(laps, ref);
    for (std::size_t k = 0; k < curves.size() && k < overlays.size(); ++k)
        if (curves[k]) cache.maps[k] = XMapping{std::move(curves[k]->first), std::move(curves[k]->second)};
    return cache.maps;
}

// Fills in the time that `CompareOverlay::map_time` returns first. With start 100 and a mapping
// that gives 12.5 s at `d`, the stored time is 112.5.
void place_by_distance(std::span<CompareOverlay> overlays, double d, const OverlayMapsCache& cache) {
    for (std::size_t k = 0; k < overlays.size(); ++k) {
        CompareOverlay& o = overlays[k];
        o.distance = d;
        // Cleared first, so a time found for an earlier distance cannot survive when no mapping
        // fits.
        o.distance_time.reset();
        if (!cache.by_position && k < cache.keys.size() && k < cache.maps.size() && cache.maps[k] &&
            cache.keys[k] == map_key(o))
            o.distance_time = o.start + cache.maps[k]->to_t(d);
    }
}

std::optional<DistanceCrossing> distance_crossing(std::span<const CompareOverlay> overlays,
                                                  const OverlayMapsCache& cache, std::size_t k) {
    if (cache.by_position || cache.maps.size() != overlays.size() || cache.keys.size() != overlays.size() ||
        k >= overlays.size())
        return std::nullopt;
    // A mapping counts only while its key still matches the overlay, since this function reads the
    // cache without refreshing it.
    auto current = [&](std::size_t i) { return cache.maps[i] && cache.keys[i] == map_key(overlays[i]); };
    std::size_t first = 0;
    while (first < overlays.size() && !cache.maps[first]) ++first;
    // The test against the size comes first because `current(first)` would otherwise index past
    // the end.
    if (first == overlays.size() || !current(first) || !current(k)) return std::nullopt;
    return DistanceCrossing{*cache.maps[first], *cache.maps[k], overlays[k].start};
}

std::optional<std::pair<double, double>> mapped_x_range(std::span<const std::optional<XMapping>> maps) {
    double hi = -inf_v;
    bool any = false;
    // Takes the last entry of `xs` as the farthest, which relies on the distances being in
    // ascending order. Mappings ending at 5200 and 5230 give (0, 5230).
    for (const auto& m : maps)
        if (m && !m->xs.empty()) any = true, hi = std::max(hi, m->xs.back());
    if (!any) return std::nullopt;
    // The lower limit keeps the width above zero for a source that never moved.
    return std::pair{0.0, std::max(hi, 1e-6)};
}

// Undone by `overlay_x_of` on the time axis, so the two must change together. With start 100 and
// offset 2, x = 5 gives 103, and 103 gives 5 again.
double overlay_time_at(const CompareOverlay& o, const XMapping* map, double x) {
    return map ? o.start + map->to_t(x) : o.start + x - o.offset;
}

double overlay_x_of(const CompareOverlay& o, const XMapping* map, double t) {
    return map ? map->to_x(t - o.start) : o.to_x(t);
}

// Only the part after the last colon counts: "a:delta_b" is a delta channel, "delta_a:b" is not.
bool is_delta_channel(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
    return name.starts_with("delta_");
}

double rezero_value(const OverlaySeries& s, const CompareOverlay& overlay, double x0, const XMapping* map) {
    // Also catches NaN bounds; `std::clamp` below requires the lower bound not to exceed the upper
    // one.
    if (!(overlay.start <= overlay.end)) return 0.0;
    const double u = std::clamp(overlay_time_at(overlay, map, x0), overlay.start, overlay.end);
    const std::size_t n = std::min(s.times.size(), s.values.size());
    auto i = static_cast<std::size_t>(
        std::lower_bound(s.times.begin(), s.times.begin() + static_cast<std::ptrdiff_t>(n), u) -
        s.times.begin());
    // With start 100, no offset and x0 = 1.5, the search begins at the first sample from 101.5 on.
    // If that one at 102 is NaN, the next is tried, up to the end of the span.
    for (; i < n && s.times[i] <= overlay.end; ++i)
        if (std::isfinite(s.values[i])) return s.values[i];
    return 0.0;
}

// The reference points into the curve's cache: a later call may remake the entry, or move it by
// growing the vector.
const DecimatedSeries& overlay_points(const Curve& curve, std::size_t k, const OverlaySeries& s,
                                      const CompareOverlay& o, double x0, double x1, std::size_t width) {
    if (curve.overlay_cache.size() <= k) curve.overlay_cache.resize(k + 1);
    OverlayPointsCache& c = curve.overlay_cache[k];
    // Added to a source time, this gives X: with start 100 and offset 2 it is -98, so 103 lands on
    // 5.
    const double shift = o.offset - o.start;
    const bool same = c.recording == o.recording && c.data == s.key && c.len == s.key_len &&
                      c.generation == curve.generation && c.start == o.start && c.end == o.end &&
                      c.points.matches(x0, x1, width, shift, s.values.size());
    if (!same) {
        // A change of view alone keeps the range stored by `compare_curve_range`; only other data
        // or another span drops it. The test must run before the fields below are overwritten.
        if (c.recording != o.recording || c.data != s.key || c.len != s.key_len ||
            c.generation != curve.generation || c.start != o.start || c.end != o.end)
            c.range_known = false;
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

std::vector<std::pair<double, double>> overlay_points(const Curve& curve, std::size_t k,
                                                      const OverlaySeries& s, const CompareOverlay& o,
                                                      const XMapping* map, double x0, double x1,
                                                      std::size_t width, double& y_min, double& y_max) {
    const DecimatedSeries* d;
    if (!map) {
        d = &overlay_points(curve, k, s, o, x0, x1, width);
    } else {
        // Decimated in time since the source's start, over the times the view's X covers.
        CompareOverlay by_time = o;
        // With no offset, X is the time since the start, which is what the mapping takes and
        // returns.
        by_time.offset = 0.0;
        d = &overlay_points(curve, k, s, by_time, map->to_t(x0), map->to_t(x1), width);
    }
    // Copied because the cached points must stay in time: converting them in place would map them
    // a second time on the next cache hit.
    std::vector<std::pair<double, double>> pts(d->points.begin(), d->points.end());
    if (map) map->to_x_ascending(pts);
    y_min = d->y_min;
    y_max = d->y_max;
    return pts;
}

std::string overlay_line_name(const std::string& curve_label, const CompareOverlay& overlay) {
    return curve_label + " \u2014 " + overlay.label;
}

// Statistics are taken in source time, and only the places of the minimum and maximum are turned
// back into X. The series is already cut to its span, so a view reaching beyond the lap adds no
// samples from its neighbours.
std::vector<CurveRangeStats> compare_maxmin_rows(std::span<const Curve> curves, const Recording& plotted,
                                                 std::span<const CompareOverlay> overlays,
                                                 std::pair<double, double> x, bool all,
                                                 std::span<const std::optional<XMapping>> maps) {
    std::vector<CurveRangeStats> rows;
    const bool mapped = !maps.empty();
    for (const Curve& c : curves) {
        if (c.hidden) continue;
        const std::string label = curve_label(plotted, c);
        for (std::size_t k = 0; k < overlays.size(); ++k) {
            const CompareOverlay& o = overlays[k];
            const XMapping* map = mapped && k < maps.size() && maps[k] ? &*maps[k] : nullptr;
            // On a mapped axis a source without a mapping has no X to report, so it is left out
            // even with `all`.
            if (mapped && !map) continue;
            const auto s = overlay_series(plotted, c, o);
            if (!s) continue;
            const double t0 = all ? o.start : overlay_time_at(o, map, x.first);
            const double t1 = all ? o.end : overlay_time_at(o, map, x.second);
            const auto st = range_stats(s->times, s->values, t0, t1);
            // No statistics for this range means no row, so the row count may be lower than curves
            // times sources.
            if (!st) continue;
            CurveRangeStats r;
            r.label = overlay_line_name(label, o);
            r.min = st->min;
            r.min_x = overlay_x_of(o, map, st->min_t);
            r.max = st->max;
            r.max_x = overlay_x_of(o, map, st->max_t);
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
