/*
 * Finds the corners of a reference lap from its GPS track and measures the compared laps through
 * them. compute_corners turns fixes into a distance profile on a flat plane, the profile into
 * signed curvature every 2 m, and runs of strong curvature into corners. Corner positions are
 * distances along the reference lap; corner_metrics looks them up on each lap's own profile and
 * goes from distance to time to speed. Speeds, profiles and the resulting lap entries all follow
 * the order of the spans. The last functions prepare labels, map markers and readable text
 * colours.
 */
#include "analysis/corners.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "analysis/dist.hpp"
#include "analysis/laps.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"

namespace analysis::corners {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;

// Calls f(d) for d = from, from + 2, … while d ≤ to; nothing for a non-finite span.
template <typename F>
void walk_2m(double from, double to, F&& f) {
    const double steps = (to - from) / 2.0;
    if (!std::isfinite(steps) || steps < 0.0) return;
    // From 10 to 15 this gives steps 2.5, count 2 and calls at 10, 12 and 14; equal ends give one
    // call.
    const auto count = static_cast<std::size_t>(std::floor(steps));
    for (std::size_t m = 0; m <= count; ++m) {
        const double d = from + 2.0 * static_cast<double>(m);
        if (d > to) break;
        f(d);
    }
}

double sum_k(const std::vector<double>& k, std::size_t i0, std::size_t i1) {
    double s = 0.0;
    for (std::size_t i = i0; i < i1; ++i) s += k[i];
    return s;
}

}  // namespace

std::optional<LapProfile> lap_gps_profile(const Recording& rec, double start, double end,
                                          std::string_view lat_name, std::string_view lng_name) {
    if (std::isnan(start) || std::isnan(end)) return std::nullopt;
    const TrackPoints tr = analysis::laps::gps_track(rec, lat_name, lng_name);
    auto first = std::lower_bound(tr.times.begin(), tr.times.end(), start);
    auto last = std::upper_bound(first, tr.times.end(), end);
    const auto i0 = static_cast<std::size_t>(first - tr.times.begin());
    const auto i1 = static_cast<std::size_t>(last - tr.times.begin());
    if (i1 <= i0 || i1 - i0 <= 8) return std::nullopt;

    const auto [lat0, lng0] = tr.points[i0];
    // Metres per degree of longitude at the first fix's latitude, about 55,660 at 60°. One factor
    // serves the whole lap, so x and y form a flat plane with x east and y north.
    const double kx = 111320.0 * std::cos(lat0 * kPi / 180.0);
    LapProfile p;
    p.times.push_back(tr.times[i0]);
    p.dist.push_back(0.0);
    p.x.push_back(0.0);
    p.y.push_back(0.0);
    double total = 0.0;
    for (std::size_t i = i0 + 1; i < i1; ++i) {
        const double x = (tr.points[i].second - lng0) * kx;
        const double y = (tr.points[i].first - lat0) * 111320.0;
        const double step = std::hypot(x - p.x.back(), y - p.y.back());
        // Drops fixes less than 1 mm from the last kept one, and NaN positions. Distances
        // therefore increase strictly, so each stands for one time; slow movement isn't lost, as
        // the step is measured from the kept point.
        if (!(step >= 0.001)) continue;
        total += step;
        p.times.push_back(tr.times[i]);
        p.dist.push_back(total);
        p.x.push_back(x);
        p.y.push_back(y);
    }
    if (p.times.size() < 8 || !(total > 50.0)) return std::nullopt;
    return p;
}

