/*
 * Pairs two channels on one time base and builds on those pairs a latitude/longitude box and the
 * placement of a flat trace on the globe. The box and the placement both start from the pairing,
 * which keeps non-finite members, so each filters them itself. The placement centres the trace on
 * its mean, then scales, rotates and converts it to degrees around the chosen origin. Nothing here
 * touches the App or a window; only the last function changes the recording it is given.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/gps_accel.hpp"
#include "analysis/vchan.hpp"
#include "app/track/fenetre_circuits.hpp"

namespace app::circuits_ui {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The address test spares the full comparison for channels that share one time vector. Equal
// copies also match, unless they contain a NaN, which never equals itself.
bool same_times(const Recording& rec, const Channel& a, const Channel& b) {
    const std::vector<double>& ta = rec.times_of(a);
    const std::vector<double>& tb = rec.times_of(b);
    return &ta == &tb || ta == tb;
}

}  // namespace

PairedSeries paired_on_common_time(const Recording& rec, std::size_t first, std::size_t second) {
    PairedSeries out;
    const Channel& a = rec.channels.at(first);
    const Channel& b = rec.channels.at(second);
    const std::vector<double>& ta = rec.times_of(a);
    if (same_times(rec, a, b)) {
        const std::size_t m = std::min({a.values.size(), b.values.size(), ta.size()});
        out.times.assign(ta.begin(), ta.begin() + static_cast<std::ptrdiff_t>(m));
        out.values.reserve(m);
        for (std::size_t i = 0; i < m; ++i) out.values.emplace_back(a.values[i], b.values[i]);
        return out;
    }
    // The second channel's finite samples, interpolated at the first's times.
    const std::vector<double>& tb = rec.times_of(b);
    // Dropping the non-finite samples first means a gap in the second channel is bridged from its
    // finite neighbours.
    std::vector<double> fbt, fbv;
    for (std::size_t i = 0; i < std::min(tb.size(), b.values.size()); ++i)
        if (std::isfinite(tb[i]) && std::isfinite(b.values[i])) {
            fbt.push_back(tb[i]);
            fbv.push_back(b.values[i]);
        }
    const std::size_t m = std::min(a.values.size(), ta.size());
    out.times.assign(ta.begin(), ta.begin() + static_cast<std::ptrdiff_t>(m));
    const std::vector<double> bv =
        fbt.empty() ? std::vector<double>(m, kNaN) : analysis::vchan::resample_linear(fbt, fbv, out.times);
    out.values.reserve(m);
    for (std::size_t i = 0; i < m; ++i) out.values.emplace_back(a.values[i], i < bv.size() ? bv[i] : kNaN);
    return out;
}

std::optional<std::array<double, 4>> track_box(const Recording& rec) {
    auto pair = analysis::gps_accel::best_position_indices(rec);
    if (!pair) return std::nullopt;
    const PairedSeries s = paired_on_common_time(rec, pair->first, pair->second);
    double lat_min = INFINITY, lat_max = -INFINITY, lon_min = INFINITY, lon_max = -INFINITY;
    bool any = false;
    for (const auto& [la, lo] : s.values) {
        if (!std::isfinite(la) || !std::isfinite(lo)) continue;
        // Only a double zero is dropped, as it would stretch the box to that point; a single zero
        // is a valid coordinate.
        if (la == 0.0 && lo == 0.0) continue;
        lat_min = std::min(lat_min, la);
        lat_max = std::max(lat_max, la);
        lon_min = std::min(lon_min, lo);
        lon_max = std::max(lon_max, lo);
        any = true;
    }
    if (!any) return std::nullopt;
    // The fixed part keeps the box open for a motionless trace. Latitudes from 48.00 to 48.02 give
    // a margin of 0.0021, so the box runs from 47.9979 to 48.0221.
    const double m_lat = (lat_max - lat_min) * 0.1 + 0.0001;
    const double m_lon = (lon_max - lon_min) * 0.1 + 0.0001;
    return std::array<double, 4>{lat_min - m_lat, lat_max + m_lat, lon_min - m_lon, lon_max + m_lon};
}

std::optional<PlacedTrace> place_track_positions(const Recording& rec, const GeoTransform& g) {
    auto iy = recording::data::channel_index_exact(rec, "pos_y");
    auto ix = recording::data::channel_index_exact(rec, "pos_x");
    if (!ix || !iy) return std::nullopt;
    const PairedSeries s = paired_on_common_time(rec, *ix, *iy);
    double sx = 0.0, sy = 0.0;
    std::size_t n = 0;
    for (const auto& [x, y] : s.values)
        if (std::isfinite(x) && std::isfinite(y)) {
            sx += x;
            sy += y;
            ++n;
        }
    if (n == 0) return std::nullopt;
    const double mx = sx / static_cast<double>(n), my = sy / static_cast<double>(n);
    constexpr double deg = 57.29577951308232;
    constexpr double e2 = 0.0066943799901413165;
    const double phi0 = g.lat0 / deg, theta = g.rot_deg / deg;
    const double sp = std::sin(phi0);
    const double w = 1.0 - e2 * sp * sp;
    // rp and rm are metres per radian of longitude and latitude at the origin, on the WGS 84
    // ellipsoid. The floor on the cosine keeps the later division finite at the poles.
    const double rp = std::max(std::cos(phi0), 1e-9) * 6378137.0 / std::sqrt(w);
    const double rm = 6335439.3272928195 / (w * std::sqrt(w));
    const double c = std::cos(theta), si = std::sin(theta);
    PlacedTrace out;
    out.times = s.times;
    out.lat.reserve(s.values.size());
    out.lng.reserve(s.values.size());
    for (const auto& [x, y] : s.values) {
        // With no rotation x runs east and y north; at 90° x runs north and y west, so positive
        // angles turn counter-clockwise.
        const double u = (x - mx) * g.scale, v = (y - my) * g.scale;
        out.lat.push_back((c * v + si * u) / rm * deg + g.lat0);
        out.lng.push_back((c * u - si * v) / rp * deg + g.lon0);
    }
    return out;
}

bool georeference_track_positions(Recording& rec, const GeoTransform& g) {
    std::optional<PlacedTrace> t = place_track_positions(rec, g);
    if (!t) return false;
    recording::data::upsert_channel(rec, "gps_lat", std::move(t->lat), t->times, "\u00b0");
    // The times are moved only here, since the latitude call above still needs them.
    recording::data::upsert_channel(rec, "gps_lng", std::move(t->lng), std::move(t->times), "\u00b0");
    return true;
}

}  // namespace app::circuits_ui
