/*
 * Checks a low-pass filter and a centred moving average on short series whose results can be
 * worked out by hand. Times are in seconds; the low pass takes its cut-off in hertz, the average
 * its full window width in milliseconds. Missing samples are NaN, and the two treat them
 * differently: the low pass leaves the gap in its output, while the average fills it from finite
 * neighbours inside the window. The last case compares the average with a plain double loop over
 * 500 irregular times.
 */
#include "dsp/dsp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(LowPass, FirstSampleStartsFilterAndGapsKeepState) {
    const std::vector<double> t{0, 1, 2, 3};
    const std::vector<double> v{nan, 1, nan, 3};
    const auto out = dsp::low_pass(t, v, 0.5);
    // The time constant is 1/(2π·cut-off), about 0.318 s here, so a 1 s step has weight 1/1.318 =
    // 0.759 and out[3] is about 2.517. A 2 s step would give a larger weight and fail.
    const double rc = 1.0 / (6.283185307179586 * 0.5);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_TRUE(std::isnan(out[0]));
    EXPECT_EQ(out[1], 1.0);
    EXPECT_TRUE(std::isnan(out[2]));
    // Continues from y = 1 with the step from the missing sample (1 s), not 2 s.
    EXPECT_DOUBLE_EQ(out[3], 1.0 + 2.0 * (1.0 / (rc + 1.0)));
}

TEST(LowPass, ZeroOrBackwardStepJumpsToSample) {
    const std::vector<double> t{0, 1, 1, 0.5};
    const std::vector<double> v{0, 10, 20, 30};
    const auto out = dsp::low_pass(t, v, 1.0);
    // Samples 2 and 3 have steps of 0 and −0.5 s, for which no smoothing weight makes sense, so
    // the output restarts at the sample itself.
    EXPECT_EQ(out[2], 20.0);
    EXPECT_EQ(out[3], 30.0);
    EXPECT_GT(out[1], 0.0);
    EXPECT_LT(out[1], 10.0);
}

TEST(Filters, NonPositiveOrNonFiniteParameterReturnsInput) {
    const std::vector<double> t{0, 0.1, 0.2};
    const std::vector<double> v{1, nan, 3};
    for (double p : {0.0, -1.0, nan, inf, -inf}) {
        for (const auto& out :
             {dsp::low_pass(t, v, p), dsp::moving_average(t, v, p), dsp::Filter::low_pass(p).apply(t, v),
              dsp::Filter::moving_average(p).apply(t, v)}) {
            ASSERT_EQ(out.size(), 3u) << p;
            EXPECT_EQ(out[0], 1.0);
            EXPECT_TRUE(std::isnan(out[1]));
            EXPECT_EQ(out[2], 3.0);
        }
    }
    EXPECT_TRUE(dsp::Filter::none().apply(t, std::vector<double>{}).empty());
    EXPECT_TRUE(dsp::Filter::low_pass(5).apply(t, std::vector<double>{}).empty());
}

TEST(MovingAverage, InclusiveWindowOnFourHertzSeries) {
    std::vector<double> t, v;
    for (int i = 0; i < 6; ++i) {
        t.push_back(i * 0.25);
        v.push_back(i * i);
    }
    const auto out = dsp::moving_average(t, v, 500);
    EXPECT_DOUBLE_EQ(out[0], (0 + 1) / 2.0);
    // The window is ±0.25 s with both edges included, so each inner sample averages three: out[1]
    // is (0 + 1 + 4) / 3. Quarter seconds are exact in binary, so the edge comparisons don't
    // depend on rounding.
    for (int i = 1; i < 5; ++i)
        EXPECT_DOUBLE_EQ(out[i], ((i - 1) * (i - 1) + i * i + (i + 1) * (i + 1)) / 3.0);
    EXPECT_DOUBLE_EQ(out[5], (16 + 25) / 2.0);
}

TEST(MovingAverage, MissingAndInfiniteValuesAreSkipped) {
    const std::vector<double> t{0, 1, 2, 3, 4, 5, 6};
    const std::vector<double> v{1, inf, 3, nan, nan, nan, 7};
    const auto out = dsp::moving_average(t, v, 2000);  // ±1 s
    EXPECT_DOUBLE_EQ(out[0], 1.0);
    EXPECT_DOUBLE_EQ(out[1], 2.0);
    EXPECT_DOUBLE_EQ(out[2], 3.0);
    EXPECT_DOUBLE_EQ(out[3], 3.0);
    EXPECT_TRUE(std::isnan(out[4]));  // window holds only missing samples
    EXPECT_DOUBLE_EQ(out[5], 7.0);
    EXPECT_DOUBLE_EQ(out[6], 7.0);
}

TEST(MovingAverage, SmallValuesSurviveAHugeOneLeavingTheWindow) {
    // ±1 s on 1 s steps: three samples a window; the huge first one leaves it at t = 2.
    const std::vector<double> t{0, 1, 2, 3, 4, 5};
    // Doubles near 1e17 are 16 apart, so adding 1 to such a sum loses it. A running sum that later
    // subtracts the huge value would leave the small ones wrong from out[2] on.
    for (const double huge : {1e17, -1e17, 1e300}) {
        const std::vector<double> v{huge, 1, 1, 2, 3, 4};
        const auto out = dsp::moving_average(t, v, 2000);
        EXPECT_DOUBLE_EQ(out[0], huge / 2.0);
        EXPECT_DOUBLE_EQ(out[2], (1 + 1 + 2) / 3.0) << huge;
        EXPECT_DOUBLE_EQ(out[3], (1 + 2 + 3) / 3.0) << huge;
        EXPECT_DOUBLE_EQ(out[4], (2 + 3 + 4) / 3.0) << huge;
        EXPECT_DOUBLE_EQ(out[5], (3 + 4) / 2.0) << huge;
    }
    // The same with a huge value in the middle of small ones on an irregular base.
    const std::vector<double> ti{0, 0.3, 0.9, 1.0, 2.2, 2.4, 3.9};
    const std::vector<double> vi{0.5, 0.25, 1e17, 0.125, 2, 3, 0.75};
    const auto out = dsp::moving_average(ti, vi, 1000);  // ±0.5 s
    EXPECT_DOUBLE_EQ(out[4], (2 + 3) / 2.0);
    EXPECT_DOUBLE_EQ(out[5], (2 + 3) / 2.0);
    EXPECT_DOUBLE_EQ(out[6], 0.75);
}

TEST(MovingAverage, MatchesDirectMeanOnIrregularTimes) {
    std::vector<double> t, v;
    double time = 0;
    for (int i = 0; i < 500; ++i) {
        // Steps run from 3 ms to about 12.2 ms, so the number of samples in a window keeps
        // changing.
        time += 0.003 + 0.01 * ((i * 7919) % 13) / 13.0;
        t.push_back(time);
        v.push_back(i % 17 == 0 ? nan : std::sin(i * 0.1) * 100.0);
    }
    const auto out = dsp::moving_average(t, v, 75);
    for (std::size_t i = 0; i < t.size(); ++i) {
        double s = 0;
        int c = 0;
        for (std::size_t j = 0; j < t.size(); ++j)
            if (t[j] >= t[i] - 0.0375 && t[j] <= t[i] + 0.0375 && std::isfinite(v[j])) s += v[j], ++c;
        if (c == 0)
            EXPECT_TRUE(std::isnan(out[i]));
        else
            EXPECT_NEAR(out[i], s / c, 1e-9) << i;
    }
}

}  // namespace
