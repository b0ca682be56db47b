/*
 * Checks the time delta to a reference lap, worked out once along a distance axis and once by
 * matching GPS positions, against synthetic laps whose answer is known in advance. A generated
 * circle driven at constant speeds supplies times, positions and distances; build_reference turns
 * one lap into the reference, and the delta functions then compare laps with it. Distance and GPS
 * are independent inputs, so a reference can serve one method and not the other. A straight line
 * replaces the circle where the matcher's memory between calls is tested, since there the result
 * depends on the calls made before.
 */
#include "analysis/delta.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double lat_c = 45.0, lng_c = 7.0, radius = 100.0;
constexpr double deg = 3.141592653589793 / 180.0;

// Laps around a 100 m circle sampled at 10 Hz; lap k is driven at speeds[k] m/s. A lap ends on
// the sample before the start line so that laps do not share a sample.
struct Circuit {
    Recording rec;
    std::vector<analysis::delta::LapSpan> laps;
    std::vector<double> dist;  // m, on rec.time
};

// At 20 m/s the samples lie 2 m apart, so a lap of 628.32 m gets 315 of them, from 0 to 628 m, and
// lasts 31.4 s. The next lap starts 0.1 s later with its distance at the full circumference, so
// dist grows by only about 0.32 m across the start line. A pause shifts the first lap in time
// while dist stays at 0.
Circuit circuit(const std::vector<double>& speeds, double pause_s = 0.0) {
    Circuit c;
    Channel lat, lng, hdop;
    lat.name = "gps_lat";
    lng.name = "gps_lng";
    hdop.name = "gps_hdop";
    const double len = 2 * 3.141592653589793 * radius;
    double t = 0.0, s = 0.0;
    auto sample = [&](double angle) {
        c.rec.time.push_back(t);
        c.dist.push_back(s);
        // Metres become degrees with 110540 m per degree of latitude and 111320 m times the cosine
        // of the latitude per degree of longitude. Angle 0 is the easternmost point and angles
        // grow counterclockwise.
        lat.values.push_back(lat_c + radius * std::sin(angle) / 110540.0);
        lng.values.push_back(lng_c + radius * std::cos(angle) / (111320.0 * std::cos(lat_c * deg)));
        hdop.values.push_back(1.0);
    };
    for (std::size_t p = 0; p < 10 * pause_s; ++p) {  // standing before the first lap
        sample(0.0);
        t += 0.1;
    }
    for (double v : speeds) {
        const double start = t, s0 = s;
        // The margin keeps rounding in the summed distance from letting in a sample on the start
        // line, which belongs to the next lap.
        while (s - s0 + v * 0.1 < len - 1e-9) {
            sample((s - s0) / radius);
            t += 0.1;
            s += v * 0.1;
        }
        // The last sample is taken outside the loop so that t still holds its time when the lap's
        // end is stored.
        sample((s - s0) / radius);
        c.laps.emplace_back(start, t);
        t += 0.1;
        s = s0 + len * (1.0 + 1e-12);
        s += (t - c.laps.back().second - 0.1) * v;
    }
    // The order matters: a test below overwrites latitude and longitude through channels[0] and
    // channels[1].
    c.rec.channels = {lat, lng, hdop};
    return c;
}

TEST(Delta, LapAgainstItselfIsZero) {
    Circuit c = circuit({20.0, 20.0});
    const std::pair<std::span<const double>, std::span<const double>> d{c.rec.time, c.dist};
    const auto ref = analysis::delta::build_reference(c.rec, c.laps[0], d);
    ASSERT_GT(ref.ref_dist.size(), 100u);
    ASSERT_GT(ref.points.size(), 100u);
    auto dt = analysis::delta::compute_delta_t(c.laps, c.rec.time, c.dist, ref);
    auto dg = analysis::delta::compute_delta_gps(c.rec, c.laps, ref);
    ASSERT_TRUE(dt && dg);
    // The result lies on the recording's own time axis, which is what lets the loop below compare
    // sample by sample.
    EXPECT_EQ(dt->first, c.rec.time);
    for (std::size_t i = 0; i < c.rec.time.size(); ++i) {
        const bool in_lap1 = c.rec.time[i] <= c.laps[0].second;
        EXPECT_NEAR(dt->second[i], 0.0, 1e-9) << i;
        if (in_lap1)
            EXPECT_NEAR(dg->second[i], 0.0, 1e-12) << i;
        else
            EXPECT_NEAR(dg->second[i], 0.0, 0.051) << i;  // matched to a sample at most half a step away
    }
}

