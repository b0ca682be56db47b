// The map's window-free rules: the GPS track table, car poses, the Web Mercator projector and
// tiles, the fit zoom, the highlight, two-click placement, colour levels, finish-line dashes and
// the thumbnail's decimation.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "fusion/filters.hpp"
#include "map/map_window.hpp"
#include "map/slippy.hpp"
#include "support/nan.hpp"
#include "system/lang.hpp"

namespace {

using test_support::kNaN;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = std::numbers::pi;

// Without `t` the channel has no times of its own, and the tests then pair its values with
// rec.time by index. With `t` it runs on its own clock.
Channel chan(std::string name, std::vector<double> v, std::optional<std::vector<double>> t = std::nullopt) {
    Channel c;
    c.name = std::move(name);
    c.values = std::move(v);
    c.times = std::move(t);
    return c;
}

// Each case becomes one row whose time is its index, so the times that come out say directly which
// cases were kept: here 0, 2 and 10.
TEST(GpsTrack, KeepsOnlyValidFixesOnTheLatitudeTimes) {
    struct Case {
        const char* what;
        double lat, lng, valid;
        // The expected outcome. It is not passed to the track and serves only to build want_times.
        bool kept;
    };
    const Case cases[] = {
        {"a good fix", 47.1, 0.8, 1, true},
        {"(0, 0)", 0.0, 0.0, 1, false},
        {"latitude 0 alone is a place", 0.0, 0.8, 1, true},
        {"latitude over 90", 90.5, 0.8, 1, false},
        {"longitude over 180", 47.1, -180.01, 1, false},
        {"latitude NaN", kNaN, 0.8, 1, false},
        {"longitude infinite", 47.1, kInf, 1, false},
        {"huge value", 1e39, 0.8, 1, false},
        {"invalid fix", 47.2, 0.9, 0, false},
        {"validity NaN", 47.2, 0.9, kNaN, false},
        {"validity 0.5", 47.3, 0.9, 0.5, true},
    };
    Recording rec;
    std::vector<double> lat, lng, valid;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        rec.time.push_back(static_cast<double>(i));
        lat.push_back(cases[i].lat);
        lng.push_back(cases[i].lng);
        valid.push_back(cases[i].valid);
    }
    // The validity channel bears only the camera's prefixed name here. The plain `gps_valid` is
    // added further down to see which of the two is used.
    rec.channels = {chan("gps_lat", lat), chan("gps_lng", lng), chan("GoPro:gps_valid", valid)};
    const auto t = map::window::build_gps_track(rec, "gps_lat", "gps_lng");
    std::vector<double> want_times;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        if (cases[i].kept) want_times.push_back(static_cast<double>(i));
    EXPECT_EQ(t.times, want_times) << "the camera's validity channel serves when the plain one is absent";
    ASSERT_EQ(t.points_latlon.size(), want_times.size());
    // The same fixes are stored in two orders, longitude first here and latitude first below.
    // Swapping them would compile, as both are pairs of doubles.
    EXPECT_EQ(t.points_lonlat.front(), (std::pair{0.8, 47.1}));
    EXPECT_EQ(t.points_latlon.front(), (std::pair{47.1, 0.8}));
    // The order is lowest latitude, highest latitude, lowest longitude, highest longitude. The
    // kept fixes are (47.1, 0.8), (0, 0.8) and (47.3, 0.9). The rejected rows must not stretch the
    // box.
    EXPECT_EQ(t.bbox, (std::array<double, 4>{0.0, 47.3, 0.8, 0.9}));
    EXPECT_TRUE(t.color_values.empty());

    // A plain validity channel wins over the camera's.
    rec.channels.push_back(chan("gps_valid", std::vector<double>(lat.size(), 1.0)));
    // The new channel says 1 for every row, so the two fixes turned down for their validity alone,
    // rows 8 and 9, come back. The others still fail on their coordinates.
    EXPECT_EQ(map::window::build_gps_track(rec, "gps_lat", "gps_lng").times.size(), want_times.size() + 2);
    // A source-prefixed name is no latitude channel.
    EXPECT_TRUE(map::window::build_gps_track(rec, "lat", "gps_lng").empty());
}

