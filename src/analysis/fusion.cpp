#include "analysis/fusion.hpp"

#include <array>
#include <numbers>
#include <string_view>
#include <utility>

namespace analysis {

namespace {
using Candidates = std::array<std::pair<std::string_view, double>, 3>;
constexpr double g0 = 9.80665;
constexpr double deg = std::numbers::pi / 180.0;
}  // namespace

InputRef find_input_channel(std::span<const Channel> channels,
                            std::span<const std::pair<std::string_view, double>, 3> candidates) {
    for (const auto& [name, mult] : candidates)
        for (const Channel& c : channels)
            if (c.name == name) return InputRef{std::string(name), mult};
    return InputRef{std::nullopt, candidates[0].second};
}

FusionConfig auto_input_refs(const Recording& rec) {
    auto pick = [&](const Candidates& c) { return find_input_channel(rec.channels, c); };
    // One candidate: the other two slots repeat it, which finds the same channel.
    auto single = [&](std::string_view name, double mult) {
        return pick(Candidates{{{name, mult}, {name, mult}, {name, mult}}});
    };
    FusionConfig f;
    f.mode = FusionMode::MonoAntenna;
    f.ax = pick({{{"bno_ax", g0}, {"qmi_ax", g0}, {"acc_x", 1.0}}});
    f.ay = pick({{{"bno_ay", g0}, {"qmi_ay", g0}, {"acc_y", 1.0}}});
    f.az = pick({{{"bno_az", g0}, {"qmi_az", g0}, {"acc_z", 1.0}}});
    f.wx = pick({{{"bno_gx", deg}, {"qmi_gx", deg}, {"gyr_x", deg}}});
    f.wy = pick({{{"bno_gy", deg}, {"qmi_gy", deg}, {"gyr_y", deg}}});
    f.wz = pick({{{"bno_gz", deg}, {"qmi_gz", deg}, {"gyr_z", deg}}});
    f.gps_lat = single("gps_lat", deg);
    f.gps_lon = single("gps_lng", deg);
    f.gps_alt = single("gps_alt", 1.0);
    f.gps_speed = single("gps_speed_kmh", 1.0 / 3.6);
    f.gps_course = single("gps_course", 1.0);
    f.lever = {0.0, 0.0, 0.0};
    f.gyro_noise = 0.02;
    f.accel_noise = 0.2;
    // The sensors users log with are consumer ones: a gyro's turn-on bias some tenths of a degree
    // per second (0.01 rad/s), wandering within minutes, an accelerometer's some hundredths of g.
    f.gyro_bias_std = 0.01;
    f.gyro_bias_tau = 600.0;
    f.accel_bias_std = 0.05;
    f.accel_bias_tau = 600.0;
    f.scale_std = 0.001;
    f.scale_tau = 3600.0;
    f.gnss_horiz_std = 3.0;
    f.gnss_vert_std = 5.0;
    f.gps_exact = true;
    f.gnss_vel_std = 0.3;
    f.init_speed_gate = 1.0;
    f.comp_kinematic = true;
    f.accel_gate = 0.1;
    f.accel_filter = dsp::Filter::none();
    f.gyro_filter = dsp::Filter::none();
    f.mono = MonoConfig{};
    return f;
}

}  // namespace analysis
