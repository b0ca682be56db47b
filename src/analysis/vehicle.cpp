/*
 * Computes grip use, wheel loads, front share and sideslip rate at the points of a track profile.
 * The overload taking a VehicleConfig builds that profile from the whole recording, derives its
 * curvature and hands both to the main overload, which finds speed first because the GPS fallback
 * and the yaw step reuse it. Accelerations then come from one source, in g: the logger's fusion,
 * else the client's, else GPS. NaN marks a point that could not be computed and is carried through
 * the arithmetic into the results.
 */
#include "analysis/vehicle.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/corners.hpp"
#include "analysis/dist.hpp"
#include "analysis/gps_accel.hpp"
#include "analysis/vchan.hpp"
#include "system/lang.hpp"

namespace analysis::vehicle {

namespace {

constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();
constexpr double g0 = analysis::gps_accel::standard_gravity;

// NaN is tested apart because std::max(NaN, lo) would return NaN. So at_least(NaN, 0.5) and
// at_least(0.0, 0.5) both give 0.5.
double at_least(double v, double lo) {
    return std::isnan(v) ? lo : std::max(v, lo);
}

}  // namespace

const char* accel_source_label(AccelSource source) {
    // There is no default case, so a compiler with switch warnings on can point out a new
    // enumerator; GpsOnly leaves the switch for the final return.
    switch (source) {
        case AccelSource::LoggerFusion:
            return sys::tr("fusion du boîtier (fus_*)", "logger fusion (fus_*)");
        case AccelSource::ClientFusion:
            return sys::tr("fusion Kalman du client (fused_*)", "client Kalman fusion (fused_*)");
        case AccelSource::GpsOnly:
            break;
    }
    return sys::tr("trajectoire GPS seule", "GPS trajectory only");
}

std::optional<std::vector<double>> channel_at_times(const Recording& rec, std::string_view name,
                                                    std::span<const double> query, double factor) {
    auto idx = recording::data::channel_index(rec, name);
    if (!idx) return std::nullopt;
    const Channel& ch = rec.channels[*idx];
    if (ch.values.empty()) return std::nullopt;
    const auto& t = rec.times_of(ch);
    // Interpolation pairs values and times by index, so their counts must agree, and one sample
    // alone gives no segment to interpolate on.
    if (ch.values.size() != t.size() || t.size() == 1) return std::nullopt;
    std::vector<double> v = ch.values;
    // Works on a copy, so the recording keeps its raw values. Calibration comes before the factor:
    // raw 3 with scale 2, offset 1 and factor 0.5 gives 3.5.
    for (double& x : v) x = (ch.cal ? x * ch.cal->scale + ch.cal->offset : x) * factor;
    return analysis::vchan::resample_linear(t, v, query);
}

std::optional<VehicleDynamicsResult> compute_vehicle_channels(const Recording& rec, const VehicleNumbers& car,
                                                              std::span<const double> t_in,
                                                              std::span<const double> s_in,
                                                              std::span<const double> curvature) {
    if (rec.time.empty()) return std::nullopt;
    // The shortest input sets the count, so one index is valid in all three spans.
    const std::size_t k_count = std::min({t_in.size(), s_in.size(), curvature.size()});
    if (k_count == 0) return std::nullopt;
    const auto t = t_in.first(k_count);
    const auto s = s_in.first(k_count);
    const auto kappa = curvature.first(k_count);
    // Neighbours for the differences below, held inside the range: the ends use a one-sided step,
    // and a single point is its own neighbour, giving dt = 0.
    auto lo_of = [](std::size_t i) { return i > 0 ? i - 1 : 0; };
    auto hi_of = [&](std::size_t i) { return std::min(i + 1, k_count - 1); };

    // Speed in m/s, hence the division of km/h by 3.6.
    std::vector<double> v(k_count, nan_v);
    if (auto speed = analysis::corners::speed_channel_kmh(rec)) {
        for (std::size_t i = 0; i < k_count; ++i)
            v[i] = analysis::dist::interp_clamped(speed->times, speed->kmh, t[i]) / 3.6;
    } else {
        for (std::size_t i = 0; i < k_count; ++i) {
            const double dt = t[hi_of(i)] - t[lo_of(i)];
            // Central difference: with t = 0, 1, 2 and s = 0, 10, 30 the middle point gets 30 / 2
            // = 15 m/s. Points whose neighbours share a time keep NaN.
            if (dt > 0.0) v[i] = (s[hi_of(i)] - s[lo_of(i)]) / dt;
        }
    }

    VehicleDynamicsResult res;
    std::vector<double> a_long, a_lat;
    // Stores nothing unless both channels can be read, so longitudinal and lateral values never
    // come from different sources.
    auto pair_from = [&](const char* lon, const char* lat, double factor) {
        auto x = channel_at_times(rec, lon, t, factor);
        auto y = channel_at_times(rec, lat, t, factor);
        if (!x || !y) return false;
        a_long = std::move(*x);
        a_lat = std::move(*y);
        return true;
    };
    // The logger pair is taken as it stands; the client pair is multiplied by 1/9.80665, turning
    // m/s² into g.
    if (pair_from("fus_glon", "fus_glat", 1.0)) {
        res.source = AccelSource::LoggerFusion;
    } else if (pair_from("fused_a_long", "fused_a_lat", 0.10197162129779283)) {
        res.source = AccelSource::ClientFusion;
    } else {
        res.source = AccelSource::GpsOnly;
        auto gps = analysis::gps_accel::compute_gps_accel(rec, t, s, kappa);
        // The loops below index the accelerations by profile point, so a GPS result of another
        // length is replaced by the direct computation.
        if (gps && gps->times.size() == k_count) {
            a_long = std::move(gps->a_long);
            a_lat = std::move(gps->a_lat);
        } else {
            a_long.assign(k_count, nan_v);
            a_lat.assign(k_count, nan_v);
            for (std::size_t i = 0; i < k_count; ++i) {
                const double dt = t[hi_of(i)] - t[lo_of(i)];
                if (dt > 0.0) a_long[i] = (v[hi_of(i)] - v[lo_of(i)]) / dt / g0;
                // Lateral acceleration is v²·κ and takes the curvature's sign: 20 m/s at κ = 0.02
                // gives 8 m/s², about 0.82 g.
                a_lat[i] = v[i] * v[i] * kappa[i] / g0;
            }
        }
    }

    // The floors keep the divisors above zero and the masses positive even when the profile holds
    // zeros or NaN.
    const double m = at_least(car.mass_kg, 1.0);
    const double lw = at_least(car.wheelbase_m, 0.5);
    const double tw = at_least(car.track_m, 0.5);
    const double h = at_least(car.cg_height_m, 0.01);
    const double f =
        std::isnan(car.front_mass_pct) ? 0.05 : std::clamp(car.front_mass_pct / 100.0, 0.05, 0.95);
    const double grip = at_least(car.grip_g, 0.05);

    std::vector<double> grip_use(k_count, nan_v), fl(k_count, nan_v), fr(k_count, nan_v), rl(k_count, nan_v),
        rr(k_count, nan_v), front(k_count, nan_v);
    for (std::size_t i = 0; i < k_count; ++i) {
        const double ax = a_long[i], ay = a_lat[i];
        // Stands before the finite test because NaN passes through by itself. With ax = 0.6, ay =
        // 0.8 and grip = 1.25 the result is 80 %.
        grip_use[i] = 100.0 * std::sqrt(ax * ax + ay * ay) / grip;
        if (!std::isfinite(ax) || !std::isfinite(ay)) continue;
        // Moments about the contact patches: the front axle loses ΔL, shared by its two wheels,
        // and the outer wheels of each axle carry its share of m·a_lat·h/(track/2) more than
        // the inner ones, that is ΔT = m·a_lat·h/track each way.
        const double dl = ax * m * h / lw;
        const double dt = ay * m * h / tw;
        // With m = 1000, f = 0.5, h = 0.5, lw = 2.5, tw = 1.5, ax = 1 and ay = 0.6, dl = 200 and
        // dt = 200. That gives front_half 150, p 100, rear_half 350 and q 100, so fl 50, fr 250,
        // rl 250, rr 450 and a front share of 30 %.
        const double front_half = (m * f - dl) / 2.0;
        const double p = dt * f;
        fl[i] = std::max(front_half - p, 0.0);
        fr[i] = std::max(front_half + p, 0.0);
        const double rear_half = (m * (1.0 - f) + dl) / 2.0;
        const double q = dt * (1.0 - f);
        rl[i] = std::max(rear_half - q, 0.0);
        rr[i] = std::max(rear_half + q, 0.0);
        // Summed again instead of using m, because a wheel held at zero changes the total.
        const double total = fl[i] + fr[i] + rl[i] + rr[i];
        if (total > 0.0) front[i] = 100.0 * (fl[i] + fr[i]) / total;
    }
    res.channels.push_back({std::move(grip_use), "grip_use", "%"});
    res.channels.push_back({std::move(fl), "load_fl", "kg"});
    res.channels.push_back({std::move(fr), "load_fr", "kg"});
    res.channels.push_back({std::move(rl), "load_rl", "kg"});
    res.channels.push_back({std::move(rr), "load_rr", "kg"});
    res.channels.push_back({std::move(front), "load_front", "%"});

    // The first of these names that can be read wins; with none, the result simply has no dbeta_dt
    // channel.
    for (const char* name : {"fus_yawrate", "fused_yaw_rate", "bno_gz", "qmi_gz"}) {
        auto yaw = channel_at_times(rec, name, t, 1.0);
        if (!yaw) continue;
        std::vector<double> dbeta(k_count);
        // v·κ is the yaw rate of the path in rad/s, turned into degrees by 180/π. At 20 m/s and κ
        // = 0.02 it is about 22.9 °/s, so a measured 25 leaves about 2.1.
        for (std::size_t i = 0; i < k_count; ++i) dbeta[i] = (*yaw)[i] - v[i] * kappa[i] * 57.29577951308232;
        res.channels.push_back({std::move(dbeta), "dbeta_dt", "°/s"});
        break;
    }
    return res;
}

namespace {

std::optional<LapProfile> whole_profile(const Recording& rec) {
    // front() and back() below need at least one time.
    if (rec.time.empty()) return std::nullopt;
    const auto [lat, lng] = analysis::gps_accel::best_position_channels(rec);
    return analysis::corners::lap_gps_profile(rec, rec.time.front(), rec.time.back(), lat, lng);
}

}  // namespace

std::optional<std::vector<double>> gps_profile_times(const Recording& rec) {
    auto p = whole_profile(rec);
    if (!p) return std::nullopt;
    return std::move(p->times);
}

std::optional<VehicleDynamicsResult> compute_vehicle_channels(const Recording& rec,
                                                              const VehicleConfig& vehicle) {
    auto p = whole_profile(rec);
    if (!p) return std::nullopt;
    // Built on the same profile as gps_profile_times, so that function gives the times of these
    // channels. The header's template then copies the six numbers out of the vehicle record.
    const std::vector<double> k = analysis::corners::curvature_at_points(*p);
    return compute_vehicle_channels(rec, vehicle, p->times, p->dist, k);
}

}  // namespace analysis::vehicle
