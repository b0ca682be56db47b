#pragma once
// Laps round a circle at constant speeds, logged at a chosen GPS rate: an out lap that joins the
// circle before the line, a reference lap, a lap `slower` times as long, then an in lap. The
// answers (lap times, the delta at any distance) follow from the geometry alone.
#include <cmath>
#include <cstddef>
#include <vector>

#include "recording/data.hpp"

namespace circle_laps {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kLat0 = 45.0;
inline constexpr double kLng0 = 5.0;

struct Drive {
    double radius = 200.0;
    double v_ref = 40.0;   // m/s on the reference lap (and the out lap)
    double slower = 1.02;  // the next lap's time over the reference's
    double out_s = 8.037;  // the out lap, ending on the line
    double in_s = 6.0;     // the in lap, after the last line
    double hz = 10.0;      // GPS rate; the recording's time base is the GPS's

    double length() const { return 2.0 * kPi * radius; }
    double v_slow() const { return v_ref / slower; }
    // The three line crossings: start of the reference lap, of the slower lap, of the in lap.
    double line(int k) const {
        const double a = out_s, b = a + length() / v_ref;
        return k == 0 ? a : k == 1 ? b : b + length() / v_slow();
    }
    double end() const { return line(2) + in_s; }
    // Distance driven since the recording's start.
    double distance(double t) const {
        if (t <= line(0)) return v_ref * t;
        if (t <= line(1)) return v_ref * line(0) + v_ref * (t - line(0));
        return v_ref * line(1) + v_slow() * (t - line(1));
    }
    // Metres along the circle from the line (angle 0, due east of the centre), anticlockwise.
    double along(double t) const { return distance(t) - v_ref * out_s + length(); }

    Recording recording() const {
        Recording rec;
        Channel lat, lng;
        lat.name = "gps_lat";
        lng.name = "gps_lng";
        const auto n = static_cast<std::size_t>(std::floor(end() * hz)) + 1;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / hz;
            const double a = along(t) / radius;
            rec.time.push_back(t);
            lat.values.push_back(kLat0 + radius * std::sin(a) / 111320.0);
            lng.values.push_back(kLng0 + radius * std::cos(a) / (111320.0 * std::cos(kLat0 * kPi / 180.0)));
        }
        rec.channels = {lat, lng};
        return rec;
    }
    // The distance driven on the recording's time base, as a speed integration would give it.
    std::vector<double> distances(const Recording& rec) const {
        std::vector<double> d;
        for (double t : rec.time) d.push_back(distance(t));
        return d;
    }
};

inline constexpr double kRates[] = {1.0, 2.5, 5.0, 10.0};

}  // namespace circle_laps
