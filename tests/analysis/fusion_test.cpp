#include "analysis/fusion.hpp"

#include <gtest/gtest.h>

#include <numbers>

namespace {

Recording with_channels(std::initializer_list<const char*> names) {
    Recording r;
    r.time = {0.0, 0.1};
    for (const char* n : names) {
        Channel c;
        c.name = n;
        c.values = {0.0, 0.0};
        r.channels.push_back(c);
    }
    return r;
}

}  // namespace

TEST(FusionInputs, CandidatesInTheirOrderAndTheSettingsOfANewRecording) {
    constexpr double deg = std::numbers::pi / 180.0;
    // acc_x comes first in the file, but qmi_ax is the earlier candidate; names are exact.
    const Recording r =
        with_channels({"acc_x", "qmi_ax", "ACC_Y", "gyr_z", "bno_gz", "gps_lng", "gps_speed_kmh", "acc_z"});
    const FusionConfig f = analysis::auto_input_refs(r);
    EXPECT_EQ(f.mode, FusionMode::MonoAntenna);
    EXPECT_EQ(f.ax, (InputRef{"qmi_ax", 9.80665}));
    EXPECT_EQ(f.ay, (InputRef{std::nullopt, 9.80665}));
    EXPECT_EQ(f.az, (InputRef{"acc_z", 1.0}));
    EXPECT_EQ(f.wx, (InputRef{std::nullopt, deg}));
    EXPECT_EQ(f.wz, (InputRef{"bno_gz", deg}));
    EXPECT_EQ(f.gps_lat, (InputRef{std::nullopt, deg}));
    EXPECT_EQ(f.gps_lon, (InputRef{"gps_lng", deg}));
    EXPECT_EQ(f.gps_alt, (InputRef{std::nullopt, 1.0}));
    EXPECT_EQ(f.gps_speed, (InputRef{"gps_speed_kmh", 1.0 / 3.6}));
    EXPECT_EQ(f.gps_course, (InputRef{std::nullopt, 1.0}));
    EXPECT_EQ(f.lever, (std::array<double, 3>{0.0, 0.0, 0.0}));
    const double numbers[] = {f.gyro_noise,     f.accel_noise,    f.gyro_bias_std, f.gyro_bias_tau,
                              f.accel_bias_std, f.accel_bias_tau, f.scale_std,     f.scale_tau,
                              f.gnss_horiz_std, f.gnss_vert_std,  f.gnss_vel_std,  f.init_speed_gate,
                              f.accel_gate};
    // Consumer gyro and accelerometer biases: some tenths of a degree per second, some hundredths of g.
    const double want[] = {0.02, 0.2, 0.01, 600, 0.05, 600, 0.001, 3600, 3.0, 5.0, 0.3, 1.0, 0.1};
    for (std::size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(numbers[i], want[i]) << i;
    EXPECT_TRUE(f.gps_exact);
    EXPECT_TRUE(f.comp_kinematic);
    EXPECT_EQ(f.accel_filter, dsp::Filter::none());
    EXPECT_EQ(f.gyro_filter, dsp::Filter::none());
    EXPECT_EQ(f.mono, MonoConfig{});
    // The rotation-rate multiplier is written as the degree factor of the record.
    EXPECT_EQ(f.wx.mult, 0.017453292519943295);
}
