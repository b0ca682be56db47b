#pragma once
// A car simulator for the fusion tests, written apart from the filters: a truth trajectory from
// speed, yaw-rate and road-grade profiles (body pitch from the grade and the squat, roll from the
// lateral acceleration), its exact kinematics at 1 kHz, read by
// a consumer IMU (turn-on biases, bias random walks, white noise, a mounting misalignment) and a
// GNSS receiver (white and first-order Gauss–Markov position error, outages), written as a
// logger would: one time base at the IMU rate, GNSS values held between fixes, zeros and
// gps_valid = 0 while the receiver has no fix.
#include <cstdint>
#include <string>
#include <vector>

#include "recording/data.hpp"

namespace sim {

// A profile: values at times, joined by smooth steps (zero slope at every knot).
struct Knot {
    double t, value;
};

struct Path {
    std::string name;
    std::vector<Knot> speed;     // m/s
    std::vector<Knot> yaw_rate;  // rad/s, positive turning right
    double heading0 = 0.0;       // rad from north
    double seconds = 0.0;
    std::vector<Knot> grade{};  // rad, positive climbing; none: flat
};

// The four drives; each starts with the car standing still for `still_s` seconds.
Path circle(double still_s = 10.0);
Path figure_of_eight(double still_s = 10.0);
Path braking_lane_change(double still_s = 10.0);
Path lap(double still_s = 10.0);
// A road: launches (+5.5 m/s²), hard braking (−10 m/s²), bends and hills up to 9°, 311 s after a
// 20 s still start; `flat` keeps its speed and bends on level ground. A 30 s outage from
// `road_outage_start` holds a braking, a corner and a launch.
Path road(bool flat = false, double still_s = 20.0);
inline constexpr double road_outage_start = 160.0, road_outage_seconds = 30.0;

enum class Mount : std::uint8_t {
    Frd,            // as declared: forward, right, down
    ForwardLeftUp,  // y and z reversed
    TurnedInYaw,    // turned 90° about the down axis: x reads right, y reads back
    TurnedAround,   // turned 180° about the down axis: x reads back, y reads left
};

struct Imu {
    double rate_hz = 100.0;
    // Consumer IMU: per-axis turn-on biases, random walks, white noise per sample.
    double gyro_bias_dps[3] = {0.25, -0.3, 0.4};
    double gyro_walk_dps_rt_s = 0.003;  // °/s/√s
    double gyro_white_dps = 0.1;
    double accel_bias[3] = {0.08, -0.06, 0.1};  // m/s²
    double accel_walk = 0.0005;                 // m/s²/√s
    double accel_white = 0.05;                  // m/s²
    double accel_scale[3] = {0.0, 0.0, 0.0};    // scale-factor errors (0.02: reads 2 % high)
    // Mounting misalignment (sensor relative to the car), degrees.
    double mis_roll_deg = 0.0, mis_pitch_deg = 0.0, mis_yaw_deg = 0.0;
    Mount mount = Mount::Frd;
    bool has_gyro_z = true;
    bool present = true;  // false: a GPS-only recording
    // Body roll per lateral acceleration and pitch per longitudinal acceleration, degrees per m/s².
    double roll_per_lat = 0.5, pitch_per_long = 0.4;
};

struct Outage {
    double start, seconds;
};

struct Gnss {
    double rate_hz = 10.0;
    double white_m = 0.3;
    double markov_m = 1.5;  // first-order Gauss–Markov, per horizontal axis
    double markov_tau_s = 45.0;
    double vertical_m = 3.0;    // Gauss–Markov, same time constant
    double speed_white = 0.05;  // m/s, on each velocity axis
    std::vector<Outage> outages;
    double lever[3] = {0.0, 0.0, 0.0};          // antenna in the car's body frame (FRD), m
    double jump_at = -1.0, jump_north_m = 0.0;  // one fix thrown off (a multipath jump)
};

struct Truth {
    std::vector<double> north, east, yaw, roll, pitch;  // m, rad, per sample
    std::vector<double> down, vd;                       // m below the start, m/s
    std::vector<double> speed, yaw_rate, a_lat;         // m/s, rad/s, m/s² (body right)
    std::vector<bool> moving;                           // above 3 m/s
};

struct Generated {
    Recording rec;
    Truth truth;
    double lat0_deg = 45.0, lon0_deg = 5.0, alt0 = 200.0;
    double move_start = 0.0;  // s, when the car leaves the start
};

Generated generate(const Path& path, const Imu& imu, const Gnss& gnss, unsigned seed = 11);

// Root mean square errors against the truth, over the samples from `from` to `to` seconds where
// the car moves (heading, rate and acceleration) or everywhere in that span (position, roll).
struct Score {
    double position_m = 0, heading_deg = 0, yaw_rate_dps = 0, a_lat = 0;
    double roll_deg = 0;   // NaN when the channels hold no roll
    double pitch_deg = 0;  // NaN when the channels hold no pitch
    bool has_position = false, has_rates = false;
};

// The settings of a consumer IMU as users log with it: turn-on biases of some tenths of a degree
// per second and of a tenth of a m/s², white noise of 0.1 °/s and 0.15 m/s² (an idling engine's
// vibration), the mounting turned by the given angles about x, y and z.
Imu consumer_imu(double mis_roll_deg, double mis_pitch_deg, double mis_yaw_deg);
// GNSS at 10 Hz: 1 m white and 1.5 m Gauss–Markov noise (τ 30 s) per horizontal axis.
Gnss road_gnss();

// Scores the filter's channels; absent channels leave their figure at NaN.
Score score(const Generated& g, const std::vector<Channel>& fused, double from, double to = 1e300);
// Scores the raw GNSS: its fixes, its course, its course rate and speed × course rate.
Score score_raw(const Generated& g, double from);

// Local north and east metres of a latitude and longitude in degrees, around the start.
std::pair<double, double> to_local(const Generated& g, double lat_deg, double lon_deg);

}  // namespace sim