// At equal distance the slower lap needs 1.02 times the reference's time, so after t seconds the
// delta is t - t / 1.02 = 0.02 t / 1.02. For example, 10.2 s into the lap the car is at 200 m,
// which the reference reached in 10 s: the delta is 0.2 s.
TEST(Delta, SlowerLapLongerLapAndOutsideSamples) {
    Circuit c = circuit({20.0, 20.0 / 1.02}, 2.0);
    const std::pair<std::span<const double>, std::span<const double>> d{c.rec.time, c.dist};
    const auto ref = analysis::delta::build_reference(c.rec, c.laps[0], d);
    auto dt = analysis::delta::compute_delta_t(c.laps, c.rec.time, c.dist, ref);
    auto dg = analysis::delta::compute_delta_gps(c.rec, c.laps, ref);
    ASSERT_TRUE(dt && dg);
    const auto [s2, e2] = c.laps[1];
    const double ref_len = ref.ref_dist.back();
    for (std::size_t i = 0; i < c.rec.time.size(); ++i) {
        const double t = c.rec.time[i];
        if (t < c.laps[0].first) {  // standing before the first lap: outside every lap
            EXPECT_TRUE(std::isnan(dt->second[i]));
            EXPECT_TRUE(std::isnan(dg->second[i]));
        } else if (t >= s2) {
            // At 10 Hz from time 0 the sample index is ten times the time, so this subtracts the
            // distance at the lap's start.
            const double e = c.dist[i] - c.dist[static_cast<std::size_t>(std::lround(s2 * 10))];
            if (e > ref_len + 1e-6) {
                EXPECT_TRUE(std::isnan(dt->second[i]));  // beyond the reference lap's distance
            } else {
                EXPECT_NEAR(dt->second[i], 0.02 * (t - s2) / 1.02, 1e-6) << i;
                // The GPS delta uses the nearest reference point, up to 1 m away or 0.05 s at 20
                // m/s, hence a wider tolerance than for the distance delta.
                EXPECT_NEAR(dg->second[i], 0.02 * (t - s2) / 1.02, 0.06) << i;
            }
        }
    }
    // This is the last sample but one, 0.1 s before the lap's end: 31.9 s into the lap the
    // expected delta is about 0.625 s.
    EXPECT_NEAR(dt->second[static_cast<std::size_t>(std::lround(e2 * 10)) - 1], 0.02 * (e2 - s2 - 0.1) / 1.02,
                0.01);
}

// An input that is absent gives an empty optional from the method that needs it and leaves the
// other method working. GPS deltas need positions on both sides, so the test removes them first
// from the reference and then from the compared recording.
TEST(Delta, MissingInputs) {
    Circuit c = circuit({20.0});
    const auto no_dist = analysis::delta::build_reference(c.rec, c.laps[0], std::nullopt);
    EXPECT_TRUE(no_dist.ref_dist.empty());
    EXPECT_FALSE(analysis::delta::compute_delta_t(c.laps, c.rec.time, c.dist, no_dist));
    EXPECT_TRUE(analysis::delta::compute_delta_gps(c.rec, c.laps, no_dist));

    Recording bare;
    bare.time = c.rec.time;
    const auto no_gps = analysis::delta::build_reference(bare, c.laps[0], std::nullopt);
    EXPECT_TRUE(no_gps.points.empty());
    EXPECT_EQ(no_gps.kx, 1.0);
    EXPECT_EQ(no_gps.lat0, 0.0);
    EXPECT_FALSE(analysis::delta::compute_delta_gps(c.rec, c.laps, no_gps));
    EXPECT_FALSE(analysis::delta::compute_delta_gps(
        bare, c.laps, analysis::delta::build_reference(c.rec, c.laps[0], std::nullopt)));
    // The compared lap points to its recording instead of owning it, so c must outlive the call.
    const analysis::delta::ComparedLap lap{&c.rec, c.laps[0].first, c.laps[0].second};
    auto curves = analysis::delta::delta_curves(std::span(&lap, 1), no_gps);
    // A lap without a curve keeps its slot, so results can be matched to laps by index.
    ASSERT_EQ(curves.size(), 1u);
    EXPECT_FALSE(curves[0]);
}

