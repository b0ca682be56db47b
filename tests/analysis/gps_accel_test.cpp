/*
 * Checks position source ranking, windowed slopes, GPS accelerations and speed channel choice on
 * small recordings whose right answers follow from hand arithmetic. The ranking tests depend on
 * channel names and their order, so with_names supplies bare channels. The acceleration tests
 * build a Track of time, distance and curvature, wrap it into a Recording with drive, and pass
 * both to compute_gps_accel. Each test makes its own data, so they can run in any order.
 */
#include "analysis/gps_accel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/corners.hpp"

namespace {

// Channel indices follow the order of the list and repeated names are kept, which the index and
// duplicate checks below rely on. Two zero samples match the two times.
Recording with_names(std::initializer_list<const char*> names) {
    Recording r;
    r.time = {0, 1};
    for (const char* n : names) {
        Channel c;
        c.name = n;
        c.values = {0, 0};
        r.channels.push_back(std::move(c));
    }
    return r;
}

using analysis::gps_accel::PositionCandidate;

// The third member of a candidate is its kind, where a lower number ranks first. Equal kinds keep
// the recording's order: B, A and A:B all have kind 2 and come out as they went in, not sorted by
// name.
TEST(PositionCandidates, RanksSources) {
    struct Case {
        Recording rec;
        std::vector<PositionCandidate> want;
    };
    // Companion channels decide the kind of a pair: plain gps_lat/gps_lng gets 1 beside gps_hdop,
    // 2 beside gps_utc and gps_valid, and 3 once gps_speed_kmh joins them. An rtk pair is 0 with
    // or without a prefix, and a latitude without its longitude gives no candidate.
    const Case cases[] = {
        {with_names({}), {}},
        {with_names({"gps_lat", "GoPro:gps_lat", "gps_rtk_lat"}), {}},
        {with_names({"gps_lat", "gps_lng", "gps_hdop", "gps_rtk_lat", "gps_rtk_lng"}),
         {{"gps_rtk_lat", "gps_rtk_lng", 0}, {"gps_lat", "gps_lng", 1}}},
        {with_names({"GoPro:gps_lat", "GoPro:gps_lng", "GoPro:accl_x", "gps_lat", "gps_lng", "gps_hdop",
                     "gps_rtk_lat", "gps_rtk_lng"}),
         {{"gps_rtk_lat", "gps_rtk_lng", 0},
          {"gps_lat", "gps_lng", 1},
          {"GoPro:gps_lat", "GoPro:gps_lng", 4}}},
        {with_names({"gps_lat", "gps_lng", "gps_utc", "gps_valid"}), {{"gps_lat", "gps_lng", 2}}},
        {with_names({"gps_lat", "gps_lng", "gps_utc", "gps_valid", "gps_speed_kmh"}),
         {{"gps_lat", "gps_lng", 3}}},
        // Camera companions win over logger ones; a name without a colon before the ending is no source.
        {with_names({"X:gps_lat", "X:gps_lng", "X:gps_hdop", "X:gyro_x", "mygps_lat", "mygps_lng"}),
         {{"X:gps_lat", "X:gps_lng", 4}}},
        {with_names({"B:gps_lat", "B:gps_lng", "A:gps_lat", "A:gps_lng", "A:B:gps_lat", "A:B:gps_lng"}),
         {{"B:gps_lat", "B:gps_lng", 2}, {"A:gps_lat", "A:gps_lng", 2}, {"A:B:gps_lat", "A:B:gps_lng", 2}}},
        {with_names({"V:gps_rtk_lat", "V:gps_rtk_lng"}), {{"V:gps_rtk_lat", "V:gps_rtk_lng", 0}}},
    };
    for (const auto& c : cases) EXPECT_EQ(analysis::gps_accel::position_candidates(c.rec), c.want);
}

TEST(PositionCandidates, BestPairAndKindLookups) {
    const Recording empty = with_names({"gps_lat"});
    // With no complete pair the name lookup still returns default names, while the index and
    // candidate lookups return nothing. A returned name is therefore no proof that the channel
    // exists.
    EXPECT_EQ(analysis::gps_accel::best_position_channels(empty),
              (std::pair<std::string, std::string>{"gps_lat", "gps_lng"}));
    EXPECT_FALSE(analysis::gps_accel::best_position_indices(empty));
    EXPECT_FALSE(analysis::gps_accel::best_position_candidate(empty));
    EXPECT_EQ(analysis::gps_accel::position_source_kind(empty, "gps_lat"), 0xFF);

    // gps_lat occurs at 1 and 3, and the first one is paired. The kind lookup goes by the latitude
    // name, so asking for gps_lng gives 0xFF, the value for no source.
    const Recording r = with_names({"x", "gps_lat", "gps_lng", "gps_lat", "gps_sats"});
    EXPECT_EQ(analysis::gps_accel::best_position_indices(r), (std::pair<std::size_t, std::size_t>{1, 2}));
    EXPECT_EQ(analysis::gps_accel::position_source_kind(r, "gps_lat"), 1);
    EXPECT_EQ(analysis::gps_accel::position_source_kind(r, "gps_lng"), 0xFF);
}

TEST(LocalSlope, WindowedLeastSquares) {
    std::vector<double> x, y;
    for (int i = 0; i < 20; ++i) {
        x.push_back(i * 0.1);
        y.push_back(3.0 * i * 0.1 + (i == 7 ? NAN : 0.0));
    }
    // The half-width 0.25 falls between multiples of the 0.1 spacing, so rounding in i * 0.1
    // cannot decide which samples a window holds. Point 7 has no value of its own but still gets a
    // slope from its neighbours.
    const auto s = analysis::gps_accel::local_slope(x, y, 0.25);
    ASSERT_EQ(s.size(), 20u);
    for (double v : s) EXPECT_NEAR(v, 3.0, 1e-9);
    // The fits' spreads Σ(x − x̄)²: three samples at the start (0.01 + 0 + 0.01), five inside
    // (0.04 + 0.01 + 0 + 0.01 + 0.04), four around the missing one (0.04 + 0.01 + 0.01 + 0.04).
    std::vector<double> spread;
    EXPECT_EQ(analysis::gps_accel::local_slope(x, y, 0.25, &spread), s);
    ASSERT_EQ(spread.size(), 20u);
    EXPECT_NEAR(spread[0], 0.02, 1e-12);
    EXPECT_NEAR(spread[2], 0.10, 1e-12);
    EXPECT_NEAR(spread[7], 0.10, 1e-12);
    // A window with fewer than two finite samples is NaN.
    const std::vector<double> gap{1, NAN, NAN, NAN, 5};
    const std::vector<double> xs{0, 1, 2, 3, 4};
    for (double v : analysis::gps_accel::local_slope(xs, gap, 1.0)) EXPECT_TRUE(std::isnan(v));
    // Every window now reaches both finite ends, giving (5 − 1) / (4 − 0) = 1.
    for (double v : analysis::gps_accel::local_slope(xs, gap, 4.0)) EXPECT_DOUBLE_EQ(v, 1.0);
    EXPECT_TRUE(std::isnan(analysis::gps_accel::local_slope(xs, std::vector<double>{1, 1, 1, 1, 1}, 0.0)[2]));
}

// A straight or circular drive: profile of n points at `dt`, speed `v` m/s.
struct Track {
    // Parallel arrays of equal length: seconds, metres and curvature in 1/m, positive for a left
    // bend.
    std::vector<double> t, s, k;
};
Track track(std::size_t n, double dt, double v, double curvature) {
    Track tr;
    for (std::size_t i = 0; i < n; ++i) {
        tr.t.push_back(static_cast<double>(i) * dt);
        tr.s.push_back(v * static_cast<double>(i) * dt);
        tr.k.push_back(curvature);
    }
    return tr;
}

// The value is stored as given, so it must be in the unit that speed_name implies, whatever the
// parameter is called. The position stays fixed at 45, because the motion reaches
// compute_gps_accel through the Track's arrays.
Recording drive(const Track& tr, std::optional<double> speed_kmh, const char* speed_name = "gps_speed_kmh") {
    Recording r;
    r.time = tr.t;
    for (const char* n : {"gps_lat", "gps_lng"}) {
        Channel c;
        c.name = n;
        c.values.assign(tr.t.size(), 45.0);
        r.channels.push_back(std::move(c));
    }
    if (speed_kmh) {
        Channel c;
        c.name = speed_name;
        c.values.assign(tr.t.size(), *speed_kmh);
        r.channels.push_back(std::move(c));
    }
    return r;
}

TEST(GpsAccel, CircleGivesLateralAcceleration) {
    const Track tr = track(200, 0.1, 20.0, 1.0 / 50.0);
    // Both pairs mean 20 m/s, once in km/h and once in m/s. On a 50 m radius that is 400 / 50 = 8
    // m/s², or about 0.816 g.
    for (auto [name, value] : {std::pair{"gps_speed_kmh", 72.0}, std::pair{"fused_speed", 20.0}}) {
        const Recording r = drive(tr, value, name);
        auto res = analysis::gps_accel::compute_gps_accel(r, tr.t, tr.s, tr.k);
        ASSERT_TRUE(res);
        EXPECT_FALSE(res->altitude_channel);
        for (std::size_t i = 0; i < tr.t.size(); ++i) {
            EXPECT_NEAR(res->a_lat[i], 400.0 / 50.0 / 9.80665, 1e-9);
            EXPECT_NEAR(res->a_long[i], 0.0, 1e-9);
            EXPECT_EQ(res->slope_pct[i], 0.0);
        }
    }
}

TEST(GpsAccel, ClimbAndClampedSlope) {
    const Track tr = track(300, 0.1, 20.0, 0.0);
    // A 60 % grade is held at 35 %, and the gravity share of a_long follows the clamped value:
    // sin(atan 0.35) ≈ 0.330 g rather than 0.514 g.
    for (auto [grade, want] : {std::pair{0.10, 10.0}, std::pair{0.60, 35.0}}) {
        Recording r = drive(tr, 72.0);
        Channel alt;
        alt.name = "gps_alt";
        for (double s : tr.s) alt.values.push_back(100.0 + grade * s);
        r.channels.push_back(alt);
        auto res = analysis::gps_accel::compute_gps_accel(r, tr.t, tr.s, tr.k);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->altitude_channel, "gps_alt");
        for (std::size_t i = 0; i < tr.t.size(); ++i) {
            ASSERT_NEAR(res->slope_pct[i], want, 1e-6) << i;
            EXPECT_NEAR(res->a_long[i], std::sin(std::atan(want / 100.0)), 1e-6);
        }
    }
}