// An outage: the receiver's pair holds zeros with gps_valid 0, the fused pair bridges it. The
// validity flag masks the receiver's pair alone.
TEST(GpsTrack, AComputedPairIsDrawnAcrossTheReceiversOutage) {
    Recording rec;
    std::vector<double> lat, lng, valid, flat, flng;
    for (int i = 0; i < 10; ++i) {
        rec.time.push_back(i);
        // Rows 3 to 6 form the outage. The receiver's values there are zeros, so both the flag and
        // the position would give them away.
        const bool out = i >= 3 && i < 7;
        lat.push_back(out ? 0.0 : 47.0 + 1e-4 * i);
        lng.push_back(out ? 0.0 : 1.0);
        valid.push_back(out ? 0.0 : 1.0);
        flat.push_back(47.0 + 1e-4 * i);
        // The bridged longitude is moved by 2e-5 during the outage, so the check on row 5 can tell
        // the fused value from one the receiver would have given.
        flng.push_back(1.0 + (out ? 2e-5 : 0.0));
    }
    rec.channels = {chan("gps_lat", lat), chan("gps_lng", lng), chan("gps_valid", valid),
                    fusion::fused_channel("fused_lat", flat), fusion::fused_channel("fused_lon", flng)};
    // The receiver's own pair keeps its hole: four of the ten rows are gone.
    EXPECT_EQ(map::window::build_gps_track(rec, "gps_lat", "gps_lng").times,
              (std::vector<double>{0, 1, 2, 7, 8, 9}));
    const auto fused = map::window::build_gps_track(rec, "fused_lat", "fused_lon");
    ASSERT_EQ(fused.times.size(), 10u) << "every finite computed position is drawn";
    EXPECT_EQ(fused.points_latlon[5], (std::pair{flat[5], flng[5]}));
    // A computed pair still leaves out what is not a number.
    rec.channels[3].values[4] = kNaN;
    // Channel 3 is fused_lat. One NaN removes exactly one row, and the flag still plays no part.
    EXPECT_EQ(map::window::build_gps_track(rec, "fused_lat", "fused_lon").times.size(), 9u);
}

// The track lives on the latitude's times, so the longitude has to be brought onto them before the
// two can form a point.
TEST(GpsTrack, LongitudeOnItsOwnTimesIsResampledAndColourFollows) {
    Recording rec;
    rec.time = {0, 1, 2, 3};
    rec.channels = {chan("lat", {10.0, 10.1, 10.2, 10.3}, std::vector<double>{0, 1, 2, 3}),
                    chan("lng", {20.0, 21.0}, std::vector<double>{0.5, 1.5}), chan("speed", {1, 2, 3, 4})};
    rec.channels[2].cal = ChannelCal{2.0, 1.0, "km/h"};
    auto t = map::window::build_gps_track(rec, "lat", "lng", std::string("speed"));
    ASSERT_EQ(t.times, (std::vector<double>{1.0})) << "outside the longitude's own times: dropped";
    // At t = 1 the longitude lies midway between its samples at 0.5 and 1.5, so interpolation
    // gives (20 + 21) / 2 = 20.5.
    EXPECT_DOUBLE_EQ(t.points_lonlat[0].first, 20.5);
    EXPECT_EQ(t.color_values, (std::vector<double>{5.0})) << "calibrated: 2 × 2 + 1";
    // A colour channel that does not exist leaves the colour list empty, which is how a caller can
    // tell that there is nothing to colour by.
    EXPECT_TRUE(map::window::build_gps_track(rec, "lat", "lng", std::string("nothing")).color_values.empty());
}

// The pose can be had in two ways, from the built track with track_pose or straight from the
// channels with car_pose_at. Both are put to the same question and must agree.
TEST(CarPose, HeadingsNearestSamplesAndSlip) {
    // Due east along the 60th parallel: exactly π/2 whatever the cos(latitude) factor.
    Recording rec;
    std::vector<double> lat, lng;
    for (int i = 0; i < 10; ++i) {
        rec.time.push_back(i * 0.1);
        lat.push_back(60.0);
        lng.push_back(10.0 + i * 1e-4);
    }
    rec.channels = {chan("gps_lat", lat), chan("gps_lng", lng)};
    auto m = map::window::track_with_slip(rec, 1, "gps_lat", "gps_lng");
    // 0.45 lies halfway between rows 4 and 5, at 0.4 and 0.5, so this also settles which neighbour
    // wins a tie.
    auto pose = m.track_pose(0.45, rec);
    ASSERT_TRUE(pose.heading);
    EXPECT_EQ(*pose.heading, kPi / 2);
    EXPECT_EQ(pose.position->first, lng[4]) << "halfway between samples: the earlier one";
    auto from_channels = map::window::car_pose_at(rec, "gps_lat", "gps_lng", std::nullopt, 0.45);
    ASSERT_TRUE(from_channels && from_channels->heading);
    EXPECT_EQ(*from_channels->heading, kPi / 2);

    // Slip in degrees, turned by its sign; a NaN slip counts for nothing.
    rec.channels.push_back(chan("fus_slip", std::vector<double>(10, 10.0)));
    // Only row 5 loses its slip, so the pose at 0.5 must fall back to the plain heading while 0.3
    // keeps the correction.
    rec.channels[2].values[5] = kNaN;
    // The map has to be built again, since the slip channel was added after the first one was
    // made.
    m = map::window::track_with_slip(rec, 2, "gps_lat", "gps_lng");
    EXPECT_EQ(m.slip_channel, "fus_slip");
    EXPECT_EQ(m.slip_sign, -1.0);
    // The sign is -1, so 10 degrees of slip turn the car from 90 to 80 degrees. The slip is in
    // degrees and the heading in radians, hence the factor pi / 180.
    EXPECT_NEAR(*m.track_pose(0.3, rec).heading, kPi / 2 - 10 * kPi / 180, 1e-12);
    EXPECT_EQ(*m.track_pose(0.5, rec).heading, kPi / 2);

    // Standing still: no heading; one point: a position without heading.
    Recording still;
    still.time = {0, 1, 2};
    still.channels = {chan("gps_lat", {47, 47, 47}), chan("gps_lng", {1, 1, 1})};
    auto s = map::window::track_with_slip(still, 3, "gps_lat", "gps_lng");
    // A car that does not move still has a place to be drawn, so a missing heading must not remove
    // the position.
    EXPECT_TRUE(s.track_pose(1, still).position);
    EXPECT_FALSE(s.track_pose(1, still).heading);
    // With no samples there is no position either, and the call must cope with an empty track.
    EXPECT_FALSE(map::window::track_with_slip(Recording{}, 4, "gps_lat", "gps_lng")
                     .track_pose(0, Recording{})
                     .position);
}

