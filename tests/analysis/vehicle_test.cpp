/*
 * Checks the wheel loads, grip use and slip-angle rate that compute_vehicle_channels derives from
 * a recording, a vehicle profile and per-row time, distance and curvature. A fixture supplies
 * constant rows, tests add named channels to it and run it, and the names present decide which
 * acceleration source is used. Expected numbers are worked out by hand from statics. The last test
 * covers channel_at_times, which looks up, calibrates and resamples a single channel.
 */
#include "analysis/vehicle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The cases below fill this by position, so the order of the fields matters.
struct Profile {  // any record with the six fields
    double mass_kg = 1000, wheelbase_m = 2.5, track_m = 1.5, cg_height_m = 0.5, front_mass_pct = 50,
           grip_g = 1.0;
};

// Sizes the channel from r.time, so the recording's time must be filled before the call.
void add(Recording& r, const char* name, double value) {
    Channel c;
    c.name = name;
    c.values.assign(r.time.size(), value);
    r.channels.push_back(std::move(c));
}

// Fifty rows 0.1 s and 2 m apart, that is 20 m/s, with zero curvature `k`. Tests may change `rec`
// and `k` between runs, since run() passes their current state each time.
struct Fixture {
    Recording rec;
    std::vector<double> t, s, k;
    explicit Fixture(std::size_t n = 50) {
        for (std::size_t i = 0; i < n; ++i) {
            t.push_back(static_cast<double>(i) * 0.1);
            s.push_back(static_cast<double>(i) * 2.0);
            k.push_back(0.0);
        }
        rec.time = t;
    }
    analysis::vehicle::VehicleDynamicsResult run(const Profile& p = {}) {
        auto r = analysis::vehicle::compute_vehicle_channels(rec, p, t, s, k);
        EXPECT_TRUE(r);
        return r ? *r : analysis::vehicle::VehicleDynamicsResult{};
    }
};

// Reads one row of a named result. A missing channel is recorded as a failure and gives NAN, which
// also fails the caller's comparison. Row 10 is well away from both ends.
double at(const analysis::vehicle::VehicleDynamicsResult& r, const char* name, std::size_t i = 10) {
    for (const auto& c : r.channels)
        if (c.name == name) return c.values[i];
    ADD_FAILURE() << name;
    return NAN;
}

TEST(VehicleChannels, LoadsFromLoggerFusion) {
    struct Case {
        double glon, glat;
        Profile p;
        double fl, fr, rl, rr, front, grip_use;
    };
    // With the default profile, 0.5 g forward moves 1000 * 0.5 * 0.5 / 2.5 = 100 kg from the front
    // axle to the rear, 50 kg per wheel: 200 in front, 300 behind, front share 40 %. Grip use is
    // the acceleration over grip_g, so 0.1 g against the 0.05 g floor gives 200 %.
    const Case cases[] = {
        {0, 0, {}, 250, 250, 250, 250, 50, 0},
        {0.5, 0, {}, 200, 200, 300, 300, 40, 50},
        // 0.8 g to the left: (outer − inner side) × track / 2 = m·a·h = 400 kg·m, so each wheel
        // moves by 400 / 1.5 / 2 kg with 50/50; with 60/40 the front axle takes 60 % of it.
        {0, 0.8, {}, 250 - 400.0 / 3, 250 + 400.0 / 3, 250 - 400.0 / 3, 250 + 400.0 / 3, 50, 80},
        {0, 0.8, {1000, 2.5, 1.5, 0.5, 60, 1.0}, 140, 460, 200 - 320.0 / 3, 200 + 320.0 / 3, 60, 80},
        // Strong lateral load: the inner wheels are clipped at 0.
        {0, 3, {1000, 2.5, 1.0, 0.5, 50, 2.0}, 0, 1000, 0, 1000, 50, 150},
        // Bounds: front share 100 % is used as 95 %, grip 0 as 0.05 g.
        {0, 0, {1000, 2.5, 1.5, 0.5, 100, 0}, 475, 475, 25, 25, 95, 0},
        {0.1, 0, {1000, 2.5, 1.5, 0.5, 50, 0}, 240, 240, 260, 260, 48, 200},
    };
    for (const auto& c : cases) {
        Fixture f;
        add(f.rec, "fus_glon", c.glon);
        add(f.rec, "fus_glat", c.glat);
        auto r = f.run(c.p);
        EXPECT_EQ(r.source, analysis::vehicle::AccelSource::LoggerFusion);
        EXPECT_NEAR(at(r, "load_fl"), c.fl, 1e-9);
        EXPECT_NEAR(at(r, "load_fr"), c.fr, 1e-9);
        EXPECT_NEAR(at(r, "load_rl"), c.rl, 1e-9);
        EXPECT_NEAR(at(r, "load_rr"), c.rr, 1e-9);
        EXPECT_NEAR(at(r, "load_front"), c.front, 1e-9);
        EXPECT_NEAR(at(r, "grip_use"), c.grip_use, 1e-9);
    }
}