CurvatureProfile curvature_profile(const LapProfile& profile) {
    const double len = profile.dist.empty() ? 0.0 : profile.dist.back();
    const std::size_t n = sys::base::saturating_cast<std::size_t>(std::floor(len / 2.0)) + 1;
    CurvatureProfile cp;
    cp.s.resize(n);
    std::vector<double> x(n), y(n);
    for (std::size_t i = 0; i < n; ++i) {
        cp.s[i] = 2.0 * static_cast<double>(i);
        x[i] = analysis::dist::interp_clamped(profile.dist, profile.x, cp.s[i]);
        y[i] = analysis::dist::interp_clamped(profile.dist, profile.y, cp.s[i]);
    }
    std::vector<double> raw(n, 0.0);
    if (n > 8) {
        const std::size_t m = profile.dist.size();
        std::size_t seg = 0;  // the profile step holding the grid point
        for (std::size_t c = 4; c + 4 < n; ++c) {
            // The chords span 8 m, or the fixes' spacing where it is longer: three points on
            // one straight piece between sparse fixes (1 Hz GPS) read no curve, and three
            // around one fix read it all at once.
            while (seg + 2 < m && profile.dist[seg + 1] <= cp.s[c]) ++seg;
            double step = 0.0;
            // Takes the longest of the step holding the point and its neighbours. Fixes 25 m apart
            // give h = 13, chords of 26 m; dense fixes keep the minimum of 4.
            for (std::size_t q = seg > 0 ? seg - 1 : 0; q <= seg + 1 && q + 1 < m; ++q)
                step = std::max(step, profile.dist[q + 1] - profile.dist[q]);
            const std::size_t h =
                std::max<std::size_t>(4, sys::base::saturating_cast<std::size_t>(std::ceil(step / 2.0)));
            // Points whose chords would run past either end keep zero curvature.
            if (c < h || c + h >= n) continue;
            const double ux = x[c] - x[c - h], uy = y[c] - y[c - h];
            const double vx = x[c + h] - x[c], vy = y[c + h] - y[c];
            const double a = std::hypot(ux, uy), b = std::hypot(vx, vy);
            const double d = std::hypot(x[c + h] - x[c - h], y[c + h] - y[c - h]);
            // The inverse radius of the circle through the three points, from the cross product of
            // the chords: positive turning left, negative turning right. Coincident points would
            // divide by zero and stay at 0.
            if (a > 1e-6 && b > 1e-6 && d > 1e-6) raw[c] = 2.0 * (ux * vy - uy * vx) / (a * b * d);
        }
    }
    cp.k.resize(n);
    for (std::size_t c = 0; c < n; ++c) {
        const std::size_t lo = c >= 2 ? c - 2 : 0, hi = std::min(c + 2, n - 1);
        cp.k[c] = sum_k(raw, lo, hi + 1) / static_cast<double>(hi - lo + 1);
    }
    return cp;
}

std::vector<double> curvature_at_points(const LapProfile& profile) {
    const CurvatureProfile cp = curvature_profile(profile);
    std::vector<double> out;
    out.reserve(profile.dist.size());
    for (double d : profile.dist) out.push_back(analysis::dist::interp_clamped(cp.s, cp.k, d));
    return out;
}

