/*
 * Turns a recording's latitude, longitude and altitude channels into a track of metre offsets from
 * its first valid position, then answers where the car is, how it moves and which way it points at
 * a time. update_track comes first: it fills the smoothed lists that the position, motion and
 * heading queries read. car_step eases a drawn pose towards such a position, and the two tick
 * functions move a time cursor. Nothing is kept between calls except in the objects the caller
 * passes in.
 */
#include "scene3d/replay.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "analysis/channel_samples.hpp"
#include "system/base.hpp"

namespace scene3d::splat_window {
namespace {

// Each list is in order of preference: a recording holding both gps_rtk_lat and gps_lat uses
// gps_rtk_lat.
constexpr const char* kLatNames[] = {"gps_rtk_lat", "gps_lat", "GPS_Lat", "fused_lat"};
constexpr const char* kLonNames[] = {"gps_rtk_lng", "gps_lng", "GPS_Long", "fused_lon"};
constexpr const char* kAltNames[] = {"gps_rtk_alt", "gps_alt", "altitude", "GPS_Alt"};

// The pointer refers into rec.channels, so it holds only while that vector is unchanged. An empty
// name, the state before a channel is chosen, counts as absent.
const Channel* exact(const Recording& rec, const std::string& name) {
    if (name.empty()) return nullptr;
    for (const Channel& c : rec.channels)
        if (c.name == name) return &c;
    return nullptr;
}

double dist3(const Vec3d& a, const Vec3d& b) {
    const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return std::sqrt(x * x + y * y + z * z);
}

// Index of the segment end for t: the count of times below t, clamped to [1, L − 1].
std::size_t segment_index(const std::vector<double>& times, double t) {
    const std::size_t b =
        static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), t) - times.begin());
    // Needs at least two times, since the clamp's upper bound must not fall below 1. With times 0,
    // 1, 2: t = -5 gives 1, t = 1.5 gives 2 and t = 9 gives 2.
    return std::clamp<std::size_t>(b, 1, times.size() - 1);
}

void build(ReplayTrack& tr, const Recording& rec, const Channel& lat, const Channel& lon, const Channel* alt,
           float smoothing_s) {
    const std::vector<double>& lat_t = rec.times_of(lat);
    // Longitude and altitude are brought onto the latitude's times, so one index i serves all
    // three.
    const std::vector<double> lons = analysis::data::values_on_times(rec, lon, lat_t);
    std::vector<double> alts;
    if (alt) alts = analysis::data::values_on_times(rec, *alt, lat_t);
    const std::size_t n = std::min({lat.values.size(), lat_t.size(), lons.size()});
    double a0 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double la = lat.values[i], lo = lons[i];
        // A pair of exact zeros is skipped like a non-finite one; otherwise it could become the
        // origin of the whole track.
        if (!std::isfinite(la) || !std::isfinite(lo) || (la == 0 && lo == 0)) continue;
        const double a = i < alts.size() && std::isfinite(alts[i]) ? alts[i] : 0.0;
        // The first accepted sample fixes the origin, and heights count from its altitude: 102 m
        // first and 105 m later gives 3 m. A missing altitude counts as 0.
        if (!tr.origin) {
            tr.origin = LatLon{la, lo};
            a0 = a;
        }
        const auto [e, no] = enu_offset(*tr.origin, la, lo);
        tr.track_p.push_back({e, no, a - a0});
        tr.track_t.push_back(lat_t[i]);
    }
    if (tr.origin) tr.origin_alt = a0;

    // Thinning: points more than 1 mm from the last kept one.
    std::vector<double> tt;
    std::vector<Vec3d> tp;
    // Distance is taken from the last kept point, not the previous sample, so slow drift still
    // adds up: with steps of 0.4 mm in a line, every third point is kept.
    for (std::size_t i = 0; i < tr.track_p.size(); ++i)
        if (tp.empty() || dist3(tr.track_p[i], tp.back()) > 0.001) {
            tp.push_back(tr.track_p[i]);
            tt.push_back(tr.track_t[i]);
        }

    // Centred moving mean over [t − H, t + H].
    const double h = smoothing_s > 0 ? 0.5 * static_cast<double>(smoothing_s) : 0.0;
    tr.smooth_t.reserve(tt.size());
    tr.smooth_p.reserve(tt.size());
    // Both ends only move forward, so each point is added and removed at most once; this relies on
    // ascending times. With times 0, 1, 2, 3 and a smoothing of 2 s, h is 1 and the point at t = 1
    // averages the first three.
    std::size_t lo_i = 0, hi_i = 0;  // window [lo_i, hi_i)
    Vec3d sum{};
    for (std::size_t i = 0; i < tt.size(); ++i) {
        const double t = tt[i];
        while (hi_i < tt.size() && tt[hi_i] <= t + h) {
            for (int k = 0; k < 3; ++k) sum[k] += tp[hi_i][k];
            ++hi_i;
        }
        while (lo_i < hi_i && tt[lo_i] < t - h) {
            for (int k = 0; k < 3; ++k) sum[k] -= tp[lo_i][k];
            ++lo_i;
        }
        const double m = static_cast<double>(hi_i - lo_i);
        if (hi_i - lo_i == 1)
            tr.smooth_p.push_back(tp[lo_i]);  // exactly the point, whatever the running sum holds
        else
            tr.smooth_p.push_back({sum[0] / m, sum[1] / m, sum[2] / m});
        tr.smooth_t.push_back(t);
    }
}

}  // namespace

