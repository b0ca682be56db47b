/*
 * Checks the statistics computed from a list of lap times, with optional lap numbers and sector
 * times and a limit in percent of the best lap. Laps within the limit are kept and feed the mean,
 * median, deviation and drift, while sector bests are taken column by column over the laps. Values
 * that need more data than given stay unset.
 */
#include "analysis/session.hpp"

#include <gtest/gtest.h>

#include <cmath>

using analysis::session::lap_statistics;

TEST(LapStatistics, KeptLapsMeanMedianAndSampleDeviation) {
    // The limit is 90 × 1.05 = 94.5, so only 90 and 91 are kept. Two laps allow a deviation, but
    // no drift.
    auto s = lap_statistics({90.0, 91.0, 95.0, 200.0}, {1, 2, 3, 4}, {}, 105);
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.best, 90.0);
    EXPECT_EQ(s.best_lap, 1u);
    EXPECT_EQ(s.kept_count, 2u);
    EXPECT_EQ(s.lap_count, 4u);
    EXPECT_DOUBLE_EQ(*s.mean, 90.5);
    EXPECT_DOUBLE_EQ(*s.median, 90.5);
    EXPECT_NEAR(*s.std_dev, std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(*s.cv_pct, std::sqrt(0.5) / 90.5 * 100, 1e-12);
    EXPECT_FALSE(s.drift);
    EXPECT_TRUE(s.best_sectors.empty());
    EXPECT_FALSE(s.ideal);
}

TEST(LapStatistics, DriftAndThresholdBelowHundred) {
    auto d = lap_statistics({90, 92, 94}, {}, {}, 110);
    EXPECT_NEAR(*d.drift, 2.0, 1e-12);
    EXPECT_DOUBLE_EQ(*d.median, 92.0);

    // A limit below 100 acts as 100, so laps equal to the best remain.
    auto k = lap_statistics({90, 90, 91}, {}, {}, 50);
    EXPECT_EQ(k.kept_count, 2u);
    EXPECT_EQ(*k.std_dev, 0.0);
}

TEST(LapStatistics, InvalidValuesKeepTheirPosition) {
    auto s = lap_statistics({NAN, 0.0, 95.0, -1.0, 93.0}, {7, 8}, {}, 100);
    EXPECT_EQ(s.lap_count, 5u);
    EXPECT_EQ(s.best, 93.0);
    EXPECT_EQ(s.best_lap, 5u);  // beyond the lap-number list: position + 1
    EXPECT_EQ(s.kept_count, 1u);
    EXPECT_FALSE(s.std_dev);

    auto none = lap_statistics({0.0, NAN, INFINITY}, {}, {{1, 2}}, 105);
    EXPECT_FALSE(none.valid);
    EXPECT_EQ(none.lap_count, 3u);
    EXPECT_EQ(none.kept_count, 0u);
    EXPECT_TRUE(none.best_sectors.empty());
}

TEST(LapStatistics, BestSectorsAndIdealLap) {
    // The ideal lap adds the best of each column: 29 + 39 + 30 = 98, which is 2 under the best
    // lap.
    auto s = lap_statistics({100, 101, 102}, {1, 2, 3}, {{30, 40, 30}, {29, 41, 31}, {31, 39}}, 105);
    ASSERT_EQ(s.best_sectors.size(), 3u);
    EXPECT_EQ(*s.best_sectors[0], (std::pair<double, std::uint32_t>{29, 2}));
    EXPECT_EQ(*s.best_sectors[1], (std::pair<double, std::uint32_t>{39, 3}));
    EXPECT_EQ(*s.best_sectors[2], (std::pair<double, std::uint32_t>{30, 1}));  // first two laps only
    EXPECT_DOUBLE_EQ(*s.ideal, 98.0);
    EXPECT_DOUBLE_EQ(*s.ideal_gap, 2.0);

    auto gap = lap_statistics({100, 101}, {}, {{30, NAN}, {29}}, 105);
    ASSERT_EQ(gap.best_sectors.size(), 2u);
    EXPECT_FALSE(gap.best_sectors[1]);
    EXPECT_FALSE(gap.ideal);

    // One sector is the lap itself, so no bests are given.
    auto single = lap_statistics({100, 101}, {}, {{100}, {101}}, 105);
    EXPECT_TRUE(single.best_sectors.empty());
}
