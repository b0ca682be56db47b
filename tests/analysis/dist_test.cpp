/*
 * Checks the distance side of lap analysis: interpolation over a table, reading a recording's
 * distance channel, mapping lap time to distance travelled, cutting a lap into sectors and reading
 * each lap's time at the sector ends. The steps build on each other, as split lines become
 * distances, distances become sectors, and sectors become the points where laps are compared.
 * Inputs are small tables worked out by hand, except for the split lines, which are crossed on a
 * simulated stadium track. Unusable input is expected to give an empty result or NaN, not an
 * error.
 */
#include "analysis/dist.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/corners.hpp"
#include "support/nan.hpp"
#include "system/lang.hpp"
#include "track_fixture.hpp"

namespace {

using fixture::channel;
using test_support::kNaN;

std::vector<std::string> names(const std::vector<Sector>& s) {
    std::vector<std::string> out;
    for (const Sector& x : s) out.push_back(x.name);
    return out;
}

}  // namespace

// Outside the table the end values hold, so -5 gives 10 and 9 gives 50. At the doubled abscissa 1
// the later value 30 wins, and x = 2 then lies halfway between 30 and 50, giving 40.
TEST(InterpClamped, Table) {
    const std::vector<double> xs{0, 1, 1, 3}, ys{10, 20, 30, 50};
    struct Case {
        double x, want;
    };
    const Case cases[] = {{-5, 10}, {0, 10}, {0.5, 15}, {1, 30}, {2, 40}, {3, 50}, {9, 50}};
    for (auto [x, want] : cases) EXPECT_DOUBLE_EQ(analysis::dist::interp_clamped(xs, ys, x), want) << x;
    // A run of equal abscissae: the last of them holds.
    const std::vector<double> flat_x{0, 2, 2, 2, 4}, flat_y{0, 5, 6, 7, 9};
    EXPECT_DOUBLE_EQ(analysis::dist::interp_clamped(flat_x, flat_y, 3), 8);
    EXPECT_DOUBLE_EQ(analysis::dist::interp_clamped(flat_x, flat_y, 2), 7);

    // Without a single usable pair, x itself is returned unchanged.
    EXPECT_EQ(analysis::dist::interp_clamped({}, {}, 7.5), 7.5);
    EXPECT_EQ(analysis::dist::interp_clamped(xs, std::vector<double>{}, 7.5), 7.5);
    // One point answers with its value even for NaN, while a longer table passes the NaN on.
    EXPECT_EQ(analysis::dist::interp_clamped(std::vector<double>{2}, std::vector<double>{4}, kNaN), 4);
    EXPECT_TRUE(std::isnan(analysis::dist::interp_clamped(xs, ys, kNaN)));
    // Lengths differ: the shorter one counts.
    EXPECT_DOUBLE_EQ(
        analysis::dist::interp_clamped(std::vector<double>{0, 1, 2}, std::vector<double>{0, 10}, 5), 10);
}

// The second argument caps the number of boundaries. In the first call the fourth would fall on
// 1000, the length itself, and is left out; in the second the cap of 3 ends the list at 37.5, far
// short of 100. Only the label is rounded: 12.5 becomes 12 and 37.5 becomes 38.
TEST(StepBoundaries, StopsBeforeLengthAndRoundsHalfToEven) {
    auto b = analysis::dist::step_boundaries(250, 4, 1000);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[2], (std::pair<double, std::string>{750, "750 m"}));
    b = analysis::dist::step_boundaries(12.5, 3, 100);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].second, "12 m");
    EXPECT_EQ(b[2].second, "38 m");
}

TEST(DistanceChannel, FirstChannelOfTheNameOnly) {
    Recording rec;
    rec.time = {0, 1, 2};
    Channel d = channel("distance", {0, 5, 10});
    // The calibration must not be applied here, as the values are expected exactly as stored.
    d.cal = ChannelCal{2.0, 1.0, "m"};
    rec.channels = {d};
    auto got = analysis::dist::distance_channel(rec);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->values, (std::vector<double>{0, 5, 10})) << "raw values";
    EXPECT_EQ(got->times, rec.time);

    // The first channel of that name decides alone. With only one sample, or with fewer values
    // than the recording has times, it gives no result, even though the complete channel d follows
    // it.
    Channel one = channel("distance", {3});
    one.times = std::vector<double>{1};
    rec.channels = {one, d};
    EXPECT_FALSE(analysis::dist::distance_channel(rec));
    rec.channels = {channel("distance", {0, 5}), d};
    EXPECT_FALSE(analysis::dist::distance_channel(rec));
    rec.channels = {channel("src:distance", {0, 5, 10})};
    EXPECT_FALSE(analysis::dist::distance_channel(rec));
}

