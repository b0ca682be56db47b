/*
 * Runs the mono filter on synthetic recordings and checks its start conditions and output
 * channels, and applies single update steps to a hand-made filter state. The usual path is a
 * Recording from standing() or fixture::generate, altered through chan(), then references from
 * settings(), then run(), then a channel picked by named(). A channel has to be added before
 * settings() is called, as the references are derived from what the recording holds. A run without
 * enough usable epochs returns an empty list.
 */
#include "fusion/mono.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/fusion.hpp"
#include "fusion/trajectory.hpp"
#include "support/nan.hpp"

namespace {

using fixture::make_channel;
using test_support::kNaN;

// `n` samples at 100 Hz of a car standing level at 45° N, 5° E, 100 m, a fix on every sample.
Recording standing(std::size_t n) {
    Recording r;
    for (std::size_t i = 0; i < n; ++i) r.time.push_back(0.01 * static_cast<double>(i));
    auto col = [&](double v) { return std::vector<double>(n, v); };
    r.channels = {make_channel("acc_x", col(0)),        make_channel("acc_y", col(0)),
                  make_channel("acc_z", col(-9.80665)), make_channel("gyr_x", col(0)),
                  make_channel("gps_lat", col(45.0)),   make_channel("gps_lng", col(5.0)),
                  make_channel("gps_alt", col(100.0)),  make_channel("gps_speed_kmh", col(0.0)),
                  make_channel("gps_course", col(0.0))};
    return r;
}

// The reference points into r.channels, so adding a channel afterwards may leave it dangling. An
// unknown name throws and fails the test.
Channel& chan(Recording& r, std::string_view name) {
    for (Channel& c : r.channels)
        if (c.name == name) return c;
    throw std::runtime_error("missing channel");
}

// The result refers into `out`. A temporary list passed here lives to the end of the full
// expression, so callers index or compare at once and keep a reference only when the list is a
// named variable.
const std::vector<double>& named(const std::vector<Channel>& out, std::string_view name) {
    for (const Channel& c : out)
        if (c.name == name) return c.values;
    throw std::runtime_error("missing channel");
}

FusionConfig settings(const Recording& r) {
    return analysis::auto_input_refs(r);
}

// With unit variances and a measurement row that picks one component, S is 1 plus the measurement
// noise, which keeps the update tests easy to work out by hand.
fusion::mono::MonoFilter unit_filter() {
    fusion::mono::MonoFilter f;
    for (std::size_t k = 0; k < 15; ++k) f.P[k + 15 * k] = 1.0;
    return f;
}

}  // namespace

TEST(FusionMono, NoRunWithoutEnoughEpochs) {
    EXPECT_TRUE(fusion::mono::run(standing(2), settings(standing(2))).empty());
    Recording r = standing(50);
    // A latitude of exactly 0 counts as no fix, so this recording has no epoch to start from.
    chan(r, "gps_lat").values.assign(50, 0.0);
    EXPECT_TRUE(fusion::mono::run(r, settings(r)).empty());
    // First fix at the last two samples: fewer than three epochs.
    r = standing(50);
    std::fill_n(chan(r, "gps_lat").values.begin(), 48, kNaN);
    EXPECT_TRUE(fusion::mono::run(r, settings(r)).empty());
}

TEST(FusionMono, ChannelsFromTheFirstFix) {
    Recording r = standing(50);
    std::fill_n(chan(r, "gps_lat").values.begin(), 47, kNaN);  // three epochs left
    const auto out = fusion::mono::run(r, settings(r));
    const char* names[] = {"fused_lat",      "fused_lon",    "fused_alt",   "fused_vn",   "fused_ve",
                           "fused_vd",       "fused_roll",   "fused_pitch", "fused_yaw",  "fused_beta",
                           "fused_yaw_rate", "fused_a_long", "fused_a_lat", "fused_speed"};
    ASSERT_EQ(out.size(), 14u);
    for (std::size_t k = 0; k < 14; ++k) {
        SCOPED_TRACE(names[k]);
        EXPECT_EQ(out[k].name, names[k]);
        EXPECT_EQ(out[k].values.size(), 50u);
        EXPECT_TRUE(out[k].is_virtual);
        EXPECT_TRUE(std::isnan(out[k].values[46]));
        // Yaw rate and the two accelerations need an epoch on both sides: of the epochs 47, 48 and
        // 49 only 48 has that.
        const bool interior_only = k >= 10 && k <= 12;
        EXPECT_EQ(std::isnan(out[k].values[47]), interior_only);
        EXPECT_FALSE(std::isnan(out[k].values[48]));
        EXPECT_EQ(std::isnan(out[k].values[49]), interior_only);
    }
    EXPECT_NEAR(out[0].values[48], 45.0, 1e-9);
    EXPECT_NEAR(out[2].values[48], 100.0, 1e-6);
}

