#pragma once
// Settings of the GNSS/INS fusion: mode, input channels, noise model, gates, input filters and
// the mono-antenna tuning.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dsp/dsp.hpp"
#include "records/prefs_enums.hpp"

enum class FusionMode : std::uint8_t { Orientation, Navigation, MonoAntenna };

// One fusion input: a channel (unset: not fed) and the factor to its unit.
struct InputRef {
    std::optional<std::string> channel;
    double mult = 1.0;
    friend bool operator==(const InputRef&, const InputRef&) = default;
};

struct MonoConfig {
    double sigma_acc = 0.08;                          // m/s²/√Hz
    double sigma_gyro = 0.005235987755982988;         // rad/s/√Hz (0.3 °/s)
    double sigma_acc_bias = 0.0005;                   // m/s²/√s
    double sigma_gyro_bias = 0.00017453292519943296;  // rad/s/√s (0.01 °/s)
    double sigma_pos_h = 3.0;                         // m
    double sigma_pos_v = 5.0;                         // m
    double sigma_vel_h = 0.3;                         // m/s
    double sigma_vel_v = 0.5;                         // m/s; read by no filter, kept for stored settings
    double sigma_nhc_lat = 0.1;                       // m/s
    double sigma_nhc_vert = 0.1;                      // m/s
    double sigma_zupt = 0.02;                         // m/s
    double nhc_lat_accel_gate = 3.0;                  // m/s²
    double nhc_lat_inflate = 10000.0;
    double gate_chi2 = 25.0;
    double zupt_speed = 0.3;  // m/s
    bool straight_recal = true;
    double straight_lat_gate = 1.0;  // m/s²
    double straight_speed = 3.0;     // m/s
    double straight_relax_s = 1.0;
    double sigma_straight_yaw_deg = 2.0;
    double sigma_straight_roll_deg = 2.0;
    bool roll_gyro_only = true;
    friend bool operator==(const MonoConfig&, const MonoConfig&) = default;
};

// Defaults are the values a stored record without the key reads as.
struct FusionConfig {
    FusionMode mode = FusionMode::Navigation;
    InputRef ax, ay, az;                         // accelerometer, m/s², forward/right/down
    InputRef wx, wy, wz;                         // rotation rates, rad/s
    InputRef gps_lat, gps_lon;                   // radians
    InputRef gps_alt;                            // m
    InputRef gps_speed;                          // m/s
    InputRef gps_course;                         // degrees
    std::array<double, 3> lever{0.0, 0.0, 0.0};  // antenna in the body frame, m
    double gyro_noise = 0.0;
    double accel_noise = 0.0;
    double gyro_bias_std = 0.0;
    double gyro_bias_tau = 0.0;
    double accel_bias_std = 0.0;
    double accel_bias_tau = 0.0;
    double scale_std = 0.0;
    double scale_tau = 0.0;
    double gnss_horiz_std = 0.0;
    double gnss_vert_std = 0.0;
    bool gps_exact = true;
    double gnss_vel_std = 0.3;
    double init_speed_gate = 0.0;
    bool comp_kinematic = true;
    double accel_gate = 0.1;
    dsp::Filter accel_filter;
    dsp::Filter gyro_filter;
    MonoConfig mono;
    friend bool operator==(const FusionConfig&, const FusionConfig&) = default;
};
