/*
 * Checks how a recording is cut into laps, from reading the GPS track through finding, merging and
 * thinning cuts to labelling laps, timing sectors and joining selected spans into a new recording.
 * The tests build a Recording in memory, hand it to the functions in analysis::laps and compare
 * the result with times worked out by hand or from the geometry of a stadium-shaped circuit.
 * Crossing detection is tested on bare points first and then again through compute_laps, which
 * merges gate, trigger and manual cuts. The tests share helper functions but no mutable state, so
 * their order does not matter.
 */
#include "analysis/laps.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/dsp.hpp"
#include "support/nan.hpp"
#include "track_fixture.hpp"

namespace {

using fixture::channel;
using test_support::kNaN;

// n samples at `hz` from `from`.
std::vector<double> ramp(std::size_t n, double hz, double from = 0.0) {
    std::vector<double> t(n);
    // Each time comes from its index, not from adding a step repeatedly, so rounding does not
    // build up: ramp(301, 10.0) ends at exactly 30.0.
    for (std::size_t i = 0; i < n; ++i) t[i] = from + static_cast<double>(i) / hz;
    return t;
}

// A recording on a 0.1 s base from 0 to `end` s, with no channel.
Recording base_recording(double end) {
    Recording rec;
    // The extra sample makes the end inclusive: 30 s gives 301 samples. llround guards against a
    // product that lands just below a whole number, which a plain cast would cut to one sample
    // fewer.
    rec.time = ramp(static_cast<std::size_t>(std::llround(end * 10.0)) + 1, 10.0);
    return rec;
}

// Gate across the first straight of the default stadium, `east` metres after the start.
GateConfig stadium_gate(double east) {
    // The line runs south to north, 20 m to either side of the straight, so a car leaving the
    // start crosses it from left to right. With a constant speed from time 0 the crossing time is
    // `east` divided by the speed: 150 m at 20 m/s gives 7.5 s.
    return {fixture::to_latlng(east, -20.0), fixture::to_latlng(east, 20.0)};
}

}  // namespace

TEST(GpsTrack, MissingOrNullChannelsGiveEmptyTrack) {
    Recording rec;
    rec.time = {0, 1, 2};
    rec.channels.push_back(channel("gps_lat", {45, 45, 45}));
    EXPECT_TRUE(analysis::laps::gps_track(rec, "gps_lat", "gps_lng").times.empty());
    rec.channels.push_back(channel("GoPro:gps_lng", {5, 5, 5}));
    EXPECT_TRUE(analysis::laps::gps_track(rec, "gps_lat", "gps_lng").times.empty()) << "no suffix match";

    // A position of exactly 0, 0 counts as no fix, although both numbers are legal coordinates.
    Recording zeros;
    zeros.time = {0, 1, 2};
    zeros.channels = {channel("lat", {0, 0, 0}), channel("lng", {0, 0, 0})};
    EXPECT_TRUE(analysis::laps::gps_track(zeros, "lat", "lng").points.empty());
}

TEST(GpsTrack, DropsInvalidSamples) {
    Recording rec;
    rec.time = {0, 1, 2, 3, 4, 5, 6};
    // Samples 0 and 1 survive: longitude 180 and a validity of 0.5 are both still accepted. Sample
    // 2 is just past 180, sample 3 has no latitude, sample 4 is beyond 90, sample 5 falls below
    // 0.5, and sample 6 has no validity value at all, which counts as invalid. The validity
    // channel is picked up by its own name, since the call passes just the two coordinate names.
    rec.channels = {
        channel("lat", {45, 45, 45, kNaN, 91, 45, 45}), channel("lng", {5, 180.0, 180.000001, 5, 5, 5, 5}),
        channel("gps_valid", {1, 0.5, 1, 1, 1, 0.49}),  // one value short
    };
    const TrackPoints tr = analysis::laps::gps_track(rec, "lat", "lng");
    EXPECT_EQ(tr.times, (std::vector<double>{0, 1}));
    ASSERT_EQ(tr.points.size(), 2u);
    EXPECT_EQ(tr.points[1].second, 180.0);
}

