/*
 * Finds the latitude/longitude channel pairs of a recording, ranks them by the kind of device
 * their names point to, and derives accelerations and slope from the best pair's track. Altitude
 * over distance gives the slope, the slope turns horizontal speed into speed along the road, and
 * the derivative of that speed plus gravity's share gives the longitudinal figure; speed squared
 * times curvature gives the lateral one. Storing the result as channels is a separate call.
 */
#include "analysis/gps_accel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/corners.hpp"
#include "analysis/dist.hpp"
#include "analysis/vehicle.hpp"
#include "system/lang.hpp"

namespace analysis::gps_accel {

namespace {

constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();

bool has_channel(const Recording& rec, const std::string& name) {
    return recording::data::channel_index_exact(rec, name).has_value();
}

// Judges by the channels that share the pair's prefix, which is empty or ends in ':'. The order of
// the tests settles mixed sets: with both gps_dop and gps_sats present the answer is Camera.
std::uint8_t companion_kind(const Recording& rec, const std::string& prefix) {
    auto has = [&](const char* companion) { return has_channel(rec, prefix + companion); };
    for (const char* c : {"gps_dop", "cori_w", "grav_x", "accl_x", "gyro_x", "iori_w"})
        if (has(c)) return static_cast<std::uint8_t>(PositionSourceKind::Camera);
    for (const char* c : {"gps_hdop", "gps_age_ms", "gps_sats", "t_us", "qmi_ax", "bno_ax"})
        if (has(c)) return static_cast<std::uint8_t>(PositionSourceKind::Logger);
    // One name was enough above, but here all three are needed; a set with just two of them ends
    // as OtherLogger.
    if (has("gps_utc") && has("gps_valid") && has("gps_speed_kmh"))
        return static_cast<std::uint8_t>(PositionSourceKind::GpsBox);
    return static_cast<std::uint8_t>(PositionSourceKind::OtherLogger);
}

}  // namespace

const char* position_source_label(std::uint8_t kind) {
    switch (kind) {
        case 0:
            return sys::tr("Quarn recalé RTK", "Quarn, RTK-corrected");
        case 1:
            return "Quarn";
        case 2:
            return sys::tr("Enregistreur", "Logger");
        case 3:
            return "VBOX";
        case 4:
            return "GoPro";
        default:
            return "";
    }
}

std::vector<PositionCandidate> position_candidates(const Recording& rec) {
    std::vector<PositionCandidate> out;
    const std::pair<const char*, const char*> pairs[] = {{"gps_rtk_lat", "gps_rtk_lng"},
                                                         {"gps_lat", "gps_lng"}};
    for (std::size_t p = 0; p < 2; ++p) {
        const std::string_view lat = pairs[p].first;
        for (const Channel& ch : rec.channels) {
            const std::string_view name = ch.name;
            std::string prefix;
            if (name == lat) {
                prefix.clear();
            } else if (name.size() > lat.size() && name.ends_with(lat) &&
                       name[name.size() - lat.size() - 1] == ':') {
                // The ':' test rejects a longer name that merely ends the same: "cam:gps_lat"
                // gives the prefix "cam:", while "old_gps_lat" is skipped. The colon stays in the
                // prefix so that companion names can be appended directly.
                prefix = std::string(name.substr(0, name.size() - lat.size()));
            } else {
                continue;
            }
            std::string lng = prefix + pairs[p].second;
            if (!has_channel(rec, lng)) continue;
            const std::uint8_t kind = p == 0 ? static_cast<std::uint8_t>(PositionSourceKind::LoggerRtk)
                                             : companion_kind(rec, prefix);
            out.push_back({ch.name, std::move(lng), kind});
        }
    }
    // Stable, so pairs of equal kind keep the channel order of the recording.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.kind < b.kind; });
    return out;
}

std::optional<PositionCandidate> best_position_candidate(const Recording& rec) {
    auto all = position_candidates(rec);
    if (all.empty()) return std::nullopt;
    return std::move(all.front());
}

// The fallback names need not exist in the recording, so a caller must handle a failed lookup.
std::pair<std::string, std::string> best_position_channels(const Recording& rec) {
    if (auto c = best_position_candidate(rec)) return {c->lat_name, c->lng_name};
    return {"gps_lat", "gps_lng"};
}

std::optional<std::pair<std::size_t, std::size_t>> best_position_indices(const Recording& rec) {
    auto c = best_position_candidate(rec);
    if (!c) return std::nullopt;
    auto lat = recording::data::channel_index_exact(rec, c->lat_name);
    auto lng = recording::data::channel_index_exact(rec, c->lng_name);
    if (!lat || !lng) return std::nullopt;
    return std::pair{*lat, *lng};
}

std::uint8_t position_source_kind(const Recording& rec, std::string_view lat_name) {
    for (const auto& c : position_candidates(rec))
        if (c.lat_name == lat_name) return c.kind;
    return not_a_candidate;
}

// The window bounds j and k only move forward, which makes the pass linear but relies on ascending
// x. Non-finite y values are left out of the fit, and a point with fewer than two usable samples
// keeps NaN.
std::vector<double> local_slope(std::span<const double> x, std::span<const double> y, double h,
                                std::vector<double>* spread, double reach) {
    const std::size_t n = std::min(x.size(), y.size());
    std::vector<double> out(n, nan_v);
    if (spread) spread->assign(n, 0.0);
    std::size_t j = 0, k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        while (j < n && x[i] - h > x[j]) ++j;
        while (k + 1 < n && x[k + 1] <= x[i] + h) ++k;
        if (k < j) continue;
        std::size_t lo = j, hi = k;
        // With fixes at 9, 10 and 11 s, h = 0.25 and reach = 1.5, the window at 10 holds that fix
        // alone; both sides then widen by one sample and the fit spans 9 to 11.
        if (reach > h) {
            if (lo == i && i > 0 && x[i] - x[i - 1] <= reach) lo = i - 1;
            if (hi == i && i + 1 < n && x[i + 1] - x[i] <= reach) hi = i + 1;
        }
        double sx = 0, sy = 0;
        std::size_t count = 0;
        for (std::size_t l = lo; l <= hi; ++l) {
            if (!std::isfinite(y[l])) continue;
            sx += x[l];
            sy += y[l];
            ++count;
        }
        if (count < 2) continue;
        const double mx = sx / static_cast<double>(count), my = sy / static_cast<double>(count);
        double sxy = 0, sxx = 0;
        for (std::size_t l = lo; l <= hi; ++l) {
            if (!std::isfinite(y[l])) continue;
            sxy += (x[l] - mx) * (y[l] - my);
            sxx += (x[l] - mx) * (x[l] - mx);
        }
        // Samples that share practically one x have no defined slope; the division is skipped and
        // NaN stays.
        if (sxx > 1e-12) {
            out[i] = sxy / sxx;
            if (spread) (*spread)[i] = sxx;
        }
    }
    return out;
}

