#pragma once
// Synthetic drives for the fusion tests: a level car moving in the horizontal plane, its IMU at
// the recording's rate (channels acc_*, gyr_* in m/s² and °/s) and its GNSS at a lower rate, held
// between fixes on the time base or on its own times, with Gaussian position noise.
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fusion/strapdown.hpp"
#include "recording/data.hpp"

namespace fixture {

struct Drive {
    double imu_hz = 100.0;
    double gnss_hz = 10.0;
    double seconds = 60.0;
    double pos_noise_m = 0.5;
    double gyro_noise = 0.0;   // rad/s, per sample
    double accel_noise = 0.0;  // m/s², per sample
    double gravity = 9.80665;
    bool earth_rate = false;  // gyros read the Earth's rotation too
    bool gnss_own_times = false;
    bool with_altitude = true;
    double lat0_deg = 45.0, lon0_deg = 5.0, alt0 = 100.0;
    double speed = 15.0;                                                  // m/s, constant
    double heading0 = 0.0;                                                // rad
    std::function<double(double)> yaw_rate = [](double) { return 0.0; };  // rad/s at time t
    unsigned seed = 7;
};

// The true path at each IMU sample.
struct Truth {
    std::vector<double> north, east, yaw;  // m, m, rad
};

struct Generated {
    Recording rec;
    Truth truth;
};

inline Channel make_channel(std::string name, std::vector<double> values,
                            std::optional<std::vector<double>> times = std::nullopt) {
    Channel c;
    c.name = std::move(name);
    c.values = std::move(values);
    c.times = std::move(times);
    return c;
}

// North and east metres of the local frame at (lat0, alt0) to degrees, with the scales the
// mono-antenna filter uses.
inline std::pair<double, double> local_to_deg(const Drive& d, double north, double east) {
    const double lat0 = d.lat0_deg * fusion::deg_to_rad;
    const double s = std::sin(lat0), f = 1.0 - fusion::wgs84::e2 * s * s;
    const double kn = fusion::wgs84::a_1_e2 / std::pow(f, 1.5) + d.alt0;
    const double ke = (fusion::wgs84::a / std::sqrt(f) + d.alt0) * std::cos(lat0);
    return {d.lat0_deg + north / kn * fusion::rad_to_deg, d.lon0_deg + east / ke * fusion::rad_to_deg};
}

inline Generated generate(const Drive& d) {
    const std::size_t n = static_cast<std::size_t>(std::llround(d.seconds * d.imu_hz)) + 1;
    const double dt = 1.0 / d.imu_hz;
    std::mt19937 rng(d.seed);
    std::normal_distribution<double> unit(0.0, 1.0);
    Generated g;
    Recording& r = g.rec;
    r.time.resize(n);
    std::vector<double> ax(n), ay(n), az(n), gx(n), gy(n), gz(n);
    Truth& tr = g.truth;
    tr.north.resize(n);
    tr.east.resize(n);
    tr.yaw.resize(n);
    double north = 0, east = 0, yaw = d.heading0;
    const double lat0 = d.lat0_deg * fusion::deg_to_rad;
    const double w_n = d.earth_rate ? fusion::wgs84::omega * std::cos(lat0) : 0.0;
    const double w_d = d.earth_rate ? -fusion::wgs84::omega * std::sin(lat0) : 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) * dt;
        r.time[i] = t;
        tr.north[i] = north;
        tr.east[i] = east;
        tr.yaw[i] = yaw;
        const double rate = d.yaw_rate(t);
        // Level body: forward along the heading; the Earth rate seen in the body axes.
        const double c = std::cos(yaw), s = std::sin(yaw);
        ax[i] = d.accel_noise * unit(rng);
        ay[i] = d.speed * rate + d.accel_noise * unit(rng);
        az[i] = -d.gravity + d.accel_noise * unit(rng);
        gx[i] = (c * w_n + d.gyro_noise * unit(rng)) * fusion::rad_to_deg;
        gy[i] = (-s * w_n + d.gyro_noise * unit(rng)) * fusion::rad_to_deg;
        gz[i] = (rate + w_d + d.gyro_noise * unit(rng)) * fusion::rad_to_deg;
        // Exact arc over the step at this rate.
        if (std::abs(rate) > 1e-12) {
            const double y1 = yaw + rate * dt;
            north += d.speed / rate * (std::sin(y1) - std::sin(yaw));
            east += -d.speed / rate * (std::cos(y1) - std::cos(yaw));
            yaw = y1;
        } else {
            north += d.speed * dt * std::cos(yaw);
            east += d.speed * dt * std::sin(yaw);
        }
    }
    r.channels = {make_channel("acc_x", ax), make_channel("acc_y", ay), make_channel("acc_z", az),
                  make_channel("gyr_x", gx), make_channel("gyr_y", gy), make_channel("gyr_z", gz)};

    // GNSS fixes every imu_hz / gnss_hz samples.
    const std::size_t every = static_cast<std::size_t>(std::llround(d.imu_hz / d.gnss_hz));
    std::vector<double> lat, lon, alt, kmh, course, times;
    for (std::size_t i = 0; i < n; i += every) {
        const auto [la, lo] =
            local_to_deg(d, tr.north[i] + d.pos_noise_m * unit(rng), tr.east[i] + d.pos_noise_m * unit(rng));
        lat.push_back(la);
        lon.push_back(lo);
        alt.push_back(d.alt0 + d.pos_noise_m * unit(rng));
        kmh.push_back(d.speed * 3.6);
        double cdeg = std::fmod(tr.yaw[i] * fusion::rad_to_deg, 360.0);
        if (cdeg < 0) cdeg += 360.0;
        course.push_back(cdeg);
        times.push_back(r.time[i]);
    }
    auto add = [&](const char* name, const std::vector<double>& v) {
        if (d.gnss_own_times) {
            r.channels.push_back(make_channel(name, v, times));
            return;
        }
        std::vector<double> held(n);
        for (std::size_t i = 0; i < n; ++i) held[i] = v[std::min(i / every, v.size() - 1)];
        r.channels.push_back(make_channel(name, held));
    };
    add("gps_lat", lat);
    add("gps_lng", lon);
    if (d.with_altitude) add("gps_alt", alt);
    add("gps_speed_kmh", kmh);
    add("gps_course", course);
    return g;
}

}  // namespace fixture
