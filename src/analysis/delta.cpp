/*
 * Measures how far ahead of or behind a reference lap other laps run, either at equal driven
 * distance or at the matching place on the track. The reference is built first and holds two
 * independent parts: a table of time by distance, and a path of GPS fixes in local metres that is
 * indexed by square cells. Either part may stay empty when its input is missing, and the
 * comparisons that need it then give no result. The GPS comparisons feed a lap's fixes in time
 * order through a matcher that remembers its progress along the path, so each lap gets a fresh
 * matcher.
 */
#include "analysis/delta.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/gps_accel.hpp"
#include "analysis/laps.hpp"
#include "analysis/vchan.hpp"
#include "system/base.hpp"

namespace analysis::delta {

namespace {

// Marks samples that have no delta: those outside the laps and those without a match.
constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();
constexpr double cell_m = 10.0;
// The search gives up after 40 rings of 10 m cells, about 400 m from the query.
constexpr int max_ring = 40;
// Cell coordinates are kept where ring arithmetic cannot overflow.
constexpr std::int64_t cell_limit = std::int64_t{1} << 62;

// Floor rather than truncation keeps the cells equally wide: -3 m falls in cell -1 and 3 m in cell
// 0, where truncation would put both in cell 0.
std::int64_t cell_of(double v) {
    return sys::base::saturating_cast<std::int64_t>(std::floor(v / cell_m));
}

// Only the exact pair (0, 0) is refused as a position; a single zero coordinate is valid on the
// equator or the prime meridian.
bool usable(double lat, double lng) {
    return std::isfinite(lat) && std::isfinite(lng) && !(lat == 0.0 && lng == 0.0);
}

// At least 1 m, so the matcher's search window, a share of this length, never shrinks to nothing.
double lap_length(const DeltaReference& ref) {
    return ref.points.empty() ? 1.0 : std::max(ref.points.back().s, 1.0);
}

// Subtracts the first finite value of `idx` from every finite value of `idx`.
void zero_start(std::vector<double>& values, const std::vector<std::size_t>& idx) {
    // For example 0.12, NaN, 0.30 becomes 0, NaN, 0.18: gaps stay gaps, and the lap's curve starts
    // at zero even if its first samples found no match.
    double z = 0.0;
    for (std::size_t i : idx)
        if (std::isfinite(values[i])) {
            z = values[i];
            break;
        }
    if (z == 0.0) return;
    for (std::size_t i : idx)
        if (std::isfinite(values[i])) values[i] -= z;
}

}  // namespace

// Works on a copy, so the calibration is applied to the result while the recording keeps its raw
// values.
Series channel_series(const Recording& rec, std::size_t channel) {
    const Channel& ch = rec.channels[channel];
    std::vector<double> v = ch.values;
    if (ch.cal)
        for (double& x : v) x = x * ch.cal->scale + ch.cal->offset;
    return {rec.times_of(ch), std::move(v)};
}

std::optional<GpsTrack> gps_track(const Recording& rec) {
    auto idx = analysis::gps_accel::best_position_indices(rec);
    if (!idx) return std::nullopt;
    auto [t, lat] = channel_series(rec, idx->first);
    auto [lng_t, lng] = channel_series(rec, idx->second);
    // A longitude with its own sample times is read on the latitude's times.
    if (lng_t != t) lng = analysis::vchan::resample_linear(lng_t, lng, t);
    // The three columns are cut to the shortest, so one index is valid in all of them; callers
    // rely on this.
    const std::size_t n = std::min({t.size(), lat.size(), lng.size()});
    if (n <= 1) return std::nullopt;
    t.resize(n);
    lat.resize(n);
    lng.resize(n);
    return GpsTrack{std::move(t), std::move(lat), std::move(lng)};
}

// Fills the distance table and the GPS path separately. An early return for a missing or too short
// track still hands back the distance table, so callers check the size of the part they use.
DeltaReference build_reference(
    const Recording& rec, LapSpan lap,
    std::optional<std::pair<std::span<const double>, std::span<const double>>> distance) {
    const auto [start, end] = lap;
    DeltaReference ref;
    if (distance) {
        const auto [tt, dd] = *distance;
        const double q[] = {start};
        // The counter's reading at the lap's start, interpolated between samples, so that the
        // table counts from the start line whatever the counter showed there.
        const double d0 = analysis::vchan::resample_linear(tt, dd, q)[0];
        ref.ref_dist = {0.0};
        ref.ref_time = {0.0};
        const std::size_t m = std::min(tt.size(), dd.size());
        for (std::size_t i = 0; i < m; ++i) {
            if (!(tt[i] >= start && tt[i] <= end)) continue;
            const double e = dd[i] - d0;
            // Keeps distances strictly increasing, as needed to look up time by distance. Offsets
            // 5, 5, 4, 9 leave 0, 5, 9 in the table; a standing car, a falling counter and NaN add
            // nothing.
            if (e > ref.ref_dist.back()) {
                ref.ref_dist.push_back(e);
                ref.ref_time.push_back(tt[i] - start);
            }
        }
    }
    auto track = gps_track(rec);
    if (!track) return ref;
    std::vector<std::size_t> keep;
    for (std::size_t i = 0; i < track->times.size(); ++i)
        if (track->times[i] >= start && track->times[i] <= end && usable(track->lat[i], track->lng[i]))
            keep.push_back(i);
    if (keep.size() < 2) return ref;
    double sum_lat = 0.0, sum_lng = 0.0;
    for (std::size_t i : keep) {
        sum_lat += track->lat[i];
        sum_lng += track->lng[i];
    }
    // The mean position is the origin of the local frame; the matcher must convert its queries
    // with the same origin and scales.
    ref.lat0 = sum_lat / static_cast<double>(keep.size());
    ref.lng0 = sum_lng / static_cast<double>(keep.size());
    // A degree of longitude shrinks with the cosine of the latitude: about 111320 m at the
    // equator, half of that, 55660 m, at 60 degrees.
    ref.kx = std::cos(ref.lat0 * 3.141592653589793 / 180.0) * 111320.0;
    ref.ky = 110540.0;
    double s = 0.0;
    // Appends a point and lengthens the path by the straight line from the previous one, so points
    // must be added in driving order.
    auto add = [&](double lat, double lng, double t) {
        ReferencePoint p{(lng - ref.lng0) * ref.kx, (lat - ref.lat0) * ref.ky, t, 0.0};
        if (!ref.points.empty()) s += std::hypot(p.x - ref.points.back().x, p.y - ref.points.back().y);
        p.s = s;
        ref.points.push_back(p);
    };
    // The path runs from the lap's start to its end, the places there read between the fixes
    // around them: a lap's first fix, however soon after its line, has its place on the path.
    const auto pair = analysis::gps_accel::best_position_indices(rec);
    // Dereferencing the pair relies on the same lookup having succeeded inside gps_track above.
    const TrackPoints line_track =
        analysis::laps::gps_track(rec, rec.channels[pair->first].name, rec.channels[pair->second].name);
    // Added only when the first fix comes after the start; a fix exactly on it already serves as
    // the path's first point.
    if (track->times[keep.front()] > start)
        if (const auto a = analysis::laps::position_at(line_track, start)) add(a->first, a->second, 0.0);
    for (std::size_t i : keep) add(track->lat[i], track->lng[i], track->times[i] - start);
    if (track->times[keep.back()] < end)
        if (const auto b = analysis::laps::position_at(line_track, end))
            add(b->first, b->second, end - start);
    // The cells store indices into the points, so they are filled last, once the path is complete.
    for (std::size_t k = 0; k < ref.points.size(); ++k)
        ref.cells[{cell_of(ref.points[k].x), cell_of(ref.points[k].y)}].push_back(k);
    return ref;
}

// Searches the cells in growing square rings around the query. With a window, only points whose
// path distance lies within it, both ends included, can be chosen.
std::optional<std::size_t> nearest_reference_point(const DeltaReference& ref, double x, double y,
                                                   std::optional<std::pair<double, double>> window) {
    if (ref.cells.empty()) return std::nullopt;
    // Clamped so that adding or subtracting the ring number below cannot overflow.
    const std::int64_t cx = std::clamp(cell_of(x), -cell_limit, cell_limit);
    const std::int64_t cy = std::clamp(cell_of(y), -cell_limit, cell_limit);
    std::optional<std::size_t> best;
    double best_d2 = 0.0;
    auto visit = [&](std::int64_t i, std::int64_t j) {
        auto it = ref.cells.find({i, j});
        if (it == ref.cells.end()) return;
        for (std::size_t k : it->second) {
            const ReferencePoint& p = ref.points[k];
            if (window && !(p.s >= window->first && p.s <= window->second)) continue;
            const double d2 = (p.x - x) * (p.x - x) + (p.y - y) * (p.y - y);
            if (!best || d2 < best_d2) {
                best = k;
                best_d2 = d2;
            }
        }
    };
    for (int r = 0; r <= max_ring; ++r) {
        for (std::int64_t i = cx - r; i <= cx + r; ++i) {
            // Only the edge of the square is visited: the two outer columns in full, the columns
            // between at top and bottom. Ring 1 is 3 + 2 + 3 = 8 cells.
            if (i == cx - r || i == cx + r) {
                for (std::int64_t j = cy - r; j <= cy + r; ++j) visit(i, j);
            } else {
                visit(i, cy - r);
                if (r > 0) visit(i, cy + r);
            }
        }
        // Cells beyond ring r are at least r * 10 m away, so a closer point can no longer turn up.
        // A best point at 14 m found in ring 1 is not yet final, since 10 < 14; after ring 2 it
        // is, since 20 >= 14.
        if (best && static_cast<double>(r) * cell_m >= std::sqrt(best_d2)) return best;
    }
    return best;
}

std::optional<std::size_t> ReferenceMatcher::locate(double lat, double lng) {
    const DeltaReference& ref = *reference;
    const double x = (lng - ref.lng0) * ref.kx;
    const double y = (lat - ref.lat0) * ref.ky;
    const double len = lap_length(ref);
    // Looks from 2 % of the lap behind the last match to 25 % ahead. On a 4000 m lap with progress
    // at 1000 m that is 920 m to 2000 m, which keeps a fix from jumping to another part of the
    // track that passes close by.
    auto found = nearest_reference_point(ref, x, y, std::pair{progress - 0.02 * len, progress + 0.25 * len});
    if (!found) {
        ++misses;
        // The first 19 misses in a row give no match; from the 20th the whole path is searched, so
        // a matcher that lost its place can find it again. Only a match resets the count.
        if (misses <= 19) return std::nullopt;
        found = nearest_reference_point(ref, x, y, std::nullopt);
        if (!found) return std::nullopt;
    }
    progress = ref.points[*found].s;
    misses = 0;
    return found;
}

std::optional<ReferencePlace> ReferenceMatcher::locate_along(double lat, double lng) {
    const auto k = locate(lat, lng);
    if (!k) return std::nullopt;
    const DeltaReference& ref = *reference;
    const double x = (lng - ref.lng0) * ref.kx;
    const double y = (lat - ref.lat0) * ref.ky;
    const ReferencePoint& p = ref.points[*k];
    // The found point itself is the fallback; a projection replaces it only when strictly closer.
    ReferencePlace best{p.s, p.t};
    double best_d2 = (p.x - x) * (p.x - x) + (p.y - y) * (p.y - y);
    // The segments before and after the point found: the foot of the perpendicular on each.
    for (std::size_t a = *k > 0 ? *k - 1 : *k; a <= *k && a + 1 < ref.points.size(); ++a) {
        const ReferencePoint& u = ref.points[a];
        const ReferencePoint& v = ref.points[a + 1];
        const double dx = v.x - u.x, dy = v.y - u.y, len2 = dx * dx + dy * dy;
        // Two fixes at the same place make a segment of no length, which would divide by zero
        // below.
        if (!(len2 > 0.0)) continue;
        // The share of the segment at which the foot lies, held within its ends. From (0, 0) to
        // (10, 0), a position at (4, 3) gives 0.4, so distance and time are read 40 % of the way
        // along.
        const double f = std::clamp(((x - u.x) * dx + (y - u.y) * dy) / len2, 0.0, 1.0);
        const double fx = u.x + f * dx - x, fy = u.y + f * dy - y;
        if (fx * fx + fy * fy < best_d2) {
            best_d2 = fx * fx + fy * fy;
            best = {u.s + f * (v.s - u.s), u.t + f * (v.t - u.t)};
        }
    }
    // Replaces the progress set by locate, so the next window is placed around the projected
    // position.
    progress = best.s;
    return best;
}

std::optional<Series> compute_delta_t(std::span<const LapSpan> laps, std::span<const double> tt,
                                      std::span<const double> dd, const DeltaReference& ref) {
    if (ref.ref_dist.size() < 2) return std::nullopt;
    const std::size_t g = std::min(tt.size(), dd.size());
    std::vector<double> values(g, nan_v);
    for (const auto& [start, end] : laps) {
        const double q[] = {start};
        // Each lap is measured from its own start, so a counter that runs on through the recording
        // works too.
        const double d0 = analysis::vchan::resample_linear(tt.first(g), dd.first(g), q)[0];
        std::vector<std::size_t> idx;
        std::vector<double> e;
        for (std::size_t i = 0; i < g; ++i)
            if (tt[i] >= start && tt[i] <= end) {
                idx.push_back(i);
                e.push_back(dd[i] - d0);
            }
        const auto r = analysis::vchan::resample_linear(ref.ref_dist, ref.ref_time, e);
        // Elapsed time minus the reference's time at the same distance, positive when slower: 500
        // m reached after 21.4 s against 20.9 s gives +0.5 s.
        for (std::size_t k = 0; k < idx.size(); ++k)
            if (std::isfinite(r[k])) values[idx[k]] = (tt[idx[k]] - start) - r[k];
        zero_start(values, idx);
    }
    return Series{std::vector<double>(tt.begin(), tt.begin() + static_cast<std::ptrdiff_t>(g)),
                  std::move(values)};
}

std::optional<Series> compute_delta_gps(const Recording& rec, std::span<const LapSpan> laps,
                                        const DeltaReference& ref) {
    if (ref.points.size() < 2) return std::nullopt;
    auto track = gps_track(rec);
    if (!track) return std::nullopt;
    std::vector<double> values(track->times.size(), nan_v);
    for (const auto& [start, end] : laps) {
        // A new matcher for each lap starts again at progress 0; one carried over would search
        // near the end of the path.
        ReferenceMatcher matcher(ref);
        std::vector<std::size_t> idx;
        for (std::size_t i = 0; i < track->times.size(); ++i) {
            const double t = track->times[i];
            if (!(t >= start && t <= end) || !usable(track->lat[i], track->lng[i])) continue;
            idx.push_back(i);
            if (auto at = matcher.locate_along(track->lat[i], track->lng[i])) values[i] = (t - start) - at->t;
        }
        zero_start(values, idx);
    }
    return Series{std::move(track->times), std::move(values)};
}

std::vector<std::optional<Series>> delta_curves(std::span<const ComparedLap> laps,
                                                const DeltaReference& ref) {
    std::vector<std::optional<Series>> out;
    for (const ComparedLap& lap : laps) {
        // The empty entry is added before any check, so the result keeps one entry per lap, in the
        // order of the input.
        out.emplace_back();
        if (ref.points.size() < 2 || !lap.rec) continue;
        auto track = gps_track(*lap.rec);
        if (!track) continue;
        ReferenceMatcher matcher(ref);
        Series curve;
        for (std::size_t i = 0; i < track->times.size(); ++i) {
            const double t = track->times[i];
            if (!(t >= lap.start && t <= lap.end) || !usable(track->lat[i], track->lng[i])) continue;
            const auto at = matcher.locate_along(track->lat[i], track->lng[i]);
            if (!at) continue;
            const double elapsed = t - lap.start, pos = at->s;
            // A position that stands still or moves back is dropped, which lets the curve be read
            // by time or by distance.
            if (curve.first.empty() || (elapsed > curve.first.back() && pos > curve.second.back() + 1e-6)) {
                curve.first.push_back(elapsed);
                curve.second.push_back(pos);
            }
        }
        // A single point cannot be interpolated, so such a lap keeps its empty entry.
        if (curve.first.size() >= 2) out.back() = std::move(curve);
    }
    return out;
}

}  // namespace analysis::delta