std::string first_present_channel(const Recording& rec, std::span<const char* const> names) {
    for (const char* n : names)
        if (exact(rec, n)) return n;
    return {};
}

bool update_track(ReplayTrack& tr, const Recording& rec, float smoothing_s) {
    // The chosen channels stay in use as long as the latitude channel exists; the three are picked
    // again together.
    if (!exact(rec, tr.lat_channel)) {
        tr.lat_channel = first_present_channel(rec, kLatNames);
        tr.lon_channel = first_present_channel(rec, kLonNames);
        tr.alt_channel = first_present_channel(rec, kAltNames);
    }
    std::size_t n = 0;
    for (const Channel& c : rec.channels) n = std::max(n, c.values.size());
    if (rec.channels.empty()) n = rec.time.size();
    // The largest sample count makes a growing recording rebuild the track. Smoothing enters in
    // whole milliseconds, so a change that stays within the same millisecond does not.
    TrackKey key{tr.lat_channel, n,
                 sys::base::saturating_cast<std::uint32_t>(std::floor(1000.0 * smoothing_s))};
    // An empty track is rebuilt on each call even with an unchanged key.
    if (key == tr.key && !tr.track_p.empty()) return false;
    tr.key = std::move(key);
    // build appends to these lists and sets the origin only when there is none, so everything must
    // be cleared first.
    tr.track_t.clear();
    tr.track_p.clear();
    tr.smooth_t.clear();
    tr.smooth_p.clear();
    tr.origin.reset();
    tr.origin_alt.reset();
    const Channel* lat = exact(rec, tr.lat_channel);
    const Channel* lon = exact(rec, tr.lon_channel);
    if (lat && lon) build(tr, rec, *lat, *lon, exact(rec, tr.alt_channel), smoothing_s);
    return true;
}

std::optional<Vec3d> track_position_at(const ReplayTrack& tr, double t) {
    const auto& ts = tr.smooth_t;
    const auto& ps = tr.smooth_p;
    if (ps.empty()) return std::nullopt;
    // One point is the answer for any time, and segment_index needs two.
    if (ps.size() == 1) return ps[0];
    const std::size_t i = segment_index(ts, t);
    const double t0 = ts[i - 1], t1 = ts[i];
    if (!(t1 > t0)) return ps[i - 1];
    // Clamping holds the end points outside the track's times. Between 10 s and 12 s, t = 10.5
    // gives x = 0.25.
    const double x = std::clamp((t - t0) / (t1 - t0), 0.0, 1.0);
    const Vec3d& a = ps[i - 1];
    const Vec3d& b = ps[i];
    return Vec3d{a[0] + x * (b[0] - a[0]), a[1] + x * (b[1] - a[1]), a[2] + x * (b[2] - a[2])};
}

std::optional<Motion> track_motion_at(const ReplayTrack& tr, double t) {
    const auto pm = track_position_at(tr, t - 0.3), p0 = track_position_at(tr, t),
               pp = track_position_at(tr, t + 0.3);
    if (!pm || !p0 || !pp) return std::nullopt;
    // Horizontal velocity over the 0.3 s before t, then over the 0.3 s after; their difference
    // divided by 0.3 is the acceleration.
    const double vbx = ((*p0)[0] - (*pm)[0]) / 0.3, vby = ((*p0)[1] - (*pm)[1]) / 0.3;
    const double vax = ((*pp)[0] - (*p0)[0]) / 0.3, vay = ((*pp)[1] - (*p0)[1]) / 0.3;
    Motion m;
    m.speed = (std::hypot(vbx, vby) + std::hypot(vax, vay)) / 2;
    const double sx = vbx + vax, sy = vby + vay, sn = std::hypot(sx, sy);
    // Without a usable direction of travel the acceleration cannot be split, so both g values stay
    // 0.
    if (sn < 0.001) return m;
    const double ux = sx / sn, uy = sy / sn;
    const double ax = (vax - vbx) / 0.3, ay = (vay - vby) / 0.3;
    m.longitudinal = (ax * ux + ay * uy) / 9.81;
    // Heading north (ux = 0, uy = 1) with 9.81 m/s² towards the east gives +1 g, a right turn.
    m.lateral = (ax * uy - ay * ux) / 9.81;
    return m;
}