TEST(GpsAccel, AccelerationFromTrackWithoutSpeedChannel) {
    // s = t² (2 m/s²): the windowed slopes are exact away from the ends.
    Track tr = track(100, 0.1, 0.0, 0.0);
    // The linear term adds a steady 0.1 m/s, so the car never has zero speed while the
    // acceleration stays 2 m/s².
    for (std::size_t i = 0; i < tr.t.size(); ++i) tr.s[i] = tr.t[i] * tr.t[i] + 0.01 * static_cast<double>(i);
    Recording r = drive(tr, std::nullopt);
    Channel alt;  // found among the fallback altitude names
    alt.name = "height";
    alt.values.assign(tr.t.size(), 5.0);
    r.channels.push_back(alt);
    auto res = analysis::gps_accel::compute_gps_accel(r, tr.t, tr.s, tr.k);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->altitude_channel, "height");
    for (std::size_t i = 10; i < 90; ++i) EXPECT_NEAR(res->a_long[i], 2.0 / 9.80665, 1e-9) << i;

    analysis::gps_accel::add_gps_accel_channels(r, *res);
    // Adding the channels again must replace the first set: two position channels, one altitude
    // and three results make 6, not 9.
    analysis::gps_accel::add_gps_accel_channels(r, *res);
    ASSERT_EQ(r.channels.size(), 6u);
    EXPECT_EQ(r.channels[3].name, "gps_a_long");
    EXPECT_EQ(r.channels[4].name, "gps_a_lat");
    EXPECT_EQ(r.channels[5].name, "gps_slope");
    EXPECT_EQ(r.channels[5].cal->unit, "%");
    EXPECT_EQ(*r.channels[3].times, tr.t);
    EXPECT_TRUE(r.channels[3].is_virtual);

    EXPECT_FALSE(analysis::gps_accel::compute_gps_accel(Recording{}, tr.t, tr.s, tr.k));
    EXPECT_FALSE(analysis::gps_accel::compute_gps_accel(r, {}, {}, {}));
}

TEST(SpeedChannel, FirstUsableCandidateCalibrated) {
    Recording r;
    r.time = {0, 1, 2};
    Channel bad;  // one sample: unusable
    bad.name = "gps_speed_kmh";
    bad.values = {1};
    bad.times = std::vector<double>{0};
    Channel fused;
    fused.name = "Box:fused_speed";
    fused.values = {1, 2, 3};
    // Calibration comes before the unit conversion: a raw 1 becomes 2 × 1 + 1 = 3 m/s, then 10.8
    // km/h. The channel has no times of its own, so the recording's are expected back.
    fused.cal = ChannelCal{2.0, 1.0, "m/s"};
    r.channels = {bad, fused};
    auto s = analysis::corners::speed_channel_kmh(r);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->times, r.time);
    EXPECT_EQ(s->kmh, (std::vector<double>{3 * 3.6, 5 * 3.6, 7 * 3.6}));
    EXPECT_FALSE(analysis::corners::speed_channel_kmh(Recording{}));
}

}  // namespace
