/*
 * Checks that copy_channel_series returns calibrated values, paired with the channel's own times
 * or, without them, the recording's common base.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "recording/data.hpp"

namespace {

TEST(ChannelSeries, DisplayUnitsAndTimes) {
    Recording rec;
    rec.time = {0, 1, 2};
    Channel own, shared, empty;
    own.values = {1, 2, std::nan("")};
    own.times = std::vector<double>{0.5, 0.6, 0.7};
    own.cal = ChannelCal{2.0, 1.0, "bar"};
    shared.values = {4, 5};
    rec.channels = {own, shared, empty};

    auto [t0, v0] = Recording::copy_channel_series(rec, 0);
    EXPECT_EQ(t0, (std::vector<double>{0.5, 0.6, 0.7}));
    // The calibration multiplies by 2, then adds 1: 1 gives 3 and 2 gives 5.
    EXPECT_EQ(v0[0], 3.0);
    EXPECT_EQ(v0[1], 5.0);
    EXPECT_TRUE(std::isnan(v0[2]));
    auto [t1, v1] = Recording::copy_channel_series(rec, 1);
    EXPECT_EQ(t1, rec.time);  // the common base, even with fewer values
    EXPECT_EQ(v1, (std::vector<double>{4, 5}));
    auto [t2, v2] = Recording::copy_channel_series(rec, 2);
    EXPECT_EQ(t2, rec.time);
    EXPECT_TRUE(v2.empty());
    // The stored sample keeps its raw value, so calibration touches the copy alone.
    EXPECT_EQ(rec.channels[0].values[0], 1.0);
}

}  // namespace