TEST(CarPose, SparseColumnsGiveTheNearestFixAndAHeadingOverFixes) {
    // GPS at 10 Hz in a 100 Hz log: NaN on nine rows out of ten, heading north-east.
    Recording rec;
    std::vector<double> lat, lng;
    for (int i = 0; i < 200; ++i) {
        rec.time.push_back(i * 0.01);
        const bool fix = i % 10 == 0;
        lat.push_back(fix ? 47.0 + i * 1e-6 : kNaN);
        // A degree of longitude is shorter than one of latitude by the cosine of the latitude.
        // Dividing by it makes the east and north steps equal on the ground, which gives a heading
        // of 45 degrees.
        lng.push_back(fix ? 1.0 + i * 1e-6 / std::cos(47.0 * kPi / 180) : kNaN);
    }
    rec.channels = {chan("gps_lat", lat), chan("gps_lng", lng)};
    struct Case {
        double t;
        int fix_row;
    };
    // Fixes stand on rows 0, 10, 20 and so on. 0.52 s is row 52, nearest to 50, and 0.56 s goes to
    // 60. 0.549 s falls just short of the midpoint and stays at 50. Times past either end take the
    // last fix, row 190, or the first.
    for (const Case c : {Case{0.52, 50}, Case{0.56, 60}, Case{0.549, 50}, Case{1.999, 190}, Case{-5.0, 0}}) {
        auto p = map::window::car_pose_at(rec, "gps_lat", "gps_lng", std::nullopt, c.t);
        ASSERT_TRUE(p) << "t = " << c.t << ": the nearest fix stands in for the empty row";
        EXPECT_EQ(p->lat, lat[c.fix_row]) << c.t;
        EXPECT_EQ(p->lon, lng[c.fix_row]) << c.t;
        ASSERT_TRUE(p->heading) << c.t << ": three fixes each way, not three empty rows";
        // The tolerance is wider than elsewhere because the longitude steps use the cosine at
        // exactly 47 degrees while the track climbs slightly north of it.
        EXPECT_NEAR(*p->heading, kPi / 4, 1e-3) << c.t;
    }
    // A long outage: no fix within reach gives no car rather than one from far away.
    Recording gap;
    gap.time.resize(10000);
    std::vector<double> glat(10000, kNaN), glng(10000, kNaN);
    for (int i = 0; i < 10000; ++i) gap.time[i] = i * 0.01;
    // The only fix of a 100-second log is its first row. At 1 s it is 100 rows away and still
    // used, at 90 s it is 9000 rows away and no longer is.
    glat[0] = 47, glng[0] = 1;
    gap.channels = {chan("gps_lat", glat), chan("gps_lng", glng)};
    EXPECT_TRUE(map::window::car_pose_at(gap, "gps_lat", "gps_lng", std::nullopt, 1.0));
    EXPECT_FALSE(map::window::car_pose_at(gap, "gps_lat", "gps_lng", std::nullopt, 90.0));
}

// The shape is in screen pixels, where y grows downwards. At heading 0 the nose points up, so 12
// forward from y = 200 is 188.
TEST(CarPose, SilhouetteVerticesTurnWithTheHeading) {
    const auto up = map::window::car_shape({100, 200}, 0.0);
    // The corners start at the front left and go clockwise, symmetric about x = 100: half-widths 6
    // at the nose, 9 behind it and 8 at the tail.
    const std::array<std::array<float, 2>, 6> want{
        {{94, 188}, {106, 188}, {109, 197}, {108, 212}, {92, 212}, {91, 197}}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(up.outline[i][0], want[i][0]) << i;
        EXPECT_FLOAT_EQ(up.outline[i][1], want[i][1]) << i;
    }
    EXPECT_FLOAT_EQ(up.windscreen[0][1], 193.5f);
    // Heading east: the nose (forward 12) points to +x.
    const auto east = map::window::car_shape({0, 0}, kPi / 2);
    EXPECT_NEAR(east.outline[0][0], 12.0f, 1e-5);
    // Corner 0 is 12 forward and 6 to the left. With the car facing east its left side is north,
    // which is up on the screen, so y is -6.
    EXPECT_NEAR(east.outline[0][1], -6.0f, 1e-5);
}

