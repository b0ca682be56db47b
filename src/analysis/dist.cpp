/*
 * Relates time and distance within a lap and cuts the lap into sectors whose times can be compared
 * between laps. Sector bounds come from split lines, corner ends or a fixed step, all as distances
 * from the lap's start; split lines are first turned from crossing times into distances through a
 * lap profile. Profiles can be extended to the exact lap ends, and the time at each sector end is
 * then read from them by clamped interpolation. That interpolation, shared by most of the code
 * here, expects its x values in ascending order.
 */
#include "analysis/dist.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/laps.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"

namespace analysis::dist {

// Linear interpolation that holds the first and last value outside the range. Without samples it
// returns the query itself.
double interp_clamped(std::span<const double> xs, std::span<const double> ys, double x) {
    const std::size_t n = std::min(xs.size(), ys.size());
    if (n == 0) return x;
    if (x <= xs[0]) return ys[0];
    if (x >= xs[n - 1]) return ys[n - 1];
    // A single sample holds its value everywhere, a NaN query included.
    if (n == 1) return ys[0];
    auto it = std::upper_bound(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(n), x);
    std::size_t i = static_cast<std::size_t>(it - xs.begin());
    // A NaN query passes both range checks and makes the search return n; the clamp keeps the
    // index inside the samples.
    i = std::clamp<std::size_t>(i, 1, n - 1);
    // The check avoids dividing by zero on equal neighbours. With x from 0 to 10 and y from 0 to
    // 4, a query of 2.5 gives 1.
    if (xs[i - 1] < xs[i]) return ys[i - 1] + (x - xs[i - 1]) * (ys[i] - ys[i - 1]) / (xs[i] - xs[i - 1]);
    return ys[i - 1];
}

std::vector<std::pair<double, std::string>> step_boundaries(double step, std::size_t count, double length) {
    std::vector<std::pair<double, std::string>> out;
    for (std::size_t i = 1; i <= count; ++i) {
        // Multiplied afresh each time, so rounding errors do not add up over many steps.
        const double x = static_cast<double>(i) * step;
        // A boundary on the lap's end would leave an empty last sector. With a step of 500 and a
        // length of 1500, only 500 and 1000 remain.
        if (!(x < length)) continue;
        // No decimals, ties to even.
        out.emplace_back(x, sys::i18n::localize_number_text(sys::base::fixed(std::nearbyint(x), 0) + " m"));
    }
    return out;
}

std::optional<DistanceSeries> distance_channel(const Recording& rec) {
    auto i = recording::data::channel_index_exact(rec, "distance");
    if (!i) return std::nullopt;
    const Channel& c = rec.channels[*i];
    const std::vector<double>& t = rec.times_of(c);
    if (t.size() < 2 || c.values.size() != t.size()) return std::nullopt;
    return DistanceSeries{t, c.values};
}

// Builds the elapsed time and the distance travelled since t0, both strictly increasing from (0,
// 0), even when the distance counter restarts within the span.
std::optional<LapTimeDistance> lap_time_distance(const Recording& rec, double t0, double t1) {
    auto i = recording::data::channel_index_exact(rec, "distance");
    if (!i) return std::nullopt;
    const Channel& c = rec.channels[*i];
    const std::vector<double>& times = rec.times_of(c);
    if (times.size() < 2 || c.values.size() != times.size()) return std::nullopt;
    const std::span<const double> ts(times), vs(c.values);
    // The first finite sample inside the lap.
    std::optional<std::size_t> first;
    // Begins strictly after t0, because the start itself is already the point (0, 0).
    for (std::size_t k = static_cast<std::size_t>(std::upper_bound(ts.begin(), ts.end(), t0) - ts.begin());
         k < ts.size() && ts[k] < t1 && !first; ++k)
        if (std::isfinite(vs[k])) first = k;
    // A distance re-based at every lap start reads a past lap's length just before t0, NaN before
    // the first lap: the start cannot lie beyond the first sample inside.
    double d0 = interp_clamped(ts, vs, t0);
    // The negated comparison also catches a NaN start. With 4200 m just before t0 and 3 m just
    // after, a start read halfway would be 2101.5 m; it becomes 3 m.
    if (first && !(d0 <= vs[*first])) d0 = vs[*first];
    LapTimeDistance out{{0.0}, {0.0}};
    double carry = 0.0, last_raw = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t k = first.value_or(ts.size()); k < ts.size() && ts[k] < t1; ++k) {
        const double raw = vs[k];
        if (!std::isfinite(raw)) continue;
        // A drop to less than half of a distance above 10 m is a new lap's zero inside the span:
        // the span's distance goes on from where it was.
        if (last_raw > 10.0 && raw < 0.5 * last_raw) carry += last_raw - raw;
        last_raw = raw;
        const double e = ts[k] - t0, d = raw + carry - d0;
        // Samples without progress in time and distance are skipped, so a standing car leaves only
        // the first of its samples.
        if (std::isfinite(e) && std::isfinite(d) && e > out.elapsed.back() && d > out.travelled.back()) {
            out.elapsed.push_back(e);
            out.travelled.push_back(d);
        }
    }
    // Only the starting point is there, so nothing was travelled.
    if (out.elapsed.size() == 1) return std::nullopt;
    const double e1 = t1 - t0, d1 = interp_clamped(ts, vs, t1) - d0;
    // Closes the series exactly at t1. After a restart the reading at t1 lacks the carry and
    // cannot be compared with the distances so far, so the point is left out.
    if (carry == 0.0 && e1 > out.elapsed.back() && d1 > out.travelled.back()) {
        out.elapsed.push_back(e1);
        out.travelled.push_back(d1);
    }
    return out;
}

