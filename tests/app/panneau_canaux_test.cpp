/*
 * Checks the channel search on bare names, with no window: first which names a query keeps, then
 * the order they are listed in.
 */
#include <gtest/gtest.h>

#include "app/panneau_canaux.hpp"

TEST(ChannelSearch, QueryMatchesUnicodeLowerCaseAnywhere) {
    const std::vector<std::string> names{"GPS_alt", "gps_lat", "GoPro:Gps_speed", "speed GPS", "", "ÉTÉ", "a b", "ab"};
    auto matches = [&](const char* q) {
        std::vector<std::size_t> hit;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (app::name_matches_query(q, names, i)) hit.push_back(i);
        return hit;
    };
    EXPECT_EQ(matches("").size(), names.size());
    EXPECT_EQ(matches("gps"), (std::vector<std::size_t>{0, 1, 2, 3}));
    // Folding has to reach beyond ASCII for "é" to find "ÉTÉ".
    EXPECT_EQ(matches("é"), (std::vector<std::size_t>{5}));
    EXPECT_EQ(matches("a b"), (std::vector<std::size_t>{6}));
    EXPECT_TRUE(matches("gps_altitude").empty());
}

TEST(ChannelSearch, SortedByLowerCaseWithPrefixFirst) {
    EXPECT_TRUE(app::channel_name_less("Speed", "speed_kmh"));
    // A plain byte comparison would fail here, since 'G' (71) sorts before 'a' (97).
    EXPECT_TRUE(app::channel_name_less("acc_x", "GPS_alt"));
    EXPECT_FALSE(app::channel_name_less("b", "A"));
    // Starting with the query earns no priority: "lat_raw" still follows both GPS names.
    auto r = app::search_channels("LAT", {"lat_raw", "GPS_LAT", "gps_lat", "speed"});
    EXPECT_EQ(r, (std::vector<std::string>{"GPS_LAT", "gps_lat", "lat_raw"}));
}
