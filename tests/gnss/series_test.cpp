// Medians, spreads, smoothing and archive days of the correction.
#include "gnss/series.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "gnss/gnss_fixture.hpp"
#include "gnss/spp.hpp"

namespace {

TEST(GnssSeries, MedianStdDevAndPosition) {
    // The median is the element at n / 2 after sorting, with no averaging: 1 2 3 4 gives 3. For
    // {1, NaN} the NaN sorts last and is itself the upper middle, so it is returned.
    const std::vector<double> three{3, 1, 2}, four{4, 1, 3, 2}, with_nan{1, NAN};
    EXPECT_EQ(gnss::rtk::median(three), 2);
    EXPECT_EQ(gnss::rtk::median(four), 3);
    EXPECT_TRUE(std::isnan(gnss::rtk::median({})));
    EXPECT_TRUE(std::isnan(gnss::rtk::median(with_nan)));
    const std::vector<double> negative_nan{-NAN, 5, 6};
    EXPECT_EQ(gnss::rtk::median(negative_nan), 5);  // −NaN sorts first
    // Divides by n, not n − 1: around the mean 2.5 the squares sum to 5, and 5 / 4 = 1.25.
    EXPECT_DOUBLE_EQ(gnss::rtk::std_dev(four), std::sqrt(1.25));
    EXPECT_TRUE(std::isnan(gnss::rtk::std_dev({})));
    const std::vector<gnss::rtk::SppFix> fixes{
        {.x = 1, .y = 30, .z = 7}, {.x = 2, .y = 10, .z = 9}, {.x = 3, .y = 20, .z = 8}};
    // Each coordinate has its own median, so the result need not be one of the fixes.
    EXPECT_EQ(gnss::rtk::median_position(fixes), (std::array<double, 3>{2, 20, 8}));
    std::vector<double> order{0.0, -0.0, INFINITY, -INFINITY, 1.0};
    gnss::rtk::sort_total(order);
    // Negative zero sorts before positive zero, which a plain < would treat as equal.
    EXPECT_TRUE(std::signbit(order[1]) && order[1] == 0.0);
    EXPECT_EQ(order.front(), -INFINITY);
    EXPECT_EQ(order.back(), INFINITY);
}

TEST(GnssSeries, SmoothingMedianThenMean) {
    const std::vector<double> t{0, 1, 2, 3, 4, 5, 6}, spike{0, 0, 0, 10, 0, 0, 0};
    // The median runs first and removes the spike completely. A mean taken first would have spread
    // it over its neighbours.
    EXPECT_EQ(gnss::rtk::smooth_series(t, spike, 10.0), std::vector<double>(7, 0.0));
    EXPECT_TRUE(gnss::rtk::smooth_series({}, {}, 60.0).empty());
    // W = 4 s: medians over ±2 s, then means over ±1 s, window ends included.
    const std::vector<double> ramp{0, 1, 2, 3, 4, 5, 6};
    const auto s = gnss::rtk::smooth_series(t, ramp, 4.0);
    // medians: {1, 2, 2, 3, 4, 5, 5} (upper middle at the edges), means of neighbours:
    const std::vector<double> want{1.5, 5.0 / 3, 7.0 / 3, 3, 4, 14.0 / 3, 5};
    ASSERT_EQ(s.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_DOUBLE_EQ(s[i], want[i]) << i;
    // Equal times fall in each other's runs.
    const std::vector<double> same{5, 5, 5}, vals{1, 2, 3};
    // Every window holds all three values, whatever the index, so median and mean are 2
    // everywhere.
    EXPECT_EQ(gnss::rtk::smooth_series(same, vals, 10.0), std::vector<double>(3, 2.0));
}

TEST(GnssSeries, LocalFrameDecimalYearAndCompleteDays) {
    // At latitude and longitude zero the axes line up: X is up, Y east and Z north. The result is
    // ordered east, north, up.
    const auto up = gnss::rtk::ecef_to_enu({1, 0, 0}, 0, 0);
    EXPECT_NEAR(up[2], 1, 1e-15);
    const auto north = gnss::rtk::ecef_to_enu({0, 0, 1}, 0, 0);
    EXPECT_NEAR(north[1], 1, 1e-15);
    const auto east = gnss::rtk::ecef_to_enu({0, 1, 0}, 0, 0);
    EXPECT_NEAR(east[0], 1, 1e-15);

    // 2 July is day 184 of a leap year, so 183 days have passed. The hour is ignored, and the
    // divisor is 365.25 in every year.
    const double morning = gnss_test::seconds_of(2024, 7, 2),
                 evening = gnss_test::seconds_of(2024, 7, 2, 23, 59);
    EXPECT_EQ(gnss::rtk::decimal_year(morning), 2024 + 183 / 365.25);
    EXPECT_EQ(gnss::rtk::decimal_year(evening), 2024 + 183 / 365.25);
    EXPECT_EQ(gnss::rtk::decimal_year(gnss_test::seconds_of(2023, 1, 1, 12)), 2023.0);
    // NaN counts as the epoch itself, while one second before it belongs to 31 December 1969, with
    // 364 days passed.
    EXPECT_EQ(gnss::rtk::decimal_year(NAN), 1970.0);
    EXPECT_EQ(gnss::rtk::decimal_year(-1.0), 1969 + 364 / 365.25);

    const double now = gnss_test::seconds_of(2024, 2, 14, 10);
    // 14 February is day 45. A day is complete only once its end is strictly past.
    EXPECT_FALSE(gnss::rtk::day_is_complete(2024, 45, now));  // today
    EXPECT_TRUE(gnss::rtk::day_is_complete(2024, 44, now));   // yesterday
    EXPECT_FALSE(
        gnss::rtk::day_is_complete(2024, 45, gnss_test::seconds_of(2024, 2, 15)));  // ends exactly then
    EXPECT_TRUE(gnss::rtk::day_is_complete(2024, 0, 86401.0));                      // no such day
    EXPECT_TRUE(gnss::rtk::day_is_complete(2023, 366, 86401.0));
    EXPECT_FALSE(gnss::rtk::day_is_complete(2024, 45, -5.0));
}

TEST(GnssSeries, FiniteValueCollections) {
    // 5e-324 is the smallest positive double. It must survive the nonzero filter, which therefore
    // compares with exact zero and not with a tolerance.
    const std::vector<double> v{1, NAN, 0.0, -0.0, INFINITY, 5e-324, -2};
    EXPECT_EQ(gnss::rtk::collect_finite_values(v), (std::vector<double>{1, 0.0, -0.0, 5e-324, -2}));
    EXPECT_EQ(gnss::rtk::collect_finite_nonzero_values(v), (std::vector<double>{1, 5e-324, -2}));
}

}  // namespace