TEST(Slippy, ProjectorRoundTripAndStandardTiles) {
    const map::slippy::View v{2.35, 48.85, 16.3, true};
    // The rectangle is x, y, width, height. Its offset of 10 and 20 is not zero, so a projection
    // that forgot the origin would be caught below.
    const map::slippy::Projector p(v, {10, 20, 1200, 800});
    for (auto [lon, lat] :
         {std::pair{2.35, 48.85}, {2.4, 48.8}, {-179.9, 85.0}, {179.9, -85.0}, {0.0, 0.0}}) {
        const auto [x, y] = p.to_screen(lon, lat);
        const auto [lon2, lat2] = p.to_geo(x, y);
        EXPECT_NEAR(lon2, lon, 1e-9);
        EXPECT_NEAR(lat2, lat, 1e-9);
    }
    const auto [cx, cy] = p.to_screen(2.35, 48.85);
    // The view's own centre must land in the middle of the rectangle: 10 + 1200 / 2 = 610 and, for
    // y, 20 + 800 / 2 = 420.
    EXPECT_NEAR(cx, 610.0, 1e-6);
    EXPECT_NEAR(cy, 420.0, 1e-6);
    // The usual slippy formula.
    const double n = 65536.0, phi = 48.85 * kPi / 180;
    // At zoom 16 the world is 2^16 = 65536 tiles wide. Longitude maps linearly from -180, and rows
    // count down from the north.
    const int x = static_cast<int>(std::floor((2.35 + 180) / 360 * n));
    const int y = static_cast<int>(std::floor((1 - std::asinh(std::tan(phi)) / kPi) / 2 * n));
    EXPECT_EQ(map::slippy::tile_of(2.35, 48.85, 16), (map::slippy::TileId{16, x, y}));
    // Beyond the Mercator limit the latitude is held at ±85.0511°, never infinite.
    EXPECT_TRUE(std::isfinite(map::slippy::mercator_y(90.0)));
    // Zoom 3 has eight rows, 0 to 7. The poles must give the first and last of them, not an index
    // outside the grid.
    EXPECT_EQ(map::slippy::tile_of(0, 90, 3).y, 0);
    EXPECT_EQ(map::slippy::tile_of(0, -90, 3).y, 7);
    // The visible tiles cover the view at the nearest integer zoom.
    const auto tiles = map::slippy::visible_tiles(p, 19);
    ASSERT_FALSE(tiles.empty());
    // The view's zoom of 16.3 rounds to 16, well below the limit of 19 passed in.
    EXPECT_EQ(tiles.front().id.z, 16);
    // The rectangle spans x from 10 to 1210, so the first tile must begin at or before its left
    // edge and the last reach at least its right one.
    EXPECT_LE(tiles.front().x0, 10.0f);
    EXPECT_GE(tiles.back().x1, 1210.0f);
}

// Zooming about a point off centre has to move the view's centre as well. The place under pixel
// (700, 100) is read before and after and must not change.
TEST(Slippy, ZoomKeepsThePointUnderThePointer) {
    map::slippy::View v{0.87, 47.18, 15.0, false};
    const std::array<float, 4> r{0, 0, 800, 600};
    const auto before = map::slippy::Projector(v, r).to_geo(700, 100);
    map::slippy::zoom_about(v, r, 700, 100, 1.5);
    EXPECT_EQ(v.zoom, 16.5);
    const auto after = map::slippy::Projector(v, r).to_geo(700, 100);
    EXPECT_NEAR(after.first, before.first, 1e-9);
    EXPECT_NEAR(after.second, before.second, 1e-9);
    map::slippy::pan(v, 256, 0);
    EXPECT_LT(v.lon, after.first);
}

// The box is lowest and highest latitude, then lowest and highest longitude. The zoom makes it
// fill 85 % of the tighter dimension, within bounds that the first two cases reach.
TEST(MapView, FitZoomTable) {
    struct Case {
        const char* what;
        std::array<double, 4> bbox;
        float w, h;
        map::window::FitOutcome outcome;
        double zoom;
    };
    // One point has no extent and stops at zoom 18. The box 359.8 degrees wide would need log2(680
    // / 255.9), about 1.4, and is held at 2. For the circuit the width would allow about 17.1 but
    // the height only about 16.3, so the height decides. mercator_y grows southwards, hence south
    // minus north.
    const Case cases[] = {
        {"one point", {47.18, 47.18, 0.87, 0.87}, 800, 600, map::window::FitOutcome::Fitted, 18.0},
        {"around the antimeridian", {-10, 10, -179.9, 179.9}, 800, 600, map::window::FitOutcome::Fitted, 2.0},
        {"1 px high", {47.1, 47.2, 0.8, 0.9}, 800, 1, map::window::FitOutcome::Wait, 0},
        {"empty box", {kInf, -kInf, kInf, -kInf}, 800, 600, map::window::FitOutcome::Skip, 0},
        {"a circuit",
         {47.181868, 47.189792, 0.869605, 0.879760},
         1200,
         800,
         map::window::FitOutcome::Fitted,
         std::min(
             std::log2(0.85 * 1200 / ((0.879760 - 0.869605) / 360 * 256)),
             std::log2(0.85 * 800 /
                       ((map::slippy::mercator_y(47.181868) - map::slippy::mercator_y(47.189792)) * 256)))},
    };
    for (const Case& c : cases) {
        map::window::Fit f{};
        EXPECT_EQ(map::window::fit_view(c.bbox, c.w, c.h, f), c.outcome) << c.what;
        // For Wait and Skip there is no zoom to compare, and the table's 0 is only a filler.
        if (c.outcome == map::window::FitOutcome::Fitted) {
            EXPECT_NEAR(f.zoom, c.zoom, 1e-9) << c.what;
        }
    }
}

