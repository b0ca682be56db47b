// Laps and the delta channels on laps round a circle at several GPS rates, against the times
// the geometry gives; pieces of laps cut away from the line; trigger crossings the minimum lap
// time leaves out.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/delta.hpp"
#include "analysis/laps.hpp"
#include "circle_laps_fixture.hpp"

namespace {

std::vector<Lap> cut(const Recording& rec, std::vector<double> manual) {
    LapConfig cfg;
    cfg.manual = std::move(manual);
    return analysis::laps::compute_laps(rec, cfg, "gps_lat", "gps_lng");
}

}  // namespace

// On the slower lap, after e seconds the car has covered v_slow × e, which the reference covered
// in e / slower: the delta is e × (1 − 1/slower), both curves started at 0 at their first value.
// Matched to the reference path by position, the value follows it between the reference's fixes
// as closely as the delta at equal distance does.
TEST(DeltaRates, GpsMatchedAndDistanceDeltasFollowTheGeometry) {
    for (double hz : circle_laps::kRates) {
        SCOPED_TRACE(hz);
        circle_laps::Drive d;
        d.hz = hz;
        const Recording rec = d.recording();
        const std::vector<double> dist = d.distances(rec);
        const std::vector<Lap> laps = cut(rec, {d.line(0), d.line(1), d.line(2)});
        ASSERT_EQ(laps.size(), 4u);
        const std::vector<analysis::delta::LapSpan> spans = analysis::delta::lap_spans(laps);
        const std::pair<std::span<const double>, std::span<const double>> series{rec.time, dist};
        const analysis::delta::DeltaReference ref = analysis::delta::build_reference(rec, spans[1], series);
        const auto gps = analysis::delta::compute_delta_gps(rec, spans, ref);
        const auto by_distance = analysis::delta::compute_delta_t(spans, rec.time, dist, ref);
        ASSERT_TRUE(gps && by_distance);
        const double rate = 1.0 - 1.0 / d.slower;
        for (const auto* curve : {&*gps, &*by_distance}) {
            std::optional<double> first;
            std::size_t checked = 0;
            for (std::size_t i = 0; i < curve->first.size(); ++i) {
                const double t = curve->first[i];
                if (!(t >= d.line(1) && t <= d.line(2)) || !std::isfinite(curve->second[i])) continue;
                const double truth = (t - d.line(1)) * rate;
                if (!first) first = truth;
                EXPECT_NEAR(curve->second[i], truth - *first, 0.003) << "t = " << t;
                ++checked;
            }
            EXPECT_GE(checked, static_cast<std::size_t>(30.0 * hz)) << "the whole lap has values";
        }
    }
}

// A manual cut 5.7 s before a lap's end leaves two pieces of it, neither of which starts and ends
// on the line; merged again they make the whole lap. Only whole laps are the fastest.
TEST(LapPieces, CutsAwayFromTheLineMakePiecesNeverTheFastest) {
    for (double hz : {1.0, 10.0}) {
        SCOPED_TRACE(hz);
        circle_laps::Drive d;
        d.hz = hz;
        const Recording rec = d.recording();
        std::vector<Lap> laps = cut(rec, {d.line(0), d.line(1), d.line(2) - 5.7, d.line(2)});
        ASSERT_EQ(laps.size(), 5u);
        const bool pieces[] = {true, false, true, true, true};  // out lap, lap, piece, piece, in lap
        for (std::size_t i = 0; i < laps.size(); ++i) EXPECT_EQ(laps[i].piece, pieces[i]) << i;
        EXPECT_FALSE(analysis::laps::is_whole_lap(laps[0], 5)) << "the out lap";
        EXPECT_TRUE(analysis::laps::is_whole_lap(laps[1], 5));
        EXPECT_FALSE(analysis::laps::is_whole_lap(laps[3], 5)) << "the 5.7 s piece";
        EXPECT_FALSE(analysis::laps::is_whole_lap(laps[4], 5)) << "the in lap";
        EXPECT_EQ(analysis::laps::fastest_lap(laps), 1u) << "not the 8 s out lap nor the 5.7 s piece";
        EXPECT_EQ(analysis::laps::fastest_lap(laps, 1), std::nullopt) << "no other whole lap";
        EXPECT_EQ(analysis::laps::counted_laps(laps), (std::vector<bool>{false, true, false, false, false}));

        Lap merged = laps[2];
        merged.end = laps[3].end;
        const TrackPoints track = analysis::laps::gps_track(rec, "gps_lat", "gps_lng");
        analysis::laps::mark_pieces(std::span(&merged, 1), track);
        EXPECT_FALSE(merged.piece);
    }
    // Without a whole lap every lap counts; without a track only the first and the last are out.
    const std::vector<Lap> two{{1, 0, 30}, {2, 30, 50}};
    EXPECT_EQ(analysis::laps::counted_laps(two), (std::vector<bool>{true, true}));
    EXPECT_EQ(analysis::laps::fastest_lap(two), 1u);
    const std::vector<Lap> four{{1, 0, 5}, {2, 5, 50}, {3, 50, 90}, {4, 90, 91}};
    EXPECT_EQ(analysis::laps::fastest_lap(four), 2u);
    EXPECT_FALSE(analysis::laps::fastest_lap(std::vector<Lap>{}));
}

// A trigger that fires every 10 s with a minimum lap time of 12 s: every other crossing is left
// out, and the cutting says how many.
TEST(LapPieces, TriggerCrossingsLeftOutAreCounted) {
    Recording rec;
    Channel beacon;
    beacon.name = "beacon";
    for (int i = 0; i <= 1000; ++i) {
        rec.time.push_back(i * 0.1);
        beacon.values.push_back(i % 100 == 50 ? 1.0 : 0.0);  // rising through 0.5 at 4.95, 14.95, … s
    }
    rec.channels = {beacon};
    LapConfig cfg;
    cfg.trigger = TriggerConfig{"beacon", 0.5, TriggerEdge::Rising};
    cfg.min_lap_s = 12.0;
    analysis::laps::CutNotes notes;
    const std::vector<Lap> laps = analysis::laps::compute_laps(rec, cfg, "", "", &notes);
    ASSERT_EQ(laps.size(), 6u);  // cuts kept at 14.95, 34.95, 54.95, 74.95, 94.95 s
    EXPECT_NEAR(laps[1].start, 14.95, 1e-9);
    EXPECT_EQ(notes.trigger_dropped, 5u);  // 4.95 s (from the start), 24.95, 44.95, 64.95, 84.95 s
    EXPECT_EQ(notes.min_lap_s, 12.0);
    cfg.min_lap_s = 3.0;
    analysis::laps::compute_laps(rec, cfg, "", "", &notes);
    EXPECT_EQ(notes.trigger_dropped, 0u);
}
