#pragma once
// Synthetic GPS recordings for the lap, distance and corner tests.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "data.hpp"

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
inline Recording stadium_recording(const Stadium& st, double laps, double kmh, double hz, double lead_s = 0.0) {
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

}  // namespace fixture