TEST(MapView, HighlightRange) {
    const std::vector<double> t{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    using R = std::optional<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(map::window::highlight_range(t, std::nullopt), R{});
    EXPECT_EQ(map::window::highlight_range(t, std::pair{0.04, 9.96}), R{}) << "within 0.5 % of the whole";
    // The end index is exclusive: 3 to 7 stands for the points at 3, 4, 5 and 6 s, with the upper
    // time itself included.
    EXPECT_EQ(map::window::highlight_range(t, std::pair{2.5, 6.0}), (R{{3, 7}}));
    // Only the point at 3 s lies inside, and a single point makes no line to highlight.
    EXPECT_EQ(map::window::highlight_range(t, std::pair{2.5, 3.5}), R{}) << "one point only";
    EXPECT_EQ(map::window::highlight_range(t, std::pair{20.0, 30.0}), R{});
}

TEST(MapView, TwoClickPlacementAndEscape) {
    map::window::MapWindow m;
    // Both placements are armed together, so the test can show which of them takes each click.
    m.gate_placing = m.split_placing = true;
    // Asks for the banners from the present state at every call, so the same helper can be used
    // between clicks. They come gate first, then split.
    auto texts = [&] {
        std::vector<std::string> out;
        for (const auto& b : map::window::placement_banners(m.gate_placing, m.gate_first.has_value(),
                                                            m.split_placing, m.split_first.has_value()))
            out.push_back(b.text);
        return out;
    };
    // No ScopedLanguage is set here, so these texts need French to be the language in force.
    EXPECT_EQ(texts(),
              (std::vector<std::string>{"Porte : cliquez le PREMIER point sur la carte (Échap : annuler)",
                                        "Split : cliquez le PREMIER point sur la carte (Échap : annuler)"}));
    map::window::place_click(m, {1, 2});
    EXPECT_EQ(m.gate_first, (std::pair{1.0, 2.0})) << "the gate is served first";
    EXPECT_FALSE(m.split_first);
    EXPECT_EQ(texts().front(), "Porte : cliquez le SECOND point (Échap : annuler)");
    map::window::place_click(m, {3, 4});
    // The second click joins the stored first point into a segment and ends the gate's placement,
    // which lets the next click go to the split.
    EXPECT_EQ(m.gate_done, (Seg{{1, 2}, {3, 4}}));
    EXPECT_FALSE(m.gate_placing);
    map::window::place_click(m, {5, 6});
    EXPECT_EQ(m.split_first, (std::pair{5.0, 6.0}));
    map::window::cancel_placements(m);
    // Cancelling must also forget the first point already clicked, or the next placement would
    // start half done.
    EXPECT_FALSE(m.split_placing || m.split_first || m.split_done);
    map::window::place_click(m, {7, 8});
    EXPECT_FALSE(m.split_first) << "no placement: the click is ignored";
}

TEST(Overlay, ColourLevelsRampAndRuns) {
    // Levels run from 0 to 31. 15 is halfway from 10 to 20, so 0.5 * 31 = 15.5, which rounds to
    // 16.
    EXPECT_EQ(map::window::colour_level(15, 10, 20), 16);
    // ramp_colour takes a fraction from 0 to 1, so a level is divided by 31 first.
    EXPECT_EQ(map::window::ramp_colour(16 / 31.0), (map::window::Rgba8{59, 196, 90, 255}));
    // Values outside the range take the colour at its nearest end, as 25 does at the other one.
    EXPECT_EQ(map::window::colour_level(5, 10, 20), 0);
    EXPECT_EQ(map::window::ramp_colour(0.0), (map::window::Rgba8{36, 98, 224, 255}));
    EXPECT_EQ(map::window::colour_level(25, 10, 20), 31);
    EXPECT_EQ(map::window::ramp_colour(1.0), (map::window::Rgba8{232, 51, 37, 255}));
    EXPECT_EQ(map::window::colour_level(kNaN, 10, 20), 0);

    // Level changes at every point share their ends; a NaN breaks the line; lone points vanish.
    const auto runs = map::window::colour_runs({10, 20, 10, kNaN, 15, 15, 15, kNaN, 12}, 10, 20);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].first, 0u);
    EXPECT_EQ(runs[0].last, 1u);
    EXPECT_EQ(runs[1].first, 1u);
    EXPECT_EQ(runs[1].last, 2u);
    EXPECT_EQ(runs[2].first, 4u);
    EXPECT_EQ(runs[2].last, 6u);
    EXPECT_EQ(runs[2].level, 16);
}

