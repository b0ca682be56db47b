/*
 * Checks how a recording's channels become filter inputs: a reference is resolved by name, scaled,
 * brought onto the common time base and, where asked, low-pass filtered. The recordings are built
 * by hand, so expected samples can be worked out on paper. Past the end of a channel a plain read
 * gives NaN while read_inputs holds the last inertial sample, so the two must not be confused.
 */
#include "fusion/inputs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fusion/trajectory.hpp"
#include "support/nan.hpp"

namespace {

using fixture::make_channel;
using test_support::kNaN;

}  // namespace

TEST(FusionInputs, ReferencesResolveByExactNameOnly) {
    Recording r;
    r.time = {0, 1, 2};
    // A wrong pick shows up by value: the prefixed, the upper-case and the second bno_ax channel
    // would give 14, 16 and 18 where the first exact match gives 2.
    r.channels = {make_channel("GoPro:bno_ax", {7, 7, 7}), make_channel("BNO_AX", {8, 8, 8}),
                  make_channel("bno_ax", {1, kNaN, 3}), make_channel("bno_ax", {9, 9, 9}),
                  make_channel("empty", {})};
    EXPECT_FALSE(fusion::scaled_values(InputRef{std::nullopt, 2.0}, r));
    EXPECT_FALSE(fusion::scaled_values(InputRef{"ax", 2.0}, r));
    const auto v = fusion::scaled_values(InputRef{"bno_ax", 2.0}, r);
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)[0], 2.0);
    EXPECT_TRUE(std::isnan((*v)[1]));
    EXPECT_EQ((*v)[2], 6.0);
    // A channel without values is present but missing at every time stamp.
    const auto e = fusion::scaled_values(InputRef{"empty", 1.0}, r);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->size(), 3u);
    EXPECT_TRUE(std::isnan((*e)[0]));
}

TEST(FusionInputs, ChannelsOnTheirOwnTimesReachTheTimeBase) {
    // A 100 Hz base with a 10 Hz GPS and an IMU channel that stops early.
    Recording r;
    for (int i = 0; i <= 30; ++i) r.time.push_back(i * 0.01);
    r.channels = {make_channel("gps_lat", {45.0, 45.1, 45.2}, std::vector<double>{0.0, 0.1, 0.2}),
                  make_channel("acc_x", {0.0, 1.0}, std::vector<double>{0.0, 0.1}),
                  make_channel("short", {1.0, 2.0})};
    const auto lat = fusion::scaled_values(InputRef{"gps_lat", 1.0}, r);
    ASSERT_EQ(lat->size(), 31u);
    EXPECT_EQ((*lat)[9], 45.0);  // held until the next fix
    EXPECT_EQ((*lat)[10], 45.1);
    EXPECT_EQ((*lat)[20], 45.2);
    EXPECT_TRUE(std::isnan((*lat)[21]));  // nothing read past the last fix
    const auto ax = fusion::filtered_input(r, InputRef{"acc_x", 2.0}, dsp::Filter::none());
    ASSERT_EQ(ax->size(), 31u);
    // acc_x climbs from 0 to 1 within 0.1 s, so at 0.05 s it is 0.5, doubled by the multiplier.
    EXPECT_NEAR((*ax)[5], 1.0, 1e-12);  // interpolated
    EXPECT_TRUE(std::isnan((*ax)[11]));
    // A channel on the base shorter than the base: missing past its end, also filtered.
    const auto s = fusion::filtered_input(r, InputRef{"short", 1.0}, dsp::Filter::low_pass(5.0));
    ASSERT_EQ(s->size(), 31u);
    EXPECT_TRUE(std::isnan((*s)[2]));

    // The inertial inputs of a run hold their last sample.
    FusionConfig cfg;
    cfg.ax = InputRef{"acc_x", 1.0};
    const fusion::Inputs in = fusion::read_inputs(r, cfg);
    // Sample 30 is at 0.30 s, 0.2 s past the last acc_x value, where filtered_input gave NaN
    // above.
    EXPECT_EQ((*in.ax)[30], 1.0);
    EXPECT_FALSE(in.ay);
}

TEST(FusionInputs, LowPassRunsOnTheChannelsOwnTimes) {
    Recording r;
    for (int i = 0; i <= 100; ++i) r.time.push_back(i * 0.01);
    std::vector<double> own, step;
    // 50 Hz samples with the step at 0.2 s. Base sample 40 is at 0.4 s, late enough to have risen
    // but still short of 1 after a 2 Hz low-pass.
    for (int i = 0; i <= 50; ++i) {
        own.push_back(i * 0.02);
        step.push_back(i < 10 ? 0.0 : 1.0);
    }
    r.channels = {make_channel("acc_x", step, own)};
    const auto raw = fusion::filtered_input(r, InputRef{"acc_x", 1.0}, dsp::Filter::none());
    const auto lp = fusion::filtered_input(r, InputRef{"acc_x", 1.0}, dsp::Filter::low_pass(2.0));
    EXPECT_EQ((*raw)[40], 1.0);
    EXPECT_GT((*lp)[40], 0.0);
    EXPECT_LT((*lp)[40], 1.0);
}

TEST(FusionInputs, TimeSteps) {
    const std::vector<double> t{0, 0.01, 0.01, 2.5, kNaN, 3.0};
    // Equal stamps are raised to 0.0001 and the gap of 2.49 s is cut to 1.0.
    const double want[] = {0, 0.01, 0.0001, 1.0};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(fusion::time_step(t, i, 0), want[i]) << i;
    // The third argument is the starting epoch, which has no step before it.
    EXPECT_EQ(fusion::time_step(t, 3, 3), 0.0);
    EXPECT_TRUE(std::isnan(fusion::time_step(t, 4, 0)));

    // A leading gap has nothing to hold and becomes 0; infinity counts as missing, like NaN.
    std::vector<double> v{kNaN, 2, kNaN, kNaN, 5, INFINITY};
    fusion::hold_missing(v);
    EXPECT_EQ(v, (std::vector<double>{0, 2, 2, 2, 5, 5}));
}
