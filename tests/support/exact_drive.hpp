#pragma once
// A drive made from closed-form kinematics, for the fusion tests: a 20 s still start, hills to 9°,
// −10 m/s² braking, corners and a 30 s GNSS outage holding one. Speed, yaw rate, grade and roll
// are sums of raised-cosine steps, so the velocity, the acceleration, the body rates and the
// specific force are exact derivatives; only the position is integrated (Simpson over each IMU
// step). Written as a logger would: one time base at 100 Hz, GNSS values held between fixes,
// zeros and gps_valid = 0 while the receiver has no fix.
#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "recording/data.hpp"

namespace exact_sim {

using V3 = Eigen::Vector3d;
using M3 = Eigen::Matrix3d;

inline constexpr double g0 = 9.80665;
inline constexpr double pi = 3.14159265358979323846;
inline constexpr double deg = pi / 180.0;
inline constexpr double imu_dt = 0.01;
inline constexpr double outage_start = 110.0, outage_seconds = 30.0;

// 0 before t0, `size` after t0 + len, a raised cosine between.
struct Step {
    double t0, len, size;
    double u(double t) const { return std::clamp((t - t0) / len, 0.0, 1.0); }
    double value(double t) const { return size * (1.0 - std::cos(pi * u(t))) / 2.0; }
    double rate(double t) const {
        return t > t0 && t < t0 + len ? size * pi / (2.0 * len) * std::sin(pi * u(t)) : 0.0;
    }
    // ∫ from t0 to t.
    double integral(double t) const {
        if (t <= t0) return 0.0;
        if (t >= t0 + len) return size * ((t - t0) - len / 2.0);
        return size * ((t - t0) / 2.0 - len / (2.0 * pi) * std::sin(pi * u(t)));
    }
};

struct Profile {
    std::vector<Step> steps;
    double value(double t) const;
    double rate(double t) const;
    double integral(double t) const;
};

// The drive: still until 20 s, stopped again from 203 s to the end at 213 s.
struct Path {
    Profile speed, yaw_rate, grade, roll;
    double yaw0 = 30 * deg;
    double end = 213.0;
    bool hilly = true;
};

Path road(bool hilly);

// Body (forward, right, down) to north-east-down for these Euler angles.
M3 rot(double roll, double pitch, double yaw);

struct Pose {
    V3 v, a, w_b, f_b;
    double roll, pitch, yaw, speed;
};

// The car at time t: it points along its velocity, pitched by the grade.
Pose pose_at(const Path& p, double t);

struct Sensors {
    V3 gyro_bias = V3::Zero(), accel_bias = V3::Zero();  // rad/s, m/s²
    double gyro_white = 0, accel_white = 0;              // per sample
    double gnss_h = 0, gnss_v = 0, gnss_speed = 0;       // m, m, m/s
    M3 mount = M3::Identity();                           // body axes into the sensor's
};

Sensors consumer();

struct Drive {
    double gnss_hz = 10.0;
    double gnss_late = 0.0;  // s: each fix is the antenna's place that long before its time stamp
    Sensors sensors;
    bool hilly = true;
};

// WGS-84 metres per radian north and east at the start.
struct Frame {
    double lat0 = 45.5 * deg, lon0 = 4.8 * deg, alt0 = 300.0, kn = 0, ke = 0;
    Frame();
    std::pair<double, double> local(double lat_deg, double lon_deg) const {
        return {(lat_deg * deg - lat0) * kn, (lon_deg * deg - lon0) * ke};
    }
};

// At every IMU sample: metres from the start, radians, m/s.
struct Truth {
    std::vector<double> north, east, down, roll, pitch, yaw, speed;
    double move_start = 20.0, move_end = 203.0;
};

// The recording's channels: acc_x … acc_z (m/s²), gyr_x … gyr_z (°/s), gps_lat, gps_lng (°),
// gps_alt (m), gps_speed_kmh, gps_course (° from north), gps_valid.
struct Generated {
    Recording rec;
    Truth truth;
    Frame frame;
    Sensors sensors;
};

Generated generate(const Drive& d, unsigned seed = 7);

}  // namespace exact_sim
