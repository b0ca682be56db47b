#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fusion/filters.hpp"
#include "fusion/trajectory.hpp"
#include "support/nan.hpp"

namespace {

using fixture::make_channel;
using test_support::kNaN;
const double s10 = std::sin(10 * fusion::deg_to_rad), c10 = std::cos(10 * fusion::deg_to_rad);

// `n` samples at 100 Hz; the accelerometer reads `f` throughout, the gyros nothing.
Recording steady(std::size_t n, fusion::Vec3 f) {
    Recording r;
    for (std::size_t i = 0; i < n; ++i) r.time.push_back(0.01 * static_cast<double>(i));
    r.channels = {
        make_channel("ax", std::vector<double>(n, f[0])), make_channel("ay", std::vector<double>(n, f[1])),
        make_channel("az", std::vector<double>(n, f[2])), make_channel("wz", std::vector<double>(n, 0.0))};
    return r;
}

FusionConfig settings() {
    FusionConfig c;
    c.mode = FusionMode::Orientation;
    c.ax = {"ax", 1.0};
    c.ay = {"ay", 1.0};
    c.az = {"az", 1.0};
    c.wz = {"wz", 1.0};
    c.gps_speed = {"speed", 1.0};
    c.gps_course = {"course", 1.0};
    c.gyro_noise = 0.02;
    c.accel_noise = 0.2;
    c.gyro_bias_std = 0.0005;
    c.gyro_bias_tau = 3600;
    c.init_speed_gate = 1.0;
    c.accel_gate = 0.1;
    return c;
}

const std::vector<double>& values(const std::vector<Channel>& out, std::size_t i) {
    return out.at(i).values;
}

}  // namespace

TEST(FusionOrientation, ChannelsAndStartingAttitude) {
    EXPECT_TRUE(fusion::run_orientation(steady(1, {0, 0, -9.81}), settings()).empty());
    const auto two = fusion::run_orientation(steady(2, {0, 0, -9.81}), settings());
    ASSERT_EQ(two.size(), 3u);
    EXPECT_EQ(two[0].name, "fused_roll");
    EXPECT_EQ(two[1].name, "fused_pitch");
    EXPECT_EQ(two[2].name, "fused_yaw");
    EXPECT_EQ(two[2].values.size(), 2u);
    EXPECT_TRUE(two[2].is_virtual);
    for (const Channel& c : two)
        for (double v : c.values) EXPECT_EQ(v, 0.0) << c.name;

    // Nose up 10°, from the first output; also when the first 99 samples read nothing.
    Recording r = steady(200, {9.81 * s10, 0, -9.81 * c10});
    EXPECT_NEAR(values(fusion::run_orientation(r, settings()), 1)[0], 10.0, 1e-9);
    for (auto* ch : {&r.channels[0], &r.channels[2]}) std::fill_n(ch->values.begin(), 99, 0.0);
    const auto late = fusion::run_orientation(r, settings());
    EXPECT_NEAR(values(late, 1)[0], 10.0, 1e-9);
    EXPECT_NEAR(values(late, 1)[98], 10.0, 1e-9);
}

TEST(FusionOrientation, AccelerometerGate) {
    // Level at the start, then a 20° nose-up specific force of 10.8 (refused) or 10.7 m/s².
    for (double m : {10.8, 10.7}) {
        Recording r = steady(300, {0, 0, -9.81});
        for (std::size_t i = 1; i < 300; ++i) {
            r.channels[0].values[i] = m * std::sin(20 * fusion::deg_to_rad);
            r.channels[2].values[i] = -m * std::cos(20 * fusion::deg_to_rad);
        }
        const double pitch = values(fusion::run_orientation(r, settings()), 1).back();
        if (m == 10.8) {
            EXPECT_NEAR(pitch, 0.0, 1e-9);
        } else {
            EXPECT_GT(pitch, 5.0);
        }
    }
}

TEST(FusionOrientation, CourseUpdates) {
    struct Case {
        double speed, course, valid;  // valid: gps_valid value, or 1 without a channel
        bool with_valid;
        double yaw_min, yaw_max;  // the last yaw
    };
    const Case cases[] = {
        {1.0, 90.0, 1, false, 0.0, 0.0},       // at the gate: no update
        {1.5, 90.0, 1, false, 45.0, 90.5},     // above it: towards the course
        {1.5, 90.0, 0, true, 0.0, 0.0},        // no valid fix
        {1.5, 90.0, kNaN, true, 45.0, 90.5},   // NaN is not 0
        {1.5, 350.0, 1, false, 345.0, 360.0},  // −10°, the short way round
        {1.5, kNaN, 1, false, 0.0, 0.0},       // a course that is not a number
    };
    for (const Case& c : cases) {
        Recording r = steady(200, {0, 0, -9.81});
        r.channels.push_back(make_channel("speed", std::vector<double>(200, c.speed)));
        r.channels.push_back(make_channel("course", std::vector<double>(200, c.course)));
        if (c.with_valid) r.channels.push_back(make_channel("gps_valid", std::vector<double>(200, c.valid)));
        const double yaw = values(fusion::run_orientation(r, settings()), 2).back();
        EXPECT_GE(yaw, c.yaw_min) << c.speed << " " << c.course << " " << c.valid;
        EXPECT_LE(yaw, c.yaw_max) << c.speed << " " << c.course << " " << c.valid;
        EXPECT_LT(yaw, 360.0);
    }
}

TEST(FusionOrientation, GyroStepsAndAMissingCourse) {
    // 0.1 rad/s about z: a 5 s gap counts as 1 s, equal stamps as 0.0001 s. Without a course
    // input the speed above the gate pulls nothing towards north.
    Recording r = steady(4, {0, 0, -9.81});
    r.time = {0.0, 5.0, 5.0, 6.0};
    r.channels[3].values = {0.1, 0.1, 0.1, -0.2};
    r.channels.push_back(make_channel("speed", {10, 10, 10, 10}));
    FusionConfig c = settings();
    c.comp_kinematic = false;  // the speed here does not match the turn
    const auto out = fusion::run_orientation(r, c);
    const double deg01 = 0.1 * fusion::rad_to_deg;
    EXPECT_NEAR(values(out, 2)[1], deg01, 1e-9);
    EXPECT_NEAR(values(out, 2)[2], deg01 * 1.0001, 1e-9);
    // A yaw of −14.3° is written as 345.7.
    EXPECT_NEAR(values(out, 2)[3], 360.0 + deg01 * 1.0001 - 2 * deg01, 1e-9);
}

TEST(FusionOrientation, MissingSamplesNeverReachTheState) {
    Recording r = steady(300, {0, 0, -9.81});
    for (std::size_t i = 10; i < 300; i += 7) {
        r.channels[0].values[i] = kNaN;
        r.channels[3].values[i] = INFINITY;
    }
    r.time[150] = kNaN;
    for (const Channel& c : fusion::run_orientation(r, settings()))
        for (double v : c.values) ASSERT_TRUE(std::isfinite(v)) << c.name;
}
