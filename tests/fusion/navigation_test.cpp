/*
 * Exercises run_navigation on short still recordings and on one generated drive: when it declines
 * to run, where it starts and with which attitude and velocity, and how the lever arm, velocity
 * fixes and missing readings act on the track. Tests alter a recording through chan(), derive the
 * configuration with settings(), change single fields and read results with named(). Output values
 * are indexed like the recording's samples and are NaN before the starting fix.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/fusion.hpp"
#include "fusion/filters.hpp"
#include "fusion/trajectory.hpp"
#include "support/nan.hpp"

namespace {

using fixture::make_channel;
using test_support::kNaN;

// A still recording at 45° N, 100 m: `n` samples at 100 Hz, fix on every sample.
Recording still(std::size_t n, fusion::Vec3 f = {0, 0, -9.8}) {
    Recording r;
    for (std::size_t i = 0; i < n; ++i) r.time.push_back(0.01 * static_cast<double>(i));
    auto col = [&](double v) { return std::vector<double>(n, v); };
    r.channels = {make_channel("acc_x", col(f[0])),        make_channel("acc_y", col(f[1])),
                  make_channel("acc_z", col(f[2])),        make_channel("gps_lat", col(45.0)),
                  make_channel("gps_lng", col(5.0)),       make_channel("gps_alt", col(100.0)),
                  make_channel("gps_speed_kmh", col(0.0)), make_channel("gps_course", col(0.0))};
    return r;
}

// The references come from the channels present at the time of the call, so a test that adds a
// channel such as gps_valid does so first.
FusionConfig settings(const Recording& r) {
    FusionConfig c = analysis::auto_input_refs(r);
    c.mode = FusionMode::Navigation;
    return c;
}

// Returns a reference into `out`, valid as long as that list. The first channel of that name wins
// and an unknown name throws.
const std::vector<double>& named(const std::vector<Channel>& out, std::string_view name) {
    for (const Channel& c : out)
        if (c.name == name) return c.values;
    throw std::runtime_error("missing channel");
}

// Gives access for changing a channel in place; do not keep the reference across an insertion into
// r.channels.
Channel& chan(Recording& r, std::string_view name) {
    for (Channel& c : r.channels)
        if (c.name == name) return c;
    throw std::runtime_error("missing channel");
}

}  // namespace

TEST(FusionNavigation, NoRunWithoutTimeOrFix) {
    EXPECT_TRUE(fusion::run_navigation(still(1), settings(still(1))).empty());
    Recording r = still(50);
    FusionConfig c = settings(r);
    // Without a longitude reference no sample can hold a complete fix, however good the latitude
    // is.
    c.gps_lon.channel.reset();
    EXPECT_TRUE(fusion::run_navigation(r, c).empty());
    // A latitude of exactly 0 is no fix; a longitude of 0 is one.
    std::fill(chan(r, "gps_lat").values.begin(), chan(r, "gps_lat").values.end(), 0.0);
    EXPECT_TRUE(fusion::run_navigation(r, settings(r)).empty());
    r = still(50);
    std::fill(chan(r, "gps_lng").values.begin(), chan(r, "gps_lng").values.end(), 0.0);
    EXPECT_EQ(fusion::run_navigation(r, settings(r)).size(), 9u);
}

TEST(FusionNavigation, StartsAtTheFirstValidFix) {
    Recording r = still(300);
    std::vector<double> valid(300, 1.0);
    // Samples 0 to 99 carry coordinates but are flagged invalid, so sample 100 is the first that
    // may start the run.
    std::fill_n(valid.begin(), 100, 0.0);
    r.channels.push_back(make_channel("gps_valid", valid));
    const auto out = fusion::run_navigation(r, settings(r));
    const char* names[] = {"fused_lat", "fused_lon",  "fused_alt",   "fused_vn", "fused_ve",
                           "fused_vd",  "fused_roll", "fused_pitch", "fused_yaw"};
    ASSERT_EQ(out.size(), 9u);
    for (std::size_t k = 0; k < 9; ++k) {
        EXPECT_EQ(out[k].name, names[k]);
        EXPECT_TRUE(std::isnan(out[k].values[99]));
        EXPECT_FALSE(std::isnan(out[k].values[100]));
    }
    EXPECT_NEAR(named(out, "fused_lat")[100], 45.0, 1e-12);
    EXPECT_NEAR(named(out, "fused_roll")[100], 0.0, 1e-12);
}

TEST(FusionNavigation, StartingAttitudeAndVelocity) {
    // A level car reads (0, 0, −9.8). Pitched up by 10° it reads 9.8·sin 10° forwards and −9.8·cos
    // 10° on the z axis, from which the starting pitch is recovered.
    const double s10 = std::sin(10 * fusion::deg_to_rad), c10 = std::cos(10 * fusion::deg_to_rad);
    struct Case {
        fusion::Vec3 f;
        double kmh, course;
        double pitch, yaw, vn, ve;
    };
    // The second row would give a pitch of 45° if its weak reading were used. The last two rows
    // lie on either side of the speed gate: at 1.0 m/s course and speed are both ignored, at 1.5
    // m/s the course of 90° puts the whole speed into the east component.
    const Case cases[] = {
        {{9.8 * s10, 0, -9.8 * c10}, 0, 0, 10.0, 0, 0, 0},
        {{0.5, 0, -0.5}, 0, 0, 0, 0, 0, 0},      // |f| ≤ 1: level
        {{0, 0, -9.8}, 1.0, 90, 0, 0, 0, 0},     // speed (m/s) at the gate
        {{0, 0, -9.8}, 1.5, 90, 0, 90, 0, 1.5},  // above it
    };
    for (const Case& c : cases) {
        Recording r = still(3, c.f);
        chan(r, "gps_speed_kmh").values.assign(3, c.kmh);
        chan(r, "gps_course").values.assign(3, c.course);
        FusionConfig cfg = settings(r);
        // Makes the channel's numbers count as m/s, so the gate is tested at exactly 1.0 in spite
        // of the field name kmh.
        cfg.gps_speed.mult = 1.0;
        const auto out = fusion::run_navigation(r, cfg);
        EXPECT_NEAR(named(out, "fused_pitch")[0], c.pitch, 1e-9) << c.kmh;
        EXPECT_NEAR(named(out, "fused_yaw")[0], c.yaw, 1e-9) << c.kmh;
        EXPECT_NEAR(named(out, "fused_vn")[0], c.vn, 1e-9) << c.kmh;
        EXPECT_NEAR(named(out, "fused_ve")[0], c.ve, 1e-9) << c.kmh;
    }
}

TEST(FusionNavigation, LeverArmAtTheFirstUpdate) {
    Recording r = still(3);
    FusionConfig c = settings(r);
    // The z axis points down, so the antenna sits 1 m above the reference point and is expected at
    // 101 m, while the fix says 100 m.
    c.lever = {0, 0, -1};
    c.gnss_vert_std = 3.0;
    const auto out = fusion::run_navigation(r, c);
    // The correction is 100 / 109 of that metre: a starting height variance of 100 m² against the
    // fix's 3² = 9 m².
    EXPECT_NEAR(named(out, "fused_alt")[0], 100.0 - 0.9174311926605505, 1e-9);
    EXPECT_NEAR(named(out, "fused_lat")[0], 45.0, 1e-12);
    EXPECT_NEAR(named(out, "fused_lon")[0], 5.0, 1e-12);
}

TEST(FusionNavigation, VelocityUpdateAtSlowFixes) {
    // Moving off at 5 m/s north, then fixes (a new altitude each sample) saying "standing".
    auto final_speed = [](double vel_std) {
        Recording r = still(200);
        chan(r, "gps_speed_kmh").values.assign(200, 0.0);
        // 18 km/h is 5 m/s. With a course of 0 the run starts with all of it in fused_vn, and the
        // later samples then report 0.
        chan(r, "gps_speed_kmh").values[0] = 18.0;
        // The altitude alternates by 1 mm, so no fix repeats the one before it, while the height
        // stays practically the same.
        for (std::size_t i = 0; i < 200; ++i)
            chan(r, "gps_alt").values[i] = 100.0 + 0.001 * static_cast<double>(i % 2);
        FusionConfig c = settings(r);
        c.gnss_vel_std = vel_std;
        return named(fusion::run_navigation(r, c), "fused_vn").back();
    };
    // A deviation of 0 turns the velocity update off rather than meaning a perfect measurement;
    // otherwise the second run would be the one brought closest to zero. Position fixes act in
    // both runs, hence a ratio and not a fixed limit.
    EXPECT_LT(std::abs(final_speed(0.3)), 0.5 * std::abs(final_speed(0.0)));
}

TEST(FusionNavigation, MissingReadingsNeverReachTheState) {
    // A drive whose speed is missing, whose altitude channel is absent and whose IMU and time
    // base have holes: the track still follows the fixes and nothing turns NaN.
    fixture::Drive d{.seconds = 40.0, .with_altitude = false, .heading0 = 0.4};
    fixture::Generated g = fixture::generate(d);
    chan(g.rec, "gps_speed_kmh").values.assign(g.rec.time.size(), kNaN);
    // Single missing gyro samples, one in every 37, each with good neighbours.
    for (std::size_t i = 5; i < g.rec.time.size(); i += 37) chan(g.rec, "gyr_z").values[i] = kNaN;
    const auto out = fusion::run_navigation(g.rec, settings(g.rec));
    ASSERT_EQ(out.size(), 9u);
    // Includes fused_alt although there is no altitude channel, and begins at sample 0, so the run
    // has to start at once and keep a finite height.
    for (const Channel& c : out)
        for (double v : c.values) ASSERT_TRUE(std::isfinite(v)) << c.name;
    const std::size_t last = g.rec.time.size() - 1;
    // The horizontal magnitude is compared, so the check does not depend on the heading at the end
    // of the drive.
    const double speed = std::hypot(named(out, "fused_vn")[last], named(out, "fused_ve")[last]);
    EXPECT_NEAR(speed, 15.0, 0.5);
}