// Both ends of the span are interpolated, and a sample is kept only if it lies beyond the distance
// already reached. Travelled distance is therefore strictly increasing, which a lookup of time by
// distance needs. The small step back from 20 to 15 is merely skipped; it does not start a new
// count as the drop to 0 in the next test does.
TEST(LapTimeDistance, SkipsStandstillAndBackwardSteps) {
    Recording rec;
    rec.time = {0, 1, 2, 3, 4, 5, 6};
    rec.channels = {channel("distance", {0, 10, 20, 20, 15, 40, 60})};
    auto got = analysis::dist::lap_time_distance(rec, 0.5, 5.5);
    ASSERT_TRUE(got);
    // d0 = 5 at 0.5 s; 20 at 3 s repeats and 15 at 4 s goes back; the end is at 50 m.
    EXPECT_EQ(got->elapsed, (std::vector<double>{0, 0.5, 1.5, 4.5, 5.0}));
    EXPECT_EQ(got->travelled, (std::vector<double>{0, 5, 15, 35, 45}));

    // A car that never moves leaves no increasing pair, so there is no mapping at all, the same
    // answer as without a distance channel.
    rec.channels = {channel("distance", {7, 7, 7, 7, 7, 7, 7})};
    EXPECT_FALSE(analysis::dist::lap_time_distance(rec, 0, 6));
    rec.channels.clear();
    EXPECT_FALSE(analysis::dist::lap_time_distance(rec, 0, 6));
}

// The distance compare mode stores starts again at every lap and is missing before the first:
// each lap still maps from 0 at its start, and a span over two laps goes on across the reset.
TEST(LapTimeDistance, DistanceReBasedPerLap) {
    Recording rec;
    // Laps [1, 5] and [5, 9] at 10 m/s; the boundary sample belongs to the second.
    rec.time = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    rec.channels = {channel("distance", {kNaN, 0, 10, 20, 30, 0, 10, 20, 30, 40})};
    struct Case {
        double t0, t1;
        std::vector<double> elapsed, travelled;
    };
    // In the last case the count starts at 0.5 s although the first valid distance comes at 1 s;
    // that value is 0, adds nothing and is skipped. The reset at 5 s adds nothing either, so 30 m
    // at 4 s is followed by 40 m at 6 s, which is 5.5 s after the start. The end at 9.5 s lies
    // past the data and adds no point.
    const Case cases[] = {
        {1.0, 5.0, {0, 1, 2, 3}, {0, 10, 20, 30}},                // first lap: no NaN base
        {5.0, 9.0, {0, 1, 2, 3, 4}, {0, 10, 20, 30, 40}},         // not from the past lap's 30 m
        {5.5, 9.0, {0, 0.5, 1.5, 2.5, 3.5}, {0, 5, 15, 25, 35}},  // a start between samples
        {0.5, 9.5, {0, 1.5, 2.5, 3.5, 5.5, 6.5, 7.5, 8.5}, {0, 10, 20, 30, 40, 50, 60, 70}},  // whole file
    };
    for (const Case& c : cases) {
        const auto got = analysis::dist::lap_time_distance(rec, c.t0, c.t1);
        ASSERT_TRUE(got) << c.t0;
        EXPECT_EQ(got->elapsed, c.elapsed) << c.t0;
        EXPECT_EQ(got->travelled, c.travelled) << c.t0;
    }
}

