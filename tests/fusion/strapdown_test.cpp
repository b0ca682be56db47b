/*
 * Checks the strapdown navigation step against figures that can be worked out by hand: gravity and
 * Earth radii, velocity gained from a specific force, the apparent turn caused by the Earth's
 * rotation, and the error correction. The stepping tests start from a fresh state at 45° N, 5° E;
 * strapdown_step changes it in place and returns the step's rotation increment, the quantity its
 * last argument takes for the previous step.
 */
#include "fusion/strapdown.hpp"

#include <gtest/gtest.h>

namespace {

using fusion::NavState;
using fusion::Vec3;

// Velocity and attitude keep their defaults, which the tests below read as at rest and level.
NavState level_at_45(double h) {
    NavState s;
    s.lat = 45.0 * fusion::deg_to_rad;
    s.lon = 5.0 * fusion::deg_to_rad;
    s.h = h;
    return s;
}

}  // namespace

TEST(FusionStrapdown, EarthModel) {
    EXPECT_EQ(fusion::normal_gravity(45.0 * fusion::deg_to_rad, 100.0), 9.805889325219074);
    const fusion::Earth e(45.0 * fusion::deg_to_rad, 0.0);
    EXPECT_NEAR(e.rm, 6367381.815619549, 1e-6);
    EXPECT_NEAR(e.w_ie[0], fusion::wgs84::omega * std::sqrt(0.5), 1e-18);
    EXPECT_NEAR(e.w_ie[2], -fusion::wgs84::omega * std::sqrt(0.5), 1e-18);
}

TEST(FusionStrapdown, OneStepOfSpecificForce) {
    const double g = fusion::normal_gravity(45.0 * fusion::deg_to_rad, 100.0);
    struct Case {
        Vec3 a;
        int axis;
        double dv;
    };
    // Axis 2 points down, so gravity adds to a positive reading, (0.5 + 9.80589) * 0.1 = 1.03059
    // m/s, and a reading of -g cancels it.
    for (const Case& c :
         {Case{{0.5, 0, 0}, 0, 0.05}, Case{{0, 0, 0.5}, 2, (0.5 + g) * 0.1}, Case{{0, 0, -g}, 2, 0.0}}) {
        NavState s = level_at_45(100.0);
        const Vec3 dtheta = s.strapdown_step({0, 0, 0}, c.a, 0.1, {0, 0, 0});
        EXPECT_NEAR(s.v[static_cast<std::size_t>(c.axis)], c.dv, 1e-9) << c.axis;
        EXPECT_EQ(dtheta, (Vec3{0, 0, 0}));
    }
    EXPECT_NEAR((0.5 + g) * 0.1, 1.0305889, 1e-7);
    // No step: nothing changes.
    NavState s = level_at_45(100.0);
    s.v = {3, 4, 5};
    const NavState before = s;
    s.strapdown_step({1, 2, 3}, {4, 5, 6}, 0.0, {0.1, 0.2, 0.3});
    EXPECT_EQ(s.v, before.v);
    EXPECT_EQ(s.lat, before.lat);
}

TEST(FusionStrapdown, AZeroRateGyroTurnsWithTheEarth) {
    NavState s = level_at_45(0.0);
    const double g = fusion::normal_gravity(s.lat, 0.0);
    s.strapdown_step({0, 0, 0}, {0, 0, -g}, 0.1, {0, 0, 0});
    const fusion::EulerDeg e = fusion::euler_degrees(fusion::rotation(s.q));
    // The Earth's north rate at 45°, 5.156e-5 rad/s over 0.1 s, is 2.954e-4°. The navigation frame
    // turns under a still body, so the sign flips.
    EXPECT_NEAR(e.roll, -2.954e-4, 1e-7);
    EXPECT_NEAR(e.yaw, 2.954e-4, 1e-7);
}

TEST(FusionStrapdown, ConingAndScullingFromTheSecondStep) {
    // Rotating about x while accelerating along y: the previous increment enters the second step.
    const Vec3 w{0.5, 0, 0}, a{0, 1.0, -9.8};
    NavState first = level_at_45(0.0), with_prev = level_at_45(0.0);
    const Vec3 d1 = first.strapdown_step(w, a, 0.1, {0, 0, 0});
    EXPECT_EQ(d1, (Vec3{0.05, 0, 0}));
    // The previous increment lies along y, across this step's x rotation, so their cross product
    // is non-zero and points along z.
    with_prev.strapdown_step(w, a, 0.1, {0.0, 0.05, 0.0});
    EXPECT_NE(first.v, with_prev.v);
    EXPECT_NE(first.q.z, with_prev.q.z);
}

TEST(FusionStrapdown, CorrectionAndTinyRotations) {
    NavState s = level_at_45(0.0);
    fusion::Vec21 dx{};
    dx[0] = 10.0;
    dx[2] = 1.0;
    const double lat = s.lat;
    // Corrections are errors to subtract: 10 m north lowers the latitude, and 1 m down raises the
    // height.
    s.apply_correction(dx);
    EXPECT_NEAR(s.lat, lat - 10.0 / 6367381.815619549, 1e-15);
    EXPECT_EQ(s.h, 1.0);
    // Too small to rotate anything: the result is the exact identity, not x = 5e-17.
    const fusion::Quat q = fusion::quat_exp({1e-16, 1e-16, 0});
    EXPECT_EQ(q.w, 1.0);
    EXPECT_EQ(q.x, 0.0);
}