std::vector<Corner> segment_corners(const LapProfile& profile, const SpeedSeries* speed,
                                    const CornerConfig& cfg) {
    std::vector<Corner> out;
    const CurvatureProfile cp = curvature_profile(profile);
    const std::vector<double>& k = cp.k;
    const std::size_t n = k.size();
    if (n < 5) return out;
    // Two thresholds: a run must peak at k_in to count, but its edges reach out to k_out. With
    // r_enter 100 m these are 0.010 and 0.004 per metre, radii of 100 and 250 m. The floor of 5 m
    // prevents a division by zero.
    const double k_in = 1.0 / (cfg.r_enter > 5.0 ? cfg.r_enter : 5.0);
    const double k_out = 0.4 * k_in;

    struct Run {
        std::size_t i0, i1;
    };
    std::vector<Run> runs;
    const double half_gap = cfg.merge_gap_m / 2.0;
    // The gap in grid points of 2 m, at least one: 20 m gives 10.
    const std::size_t g = half_gap > 1.0 ? sys::base::saturating_cast<std::size_t>(std::floor(half_gap)) : 1;
    for (std::size_t i = 0; i < n;) {
        if (!(std::abs(k[i]) >= k_out)) {
            ++i;
            continue;
        }
        const bool neg = std::signbit(k[i]);
        double peak = 0.0;
        std::size_t j = i;
        // A change of sign ends the run, so a left straight into a right stays two corners.
        while (j < n && std::abs(k[j]) >= k_out && std::signbit(k[j]) == neg) {
            peak = std::max(peak, std::abs(k[j]));
            ++j;
        }
        if (peak >= k_in) {
            // i1 is one past the run's end. Only the last kept run is compared, so a weak bend the
            // other way between two strong ones doesn't stop them merging, while a strong one
            // does.
            const bool merge =
                !runs.empty() && i <= runs.back().i1 + g &&
                std::signbit(sum_k(k, runs.back().i0, runs.back().i1)) == std::signbit(sum_k(k, i, j));
            if (merge)
                runs.back().i1 = j;
            else
                runs.push_back({i, j});
        }
        i = j;
    }

    for (const Run& r : runs) {
        // Curvature times the 2 m spacing sums to the change of heading in radians: 25 points of
        // 0.02 give 1 rad, or 57.3°.
        const double turn = 2.0 * sum_k(k, r.i0, r.i1);
        const double angle = std::abs(turn * 57.29577951308232);
        if (angle < cfg.min_angle_deg) continue;
        std::size_t peak_i = r.i0;
        for (std::size_t i = r.i0; i < r.i1; ++i)
            if (std::abs(k[i]) > std::abs(k[peak_i])) peak_i = i;
        const double peak = std::abs(k[peak_i]);
        Corner c;
        c.number = out.size() + 1;
        c.start = cp.s[r.i0];
        c.end = cp.s[std::min(r.i1 - 1, n - 1)];
        c.apex = cp.s[peak_i];
        // With speeds the apex moves to the slowest point, the first of equals; without a finite
        // one it stays at the sharpest point. min_radius comes from the curvature peak either way.
        if (speed) {
            double best = kInf;
            bool found = false;
            walk_2m(c.start, c.end, [&](double d) {
                const double t = analysis::dist::interp_clamped(profile.dist, profile.times, d);
                const double v = analysis::dist::interp_clamped(speed->times, speed->kmh, t);
                if (std::isfinite(v) && (!found || v < best)) {
                    best = v;
                    found = true;
                    c.apex = d;
                }
            });
        }
        c.min_radius = peak > 1e-9 ? 1.0 / peak : kInf;
        c.angle_deg = angle;
        c.left = turn > 0.0;
        out.push_back(c);
    }
    return out;
}

std::optional<SpeedSeries> speed_channel_kmh(const Recording& rec) {
    static constexpr std::pair<const char*, double> kCandidates[] = {
        {"gps_speed_kmh", 1.0}, {"fus_speed_kmh", 1.0}, {"speed", 1.0}, {"fused_speed", 3.6}, {"Speed", 1.0},
    };
    // The first candidate with enough usable samples wins, so the order is a preference. 3.6
    // converts m/s to km/h.
    for (auto [name, factor] : kCandidates) {
        auto i = recording::data::channel_index(rec, name);
        if (!i) continue;
        const Channel& c = rec.channels[*i];
        const std::vector<double>& t = rec.times_of(c);
        if (t.size() <= 1 || t.size() != c.values.size()) continue;
        // Only real samples: a channel logged slower than the rows holds NaN between them, which
        // interpolation would spread over every lookup.
        SpeedSeries s;
        s.times.reserve(t.size());
        s.kmh.reserve(t.size());
        for (std::size_t k = 0; k < t.size(); ++k) {
            double v = c.values[k];
            if (c.cal) v = v * c.cal->scale + c.cal->offset;
            v *= factor;
            if (!std::isfinite(v)) continue;
            s.times.push_back(t[k]);
            s.kmh.push_back(v);
        }
        if (s.times.size() < 2) continue;
        return s;
    }
    return std::nullopt;
}