double track_heading_at(const ReplayTrack& tr, double t) {
    const auto& ps = tr.smooth_p;
    if (ps.size() < 2) return 0;
    const std::size_t i = segment_index(tr.smooth_t, t);
    // The chord reaches two points beyond each end of the current segment, fewer near the track's
    // ends, which steadies the direction.
    const std::size_t j2 = std::min(ps.size() - 1, i + 2);
    const std::size_t j1 = i >= 3 ? i - 3 : 0;
    if (!(dist3(ps[j1], ps[j2]) > 0.05)) return 0;
    // East comes before north, so the angle runs clockwise from north: due east is π/2.
    return std::atan2(ps[j2][0] - ps[j1][0], ps[j2][1] - ps[j1][1]);
}

bool car_step(std::optional<Vec3d>& pos, std::optional<double>& yaw, const Vec3d& target, double heading,
              double dt) {
    // The exponential makes the glide independent of the frame rate: dt = 0.12 covers about 63 %
    // of the gap, in one step or several.
    const double alpha = 1 - std::exp(-dt / 0.12);
    if (pos && dist3(*pos, target) < 20) {
        for (int k = 0; k < 3; ++k) (*pos)[k] += alpha * (target[k] - (*pos)[k]);
    } else {
        pos = target;
    }
    if (yaw) {
        double d = heading - *yaw;
        constexpr double kTurn = 2 * std::numbers::pi;
        // Takes the shorter way round: from yaw 6.2 to heading 0.1, d goes from -6.1 to about
        // 0.18.
        d -= kTurn * std::round(d / kTurn);
        *yaw += alpha * d;
    } else {
        yaw = heading;
    }
    // Only the position decides the result; a yaw still turning does not count.
    return dist3(*pos, target) > 0.02;
}

std::array<Vec3d, 3> car_axes(double psi, double theta, double phi) {
    const double cy = std::cos(psi), sy = std::sin(psi), cp = std::cos(theta), sp = std::sin(theta);
    const double cr = std::cos(phi), sr = std::sin(phi);
    // R = Rz(ψ)·Ry(θ)·Rx(φ), body (forward, right, down) to north-east-down.
    const double r[3][3] = {
        {cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sy * sr},
        {sy * cp, sy * sp * sr + cy * cr, sy * sp * cr - cy * sr},
        {-sp, cp * sr, cp * cr},
    };
    std::array<Vec3d, 3> c{};
    // Column j of R is a body axis; swapping north and east and negating down gives east-north-up.
    // With all angles 0, forward is (0, 1, 0) and right is (1, 0, 0).
    for (int j = 0; j < 3; ++j) c[j] = {r[1][j], r[0][j], -r[2][j]};
    return c;
}

std::pair<double, double> replay_span(const Recording& rec) {
    if (rec.time.size() >= 2 && rec.time.back() > rec.time.front())
        return {rec.time.front(), rec.time.back()};
    // Channel times are consulted only when the common base is empty; a base with a single sample
    // gives 0 and 1.
    if (rec.time.empty()) {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (const Channel& c : rec.channels)
            if (c.times && !c.times->empty()) {
                lo = std::min(lo, c.times->front());
                hi = std::max(hi, c.times->back());
            }
        if (std::isfinite(lo) && std::isfinite(hi) && hi > lo) return {lo, hi};
    }
    return {0.0, 1.0};
}

void replay_tick(double& cursor, bool& playing, std::optional<Instant>& last_tick, Instant now, double speed,
                 double t_end) {
    if (!playing) {
        // Forgetting the instant keeps paused time from being added when play resumes.
        last_tick.reset();
        return;
    }
    if (last_tick) {
        cursor += std::chrono::duration<double>(now - *last_tick).count() * speed;
        if (cursor >= t_end) {
            cursor = t_end;
            playing = false;
        }
    }
    last_tick = now;
}

void film_tick(double& cursor, bool& playing, double speed, std::uint32_t fps, double t_end) {
    if (!playing) return;
    // The step ignores how long a frame takes to draw: speed 2 at 50 fps moves 0.04 s. An fps of 0
    // counts as 1.
    cursor += speed / std::max<std::uint32_t>(fps, 1);
    if (cursor >= t_end) {
        cursor = t_end;
        playing = false;
    }
}

}  // namespace scene3d::splat_window
