// Accelerations, slope, wheel loads and corner radii from GPS tracks of known geometry, logged
// at the rates real devices use (phones 1 Hz, loggers 2.5 … 20 Hz).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/corners.hpp"
#include "analysis/gps_accel.hpp"
#include "analysis/vehicle.hpp"
#include "track_fixture.hpp"

namespace {

constexpr double kG = 9.80665;
constexpr double kRates[] = {1.0, 2.5, 5.0, 10.0, 20.0};

Recording with_speed_channel(Recording rec, double v, bool with_speed) {
    if (with_speed)
        rec.channels.push_back(
            fixture::channel("gps_speed_kmh", std::vector<double>(rec.time.size(), v * 3.6)));
    return rec;
}

// The path driven at constant `v` m/s and logged at `hz`, optionally with the logged speed.
Recording drive(const fixture::Path& path, double v, double hz, bool with_speed) {
    return with_speed_channel(fixture::path_recording(path.sample(v / hz), hz), v, with_speed);
}

// Twice round a circle of `radius` to the left at `v` m/s, a fix every 1/hz s on the circle.
Recording circle(double radius, double v, double hz, bool with_speed) {
    std::vector<std::pair<double, double>> pts;
    const double turns = 2.0 * 2.0 * fixture::kPi * radius / v * hz;
    for (std::size_t i = 0; static_cast<double>(i) <= turns; ++i) {
        const double a = v * static_cast<double>(i) / hz / radius;
        pts.emplace_back(radius * std::sin(a), radius - radius * std::cos(a));
    }
    return with_speed_channel(fixture::path_recording(pts, hz), v, with_speed);
}

// Straight east at `v` m/s for `seconds`, with the altitude rising `grade` × distance.
Recording climb(double grade, double v, double hz, double seconds, bool with_speed) {
    std::vector<std::pair<double, double>> pts;
    std::vector<double> alt;
    for (std::size_t i = 0; static_cast<double>(i) <= seconds * hz; ++i) {
        const double east = v * static_cast<double>(i) / hz;
        pts.emplace_back(east, 0.0);
        alt.push_back(100.0 + grade * east);
    }
    Recording rec = with_speed_channel(fixture::path_recording(pts, hz), v, with_speed);
    rec.channels.push_back(fixture::channel("gps_alt", std::move(alt)));
    return rec;
}

// Indices of the profile points at least `margin` metres from both ends of the track.
std::vector<std::size_t> inner_points(const analysis::gps_accel::GpsAccelResult& res, const Recording& rec,
                                      double margin) {
    auto p = analysis::corners::lap_gps_profile(rec, rec.time.front(), rec.time.back(), "gps_lat", "gps_lng");
    std::vector<std::size_t> out;
    if (!p) return out;
    for (std::size_t i = 0; i < p->dist.size() && i < res.times.size(); ++i)
        if (p->dist[i] >= margin && p->dist[i] <= p->dist.back() - margin) out.push_back(i);
    return out;
}

}  // namespace

TEST(GpsRates, SteadyCirclesGiveTheirLateralAcceleration) {
    // (radius, speed): 1600/200 and 400/50 m/s², both 0.816 g, driven twice round to the left.
    struct Circle {
        double radius, v;
    };
    for (const Circle c : {Circle{200.0, 40.0}, Circle{50.0, 20.0}})
        for (const double hz : kRates)
            for (const bool with_speed : {false, true}) {
                const Recording rec = circle(c.radius, c.v, hz, with_speed);
                const auto res = analysis::gps_accel::compute_gps_accel(rec);
                const std::string where = "R " + std::to_string(c.radius) + " at " + std::to_string(hz) +
                                          " Hz" + (with_speed ? ", logged speed" : "");
                ASSERT_TRUE(res) << where;
                const auto inner = inner_points(*res, rec, 3.0 * c.v / hz + 20.0);
                ASSERT_GT(inner.size(), 10u) << where;
                const double want = c.v * c.v / c.radius / kG;
                for (std::size_t i : inner) {
                    ASSERT_TRUE(std::isfinite(res->a_lat[i]) && std::isfinite(res->a_long[i]))
                        << where << " at " << i;
                    EXPECT_NEAR(res->a_lat[i], want, 0.05) << where << " at " << i;
                    EXPECT_NEAR(res->a_long[i], 0.0, 0.05) << where << " at " << i;
                    EXPECT_EQ(res->slope_pct[i], 0.0);
                }
            }
}

TEST(GpsRates, TenPercentClimbGivesSlopeAndGravityAlongIt) {
    for (const double hz : kRates)
        for (const bool with_speed : {false, true}) {
            const Recording rec = climb(0.1, 20.0, hz, 75.0, with_speed);
            const auto res = analysis::gps_accel::compute_gps_accel(rec);
            const std::string where = std::to_string(hz) + " Hz" + (with_speed ? ", logged speed" : "");
            ASSERT_TRUE(res) << where;
            EXPECT_EQ(res->altitude_channel, "gps_alt");
            const auto inner = inner_points(*res, rec, 100.0);
            ASSERT_GT(inner.size(), 10u) << where;
            for (std::size_t i : inner) {
                EXPECT_NEAR(res->slope_pct[i], 10.0, 0.1) << where << " at " << i;
                // Constant horizontal speed: the accelerometer reads g·sin(atan 0.1) along the road.
                EXPECT_NEAR(res->a_long[i], std::sin(std::atan(0.1)), 0.01) << where << " at " << i;
                EXPECT_NEAR(res->a_lat[i], 0.0, 1e-6) << where << " at " << i;
            }
        }
}