TEST(GpsTrack, LongitudeOnOwnTimesIsResampledOntoLatitudeTimes) {
    Recording rec;
    rec.time = {0, 1, 2, 3, 4};
    Channel lng = channel("lng", {5.0, 5.2});
    // Longitude covers 1 s to 3 s only, so the latitude samples at 0 s and 4 s are dropped instead
    // of being given an extrapolated longitude. At 2 s, halfway between 5.0 and 5.2, interpolation
    // gives 5.1.
    lng.times = std::vector<double>{1.0, 3.0};
    Channel lat = channel("lat", {45, 45, 45, 45, 45});
    lat.cal = ChannelCal{2.0, -45.0, "deg"};  // calibrated values are read
    rec.channels = {lat, lng};
    const TrackPoints tr = analysis::laps::gps_track(rec, "lat", "lng");
    EXPECT_EQ(tr.times, (std::vector<double>{1, 2, 3}));
    ASSERT_EQ(tr.points.size(), 3u);
    EXPECT_DOUBLE_EQ(tr.points[0].first, 45.0);
    EXPECT_DOUBLE_EQ(tr.points[1].second, 5.1);
}

TEST(GateCrossings, GeometryCases) {
    // Line from (0, -1) to (0, 1) in degrees-ish around the origin; tracks run along longitude.
    const std::pair<double, double> a{45.0, 5.0}, b{45.001, 5.0};
    struct Case {
        const char* what;
        std::vector<double> times;
        std::vector<std::pair<double, double>> pts;
        std::vector<double> want;
    };
    // Crossing times are interpolated along the segment: halfway through a segment from 0 s to 2 s
    // is 1.0 s. The ends of the gate belong to it. A sample lying on the gate ends one segment and
    // starts the next, so it is reported by both; callers of the raw function must cope with that
    // duplicate. A segment parallel to the gate has no single crossing point and gives nothing,
    // and neither do inputs of unequal length.
    const Case cases[] = {
        {"plain crossing at mid-segment", {0, 2}, {{45.0005, 4.999}, {45.0005, 5.001}}, {1.0}},
        {"through one end", {0, 1}, {{45.0, 4.999}, {45.0, 5.001}}, {0.5}},
        {"point on the line reported twice",
         {0, 1, 2},
         {{45.0005, 4.999}, {45.0005, 5.0}, {45.0005, 5.001}},
         {1, 1}},
        {"running along the line", {0, 1}, {{45.0002, 5.0}, {45.0008, 5.0}}, {}},
        {"passing beside the line", {0, 1}, {{45.002, 4.999}, {45.002, 5.001}}, {}},
        {"one point", {0}, {{45.0005, 5.0}}, {}},
        {"times and points differ", {0, 1, 2}, {{45.0005, 4.999}, {45.0005, 5.001}}, {}},
    };
    for (const Case& c : cases) {
        auto got = analysis::laps::gate_crossings(c.times, c.pts, a, b);
        // The size check must stop the test on a mismatch, because the loop below indexes `want`
        // by positions in `got`.
        ASSERT_EQ(got.size(), c.want.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-9) << c.what;
    }
}

TEST(ComputeLaps, ManualCutsAndMinimumLap) {
    struct Case {
        const char* what;
        std::vector<double> manual;
        double min_lap;
        std::vector<double> want_cuts;  // kept cuts; no cut means no lap at all
    };
    // Thinning walks the sorted cuts and measures each one from the last kept cut, or from the
    // start of the recording for the first. With a minimum of 5 s, 10.0 is kept, 12.0 and 14.9 are
    // too close to it, and 15.0 is kept because a gap equal to the minimum is enough. Comparing
    // with the previous cut instead of the last kept one would lose 15.0. Cuts on the ends of the
    // recording, outside it or NaN are discarded.
    const Case cases[] = {
        {"no cut", {}, 5, {}},
        {"cuts at or outside the ends", {0.0, 30.0, -4, 99, kNaN}, 5, {}},
        {"one cut in the middle", {12.0}, 5, {12.0}},
        {"unsorted cuts", {20.0, 8.0}, 5, {8.0, 20.0}},
        {"floor of 0.2 s", {10.0, 10.1, 10.3}, 0, {10.0, 10.3}},
        {"NaN minimum acts as 0.2 s", {10.0, 10.1, 10.3}, kNaN, {10.0, 10.3}},
        {"cut too close to the start", {3.0, 15.0}, 5, {15.0}},
        {"earliest of a cluster wins", {10.0, 12.0, 14.9, 15.0}, 5, {10.0, 15.0}},
    };
    const Recording rec = base_recording(30.0);
    for (const Case& c : cases) {
        LapConfig cfg;
        cfg.manual = c.manual;
        cfg.min_lap_s = c.min_lap;
        const auto got = analysis::laps::compute_laps(rec, cfg, "lat", "lng");
        // Without a usable cut the result is empty, not one lap covering the whole recording.
        if (c.want_cuts.empty()) {
            EXPECT_TRUE(got.empty()) << c.what;
            continue;
        }
        // A number n of cuts gives n + 1 laps that touch each other: the first starts at 0, the
        // last ends with the recording at 30.0.
        ASSERT_EQ(got.size(), c.want_cuts.size() + 1) << c.what;
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].number, k + 1) << c.what;
            EXPECT_DOUBLE_EQ(got[k].start, k == 0 ? 0.0 : c.want_cuts[k - 1]) << c.what;
            EXPECT_DOUBLE_EQ(got[k].end, k < c.want_cuts.size() ? c.want_cuts[k] : 30.0) << c.what;
            EXPECT_FALSE(got[k].is_lap0);
        }
    }
    // A recording without samples has no time range that a manual cut could fall in, so it gives
    // no laps.
    LapConfig one_cut;
    one_cut.manual = {5.0};
    EXPECT_TRUE(analysis::laps::compute_laps(Recording{}, one_cut, "lat", "lng").empty());
}