TEST(FusionMono, FixValidityAndFirstHeading) {
    // gps_valid 0 holds the start back; NaN does not.
    for (double flag : {0.0, kNaN}) {
        Recording r = standing(50);
        std::vector<double> valid(50, 1.0);
        std::fill_n(valid.begin(), 10, flag);
        r.channels.push_back(make_channel("gps_valid", valid));
        // Sample 5 lies inside the ten flagged samples: with flag 0 the run starts at sample 10
        // and leaves it NaN, with a NaN flag it starts at sample 0.
        EXPECT_EQ(std::isnan(named(fusion::mono::run(r, settings(r)), "fused_lat")[5]), flag == 0.0);
    }
    // A first speed of 1.0 m/s leaves the heading north; 1.01 m/s takes the course.
    for (double speed : {1.0, 1.01}) {
        Recording r = standing(4);
        chan(r, "gps_speed_kmh").values.assign(4, speed);
        chan(r, "gps_course").values.assign(4, 60.0);
        FusionConfig c = settings(r);
        // A multiplier of 1 makes the channel's numbers count as m/s, so the threshold is met
        // exactly, without rounding from km/h.
        c.gps_speed.mult = 1.0;
        // Keeps these slow fixes from being taken as standing still.
        c.mono.zupt_speed = 0.0;
        const double yaw = named(fusion::mono::run(r, c), "fused_yaw")[0];
        if (speed == 1.0) {
            // Yaw is given from 0 to 360, so a heading near north may fall on either side of the
            // wrap.
            EXPECT_TRUE(yaw < 5.0 || yaw > 355.0) << yaw;
        } else {
            EXPECT_NEAR(yaw, 60.0, 5.0);
        }
    }
}

TEST(FusionMono, GyroOnlyRoll) {
    // 1 rad/s about the forward axis for 4 s: 4 rad, wrapped to 4 − 2π; equal stamps add nothing.
    Recording r = standing(402);
    // The gyro channel is in degrees per second. The accelerometer keeps its level reading, so the
    // roll would stay near zero if gravity corrected it.
    chan(r, "gyr_x").values.assign(402, fusion::rad_to_deg);
    r.time[401] = r.time[400];
    const auto out = fusion::mono::run(r, settings(r));
    const auto& roll = named(out, "fused_roll");
    EXPECT_EQ(roll[0], 0.0);
    // Sample 400 is at 4.00 s: 4 − 6.283 = −2.283 rad, about −130.8°.
    EXPECT_NEAR(roll[400], (4.0 - 2 * fusion::pi) * fusion::rad_to_deg, 0.5);
    EXPECT_EQ(roll[401], roll[400]);
}

TEST(FusionMono, GatedUpdates) {
    using fusion::mono::Vec15;
    Vec15 h{};
    h[0] = 1.0;
    // S = 2, y = 1: NIS 0.5, applied; y = 10: NIS 50 > 25, refused.
    fusion::mono::MonoFilter f = unit_filter();
    fusion::mono::update_scalar(f, h, 1.0, 1.0);
    // The gain is P / S = 1 / 2, so the position moves by 0.5 · 1 and the variance falls to 1 −
    // 0.5.
    EXPECT_DOUBLE_EQ(f.nominal.p[0], 0.5);
    EXPECT_DOUBLE_EQ(f.P[0], 0.5);
    const fusion::mono::MonoFilter before = unit_filter();
    f = before;
    fusion::mono::update_scalar(f, h, 10.0, 1.0);
    EXPECT_EQ(f.nominal.p[0], 0.0);
    // A refused measurement must leave the covariance alone as well, or the filter would grow more
    // certain from data it did not use.
    EXPECT_EQ(f.P, before.P);
    // |S| = 1e-13: singular.
    f = before;
    f.P.fill(0.0);
    fusion::mono::update_scalar(f, h, 1e-7, 1e-13);
    EXPECT_EQ(f.nominal.p[0], 0.0);

    // Three rows with a tiny determinant still apply when the gate allows.
    f = unit_filter();
    f.P.fill(0.0);
    fusion::mono::Mat15x3 ht{};
    // Stored as the transpose of H: column k holds measurement row k, here picking error component
    // k.
    for (std::size_t k = 0; k < 3; ++k) ht[k + 15 * k] = 1.0;
    // S is diag(2e-6, 1e-6, 1e-6) with a determinant of 2e-18, yet it is well conditioned. The NIS
    // is 1e-12 / 2e-6 = 5e-7 and the gain 0.5, which gives 0.5e-6.
    f.P[0] = 1e-6;
    fusion::mono::update_vec3(f, ht, {1e-6, 0, 0}, {1e-6, 0, 0, 0, 1e-6, 0, 0, 0, 1e-6}, 25.0);
    EXPECT_DOUBLE_EQ(f.nominal.p[0], 0.5e-6);

    // An error injection: positions add, a tiny rotation is none.
    fusion::mono::NominalState x;
    Vec15 dx{};
    dx[2] = 3.0;
    // Index 6 is a rotation component. The quaternion has to stay exactly the identity, with no x
    // of 1e-16 left over.
    dx[6] = 2e-16;
    fusion::mono::inject_error(x, dx);
    EXPECT_EQ(x.p[2], 3.0);
    EXPECT_EQ(x.q.w, 1.0);
    EXPECT_EQ(x.q.x, 0.0);
}