std::vector<Sector> lap_sectors(double length, std::span<const Corner> corners,
                                std::span<const double> splits, SegMode mode, double step) {
    std::vector<Sector> out;
    if (!(length > 1.0) || !std::isfinite(length)) return out;
    std::vector<std::pair<double, std::string>> bounds;
    switch (mode) {
        case SegMode::Sectors:
            // The number counts the bounds kept so far, so a split outside the lap uses up no
            // number.
            for (double d : splits)
                if (0.0 < d && d < length) bounds.emplace_back(d, "S" + std::to_string(bounds.size() + 1));
            break;
        case SegMode::Corners:
            for (const Corner& c : corners)
                if (0.0 < c.end && c.end < length)
                    bounds.emplace_back(c.end, "T" + std::to_string(c.number) + (c.left ? " G" : " D"));
            break;
        case SegMode::Step: {
            // At least 10 m; a NaN step also ends up as 10, because the comparison is false.
            const double s = step > 10.0 ? step : 10.0;
            const auto count = sys::base::saturating_cast<std::size_t>(std::ceil(length / s));
            bounds = step_boundaries(s, count, length);
            break;
        }
    }
    double h = 0.0;
    for (auto& [d, name] : bounds) {
        // Bounds must move forward: one at or before the previous bound is dropped, so sectors
        // join without gaps and none is empty.
        if (!(d > h)) continue;
        out.push_back({std::move(name), h, d});
        h = d;
    }
    // What is left after the last bound becomes a sector only when longer than 1 m. With a last
    // bound at 1000 m, a lap of 1000.5 m gets no extra one.
    if (length - h > 1.0)
        out.push_back({mode == SegMode::Sectors ? "S" + std::to_string(out.size() + 1) : std::string("fin"),
                       h, length});
    return out;
}