CornerMetrics corner_metrics(const LapProfile& profile, const SpeedSeries* speed, const Corner& corner) {
    CornerMetrics m;
    // The corner may come from another lap than the profile; its distances are read on this lap's
    // own distance axis.
    auto time_at = [&](double d) { return analysis::dist::interp_clamped(profile.dist, profile.times, d); };
    m.t_start = time_at(corner.start);
    const double t_apex = time_at(corner.apex);
    m.t_end = time_at(corner.end);
    m.duration_s = std::max(m.t_end - m.t_start, 0.0);
    if (!speed) return m;

    auto speed_at = [&](double t) { return analysis::dist::interp_clamped(speed->times, speed->kmh, t); };
    m.v_entry = speed_at(m.t_start);
    m.v_exit = speed_at(m.t_end);
    double v_min = kInf;
    walk_2m(corner.start, corner.end, [&](double d) {
        const double v = speed_at(time_at(d));
        if (std::isfinite(v)) v_min = std::min(v_min, v);
    });
    // Without a finite speed inside the corner, the speed at the apex stands in.
    m.v_min = std::isfinite(v_min) ? v_min : speed_at(t_apex);

    const double d0 = std::max(corner.apex - 400.0, 0.0);
    std::vector<std::pair<double, double>> approach;  // (d, speed)
    double v_max = -kInf;
    walk_2m(d0, corner.apex, [&](double d) {
        const double v = speed_at(time_at(d));
        approach.emplace_back(d, v);
        if (std::isfinite(v)) v_max = std::max(v_max, v);
    });
    if (std::isfinite(v_max) && v_max - m.v_min >= 3.0) {
        // The braking point is the last one still within tol of the approach's top speed. From 200
        // down to 80 km/h tol is 2.4, so it's the last point at 197.6 or more; a small drop of 10
        // uses the 0.5 minimum.
        const double tol = std::max(0.02 * (v_max - m.v_min), 0.5);
        double b = d0;
        for (auto [d, v] : approach)
            if (v >= v_max - tol) b = d;
        // Negative when the speed holds until after the corner's start.
        m.brake_before_entry = corner.start - b;
        m.brake_to_apex = std::max(corner.apex - b, 0.0);
    }
    // Speed in m/s squared over the radius, in g: 90 km/h on 50 m gives 12.5 m/s², or 1.27 g.
    if (std::isfinite(corner.min_radius) && corner.min_radius > 1.0)
        m.lat_g = (m.v_min / 3.6) * (m.v_min / 3.6) / corner.min_radius / 9.80665;
    return m;
}

std::vector<MapCorner> compute_corners(std::span<const LapSpan> spans, std::string_view lat_name,
                                       std::string_view lng_name, const CornerConfig& cfg) {
    std::vector<MapCorner> out;
    if (spans.empty() || !spans[0].recording) return out;
    const LapSpan& ref = spans[0];
    auto ref_profile = lap_gps_profile(*ref.recording, ref.start, ref.end, lat_name, lng_name);
    if (!ref_profile) return out;

    std::vector<std::optional<SpeedSeries>> speeds;
    speeds.reserve(spans.size());
    for (const LapSpan& s : spans)
        speeds.push_back(s.recording ? speed_channel_kmh(*s.recording) : std::nullopt);

    // Returns a pointer into speeds, which must therefore outlive its use and not grow after this.
    auto ptr = [](const std::optional<SpeedSeries>& s) { return s ? &*s : nullptr; };
    const std::vector<Corner> found = segment_corners(*ref_profile, ptr(speeds[0]), cfg);
    if (found.empty()) return out;

    std::vector<std::optional<LapProfile>> profiles;
    profiles.reserve(spans.size());
    // Reuses the reference's profile as entry 0; a span without a recording still adds an empty
    // entry, so index j means the same span throughout.
    profiles.push_back(ref_profile);
    for (std::size_t j = 1; j < spans.size(); ++j) {
        const LapSpan& s = spans[j];
        profiles.push_back(s.recording ? lap_gps_profile(*s.recording, s.start, s.end, lat_name, lng_name)
                                       : std::nullopt);
    }

    const TrackPoints tr = analysis::laps::gps_track(*ref.recording, lat_name, lng_name);
    std::vector<double> lats, lngs;
    lats.reserve(tr.points.size());
    lngs.reserve(tr.points.size());
    for (auto [la, lo] : tr.points) {
        lats.push_back(la);
        lngs.push_back(lo);
    }
    auto position = [&](double t) {
        return std::pair{analysis::dist::interp_clamped(tr.times, lats, t),
                         analysis::dist::interp_clamped(tr.times, lngs, t)};
    };

    out.reserve(found.size());
    for (const Corner& c : found) {
        const double ts = analysis::dist::interp_clamped(ref_profile->dist, ref_profile->times, c.start);
        const double ta = analysis::dist::interp_clamped(ref_profile->dist, ref_profile->times, c.apex);
        const double te = analysis::dist::interp_clamped(ref_profile->dist, ref_profile->times, c.end);
        MapCorner mc;
        mc.corner = c;
        if (!tr.times.empty()) {
            // The ends are interpolated so that the outline starts and stops at the corner's
            // limits and not at the nearest fixes.
            mc.outline.push_back(position(ts));
            const auto from = std::lower_bound(tr.times.begin(), tr.times.end(), ts);
            for (auto it = from; it != tr.times.end() && *it <= te; ++it)
                mc.outline.push_back(tr.points[static_cast<std::size_t>(it - tr.times.begin())]);
            mc.outline.push_back(position(te));
            std::tie(mc.apex_lat, mc.apex_lng) = position(ta);
        } else {
            mc.apex_lat = mc.apex_lng = kNaN;
        }
        for (std::size_t j = 0; j < spans.size(); ++j) {
            // A lap without a profile keeps NaN figures but still gets an entry, since
            // corner_marker pairs laps with colours by position.
            LapCornerInfo info{spans[j].label, kNaN, kNaN};
            if (profiles[j]) {
                const CornerMetrics m = corner_metrics(*profiles[j], ptr(speeds[j]), c);
                info.v_min = m.v_min;
                info.duration_s = m.duration_s;
            }
            mc.laps.push_back(std::move(info));
        }
        out.push_back(std::move(mc));
    }
    return out;
}

