// The base's error removed from the logged track.
#include "gnss/apply.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "gnss/gnss_fixture.hpp"

namespace {

using gnss_test::channel;

// Ten epochs 30 s apart, so with the default start they run from 1000 to 1270. The four series
// must keep one length, since an offset belongs to the epoch at the same index.
gnss::rtk::CorrectionResult constant(double east, double north, double up, double t0 = 1000.0) {
    gnss::rtk::CorrectionResult r;
    for (int i = 0; i < 10; ++i) {
        r.times.push_back(t0 + i * 30.0);
        r.east.push_back(east), r.north.push_back(north), r.up.push_back(up);
    }
    return r;
}

TEST(GnssApply, InterpolationHoldsTheEnds) {
    // 10 stands twice in x to make a jump. The query at 15 starts from the second of the pair, (5
    // + 3) / 2 = 4, while the query at 10 itself takes the first, 2.
    const std::vector<double> x{0, 10, 10, 20}, v{1, 2, 5, 3};
    EXPECT_EQ(gnss::rtk::interpolate(x, v, -5), 1);
    EXPECT_EQ(gnss::rtk::interpolate(x, v, 25), 3);
    EXPECT_EQ(gnss::rtk::interpolate(x, v, 5), 1.5);
    EXPECT_EQ(gnss::rtk::interpolate(x, v, 15), 4);
    EXPECT_EQ(gnss::rtk::interpolate(x, v, 10), 2);
}

TEST(GnssApply, NorthMetreAtFortyFiveDegrees) {
    Recording rec;
    rec.time = {0, 1, 2, 3};
    rec.channels.push_back(channel("lat", {45.0, 0.0, NAN, 45.0}));
    rec.channels.push_back(channel("lat", {1, 1, 1, 1}));  // the first of two is used
    rec.channels.push_back(channel("lng", {5.0, 5.0, 5.0, 5.0}));
    rec.channels.push_back(channel("alt", {NAN, NAN, NAN, NAN}));
    const auto r = gnss::rtk::apply_correction(rec, constant(0.0, 1.0, 2.0), 1000.0, "lat", "lng", "alt");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 5u);
    const auto& lat = (*r)[0];
    EXPECT_EQ(lat.name, "gps_rtk_lat");
    EXPECT_EQ(lat.unit, "deg");
    // The error is subtracted: one metre north is about 1 / 111195 of a degree, 8.99e-6, so the
    // corrected latitude lies that much below 45.
    EXPECT_NEAR(45.0 - lat.values[0], 9.0e-6, 0.05e-6);
    EXPECT_EQ(lat.values[1], 0.0);  // no fix stays no fix
    EXPECT_TRUE(std::isnan(lat.values[2]));
    EXPECT_FALSE(lat.times);
    EXPECT_EQ((*r)[1].values[0], 5.0);  // no east error
    EXPECT_EQ((*r)[2].name, "gps_rtk_alt");
    EXPECT_TRUE(std::isnan((*r)[2].values[0]));
    EXPECT_EQ((*r)[3].name, "gps_rtk_de");
    EXPECT_EQ((*r)[4].name, "gps_rtk_dn");
    // The offset channels hold the negated error at each sample, even at the two where the
    // latitude has no fix.
    EXPECT_EQ((*r)[4].values, std::vector<double>(4, -1.0));
    EXPECT_EQ((*r)[4].unit, "m");
}

TEST(GnssApply, OwnTimesShortBasesAndFailures) {
    Recording rec;
    rec.time = {0, 1};  // shorter than the longitude channel
    // These times replace rec.time for this channel. With the start of 1000 added they read 900
    // and 1150; the second is 150 s into the base series, 150 / 30 = index 5, whose value 5 comes
    // back negated.
    rec.channels.push_back(channel("lat", {45.0, 45.0, 45.0}, std::vector<double>{-100.0, 150.0, NAN}));
    rec.channels.push_back(channel("lng", {5.0, 5.0, 5.0}));
    gnss::rtk::CorrectionResult res = constant(0.0, 0.0, 0.0);
    res.north = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const auto r = gnss::rtk::apply_correction(rec, res, 1000.0, "lat", "lng", "altitude");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 4u);  // an absent altitude is no failure
    const auto& dn = (*r)[3];
    ASSERT_TRUE(dn.times);
    EXPECT_EQ(dn.times->size(), 3u);
    EXPECT_EQ((*dn.times)[1], 150.0);
    EXPECT_EQ(dn.values[0], -0.0);  // before the first base epoch: the first value
    EXPECT_EQ(dn.values[1], -5.0);  // between epochs 5 and 6
    EXPECT_TRUE(std::isnan(dn.values[2]));
    EXPECT_TRUE(std::isnan((*r)[1].values[2]));  // past the time base

    EXPECT_EQ(gnss::rtk::apply_correction(rec, res, 0, "gps_lat", "lng", std::nullopt).error(),
              "Canal gps_lat introuvable.");
    EXPECT_EQ(gnss::rtk::apply_correction(rec, res, 0, "lat", "x", std::nullopt).error(),
              "Canal x introuvable.");
    // Zero, negative zero and NaN all count as no fix, so a channel holding nothing else is
    // reported as empty.
    rec.channels[0].values = {0.0, NAN, -0.0};
    EXPECT_EQ(gnss::rtk::apply_correction(rec, res, 0, "lat", "lng", std::nullopt).error(),
              "Canal latitude vide.");
}

}  // namespace