TEST(FusionMono, ExactGpsAndStandingStill) {
    // A standing car with fixes jumping by up to a metre: each fix is a zero-velocity update and
    // no position update, so the track stays at the first fix.
    Recording r = standing(500);
    auto& lat = chan(r, "gps_lat").values;
    // 1/111132 degree of latitude is about a metre here, so neighbouring fixes lie two metres
    // apart, and the bound below allows 5 cm.
    for (std::size_t i = 1; i < 500; ++i) lat[i] = 45.0 + (i % 2 ? 1.0 : -1.0) / 111132.0;
    const auto out = fusion::mono::run(r, settings(r));
    for (double v : named(out, "fused_lat")) ASSERT_NEAR(v, 45.0, 0.05 / 111132.0);
    for (double v : named(out, "fused_speed")) ASSERT_LT(v, 1e-3);

    // With gps_exact the horizontal σ of the settings plays no part.
    fixture::Drive d{.seconds = 20.0};
    const fixture::Generated g = fixture::generate(d);
    FusionConfig c = settings(g.rec);
    const auto a = fusion::mono::run(g.rec, c);
    // The tracks are compared value for value, so even a rounding difference caused by this
    // setting would fail, and so would any NaN.
    c.mono.sigma_pos_h = 30.0;
    EXPECT_EQ(named(fusion::mono::run(g.rec, c), "fused_lat"), named(a, "fused_lat"));
    c.gps_exact = false;
    // Once gps_exact is off, the 30 m still set above takes effect and the track must change.
    EXPECT_NE(named(fusion::mono::run(g.rec, c), "fused_lat"), named(a, "fused_lat"));
}

TEST(FusionMono, MissingReadingsNeverStopACarNorReachTheState) {
    struct Case {
        const char* what;
        bool no_speed, no_altitude, imu_holes;
    };
    for (const Case& c : {Case{"speed missing", true, false, false}, Case{"no altitude", false, true, false},
                          Case{"IMU holes", false, false, true}}) {
        SCOPED_TRACE(c.what);
        // At 15 m/s and 0.3 rad/s the car drives a circle of 50 m radius, so heading and lateral
        // acceleration matter throughout.
        fixture::Drive d{.seconds = 40.0,
                         .gyro_noise = 0.002,
                         .accel_noise = 0.05,
                         .with_altitude = !c.no_altitude,
                         .heading0 = 1.0,
                         .yaw_rate = [](double) { return 0.3; }};
        fixture::Generated g = fixture::generate(d);
        // The channel stays present but holds only NaN. Read as 0 it would look like standing
        // still and brake the track.
        if (c.no_speed) chan(g.rec, "gps_speed_kmh").values.assign(g.rec.time.size(), kNaN);
        if (c.imu_holes)
            for (std::size_t i = 3; i < g.rec.time.size(); i += 29) {
                chan(g.rec, "acc_y").values[i] = kNaN;
                chan(g.rec, "gyr_z").values[i] = INFINITY;
            }
        const auto out = fusion::mono::run(g.rec, settings(g.rec));
        ASSERT_EQ(out.size(), 14u);
        for (const Channel& ch : out) {
            // Without an altitude channel the fused altitude is NaN, not an invented height, so
            // the finiteness check skips it.
            if (ch.name == "fused_alt" && c.no_altitude) {
                EXPECT_TRUE(std::isnan(ch.values[100]));
                continue;
            }
            // The first and last samples are left out because the channels that need both
            // neighbours are NaN there.
            for (std::size_t i = 1; i + 1 < ch.values.size(); ++i)
                ASSERT_TRUE(std::isfinite(ch.values[i])) << ch.name << i;
        }
        const auto& speed = named(out, "fused_speed");
        const auto& flat = named(out, "fused_lat");
        // The comparison starts late to give the filter time to settle from its starting state.
        for (std::size_t i = 1500; i < g.rec.time.size(); i += 100) {
            EXPECT_NEAR(speed[i], 15.0, 0.5) << i;
            const auto [lat, lon] = fixture::local_to_deg(d, g.truth.north[i], g.truth.east[i]);
            EXPECT_NEAR((flat[i] - lat) * 111132.0, 0.0, 2.0) << i;
        }
    }
}