TEST(Delta, MatcherWindowDropoutAndFarPoints) {
    // A 2 km straight eastwards, one point every 2 m.
    Recording line;
    Channel lat, lng;
    lat.name = "gps_lat";
    lng.name = "gps_lng";
    const double kx = 111320.0 * std::cos(lat_c * deg);
    for (int i = 0; i <= 1000; ++i) {
        line.time.push_back(i * 0.1);
        lat.values.push_back(lat_c);
        lng.values.push_back(lng_c + 2.0 * i / kx);
    }
    line.channels = {lat, lng};
    // The span includes its end: the sample at 100 s counts, which makes 1001 points. The
    // recording has no gps_hdop channel, so a reference can be built without one.
    const auto straight = analysis::delta::build_reference(line, {0.0, 100.0}, std::nullopt);
    ASSERT_EQ(straight.points.size(), 1001u);
    analysis::delta::ReferenceMatcher m(straight);
    // 1500 m along is more than 40 cells from the window [−40 m, 500 m]: 19 misses, then the
    // search without window on the 20th call.
    for (int i = 0; i < 19; ++i) EXPECT_FALSE(m.locate(lat_c, lng.values[750])) << i;
    EXPECT_EQ(m.misses, 19u);
    auto found = m.locate(lat_c, lng.values[750]);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, 750u);
    EXPECT_EQ(m.misses, 0u);
    EXPECT_NEAR(m.progress, 1500.0, 1e-6);
    EXPECT_EQ(m.locate(lat_c, lng.values[760]), 760u);  // the window follows the progress

    Circuit c = circuit({20.0});
    const auto ref = analysis::delta::build_reference(c.rec, c.laps[0], std::nullopt);
    // More than 40 cells away: never matched; (0, 0) is never a usable point.
    EXPECT_FALSE(analysis::delta::nearest_reference_point(ref, 500.0, 0.0, std::nullopt));
    // Together the two calls bracket the reach of the search: 300 still finds a point and 500 does
    // not.
    EXPECT_TRUE(analysis::delta::nearest_reference_point(ref, 300.0, 0.0, std::nullopt));

    Circuit z = circuit({20.0});
    // Only sample 5 loses its position. The next one must match again at once, with a delta of
    // zero because ref comes from an identical lap.
    z.rec.channels[0].values[5] = 0.0;
    z.rec.channels[1].values[5] = 0.0;
    auto dg = analysis::delta::compute_delta_gps(z.rec, z.laps, ref);
    ASSERT_TRUE(dg);
    EXPECT_TRUE(std::isnan(dg->second[5]));
    EXPECT_NEAR(dg->second[6], 0.0, 1e-12);
}

TEST(Delta, CurvesAreStrictlyIncreasing) {
    Circuit c = circuit({20.0, 10.0});
    const auto ref = analysis::delta::build_reference(c.rec, c.laps[0], std::nullopt);
    // The second span starts at the first sample and ends before the next one at 0.1 s, so it
    // holds a single point, too few for a curve.
    const analysis::delta::ComparedLap laps[] = {{&c.rec, c.laps[1].first, c.laps[1].second},
                                                 {&c.rec, c.laps[0].first, c.laps[0].first + 0.05}};
    auto curves = analysis::delta::delta_curves(laps, ref);
    ASSERT_EQ(curves.size(), 2u);
    ASSERT_TRUE(curves[0]);
    EXPECT_FALSE(curves[1]);  // a single point
    const auto& [elapsed, pos] = *curves[0];
    ASSERT_GT(elapsed.size(), 50u);
    for (std::size_t i = 1; i < elapsed.size(); ++i) {
        EXPECT_GT(elapsed[i], elapsed[i - 1]);
        EXPECT_GT(pos[i], pos[i - 1] + 1e-6);
    }
    // Half speed: every other sample lands on a reference point, the others are dropped or move on.
    EXPECT_NEAR(pos.back(), ref.points.back().s, 2.1);
}

}  // namespace

namespace {

// Longitude has its own two timestamps and is interpolated onto the latitude times: at 1 s,
// halfway between 0.5 s and 1.5 s, 10 and 20 give 15. Times outside its range yield NaN instead of
// the nearest value.
TEST(Delta, TrackReadsLongitudeOnLatitudeTimes) {
    Recording r;
    r.time = {0, 1, 2, 3};
    Channel lat, lng;
    lat.name = "gps_lat";
    lat.values = {45, 46, 47, 48};
    lng.name = "gps_lng";
    lng.values = {10, 20};
    lng.times = std::vector<double>{0.5, 1.5};
    r.channels = {lat, lng};
    auto tr = analysis::delta::gps_track(r);
    ASSERT_TRUE(tr);
    EXPECT_EQ(tr->times, r.time);
    EXPECT_TRUE(std::isnan(tr->lng[0]));
    EXPECT_DOUBLE_EQ(tr->lng[1], 15.0);
    EXPECT_TRUE(std::isnan(tr->lng[3]));
}

}  // namespace