TEST(ComputeLaps, SourcesAreMergedBeforeThinning) {
    // Manual cuts at 10.0 and 10.5 and a gate crossing at 10.2: only 10.0 stays.
    Recording rec = base_recording(30.0);
    std::vector<double> lat(rec.time.size()), lng(rec.time.size());
    for (std::size_t i = 0; i < rec.time.size(); ++i) {
        lat[i] = 45.0;
        // Sample 102 lies exactly on the gate, the situation in which gate_crossings reports the
        // same time twice. The checks below still demand a single cut.
        lng[i] = 5.0 + (rec.time[i] - 10.2) * 1e-4;  // crosses longitude 5 at 10.2 s
    }
    rec.channels = {channel("lat", lat), channel("lng", lng)};
    LapConfig cfg;
    // The minimum lap is left at its default, which must be longer than 0.5 s for this test to
    // hold. If each source were thinned by itself, 10.2 would survive next to 10.0.
    cfg.manual = {10.0, 10.5};
    cfg.gate = GateConfig{{44.99, 5.0}, {45.01, 5.0}};
    auto got = analysis::laps::compute_laps(rec, cfg, "lat", "lng");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_DOUBLE_EQ(got[0].end, 10.0);

    // With the manual cuts gone the gate crossing becomes a cut, which shows that it was found
    // above and lost only to thinning.
    cfg.manual.clear();
    got = analysis::laps::compute_laps(rec, cfg, "lat", "lng");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NEAR(got[0].end, 10.2, 1e-9);
}

TEST(ComputeLaps, TriggerEdges) {
    Recording rec;
    rec.time = {0, 10, 20, 30, 40, 50};
    struct Case {
        const char* what;
        std::vector<double> values;
        TriggerEdge edge;
        std::vector<double> want_cuts;
    };
    // A rising crossing needs a value below the threshold of 5 followed by one at or above it. In
    // the first case 0 then 5 completes at 10 s, and the next pair, starting on 5, does not fire a
    // second time. Otherwise the time is interpolated: 0 at 0 s and 10 at 10 s give 5 s. Gaps are
    // bridged between finite neighbours, so 0 at 0 s and 10 at 30 s give 15 s.
    const Case cases[] = {
        {"rising completes on the sample equal to the threshold",
         {0, 5, 10, 10, 10, 10},
         TriggerEdge::Rising,
         {10}},
        {"starting on the threshold is no crossing", {5, 10, 10, 10, 10, 10}, TriggerEdge::Rising, {}},
        {"interpolated rising", {0, 10, 10, 0, 0, 0}, TriggerEdge::Rising, {5}},
        {"falling only", {0, 10, 10, 0, 0, 0}, TriggerEdge::Falling, {25}},
        {"both", {0, 10, 10, 0, 0, 0}, TriggerEdge::Both, {5, 25}},
        {"non-finite samples are stepped over: crossings between the finite ones",
         {0, kNaN, 10, 0, INFINITY, 10},
         TriggerEdge::Both,
         {10, 25, 40}},
        {"a sparse column (NaN between its samples) fires",
         {0, kNaN, kNaN, 10, kNaN, kNaN},
         TriggerEdge::Rising,
         {15}},
        {"no finite sample after the first: nothing",
         {0, kNaN, kNaN, kNaN, kNaN, kNaN},
         TriggerEdge::Both,
         {}},
    };
    for (const Case& c : cases) {
        rec.channels = {channel("trig", c.values)};
        LapConfig cfg;
        // A short minimum keeps thinning out of the way, so that cuts as early as 5 s reach the
        // comparison.
        cfg.min_lap_s = 1;
        cfg.trigger = TriggerConfig{"trig", 5.0, c.edge};
        const auto got = analysis::laps::compute_laps(rec, cfg, "lat", "lng");
        std::vector<double> cuts;
        // compute_laps returns laps, not cuts. The start of each lap after the first is a cut; the
        // first lap starts with the recording and is skipped.
        for (std::size_t k = 1; k < got.size(); ++k) cuts.push_back(got[k].start);
        EXPECT_EQ(cuts, c.want_cuts) << c.what;
    }
    // The trigger channel is found by exact name only.
    rec.channels = {channel("src:trig", {0, 10, 10, 10, 10, 10})};
    LapConfig cfg;
    cfg.trigger = TriggerConfig{"trig", 5.0, TriggerEdge::Rising};
    EXPECT_TRUE(analysis::laps::compute_laps(rec, cfg, "lat", "lng").empty());
}