TEST(Overlay, FinishDashesClippedToTheView) {
    // Dashes are 8 px long and alternate light and dark, starting light: 20 px make 8, 8 and a
    // shortened 4.
    const auto d = map::window::finish_dashes({0, 0}, {20, 0}, {-100, -100, 100, 100});
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].b[0] - d[0].a[0], 8.0f);
    EXPECT_EQ(d[2].b[0] - d[2].a[0], 4.0f);
    EXPECT_FALSE(d[0].dark);
    EXPECT_TRUE(d[1].dark);
    EXPECT_FALSE(d[2].dark);
    EXPECT_EQ(map::window::finish_dashes({5, 5}, {5, 5}, {0, 0, 10, 10}).size(), 1u) << "a zero-length line";
    // A line a million kilometres long (a corrupt circuit file) draws only what the view shows.
    const auto huge = map::window::finish_dashes({-1e9f, 50}, {1e9f, 50}, {0, 0, 800, 600});
    EXPECT_LE(huge.size(), 102u);
    EXPECT_GE(huge.size(), 100u);
    // This line runs parallel to the view but 50 px above it, so nothing remains after clipping.
    EXPECT_TRUE(map::window::finish_dashes({-1e9f, -50}, {1e9f, -50}, {0, 0, 800, 600}).empty());
    EXPECT_TRUE(map::window::finish_dashes({NAN, 0}, {1, 1}, {0, 0, 800, 600}).empty());
}

TEST(Thumbnail, DecimationKeepsTheLastPoint) {
    std::vector<map::window::LatLon> pts;
    // 2001 points are one more than the limit, the smallest input that has to be thinned.
    for (int i = 0; i < 2001; ++i) pts.emplace_back(i, -i);
    const auto d = map::window::decimate_points(pts, 2000);
    ASSERT_EQ(d.size(), 2000u);
    EXPECT_EQ(d.back(), pts.back());
    EXPECT_EQ(d.front(), pts.front());
    pts.pop_back();
    // At exactly the limit the list must come back unchanged.
    EXPECT_EQ(map::window::decimate_points(pts, 2000), pts);
}

