#pragma once
// Synthetic GPS recordings for the lap, distance and corner tests.
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "recording/data.hpp"

namespace fixture {

inline constexpr double kLat0 = 45.0;
inline constexpr double kLng0 = 5.0;
inline constexpr double kPi = 3.14159265358979323846;

// Local metres (east, north) to (latitude, longitude), 111320 m per degree.
inline std::pair<double, double> to_latlng(double east, double north) {
    return {kLat0 + north / 111320.0, kLng0 + east / (111320.0 * std::cos(kLat0 * kPi / 180.0))};
}

inline Channel channel(std::string name, std::vector<double> values) {
    Channel c;
    c.name = std::move(name);
    c.values = std::move(values);
    return c;
}

// A stadium circuit driven anticlockwise: a straight of `straight` m heading east from
// (0, 0), a half circle of radius `radius` to the left, the straight back west, a half circle
// back to the start.
struct Stadium {
    double straight = 300.0;
    double radius = 50.0;
    double length() const { return 2.0 * straight + 2.0 * kPi * radius; }
    // Position (east, north) at distance s along the lap.
    std::pair<double, double> at(double s) const {
        s = std::fmod(s, length());
        if (s < 0) s += length();
        if (s < straight) return {s, 0.0};
        s -= straight;
        const double arc = kPi * radius;
        if (s < arc) {
            const double a = s / radius;  // from -90° round to +90°
            return {straight + radius * std::sin(a), radius - radius * std::cos(a)};
        }
        s -= arc;
        if (s < straight) return {straight - s, 2.0 * radius};
        s -= straight;
        const double a = s / radius;
        return {-radius * std::sin(a), radius + radius * std::cos(a)};
    }
};

// Recording at `hz` on the common time base with gps_lat, gps_lng and gps_speed_kmh, the car
// driving `laps` laps at constant `kmh` starting `lead_s` seconds in (standing before).
inline Recording stadium_recording(const Stadium& st, double laps, double kmh, double hz,
                                   double lead_s = 0.0) {
    Recording rec;
    const double v = kmh / 3.6;
    const double drive_s = laps * st.length() / v;
    const auto n = static_cast<std::size_t>((lead_s + drive_s) * hz) + 1;
    std::vector<double> lat(n), lng(n), spd(n);
    rec.time.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / hz;
        rec.time[i] = t;
        const double s = std::max(0.0, t - lead_s) * v;
        auto [e, no] = st.at(s);
        auto [la, lo] = to_latlng(e, no);
        lat[i] = la;
        lng[i] = lo;
        spd[i] = t < lead_s ? 0.0 : kmh;
    }
    rec.channels.push_back(channel("gps_lat", std::move(lat)));
    rec.channels.push_back(channel("gps_lng", std::move(lng)));
    rec.channels.push_back(channel("gps_speed_kmh", std::move(spd)));
    return rec;
}

// A path of straights and arcs, starting at (0, 0) heading east, sampled every `step` m.
struct Path {
    struct Piece {
        double length;
        double curvature;  // 1/m, positive to the left
    };
    std::vector<Piece> pieces;
    Path& straight(double len) {
        pieces.push_back({len, 0.0});
        return *this;
    }
    Path& arc(double radius, double degrees) {  // degrees > 0 turns left
        pieces.push_back({radius * std::abs(degrees) * kPi / 180.0, (degrees > 0 ? 1.0 : -1.0) / radius});
        return *this;
    }
    double length() const {
        double l = 0;
        for (const Piece& p : pieces) l += p.length;
        return l;
    }
    // (east, north) every `step` metres along the path, both ends included.
    std::vector<std::pair<double, double>> sample(double step) const {
        std::vector<std::pair<double, double>> out{{0.0, 0.0}};
        double x = 0, y = 0, heading = 0;
        for (const Piece& p : pieces) {
            const auto n = static_cast<std::size_t>(std::llround(p.length / step));
            const double ds = p.length / static_cast<double>(n);
            for (std::size_t i = 0; i < n; ++i) {
                const double h_mid = heading + p.curvature * ds / 2.0;
                if (p.curvature != 0.0) {
                    const double chord = 2.0 / p.curvature * std::sin(p.curvature * ds / 2.0);
                    x += chord * std::cos(h_mid);
                    y += chord * std::sin(h_mid);
                } else {
                    x += ds * std::cos(h_mid);
                    y += ds * std::sin(h_mid);
                }
                heading += p.curvature * ds;
                out.emplace_back(x, y);
            }
        }
        return out;
    }
};

// Recording of points driven one per sample at `hz`, with gps_lat and gps_lng on the common base.
inline Recording path_recording(const std::vector<std::pair<double, double>>& pts, double hz,
                                double t0 = 0.0) {
    Recording rec;
    std::vector<double> lat, lng;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        rec.time.push_back(t0 + static_cast<double>(i) / hz);
        auto [la, lo] = to_latlng(pts[i].first, pts[i].second);
        lat.push_back(la);
        lng.push_back(lo);
    }
    rec.channels.push_back(channel("gps_lat", std::move(lat)));
    rec.channels.push_back(channel("gps_lng", std::move(lng)));
    return rec;
}

// Laps of an oval some 1.2 km round at latitude 47, 20 fixes a second and 90 s a lap, each a
// little off the one before, with a receiver's noise of some 3 cm: the channels gps_lat, gps_lng.
inline Recording oval_laps_20hz(std::size_t fixes) {
    Recording rec;
    Channel lat = channel("gps_lat", {}), lng = channel("gps_lng", {});
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 3e-7);  // degrees
    for (std::size_t i = 0; i < fixes; ++i) {
        const double t = static_cast<double>(i) * 0.05;
        const double a = t / 90.0 * 2 * kPi;
        const double r = 1.0 + 0.15 * std::sin(3 * a) + 2e-3 * std::sin(t * 0.013);
        rec.time.push_back(t);
        lat.values.push_back(47.186 + 0.0014 * r * std::sin(a) + noise(rng));
        lng.values.push_back(0.869 + 0.0033 * r * std::cos(a) + noise(rng));
    }
    rec.channels = {lat, lng};
    return rec;
}

}  // namespace fixture