TEST(VehicleChannels, SourcesYawAndGaps) {
    Fixture f;
    add(f.rec, "fus_glon", 0.2);  // no fus_glat: the client fusion pair is used
    add(f.rec, "fused_a_long", 9.80665);
    add(f.rec, "fused_a_lat", 0.0);
    auto r = f.run();
    EXPECT_EQ(r.source, analysis::vehicle::AccelSource::ClientFusion);
    // The client pair is in m/s², so 9.80665 is 1 g and uses all of the 1.0 g grip. Taking
    // fus_glon instead would give 20.
    EXPECT_NEAR(at(r, "grip_use"), 100.0, 1e-9);
    ASSERT_EQ(r.channels.size(), 6u);

    add(f.rec, "bno_gz", 12.0);
    f.k.assign(f.k.size(), 0.01);
    add(f.rec, "gps_speed_kmh", 72.0);
    r = f.run();
    ASSERT_EQ(r.channels.size(), 7u);
    EXPECT_EQ(r.channels[6].name, "dbeta_dt");
    EXPECT_EQ(r.channels[6].unit, "°/s");
    // Yaw rate minus the rate at which the path turns: 72 km/h is 20 m/s, times 0.01 per metre is
    // 0.2 rad/s or about 11.46 °/s, leaving about 0.54 °/s.
    EXPECT_NEAR(at(r, "dbeta_dt"), 12.0 - 20.0 * 0.01 * 57.29577951308232, 1e-9);

    // Accelerations from the track alone; a missing speed sample (a channel logged slower than
    // the rows) is bridged by its neighbours instead of spreading NaN into the loads.
    Fixture g;
    // 36 km/h is 10 m/s, so the lateral acceleration is 10² * 0.02 = 2 m/s², about 20.4 % of 1 g.
    // The speed channel counts here, not the 20 m/s implied by the fixture's distance and time.
    g.k.assign(g.k.size(), 0.02);
    add(g.rec, "gps_speed_kmh", 36.0);
    g.rec.channels.back().values[20] = NAN;
    auto q = g.run();
    EXPECT_EQ(q.source, analysis::vehicle::AccelSource::GpsOnly);
    EXPECT_NEAR(at(q, "grip_use"), 100.0 * 100.0 * 0.02 / 9.80665, 1e-9);
    EXPECT_NEAR(at(q, "load_fl", 20), at(q, "load_fl", 19), 1e-9);
    EXPECT_NEAR(at(q, "load_front", 20), at(q, "load_front", 19), 1e-9);

    // An empty recording offers no source of acceleration, so there is no result at all instead of
    // a set of zero loads.
    EXPECT_FALSE(analysis::vehicle::compute_vehicle_channels(Recording{}, Profile{}, f.t, f.s, f.k));
}

TEST(ChannelAtTimes, CalibratedAndResampled) {
    Recording r;
    r.time = {0, 1, 2};
    Channel c;
    c.name = "Box:x";
    c.values = {0, 10, 20};
    c.cal = ChannelCal{0.5, 1.0, "u"};
    r.channels.push_back(c);
    // "x" finds "Box:x" by the part after the colon. At 0.5 s the raw value is 5, calibrated to 5
    // * 0.5 + 1 = 3.5 and then multiplied by the last argument, 2, to give 7. Times before the
    // first sample give NaN.
    auto v = analysis::vehicle::channel_at_times(r, "x", std::vector<double>{-1, 0.5, 2}, 2.0);
    ASSERT_TRUE(v);
    EXPECT_TRUE(std::isnan((*v)[0]));
    EXPECT_DOUBLE_EQ((*v)[1], 7.0);
    EXPECT_DOUBLE_EQ((*v)[2], 22.0);
    EXPECT_FALSE(analysis::vehicle::channel_at_times(r, "y", std::vector<double>{0}, 1.0));
    // One value is left against three times, and the lookup must then return nothing rather than a
    // series of NaN.
    r.channels[0].values = {1};
    EXPECT_FALSE(analysis::vehicle::channel_at_times(r, "x", std::vector<double>{0}, 1.0));
}

}  // namespace