std::string corner_label(const Corner& c) {
    return "T" + std::to_string(c.number) + " " + (c.left ? sys::tr("G", "L") : sys::tr("D", "R"));
}

CornerMarker corner_marker(const MapCorner& corner, std::size_t index, std::span<const Rgba> lap_colours) {
    static constexpr Rgba kColours[8] = {
        {232, 59, 46, 255},  {46, 139, 232, 255}, {242, 159, 28, 255}, {39, 179, 105, 255},
        {192, 74, 214, 255}, {23, 190, 187, 255}, {224, 81, 140, 255}, {138, 176, 23, 255},
    };
    CornerMarker m;
    m.label = corner_label(corner.corner);
    m.colour = kColours[index % 8];
    const std::size_t n = std::min(corner.laps.size(), lap_colours.size());
    for (std::size_t k = 0; k < n; ++k) m.lap_speeds.emplace_back(corner.laps[k].v_min, lap_colours[k]);
    m.outline = corner.outline;
    m.apex = {corner.apex_lat, corner.apex_lng};
    return m;
}

namespace {

double channel_luminance(std::uint8_t c) {
    const double v = c / 255.0;
    // Undoes the sRGB transfer curve; luminance must be summed from linear light.
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double luminance(const Rgba& c) {
    return 0.2126 * channel_luminance(c[0]) + 0.7152 * channel_luminance(c[1]) +
           0.0722 * channel_luminance(c[2]);
}

double contrast(const Rgba& a, const Rgba& b) {
    // The WCAG contrast ratio, from 1 for equal colours to 21 for black on white, whichever comes
    // first.
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

Rgba legible_on(Rgba text, Rgba box) {
    constexpr double kMinContrast = 4.5;
    if (contrast(text, box) >= kMinContrast) return text;
    // 0.18 is about where white and black contrast equally with the box: white on 0.18 gives 1.05
    // / 0.23 = 4.57, black 0.23 / 0.05 = 4.6. So the chosen end passes 4.5 on any box, and the
    // loop finds a colour by step 32 at the latest.
    const double target = luminance(box) < 0.18 ? 255.0 : 0.0;
    Rgba out = text;
    for (int step = 1; step <= 32; ++step) {
        const double f = step / 32.0;
        // Mixes from the original text each time, so rounding doesn't build up; alpha is kept. A
        // channel of 100 going to 255 is 139 at step 8.
        for (std::size_t k = 0; k < 3; ++k)
            out[k] = static_cast<std::uint8_t>(std::lround(text[k] + (target - text[k]) * f));
        if (contrast(out, box) >= kMinContrast) break;
    }
    return out;
}

}  // namespace analysis::corners