TEST(ComputeLaps, TriggerUsesCalibratedOwnTimes) {
    Recording rec = base_recording(100.0);
    Channel c = channel("rpm", {1, 1, 3, 3});
    // Calibration turns the step from raw 1 at 40 s to raw 3 at 60 s into 1000 to 3000, which
    // passes 2000 halfway, at 50 s. Raw values never come near 2000, so reading them uncalibrated
    // would give no cut.
    c.times = std::vector<double>{0, 40, 60, 100};
    c.cal = ChannelCal{1000.0, 0.0, "rpm"};  // raw 1 → 1000, raw 3 → 3000
    rec.channels = {c};
    LapConfig cfg;
    cfg.trigger = TriggerConfig{"rpm", 2000.0, TriggerEdge::Rising};
    const auto got = analysis::laps::compute_laps(rec, cfg, "lat", "lng");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_DOUBLE_EQ(got[0].end, 50.0);
}

TEST(ComputeLaps, TriggerChannelFilterIsApplied) {
    // A one-sample spike crosses the threshold raw, not once averaged over three samples.
    const std::vector<double> t = ramp(7, 100.0, 10.0);
    const std::vector<double> v{0, 0, 0, 10, 0, 0, 0};
    // At 100 Hz a window of 30 ms spans three samples, so the spike of 10 averages to about 3.3
    // and stays below the threshold of 5.
    const dsp::Filter f = dsp::Filter::moving_average(30.0);
    // If the filter hands the input back unchanged, the spike would still fire and the test would
    // say nothing about compute_laps, so it is skipped.
    if (f.apply(t, v) == v) GTEST_SKIP() << "moving average not available in this build";
    Recording rec = base_recording(30.0);
    Channel c = channel("trig", v);
    c.times = t;
    c.filter = f;
    rec.channels = {c};
    LapConfig cfg;
    cfg.trigger = TriggerConfig{"trig", 5.0, TriggerEdge::Rising};
    EXPECT_TRUE(analysis::laps::compute_laps(rec, cfg, "lat", "lng").empty());
    // Same data without the filter: the spike now gives one cut and so two laps, which proves that
    // the empty result above came from the filtering.
    rec.channels[0].filter = dsp::Filter::none();
    EXPECT_EQ(analysis::laps::compute_laps(rec, cfg, "lat", "lng").size(), 2u);
}