// Each sector runs from the previous boundary to its own, starting at 0. In the corner mode the
// boundary is the corner's end, so T1 covers 0 to 150 and T2 covers 150 to 350. The third corner
// ends on the lap length, which is no inner boundary, so the rest becomes "fin".
TEST(LapSectors, ModesTable) {
    sys::ScopedLanguage en(sys::Lang::En);
    const std::vector<Corner> corners{{1, 100, 120, 150, 50, 90, true},
                                      {2, 300, 320, 350, 40, 80, false},
                                      {3, 900, 950, 1000, 40, 80, false}};
    struct Case {
        const char* what;
        double length;
        std::vector<double> splits;
        SegMode mode;
        double step;
        std::vector<Sector> want;
    };
    // A remainder of half a metre gets no sector of its own: with 1000.5 m the list stops at 1000,
    // and with a split at 999.5 it stops there. Splits count only strictly inside the lap and
    // beyond the one before, so 0, 300 after 500, and 1000 are dropped.
    const Case cases[] = {
        {"step 250",
         1000,
         {},
         SegMode::Step,
         250,
         {{"250 m", 0, 250}, {"500 m", 250, 500}, {"750 m", 500, 750}, {"fin", 750, 1000}}},
        {"step under 10 is 10",
         25,
         {},
         SegMode::Step,
         5,
         {{"10 m", 0, 10}, {"20 m", 10, 20}, {"fin", 20, 25}}},
        {"NaN step is 10", 15, {}, SegMode::Step, kNaN, {{"10 m", 0, 10}, {"fin", 10, 15}}},
        {"last boundary half a metre before the end",
         1000.5,
         {},
         SegMode::Step,
         250,
         {{"250 m", 0, 250}, {"500 m", 250, 500}, {"750 m", 500, 750}, {"1000 m", 750, 1000}}},
        {"splits",
         1000,
         {400, 700},
         SegMode::Sectors,
         0,
         {{"S1", 0, 400}, {"S2", 400, 700}, {"S3", 700, 1000}}},
        {"split near the end",
         1000,
         {400, 700, 999.5},
         SegMode::Sectors,
         0,
         {{"S1", 0, 400}, {"S2", 400, 700}, {"S3", 700, 999.5}}},
        {"splits outside or going back",
         1000,
         {0, 500, 300, 1000},
         SegMode::Sectors,
         0,
         {{"S1", 0, 500}, {"S2", 500, 1000}}},
        {"corners",
         1000,
         {},
         SegMode::Corners,
         0,
         {{"T1 G", 0, 150}, {"T2 D", 150, 350}, {"fin", 350, 1000}}},
        {"too short", 1, {0.5}, SegMode::Sectors, 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(analysis::dist::lap_sectors(c.length, corners, c.splits, c.mode, c.step), c.want) << c.what;

    // The last sector is called "fin" in this language as well as in the table above.
    sys::ScopedLanguage fr(sys::Lang::Fr);
    EXPECT_EQ(names(analysis::dist::lap_sectors(30, {}, {}, SegMode::Step, 12.5)),
              (std::vector<std::string>{"12 m", "25 m", "fin"}));
}

// Lines are placed by their distance along the track and reported relative to the profile, which
// starts 2 s or 40 m later. The line at 100 m therefore gives 60.
TEST(SplitDistances, FirstCrossingInsideTheLap) {
    const fixture::Stadium st;
    const Recording rec = fixture::stadium_recording(st, 2.0, 72.0, 20.0);
    const double lap_s = st.length() / 20.0;
    // The profile starts 40 m into the lap.
    auto profile = analysis::corners::lap_gps_profile(rec, 2.0, lap_s, "gps_lat", "gps_lng");
    ASSERT_TRUE(profile);
    auto seg = [](double e, double n0, double n1) {
        return Seg{fixture::to_latlng(e, n0), fixture::to_latlng(e, n1)};
    };
    // One straight of 300 m, a half circle, then 150 m along the opposite straight.
    const double d_back = 300.0 + st.radius * fixture::kPi + 150.0;
    // The farthest line comes first on purpose of the check on order: results are expected by
    // increasing distance, not in the order of the lines.
    const std::vector<Seg> splits{seg(150.0, 80.0, 120.0), seg(100.0, -20.0, 20.0), seg(20.0, -20.0, 20.0),
                                  seg(-500.0, -20.0, 20.0)};
    const auto got = analysis::dist::split_distances(rec, *profile, 0.0, lap_s, splits, "gps_lat", "gps_lng");
    // The line crossed before the profile starts maps to distance 0; the far line is never crossed.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NEAR(got[0], 60.0, 0.05);
    EXPECT_NEAR(got[1], d_back - 40.0, 0.05);
    // No line is crossed between 110 m and 200 m.
    EXPECT_TRUE(
        analysis::dist::split_distances(rec, *profile, 5.5, 10.0, splits, "gps_lat", "gps_lng").empty());
    EXPECT_TRUE(analysis::dist::split_distances(rec, *profile, 0.0, lap_s, {}, "gps_lat", "gps_lng").empty());
}

// Three sectors give four times per lap, at 0, 100, 199 and 300 m, counted from the lap's first
// time. On the reference, 199 m lies at 1.99 s. The shorter lap ends at 198.5 m, so 199 m takes
// its final 4 s, but 300 m is out of reach and becomes NaN. A lap without a profile keeps an empty
// slot, so indices still match the input.
TEST(SampleLapsAtDistance, ShortLapsGetNaN) {
    LapProfile ref{{10, 11, 12, 13}, {0, 100, 200, 300}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    LapProfile shorter{{50, 52, 54}, {0, 100, 198.5}, {0, 0, 0}, {0, 0, 0}};
    const std::vector<std::optional<LapProfile>> lap_list{ref, shorter, std::nullopt};
    const std::vector<Sector> sectors{{"S1", 0, 100}, {"S2", 100, 199}, {"S3", 199, 300}};
    const auto got = analysis::dist::sample_laps_at_distance(lap_list, sectors);
    ASSERT_EQ(got.size(), 3u);
    const std::vector<double> want0{0, 1, 1.99, 3};
    ASSERT_EQ(got[0]->size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR((*got[0])[i], want0[i], 1e-12);
    ASSERT_TRUE(got[1]);
    EXPECT_DOUBLE_EQ((*got[1])[1], 2);
    EXPECT_DOUBLE_EQ((*got[1])[2], 4);  // 199 is within 1 m of the end: clamped
    EXPECT_TRUE(std::isnan((*got[1])[3]));
    EXPECT_FALSE(got[2]);
}