std::vector<double> split_distances(const Recording& rec, const LapProfile& profile, double t0, double t1,
                                    std::span<const Seg> splits, std::string_view lat_name,
                                    std::string_view lng_name) {
    std::vector<double> out;
    if (splits.empty()) return out;
    const TrackPoints tr = analysis::laps::gps_track(rec, lat_name, lng_name);
    for (const Seg& s : splits) {
        const std::vector<double> cr = analysis::laps::gate_crossings(tr.times, tr.points, s.a, s.b);
        // Takes the first crossing strictly inside the lap; a split the lap never crosses is left
        // out, so the result can be shorter than the list of splits.
        auto it = std::find_if(cr.begin(), cr.end(), [&](double c) { return t0 < c && c < t1; });
        if (it == cr.end()) continue;
        const double d = interp_clamped(profile.times, profile.dist, *it);
        if (std::isfinite(d) && d > 0.0) out.push_back(d);
    }
    // Splits may be listed in any order, while lap_sectors drops bounds that do not ascend.
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<LapProfile> lap_profile_to_ends(const Recording& rec, double t0, double t1,
                                              std::string_view lat_name, std::string_view lng_name) {
    std::optional<LapProfile> p = analysis::corners::lap_gps_profile(rec, t0, t1, lat_name, lng_name);
    if (!p) return p;
    const TrackPoints tr = analysis::laps::gps_track(rec, lat_name, lng_name);
    // Finds the fix the profile begins with, whose latitude and longitude are the origin needed to
    // place the lap's ends in the same frame.
    const auto first = std::lower_bound(tr.times.begin(), tr.times.end(), p->times.front());
    if (first == tr.times.end()) return p;
    // The profile's own frame: metres from its first fix.
    const auto [lat0, lng0] = tr.points[static_cast<std::size_t>(first - tr.times.begin())];
    const double kx = 111320.0 * std::cos(lat0 * 3.14159265358979323846 / 180.0);
    auto local = [&](std::pair<double, double> q) {
        return std::pair{(q.second - lng0) * kx, (q.first - lat0) * 111320.0};
    };
    if (const auto a = analysis::laps::position_at(tr, t0); a && t0 < p->times.front()) {
        const auto [x, y] = local(*a);
        const double lead = std::hypot(p->x.front() - x, p->y.front() - y);
        // An end within 1 mm of the outer fix is not added, which keeps the distances strictly
        // increasing.
        if (lead >= 0.001) {
            // All distances move back by the added stretch before the new zero goes in front: with
            // a lead of 4 m, 0 and 12 become 0, 4 and 16.
            for (double& d : p->dist) d += lead;
            p->times.insert(p->times.begin(), t0);
            p->dist.insert(p->dist.begin(), 0.0);
            p->x.insert(p->x.begin(), x);
            p->y.insert(p->y.begin(), y);
        }
    }
    // x and y from the profile's first point again.
    const double x0 = p->x.front(), y0 = p->y.front();
    if (const auto b = analysis::laps::position_at(tr, t1); b && t1 > p->times.back()) {
        const auto [x, y] = local(*b);
        const double tail = std::hypot(x - p->x.back(), y - p->y.back());
        if (tail >= 0.001) {
            p->times.push_back(t1);
            p->dist.push_back(p->dist.back() + tail);
            p->x.push_back(x);
            p->y.push_back(y);
        }
    }
    // The shift waits until the end point is placed, because that point is computed in the frame
    // of the first fix.
    for (double& x : p->x) x -= x0;
    for (double& y : p->y) y -= y0;
    return p;
}

// Gives the time since the lap's start at each sector end, so the difference of two neighbours is
// a sector time. A lap without a profile keeps an empty entry, so positions match the input.
std::vector<std::optional<std::vector<double>>> sample_laps_at_distance(
    std::span<const std::optional<LapProfile>> laps, std::span<const Sector> sectors) {
    std::vector<std::optional<std::vector<double>>> out;
    out.reserve(laps.size());
    for (const auto& p : laps) {
        if (!p) {
            out.emplace_back(std::nullopt);
            continue;
        }
        const double t_zero = interp_clamped(p->dist, p->times, 0.0);
        // Laps differ slightly in measured length, so 1 m is tolerated. A lap of 4199.4 m reads a
        // sector end at 4200 m as its final time; an end at 4202 m gives NaN.
        const double reach = p->dist.empty() ? 1.0 : p->dist.back() + 1.0;
        std::vector<double> row{0.0};
        row.reserve(sectors.size() + 1);
        for (const Sector& s : sectors)
            row.push_back(s.end <= reach ? interp_clamped(p->dist, p->times, s.end) - t_zero
                                         : std::numeric_limits<double>::quiet_NaN());
        out.emplace_back(std::move(row));
    }
    return out;
}

}  // namespace analysis::dist