TEST(ComputeLaps, StandingStart) {
    Recording rec = base_recording(120.0);
    Channel speed = channel("gps_speed_kmh", {0, 0, 6, 25, 40, 80, 90});
    speed.times = std::vector<double>{0, 1, 2, 3, 10, 50, 100};
    rec.channels = {speed};
    LapConfig cfg;
    cfg.manual = {60.0};
    // The first number is the departure speed, the second the speed that confirms a real start.
    // Speed goes from 0 at 1 s to 6 at 2 s and so passes 3 at 1.5 s; it then reaches 20 before 3
    // s, which confirms it. Lap 1 starts at 1.5 s instead of 0 and is flagged, while its end and
    // the following lap stay as they were.
    cfg.lap0 = Lap0Config{3.0, 20.0};
    auto got = analysis::laps::compute_laps(rec, cfg, "lat", "lng");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_DOUBLE_EQ(got[0].start, 1.5);
    EXPECT_TRUE(got[0].is_lap0);
    EXPECT_EQ(got[1], (Lap{2, 60.0, 120.0, false}));

    // The go speed is never reached within lap 1: nothing changes.
    cfg.lap0 = Lap0Config{3.0, 95.0};
    got = analysis::laps::compute_laps(rec, cfg, "lat", "lng");
    EXPECT_EQ(got[0], (Lap{1, 0.0, 60.0, false}));

    // Calibrated (km/h from m/s) but not filtered.
    rec.channels[0].values = {0, 0, 6 / 3.6, 25 / 3.6, 40 / 3.6, 80 / 3.6, 90 / 3.6};
    // Uncalibrated values would pass 3 at about 2.25 s, between 1.67 at 2 s and 6.94 at 3 s, so
    // the expected 1.5 s can only come from calibrated speed.
    rec.channels[0].cal = ChannelCal{3.6, 0.0, "km/h"};
    rec.channels[0].filter = dsp::Filter::low_pass(0.01);
    cfg.lap0 = Lap0Config{3.0, 20.0};
    got = analysis::laps::compute_laps(rec, cfg, "lat", "lng");
    EXPECT_NEAR(got[0].start, 1.5, 1e-12);
}

TEST(ComputeLaps, StandingStartFromGpsSpeed) {
    // No speed channel: the speed comes from the track. The car stands 5 s, then drives.
    const fixture::Stadium st;
    Recording rec = fixture::stadium_recording(st, 2.0, 72.0, 10.0, 5.0);
    // This relies on stadium_recording adding the speed channel last.
    rec.channels.pop_back();  // drop gps_speed_kmh
    LapConfig cfg;
    // The recording covers two laps at 72 km/h, or 20 m/s, after the 5 s wait. The gate is met at
    // 150 m and once more a lap later, which makes three laps, the first ending at 5 + 7.5 = 12.5
    // s.
    cfg.gate = stadium_gate(150.0);
    cfg.lap0 = Lap0Config{3.0, 20.0};
    const auto got = analysis::laps::compute_laps(rec, cfg, "gps_lat", "gps_lng");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].is_lap0);
    // The smoothed GPS speed rises through 3 km/h within one sample of the departure.
    EXPECT_NEAR(got[0].start, 5.0, 0.1);
    EXPECT_NEAR(got[0].end, 5.0 + 150.0 / 20.0, 1e-6);
}

TEST(ComputeLaps, GateOnACircuit) {
    const fixture::Stadium st;
    const double v = 100.0 / 3.6;
    const Recording rec = fixture::stadium_recording(st, 5.5, 100.0, 20.0);
    LapConfig cfg;
    cfg.gate = stadium_gate(200.0);
    const auto got = analysis::laps::compute_laps(rec, cfg, "gps_lat", "gps_lng");
    // Crossings at 200 m, then every lap: 6 crossings within 5.5 laps, 7 laps.
    ASSERT_EQ(got.size(), 7u);
    // The last lap is left out because it ends with the recording and not at the gate. The
    // tolerance can be this tight because speed is constant and the gate stands on a straight,
    // where linear interpolation between samples matches the true motion.
    for (std::size_t k = 0; k + 1 < got.size(); ++k)
        EXPECT_NEAR(got[k].end, (200.0 + static_cast<double>(k) * st.length()) / v, 1e-6) << k;
    EXPECT_DOUBLE_EQ(got.back().end, rec.time.back());
}

