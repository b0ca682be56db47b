// The replay of the 3D Render view: track from the position channels, smoothing, lookups, the
// car's inertia, the replay span and clock.
#include "scene3d/replay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "recording/channel_at.hpp"

namespace {

using namespace scene3d::splat_window;

Channel channel(std::string name, std::vector<double> v,
                std::optional<std::vector<double>> t = std::nullopt) {
    Channel c;
    c.name = std::move(name);
    c.values = std::move(v);
    c.times = std::move(t);
    return c;
}

// Points 10 m apart northwards each second from (45, 5).
Recording straight_north(std::size_t n, double step_m = 10) {
    Recording r;
    std::vector<double> lat, lng;
    const double m = radii_at(45).m;
    for (std::size_t i = 0; i < n; ++i) {
        r.time.push_back(static_cast<double>(i));
        lat.push_back(45 + static_cast<double>(i) * step_m / m * 57.29577951308232);
        lng.push_back(5);
    }
    r.channels = {channel("gps_lat", lat), channel("gps_lng", lng)};
    return r;
}

TEST(SplatReplay, ChannelChoiceAndRebuilds) {
    Recording r = straight_north(5);
    r.channels.push_back(channel("gps_rtk_lat", r.channels[0].values));
    r.channels.push_back(channel("gps_rtk_lng", r.channels[1].values));
    ReplayTrack t;
    EXPECT_TRUE(update_track(t, r, 0.5f));
    EXPECT_EQ(t.lat_channel, "gps_rtk_lat");
    EXPECT_EQ(t.lon_channel, "gps_rtk_lng");
    EXPECT_EQ(t.alt_channel, "");
    EXPECT_FALSE(update_track(t, r, 0.5f));
    EXPECT_TRUE(update_track(t, r, 0.25f));                      // smoothing changed
    r.channels.erase(r.channels.begin() + 2, r.channels.end());  // a recording without RTK
    EXPECT_TRUE(update_track(t, r, 0.25f));
    EXPECT_EQ(t.lat_channel, "gps_lat");
    EXPECT_EQ(t.lon_channel, "gps_lng");
    const char* names[] = {"x", "gps_lng", "gps_lat"};
    EXPECT_EQ(first_present_channel(r, names), "gps_lng");
    // No usable pair: an empty track, no origin.
    Recording none;
    none.time = {0, 1};
    none.channels = {channel("gps_lat", {1, 2})};
    ReplayTrack e;
    update_track(e, none, 0.5f);
    EXPECT_TRUE(e.smooth_p.empty());
    EXPECT_FALSE(e.origin);
    EXPECT_FALSE(track_position_at(e, 0));
    EXPECT_FALSE(track_motion_at(e, 0));
}

TEST(SplatReplay, InvalidSamplesThinningAndOrigin) {
    Recording r;
    r.time = {0, 1, 2, 3, 4, 5};
    const double mm = 0.0005 / radii_at(0).m * 57.29577951308232;
    r.channels = {channel("gps_lat", {0, NAN, 0, 0 + mm, 1e-3, 1e-3}),
                  channel("gps_lng", {0, 3, 3, 3, 3, INFINITY}),
                  channel("gps_alt", {5, 5, 100, 101, 102, 103})};
    ReplayTrack t;
    update_track(t, r, 0);
    ASSERT_TRUE(t.origin);
    EXPECT_EQ(*t.origin, (LatLon{0, 3}));
    EXPECT_EQ(t.origin_alt, 100);
    EXPECT_EQ(t.track_p.size(), 3u);  // (0, 0) and the non-finite samples left out
    EXPECT_EQ(t.track_p[0], (Vec3d{0, 0, 0}));
    // The second point is 0.5 mm north but 1 m higher: kept; thinning looks at 3D distance.
    EXPECT_EQ(t.smooth_p.size(), 3u);
    EXPECT_EQ(t.smooth_p, t.track_p);  // no smoothing
    Recording flat = r;
    flat.channels[2].values = {5, 5, 100, 100, 102, 103};
    ReplayTrack f;
    update_track(f, flat, 0);
    EXPECT_EQ(f.track_p.size(), 3u);
    EXPECT_EQ(f.smooth_p.size(), 2u);  // 0.5 mm apart: one thinned point
    EXPECT_EQ(f.smooth_t, (std::vector<double>{2, 4}));
}

TEST(SplatReplay, MultiRateChannelsOnTheirOwnTimes) {
    // A 1 kHz base with GPS on its own 10 Hz times: the longitude is read on the latitude's times.
    Recording r;
    for (int i = 0; i < 1000; ++i) r.time.push_back(i * 0.001);
    std::vector<double> t, lat, lng, lng_t, lng_v;
    for (int i = 0; i < 10; ++i) {
        t.push_back(i * 0.1);
        lat.push_back(45 + i * 1e-5);
    }
    for (int i = 0; i < 20; ++i) {
        lng_t.push_back(i * 0.05);
        lng_v.push_back(5 + i * 1e-5);
    }
    r.channels = {channel("acc", std::vector<double>(1000, 0.0)), channel("gps_lat", lat, t),
                  channel("gps_lng", lng_v, lng_t)};
    ReplayTrack tr;
    update_track(tr, r, 0);
    ASSERT_EQ(tr.track_t.size(), 10u);
    EXPECT_DOUBLE_EQ(tr.track_t[3], 0.3);
    const auto [e, n] = enu_offset({45, 5}, 45 + 3e-5, 5 + 6e-5);
    EXPECT_NEAR(tr.track_p[3][0], e, 1e-6);
    EXPECT_NEAR(tr.track_p[3][1], n, 1e-6);
    // value_at reads each channel on its own times.
    EXPECT_EQ(recording::value_at(r, "gps_lng", 0.26), 5 + 5 * 1e-5);
    EXPECT_EQ(recording::value_at(r, "gps_lat", -3), 45);
    EXPECT_EQ(recording::value_at(r, "gps_lat", 9), 45 + 9 * 1e-5);
    EXPECT_EQ(recording::value_at(r, "gps_lat", 0.15), 45 + 1 * 1e-5);  // midway: the earlier sample
    EXPECT_FALSE(recording::value_at(r, "GPS_LAT", 0.1));
    Recording tail;
    tail.time = {0, 1, 2};
    tail.channels = {channel("x", {1, NAN})};
    // A missing value reads the nearest finite one less than 1.5 s away, and nothing beyond.
    EXPECT_EQ(recording::value_at(tail, "x", 1), 1);
    EXPECT_FALSE(recording::value_at(tail, "x", 2));
    EXPECT_EQ(recording::value_at(tail, "x", 0.2), 1);
    // The replay spans the channels' own times when the common base is empty.
    Recording own;
    own.channels = {channel("gps_lat", {45, 45}, std::vector<double>{2, 30}),
                    channel("gps_lng", {5, 5}, std::vector<double>{1, 20})};
    EXPECT_EQ(replay_span(own), (std::pair<double, double>{1, 30}));
    Recording single;
    single.time = {4};
    EXPECT_EQ(replay_span(single), (std::pair<double, double>{0, 1}));
}

TEST(SplatReplay, SmoothingPositionsAndMotion) {
    const Recording r = straight_north(11);
    ReplayTrack t;
    update_track(t, r, 2.0f);  // H = 1 s: means of three points inside, two at the ends
    ASSERT_EQ(t.smooth_p.size(), 11u);
    EXPECT_NEAR(t.smooth_p[0][1], 5, 1e-6);
    EXPECT_NEAR(t.smooth_p[5][1], 50, 1e-6);
    EXPECT_NEAR(t.smooth_p[10][1], 95, 1e-6);
    ReplayTrack raw;
    update_track(raw, r, 0);
    EXPECT_EQ(*track_position_at(raw, -5), raw.smooth_p.front());
    EXPECT_EQ(*track_position_at(raw, 50), raw.smooth_p.back());
    EXPECT_NEAR((*track_position_at(raw, 2.5))[1], 25, 1e-6);
    // Three positions 0.3 s apart, 10 m apart each: 33.33 m/s, no acceleration on a straight line.
    Recording fast = straight_north(11, 10 / 0.3);
    ReplayTrack ft;
    update_track(ft, fast, 0);
    const auto m = track_motion_at(ft, 5);
    ASSERT_TRUE(m);
    EXPECT_NEAR(m->speed, 33.333, 0.001);
    EXPECT_NEAR(m->longitudinal, 0, 1e-6);
    EXPECT_NEAR(m->lateral, 0, 1e-6);
    ReplayTrack one;
    one.smooth_t = {0, 0.3, 0.6};
    one.smooth_p = {{0, 0, 0}, {0, 10, 0}, {0, 20, 0}};
    EXPECT_NEAR(track_motion_at(one, 0.3)->speed, 33.333, 0.001);
    // Two samples at the same time: the earlier point.
    ReplayTrack same;
    same.smooth_t = {0, 1, 1, 2};
    same.smooth_p = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    EXPECT_EQ((*track_position_at(same, 1))[0], 1);
    // A right turn gives positive lateral acceleration.
    ReplayTrack turn;
    for (int i = 0; i <= 20; ++i) {
        const double a = i * 0.1;
        turn.smooth_t.push_back(i * 0.1);
        turn.smooth_p.push_back({50 - 50 * std::cos(a), 50 * std::sin(a), 0});  // clockwise seen from above
    }
    EXPECT_GT(track_motion_at(turn, 1.0)->lateral, 0);
}

TEST(SplatReplay, CarInertiaHeadingAndAxes) {
    std::optional<Vec3d> pos;
    std::optional<double> yaw;
    EXPECT_FALSE(car_step(pos, yaw, {0, 0, 0}, 0, 0.016));
    EXPECT_EQ(*pos, (Vec3d{0, 0, 0}));
    // A 5 m step glides with a 0.12 s time constant; a 50 m seek jumps.
    EXPECT_TRUE(car_step(pos, yaw, {5, 0, 0}, 0, 0.12));
    EXPECT_NEAR((*pos)[0], 5 * (1 - std::exp(-1.0)), 1e-12);
    car_step(pos, yaw, {55, 0, 0}, 0, 0.016);
    EXPECT_EQ((*pos)[0], 55);
    // 350° to 10°: through north.
    constexpr double kDeg = std::numbers::pi / 180;
    std::optional<double> y = 350 * kDeg;
    std::optional<Vec3d> p = Vec3d{0, 0, 0};
    car_step(p, y, {0, 0, 0}, 10 * kDeg, 0.12);
    EXPECT_NEAR(*y, (350 + 20 * (1 - std::exp(-1.0))) * kDeg, 1e-9);
    // Track heading: east-going points give 90°, standing still 0.
    ReplayTrack t;
    for (int i = 0; i < 10; ++i) {
        t.smooth_t.push_back(i);
        t.smooth_p.push_back({i * 2.0, 0, 0});
    }
    EXPECT_NEAR(track_heading_at(t, 4.5), std::numbers::pi / 2, 1e-12);
    ReplayTrack still;
    still.smooth_t = {0, 1, 2, 3};
    still.smooth_p = {{0, 0, 0}, {0.01, 0, 0}, {0.02, 0, 0}, {0.03, 0, 0}};
    EXPECT_EQ(track_heading_at(still, 1.5), 0);
    // Heading 90° (east): forward east, right south, down down.
    const auto ax = car_axes(std::numbers::pi / 2, 0, 0);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(ax[0][k], (Vec3d{1, 0, 0})[k], 1e-12);
        EXPECT_NEAR(ax[1][k], (Vec3d{0, -1, 0})[k], 1e-12);
        EXPECT_NEAR(ax[2][k], (Vec3d{0, 0, -1})[k], 1e-12);
    }
}

TEST(SplatReplay, ClockStopsAtTheEnd) {
    using namespace std::chrono;
    double cursor = 9;
    bool playing = true;
    std::optional<Instant> last;
    const Instant t0 = steady_clock::now();
    replay_tick(cursor, playing, last, t0, 2, 10);
    EXPECT_EQ(cursor, 9);  // the first tick only takes the instant
    replay_tick(cursor, playing, last, t0 + milliseconds(250), 2, 10);
    EXPECT_DOUBLE_EQ(cursor, 9.5);
    EXPECT_TRUE(playing);
    replay_tick(cursor, playing, last, t0 + milliseconds(1250), 2, 10);
    EXPECT_EQ(cursor, 10);
    EXPECT_FALSE(playing);
    replay_tick(cursor, playing, last, t0 + seconds(3), 2, 10);
    EXPECT_FALSE(last);
}

}  // namespace