std::array<std::string, 3> names_to_owned(std::string_view a, std::string_view b, std::string_view c) {
    return {std::string(a), std::string(b), std::string(c)};
}

std::optional<GpsAccelResult> compute_gps_accel(const Recording& rec) {
    if (rec.time.empty()) return std::nullopt;
    const auto [lat_name, lng_name] = best_position_channels(rec);
    auto profile =
        analysis::corners::lap_gps_profile(rec, rec.time.front(), rec.time.back(), lat_name, lng_name);
    if (!profile) return std::nullopt;
    const std::vector<double> curvature = analysis::corners::curvature_at_points(*profile);
    return compute_gps_accel(rec, profile->times, profile->dist, curvature);
}

std::optional<GpsAccelResult> compute_gps_accel(const Recording& rec, std::span<const double> t,
                                                std::span<const double> s,
                                                std::span<const double> curvature) {
    if (rec.time.empty()) return std::nullopt;
    const std::size_t k_count = std::min({t.size(), s.size(), curvature.size()});
    if (k_count == 0) return std::nullopt;
    t = t.first(k_count);
    s = s.first(k_count);
    const auto [lat_name, lng_name] = best_position_channels(rec);

    GpsAccelResult res;
    std::optional<std::string> alt;
    // Swaps the last three letters and so keeps any prefix: "cam:gps_lat" looks for "cam:gps_alt".
    // The general names are tried when that one is absent.
    if (lat_name.ends_with("lat"))
        alt = recording::data::channel_name_if_present(rec, lat_name.substr(0, lat_name.size() - 3) + "alt");
    if (!alt)
        for (const auto& name : names_to_owned("gps_alt", "height", "altitude"))
            if ((alt = recording::data::channel_name_if_present(rec, name))) break;
    res.altitude_channel = alt;

    std::vector<double> slope(k_count, 0.0);
    if (alt) {
        if (auto altitude = analysis::vehicle::channel_at_times(rec, *alt, t, 1.0)) {
            slope = local_slope(s, *altitude, 15.0, nullptr, slope_reach_m);
            // An unknown slope becomes 0, since a NaN here would spread through theta into the
            // longitudinal acceleration. The limit of 0.35 is the ±35 % of the result.
            for (double& g : slope) g = std::isfinite(g) ? std::clamp(g, -0.35, 0.35) : 0.0;
        }
    }
    std::vector<double> theta(k_count);
    for (std::size_t i = 0; i < k_count; ++i) theta[i] = std::atan(slope[i]);

    std::vector<double> v;
    // Both branches give m/s: the logged speed is interpolated at the profile times and divided by
    // 3.6, otherwise distance is differentiated over time.
    if (auto speed = analysis::corners::speed_channel_kmh(rec)) {
        v.resize(k_count);
        for (std::size_t i = 0; i < k_count; ++i)
            v[i] = analysis::dist::interp_clamped(speed->times, speed->kmh, t[i]) / 3.6;
    } else {
        v = local_slope(t, s, 0.25, nullptr, derivative_reach_s);
    }
    std::vector<double> v_along(k_count);
    // Treats v as horizontal speed and projects it on the road: at a slope of 0.10 the cosine is
    // about 0.995, so 20 m/s becomes about 20.1 m/s.
    for (std::size_t i = 0; i < k_count; ++i) v_along[i] = v[i] / std::cos(theta[i]);
    const std::vector<double> a = local_slope(t, v_along, 0.25, nullptr, derivative_reach_s);

    res.times.assign(t.begin(), t.end());
    res.a_long.resize(k_count);
    res.a_lat.resize(k_count);
    res.slope_pct.resize(k_count);
    for (std::size_t i = 0; i < k_count; ++i) {
        // The gravity term matches what an accelerometer would read: at steady speed on a 10 %
        // climb, a is 0 and the result is about 0.0995 g.
        res.a_long[i] = (a[i] + standard_gravity * std::sin(theta[i])) / standard_gravity;
        // The sign comes from the curvature. At 20 m/s and 0.02 1/m this is 8 m/s², about 0.82 g.
        res.a_lat[i] = v[i] * v[i] * curvature[i] / standard_gravity;
        res.slope_pct[i] = slope[i] * 100.0;
    }
    return res;
}

void add_gps_accel_channels(Recording& rec, GpsAccelResult result) {
    recording::data::upsert_channel(rec, "gps_a_long", std::move(result.a_long), result.times, "g");
    recording::data::upsert_channel(rec, "gps_a_lat", std::move(result.a_lat), result.times, "g");
    // The times are moved in this last call because the two before it still read them.
    recording::data::upsert_channel(rec, "gps_slope", std::move(result.slope_pct), std::move(result.times),
                                    "%");
}

}  // namespace analysis::gps_accel