TEST(LapLabel, Table) {
    struct Case {
        std::uint64_t number;
        bool lap0;
        std::size_t count;
        const char* want;
    };
    // The checks apply in a fixed order. The lap 0 flag wins over everything and gives "0"; then
    // number 1 or below is "OUT", even when it is also the last lap; then the last number is "IN".
    // Other laps show their number less one, so lap 4 of 5 reads "3".
    const Case cases[] = {
        {1, false, 5, "OUT"}, {2, false, 5, "1"},  {4, false, 5, "3"},
        {5, false, 5, "IN"},  {1, true, 5, "0"},   {7, true, 9, "0"},
        {1, false, 1, "OUT"}, {2, false, 2, "IN"}, {0, false, 3, "OUT"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(analysis::laps::lap_label(Lap{c.number, 0, 1, c.lap0}, c.count), c.want)
            << c.number << "/" << c.count;
}

TEST(LapSectorTimes, SplitsAreSortedAndFirstCrossingCounts) {
    const fixture::Stadium st;  // 300 m straights, 50 m radius
    const double v = 20.0;
    const Recording rec = fixture::stadium_recording(st, 3.0, 72.0, 50.0);
    const double lap_s = st.length() / v;
    // Laps are written by hand to start at multiples of the lap length, so that distances along
    // the circuit divided by the speed are directly the expected times within a lap.
    const std::vector<Lap> lap_list{{1, 0.0, lap_s, false}, {2, lap_s, 2 * lap_s, false}};

    // No split lines: one sector per lap.
    auto got = analysis::laps::lap_sector_times(rec, lap_list, {}, "gps_lat", "gps_lng");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::vector<double>{lap_s});
    EXPECT_TRUE(analysis::laps::lap_sector_times(rec, {}, {}, "gps_lat", "gps_lng").empty());

    // Split 1 on the back straight, split 2 on the first straight (crossed earlier).
    auto seg = [](double e, double n0, double n1) {
        return Seg{fixture::to_latlng(e, n0), fixture::to_latlng(e, n1)};
    };
    // The lines are listed against driving order on purpose. Sectors must follow the order in
    // which the lines are crossed, not their order in the list; otherwise the first sector would
    // run to the back straight.
    const std::vector<Seg> splits{seg(150.0, 80.0, 120.0), seg(100.0, -20.0, 20.0)};
    got = analysis::laps::lap_sector_times(rec, lap_list, splits, "gps_lat", "gps_lng");
    ASSERT_EQ(got.size(), 2u);
    // The back straight is reached after 300 m of straight and a half circle of about 157 m, and
    // is driven westwards, so east 150 lies 150 m along it, at about 607 m. The sectors are then
    // about 5.0, 25.35 and 15.35 s, which add up to the lap of 45.7 s.
    const double d_back = 300.0 + st.radius * fixture::kPi + 150.0;
    const std::vector<double> want{100.0 / v, (d_back - 100.0) / v, (st.length() - d_back) / v};
    for (const auto& lap : got) {
        ASSERT_EQ(lap.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(lap[i], want[i], 1e-6);
    }

    // A line crossed twice in the lap (a line across the whole circuit) counts once.
    const std::vector<Seg> across{seg(150.0, -20.0, 120.0)};
    got = analysis::laps::lap_sector_times(rec, lap_list, across, "gps_lat", "gps_lng");
    ASSERT_EQ(got[0].size(), 2u);
    EXPECT_NEAR(got[0][0], 150.0 / v, 1e-6);
}

TEST(ExtractSegments, SpansPlacedEndToEnd) {
    Recording rec = base_recording(40.0);  // 0.1 s base
    rec.source = "run.csv";
    rec.epoch_utc = 1.7e9;
    rec.notes = {sys::either("note")};
    std::vector<double> idx(rec.time.size());
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<double>(i);
    Channel common = channel("idx", idx);
    common.cal = ChannelCal{2.0, 1.0, "u"};
    common.is_virtual = true;
    Channel own = channel("slow", {100, 200, 300, 400, 500});
    own.times = std::vector<double>{5, 12, 20, 31, 39};
    Channel short_ch = channel("short", {1, 2, 3});
    rec.channels = {common, own, short_ch};

    // The spans are given out of time order and with odd numbering. The result sorts them by
    // start, numbers its laps from 1 and clears the lap 0 flag. Each span's third value is its
    // offset in the new recording: the second begins at 10 because the first is 10 s long.
    const std::vector<Lap> spans{{2, 30.0, 35.0, true}, {1, 10.0, 20.0, false}};
    const SegmentedRecording out = analysis::laps::extract_segments(rec, spans);
    EXPECT_EQ(out.spans, (std::vector<SegmentSpan>{{10, 20, 0}, {30, 35, 10}}));
    EXPECT_DOUBLE_EQ(out.total, 15.0);
    EXPECT_EQ(out.laps, (std::vector<Lap>{{1, 0, 10, false}, {2, 10, 15, false}}));
    const Recording& nr = out.recording;
    EXPECT_EQ(nr.source, "run.csv");
    EXPECT_FALSE(nr.epoch_utc);
    EXPECT_TRUE(nr.notes.empty());
    // Both ends of a span are included, hence 101 and 51 samples. The join therefore holds 10.0
    // twice, so the new time base is non-decreasing but not strictly increasing.
    ASSERT_EQ(nr.time.size(), 101u + 51u);
    EXPECT_NEAR(nr.time.front(), 0.0, 1e-9);
    EXPECT_NEAR(nr.time[100], 10.0, 1e-9);  // end of the first span
    EXPECT_NEAR(nr.time[101], 10.0, 1e-9);  // start of the second
    EXPECT_NEAR(nr.time.back(), 15.0, 1e-9);
    ASSERT_EQ(nr.channels.size(), 3u);
    // Values are copied raw and the calibration travels with them. Sample 100 stays 100 instead of
    // becoming 201, so the calibration is not applied twice later.
    EXPECT_EQ(nr.channels[0].values[0], 100.0);
    EXPECT_EQ(nr.channels[0].values[101], 300.0);
    EXPECT_EQ(nr.channels[0].cal, common.cal);
    EXPECT_TRUE(nr.channels[0].is_virtual);
    EXPECT_FALSE(nr.channels[0].times);
    EXPECT_EQ(nr.channels[1].values, (std::vector<double>{200, 300, 400}));
    // Own times are shifted like the base: 12 becomes 2, 20 becomes 10 as the included end of the
    // first span, and 31 becomes 30 to 31 plus the offset 10, so 11. The samples at 5 s and 39 s
    // lie outside both spans.
    EXPECT_EQ(*nr.channels[1].times, (std::vector<double>{2, 10, 11}));
    // A channel with fewer values than the time base is filled with NaN, which keeps it as long as
    // the new base.
    EXPECT_EQ(nr.channels[2].values.size(), nr.time.size());
    EXPECT_TRUE(std::isnan(nr.channels[2].values.back()));
}

TEST(ExtractSegments, SharedBoundaryAndDegenerateSpans) {
    Recording rec;
    rec.time = {0, 1, 2, 3, 4};
    rec.channels = {channel("v", {10, 11, 12, 13, 14})};
    // Adjacent spans share the sample at 2 s.
    auto out = analysis::laps::extract_segments(rec, std::vector<Lap>{{1, 0, 2, false}, {2, 2, 4, false}});
    EXPECT_EQ(out.recording.time, (std::vector<double>{0, 1, 2, 2, 3, 4}));
    EXPECT_EQ(out.recording.channels[0].values, (std::vector<double>{10, 11, 12, 12, 13, 14}));

    // A reversed span has no length and no samples; one sample selected gives the two-point base.
    out = analysis::laps::extract_segments(rec, std::vector<Lap>{{1, 3.5, 1.0, false}, {2, 0.5, 1.5, false}});
    EXPECT_DOUBLE_EQ(out.total, 1.0);
    EXPECT_EQ(out.recording.time, (std::vector<double>{0, 1.0}));
    EXPECT_EQ(out.recording.channels[0].values, (std::vector<double>{11}));

    // A span of no length holds no samples. The base still gets two increasing times, 0 and the
    // double machine epsilon, so code that divides by its duration does not divide by zero.
    out = analysis::laps::extract_segments(rec, std::vector<Lap>{{1, 1.2, 1.2, false}});
    EXPECT_EQ(out.recording.time, (std::vector<double>{0, 2.220446049250313e-16}));
    EXPECT_TRUE(out.recording.channels[0].values.empty());
}

namespace {

// Stadium drive in phases of constant signed speed along the lap (m/s; negative reverses),
// starting `s0` metres along it, logged at `hz` on the common time base.
struct Phase {
    double seconds, v;
};
// The position at each sample is computed from all phases anew, not carried over from the sample
// before, so it does not depend on the logging rate. Starting at 160 m with 10 s at -3 m/s, 2 s
// standing and then 20 m/s, the position at 13 s is 160 - 30 + 0 + 20 = 150 m.
Recording phased_drive(const std::vector<Phase>& phases, double s0, double hz) {
    const fixture::Stadium st;
    double total = 0.0;
    for (const Phase& p : phases) total += p.seconds;
    std::vector<double> lat, lng;
    Recording rec;
    for (std::size_t i = 0; static_cast<double>(i) <= total * hz; ++i) {
        const double t = static_cast<double>(i) / hz;
        double s = s0, from = 0.0;
        for (const Phase& p : phases) {
            // The clamp gives 0 for a phase that has not begun and its full length for one that is
            // over. The distance is not wrapped here: it runs past the lap length or below zero,
            // and st.at has to accept that.
            s += p.v * std::clamp(t - from, 0.0, p.seconds);
            from += p.seconds;
        }
        const auto [la, lo] = fixture::to_latlng(st.at(s).first, st.at(s).second);
        rec.time.push_back(t);
        lat.push_back(la);
        lng.push_back(lo);
    }
    rec.channels = {channel("gps_lat", lat), channel("gps_lng", lng)};
    return rec;
}

}  // namespace

TEST(ComputeLaps, OnlyCrossingsThatTakeTheCarALapFurther) {
    // The gate crosses the first straight 150 m along the lap.
    const double len = fixture::Stadium{}.length();
    struct Case {
        const char* what;
        std::vector<Phase> phases;
        double s0;
        std::vector<double> ends;  // lap ends from the geometry
    };
    // Ends come from distance over speed. In the first case the car is at the lap length plus 140
    // m when it sets off again after 24 s, so the next real lap end is the lap length plus 10 m
    // away. In the second it passes the gate at 13 s, exactly on a logged sample, and the earlier
    // reverse pass must not count.
    const Case cases[] = {
        // Two laps, a stop 50 m past the line, 60 m backwards at 3 m/s (over the line 16.7 s
        // in), a stop, then on at 20 m/s: the line is met again 0.5 s later, which ends no lap.
        {"reversing over the line",
         {{(len + 200.0) / 20.0, 20.0}, {2.0, 0.0}, {20.0, -3.0}, {2.0, 0.0}, {(len + 100.0) / 20.0, 20.0}},
         0.0,
         {150.0 / 20.0, (len + 150.0) / 20.0, (len + 200.0) / 20.0 + 24.0 + (len + 10.0) / 20.0}},
        // Parked 10 m past the line, backed over it, then away: the first pass forwards starts lap 2.
        {"backing out of the grid",
         {{10.0, -3.0}, {2.0, 0.0}, {(len + 100.0) / 20.0, 20.0}},
         160.0,
         {12.0 + 1.0, 12.0 + (len + 20.0) / 20.0}},
        // A circuit driven the other way round: its own direction is the lap direction.
        {"clockwise",
         {{3.0 * len / 20.0, -20.0}},
         0.0,
         {(len - 150.0) / 20.0, (2.0 * len - 150.0) / 20.0, (3.0 * len - 150.0) / 20.0}},
    };
    for (const Case& c : cases)
        for (const double hz : {1.0, 10.0}) {
            // At 1 Hz and 20 m/s the samples are 20 m apart, at 10 Hz 2 m. The same ends are
            // expected from both, so the result must not depend on how close samples lie to the
            // gate.
            const Recording rec = phased_drive(c.phases, c.s0, hz);
            LapConfig cfg;
            cfg.gate = stadium_gate(150.0);
            const auto got = analysis::laps::compute_laps(rec, cfg, "gps_lat", "gps_lng");
            ASSERT_EQ(got.size(), c.ends.size() + 1) << c.what << " at " << hz << " Hz";
            for (std::size_t k = 0; k < c.ends.size(); ++k)
                EXPECT_NEAR(got[k].end, c.ends[k], 1e-6) << c.what << " at " << hz << " Hz, lap " << k + 1;
        }
}

// Counting rightward passes as +1 and leftward ones as -1, the running balance here is 1, 0, 1. A
// pass ends a lap only when it takes the balance to a new high, so the return at 2.5 s adds
// nothing to the pass at 0.5 s.
TEST(GateCrossings, SignedByTheSideTheTrackGoesTo) {
    // Line from south to north; a track going east passes from its left to its right.
    const std::pair<double, double> a{44.99, 5.0}, b{45.01, 5.0};
    const std::vector<double> t{0, 1, 2, 3};
    const std::vector<std::pair<double, double>> pts{
        {45.0, 4.999}, {45.0, 5.001}, {45.0, 4.999}, {45.0, 5.001}};
    const auto got = analysis::laps::signed_gate_crossings(t, pts, a, b);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NEAR(got[0].time, 0.5, 1e-9);
    EXPECT_TRUE(got[0].rightwards);
    EXPECT_FALSE(got[1].rightwards);
    EXPECT_TRUE(got[2].rightwards);
    // Two passes east, one back west: the car is one lap on at 0.5 s and only again past 2.5 s.
    EXPECT_EQ(analysis::laps::lap_gate_crossings(t, pts, a, b), (std::vector<double>{0.5}));
}