TEST(GpsRates, WheelLoadsOnASteadyCircleFollowTheMomentBalance) {
    // 1000 kg, CG 0.5 m, track 1.5 m, 50/50. Moments about the CG: the outer side's extra load
    // over the inner side's balances the roll moment, (outer − inner) × track / 2 = m·a·h, so
    // each of the four wheels gains or loses m·a·h / track / 2 (136 kg at 0.816 g).
    const analysis::vehicle::VehicleNumbers car{1000.0, 2.5, 1.5, 0.5, 50.0, 1.2};
    const double a = 400.0 / 50.0 / kG;                                   // 0.816 g
    const double shift = 1000.0 * a * 0.5 / 1.5 / 2.0;                    // per wheel
    const double inner_want = 250.0 - shift, outer_want = 250.0 + shift;  // 114 / 386 kg
    EXPECT_NEAR(inner_want, 114.0, 0.5);
    EXPECT_NEAR(outer_want, 386.0, 0.5);
    for (const double hz : kRates) {
        const Recording rec = circle(50.0, 20.0, hz, false);
        const auto p =
            analysis::corners::lap_gps_profile(rec, rec.time.front(), rec.time.back(), "gps_lat", "gps_lng");
        ASSERT_TRUE(p);
        const auto k = analysis::corners::curvature_at_points(*p);
        const auto res = analysis::vehicle::compute_vehicle_channels(rec, car, p->times, p->dist, k);
        ASSERT_TRUE(res) << hz;
        EXPECT_EQ(res->source, analysis::vehicle::AccelSource::GpsOnly);
        auto channel = [&](const char* name) {
            for (const auto& c : res->channels)
                if (c.name == name) return c.values;
            ADD_FAILURE() << name;
            return std::vector<double>{};
        };
        const auto fl = channel("load_fl"), fr = channel("load_fr"), rl = channel("load_rl"),
                   rr = channel("load_rr");
        std::size_t checked = 0;
        for (std::size_t i = 0; i < p->dist.size(); ++i) {
            if (p->dist[i] < 3.0 * 20.0 / hz + 20.0 || p->dist[i] > p->dist.back() - 3.0 * 20.0 / hz - 20.0)
                continue;
            ++checked;
            // A left turn: the right wheels are the outer ones.
            EXPECT_NEAR(fl[i], inner_want, 0.02 * inner_want) << hz << " Hz at " << i;
            EXPECT_NEAR(rl[i], inner_want, 0.02 * inner_want) << hz << " Hz at " << i;
            EXPECT_NEAR(fr[i], outer_want, 0.02 * outer_want) << hz << " Hz at " << i;
            EXPECT_NEAR(rr[i], outer_want, 0.02 * outer_want) << hz << " Hz at " << i;
            EXPECT_NEAR(fl[i] + fr[i] + rl[i] + rr[i], 1000.0, 1e-6);
        }
        EXPECT_GT(checked, 10u) << hz;
    }
}

TEST(GpsRates, CornerRadiiAtEveryRate) {
    // A 90° left bend between two 300 m straights, driven at constant speed.
    struct Bend {
        double radius, v;
    };
    const Bend bends[] = {{30.0, 15.0}, {30.0, 20.0},  {50.0, 20.0},
                          {60.0, 25.0}, {100.0, 30.0}, {200.0, 40.0}};
    for (const Bend b : bends)
        for (const double hz : kRates) {
            fixture::Path path;
            path.straight(300.0).arc(b.radius, 90.0).straight(300.0);
            const Recording rec = drive(path, b.v, hz, true);
            const auto p = analysis::corners::lap_gps_profile(rec, rec.time.front(), rec.time.back(),
                                                              "gps_lat", "gps_lng");
            ASSERT_TRUE(p);
            const auto speed = analysis::corners::speed_channel_kmh(rec);
            const CornerConfig cfg{std::max(150.0, 1.5 * b.radius), 25.0, 25.0};
            const auto found = analysis::corners::segment_corners(*p, &*speed, cfg);
            const std::string where = "R " + std::to_string(b.radius) + " at " + std::to_string(b.v) +
                                      " m/s, " + std::to_string(hz) + " Hz";
            ASSERT_EQ(found.size(), 1u) << where;
            // Within 15 % from 1 Hz fixes; within 3 % once the fixes are 8 m apart or closer.
            const double tolerance = b.v / hz > 8.0 ? 0.15 : 0.03;
            EXPECT_NEAR(found[0].min_radius, b.radius, tolerance * b.radius) << where;
            EXPECT_NEAR(found[0].angle_deg, 90.0, 10.0) << where;
            EXPECT_TRUE(found[0].left) << where;
            // The corner holds the bend's middle, and starts and ends within a fix spacing and
            // 20 m of the bend's ends (300 m and 300 m + its length along the path).
            const double bend_end = 300.0 + b.radius * fixture::kPi / 2.0, slack = b.v / hz + 20.0;
            EXPECT_LT(found[0].start, (300.0 + bend_end) / 2.0) << where;
            EXPECT_GT(found[0].end, (300.0 + bend_end) / 2.0) << where;
            EXPECT_NEAR(found[0].start, 300.0, slack) << where;
            EXPECT_NEAR(found[0].end, bend_end, slack) << where;
        }
}