TEST(Thumbnail, StandingCarLeavesNoKnotOfZeroLengthJoins) {
    using P = std::array<float, 2>;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<P> in, out;
    };
    // The distance limit is 1 px and is measured from the last kept point, so small moves around
    // (5, 0) cannot add up to new points. The first point is never replaced: with (0, 0) and (0.2,
    // 0) alone both stay, though they are too close.
    const Case cases[] = {
        // A standstill in the pits: one point for the jitter, the track goes on.
        {{{0, 0}, {5, 0}, {5.2f, 0.1f}, {5, 0}, {5.3f, -0.2f}, {10, 0}}, {{0, 0}, {5, 0}, {10, 0}}},
        // The last point is kept and takes the place of a kept point too close to it.
        {{{0, 0}, {5, 0}, {5.5f, 0}}, {{0, 0}, {5.5f, 0}}},
        {{{0, 0}, {0.2f, 0}}, {{0, 0}, {0.2f, 0}}},
        // Non-finite points are skipped.
        {{{0, 0}, {nan, 1}, {3, 0}}, {{0, 0}, {3, 0}}},
        {{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(map::window::thin_polyline(c.in, 1.0f), c.out);
}

TEST(Overlay, LegendTextsInBothLanguages) {
    struct Case {
        double v;
        const char* fr;
        const char* en;
    };
    // Values of 100 or more in size lose their decimals, and the choice is made before rounding:
    // 99.999 still gets two and prints as 100.00. French uses a comma and the true minus sign
    // U+2212, English a point and a plain hyphen.
    const Case cases[] = {{123.456, "123", "123"},      {-0.5, "\u22120,50", "-0.50"}, {0.0, "0,00", "0.00"},
                          {99.999, "100,00", "100.00"}, {-100.0, "\u2212100", "-100"}, {200.0, "200", "200"}};
    for (const Case& c : cases) {
        {
            // The inner block ends the French setting before the English one begins, so the two
            // never overlap.
            sys::ScopedLanguage fr(sys::Lang::Fr);
            EXPECT_EQ(map::window::legend_value_text(c.v), c.fr) << c.v;
        }
        sys::ScopedLanguage en(sys::Lang::En);
        EXPECT_EQ(map::window::legend_value_text(c.v), c.en) << c.v;
    }
    EXPECT_EQ(map::window::legend_title("gps_speed_kmh", " km/h\t"), "gps_speed_kmh (km/h)");
    // A unit made only of spaces leaves no empty brackets behind the name.
    EXPECT_EQ(map::window::legend_title("rpm", "  "), "rpm");
}

TEST(MapWindow, RebuildRangesAndAutomaticChoice) {
    Recording rec;
    rec.time = {0, 1, 2};
    rec.channels = {chan("gps_lat", {47, 47.001, 47.002}), chan("gps_lng", {1, 1.001, 1.002}),
                    chan("flat", {3, 3, 3}), chan("speed", {10, 50, 30})};
    auto m = map::window::track_with_slip(rec, 1, "gps_lat", "gps_lng");
    m.color_channel = "flat";
    m.rebuild_track(rec);
    // A constant channel has no width to scale by, so a range of 0 to 1 is used instead of one
    // that would divide by zero.
    EXPECT_EQ((std::pair{m.data_lo, m.data_hi}), (std::pair{0.0, 1.0})) << "all equal: 0 … 1";
    m.color_channel = "speed";
    m.color_auto = false;
    m.color_lo = -5, m.color_hi = 5;
    m.rebuild_track(rec);
    // The measured range follows the data, 10 to 50, even while the colours use the range set by
    // hand.
    EXPECT_EQ((std::pair{m.data_lo, m.data_hi}), (std::pair{10.0, 50.0}));
    EXPECT_EQ((std::pair{m.color_lo, m.color_hi}), (std::pair{-5.0, 5.0})) << "the user's range is kept";
    EXPECT_FALSE(m.fitted);
    EXPECT_TRUE(map::window::coloured(m));

    // A corrected track added later: the automatic choice moves to it once.
    m.fitted = true;
    m.refresh_auto_channels(rec);
    EXPECT_TRUE(m.fitted) << "a stable choice rebuilds nothing";
    rec.channels.push_back(chan("gps_rtk_lat", {48, 48.001, 48.002}));
    rec.channels.push_back(chan("gps_rtk_lng", {2, 2.001, 2.002}));
    m.refresh_auto_channels(rec);
    EXPECT_EQ(m.lat_channel, "gps_rtk_lat");
    EXPECT_FALSE(m.fitted);
    // The centre is longitude first, so `second` is the latitude, midway between 48 and 48.002.
    EXPECT_DOUBLE_EQ(m.center.second, 48.001);
}

// A channel that leaves the recording leaves the map; a new run of the same channels redraws
// the track without refitting the view.
TEST(MapWindow, FollowsTheChannelsThatLeaveOrChange) {
    Recording rec;
    rec.time = {0, 1, 2};
    rec.channels = {chan("gps_lat", {48, 48.001, 48.002}),
                    chan("gps_lng", {2, 2.001, 2.002}),
                    chan("fused_lat", {48.5, 48.501, 48.502}),
                    chan("fused_lon", {2.5, 2.501, 2.502}),
                    chan("fused_beta", {0, 1, 2}),
                    chan("fused_speed", {3, 4, 5})};
    map::window::MapWindow m;
    m.lat_channel = "fused_lat";
    m.lng_channel = "fused_lon";
    // Marks the pair as the user's choice, so the return to the automatic one further down can be
    // seen in this flag.
    m.auto_channels = false;
    m.slip_channel = "fused_beta";
    m.color_channel = "fused_speed";
    m.rebuild_track(rec);
    m.fitted = true;
    // The same channels with new values: the track follows, the view stays.
    rec.channels[2].values = {48.6, 48.601, 48.602};
    m.follow_channels(rec);
    EXPECT_TRUE(m.fitted);
    ASSERT_EQ(m.track.points_latlon.size(), 3u);
    EXPECT_DOUBLE_EQ(m.track.points_latlon[0].first, 48.6);
    // The fusion's channels go: the map goes back to the automatic pair, without slip or colour.
    rec.channels.resize(2);
    m.follow_channels(rec);
    EXPECT_TRUE(m.auto_channels);
    EXPECT_EQ(m.lat_channel, "gps_lat");
    EXPECT_EQ(m.lng_channel, "gps_lng");
    EXPECT_FALSE(m.slip_channel.has_value());
    EXPECT_FALSE(m.color_channel.has_value());
    EXPECT_FALSE(m.fitted);
    EXPECT_DOUBLE_EQ(m.track.points_latlon[0].first, 48.0);
    // No position pair at all: the automatic entry says so.
    rec.channels.clear();
    m.follow_channels(rec);
    sys::ScopedLanguage fr(sys::Lang::Fr);
    EXPECT_EQ(map::window::automatic_entry_text(rec, m.lat_channel),
              "Automatique : la plus fiable (aucune paire de position reconnue dans ce fichier)");
    // The old points must go too, or the map would go on showing a track that the recording no
    // longer holds.
    EXPECT_TRUE(m.track.points_latlon.empty());
}

TEST(MapWindow, ProjectedTrackThinsAndIsReusedWhileTheViewStays) {
    map::window::ProjectedTrack p;
    std::vector<map::window::LonLat> pts;
    // A thousand fixes 1e-9 degrees apart. Zoom 16 has about 46 600 px per degree, so together
    // they span about 0.05 px, while the fix added after them lies some 466 px away.
    for (int i = 0; i < 1000; ++i) pts.emplace_back(0.87 + i * 1e-9, 47.18);
    pts.emplace_back(0.88, 47.18);
    const map::slippy::Projector proj(map::slippy::View{0.875, 47.18, 16, true}, {0, 0, 800, 600});
    map::window::project_track(p, pts, 1, proj);
    EXPECT_EQ(p.points.size(), pts.size());
    EXPECT_EQ(p.kept, (std::vector<std::uint32_t>{0, 1000})) << "points within half a pixel are not drawn";
    // A false entry used as a marker: it survives only if the next call leaves the stored result
    // alone.
    p.kept.push_back(7);
    map::window::project_track(p, pts, 1, proj);
    EXPECT_EQ(p.kept.size(), 3u) << "same view and track: nothing recomputed";
    // The third argument stands for the state of the track. The points and view are the same, so
    // the new number alone must bring the recomputation.
    map::window::project_track(p, pts, 2, proj);
    EXPECT_EQ(p.kept.size(), 2u) << "a rebuilt track is projected again";
}

// Zoom steps, pans and resizes reuse the Mercator units of the track: the points must be those of
// a fresh projection of every fix to the bit, and the kept ones those of the half-pixel rule
// applied to them afresh.
TEST(MapWindow, ReprojectedTrackEqualsAFreshProjectionAtEveryView) {
    std::vector<map::window::LonLat> pts;
    for (int i = 0; i < 6000; ++i) {
        const double a = i * 0.0021;
        // The factor 0 fixes the angle at 0 for 600 rows, so these fixes are identical and fall on
        // one pixel at any zoom.
        const double still = (i >= 2000 && i < 2600) ? 0.0 : 1.0;  // a car standing in the pits
        pts.emplace_back(0.869 + 0.007 * std::cos(a * still),
                         47.186 + 0.004 * std::sin(a * still) * (1 + 0.15 * std::sin(3 * a)));
    }
    // One unusable fix in the middle: it must stay in `points` to keep the indices aligned, but
    // never appear in `kept`.
    pts[4321].first = NAN;
    struct Step {
        double zoom, lon, lat;
        std::array<float, 4> rect;
    };
    // The steps zoom in and out, return to an earlier view, move the centre alone, then change the
    // rectangle as well, so each kind of reuse is followed by another.
    const Step steps[] = {
        {16.0, 0.869, 47.186, {0, 0, 1200, 800}},   {16.5, 0.869, 47.186, {0, 0, 1200, 800}},
        {16.0, 0.869, 47.186, {0, 0, 1200, 800}},   {15.5, 0.869, 47.186, {0, 0, 1200, 800}},
        {15.5, 0.8701, 47.1855, {0, 0, 1200, 800}}, {17.25, 0.8701, 47.1855, {13, 41, 640, 355}},
        {19.0, 0.875, 47.19, {13, 41, 640, 355}},   {2.0, 0.875, 47.19, {0, 0, 300, 200}},
    };
    // One object goes through every step, because the test is about what it carries over from the
    // view before.
    map::window::ProjectedTrack p;
    for (const Step& st : steps) {
        const map::slippy::Projector proj(map::slippy::View{st.lon, st.lat, st.zoom, true}, st.rect);
        map::window::project_track(p, pts, 1, proj);
        ASSERT_EQ(p.points.size(), pts.size());
        std::vector<std::uint32_t> kept;
        float lx = NAN, ly = NAN;  // the last kept point
        std::size_t off = 0;
        for (std::size_t i = 0; i < pts.size(); ++i) {
            const auto [sx, sy] = proj.to_screen(pts[i].first, pts[i].second);
            const float x = static_cast<float>(sx), y = static_cast<float>(sy);
            const auto& q = p.points[i];
            // Compares the bits, which also tells -0.0 from 0.0. Two NaNs count as equal whatever
            // their bits, since == would call them different.
            auto same = [](float a, float b) {
                return std::isnan(a) ? std::isnan(b)
                                     : std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
            };
            off += !same(x, q[0]) + !same(y, q[1]);
            if (!std::isfinite(x) || !std::isfinite(y)) continue;
            // The distance is taken from the last kept point and not from the previous one, so
            // slow drift is kept once it adds up to half a pixel. The last fix is kept in every
            // case so that the line reaches its end.
            if (kept.empty() || i + 1 == pts.size() || std::abs(x - lx) >= 0.5f || std::abs(y - ly) >= 0.5f) {
                kept.push_back(static_cast<std::uint32_t>(i));
                lx = x, ly = y;
            }
        }
        // Counts differing coordinates over the whole track and checks once, so a fault gives one
        // message per view instead of thousands.
        EXPECT_EQ(off, 0u) << st.zoom;
        EXPECT_EQ(p.kept, kept) << st.zoom;
        // The 600 identical fixes leave at most one or two behind, so 500 is a margin that holds
        // even at the highest zoom.
        EXPECT_LT(p.kept.size(), pts.size() - 500) << "the standing car is thinned out";
    }
}

}  // namespace
