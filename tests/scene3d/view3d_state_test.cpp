// The 3D view's window-free frame: the smoothed track and the pose at the cursor, playback, when
// each worker is asked (distances, waits, settings changes, workers that die or stall), the
// toolbar's effects, and the scene built for the painter.
#include "scene3d/view3d_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "imgui.h"
#include "imgui_internal.h"
#include "scene3d/ui/view3d_window.hpp"
#include "support/fake_http_server.hpp"
#include "support/view3d_web.hpp"
#include "system/lang.hpp"
#include "tarsk/harness.hpp"

namespace {

using scene3d::GroundSource;
using scene3d::Scene3dWindow;
using namespace std::chrono_literals;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double M_PER_DEG = 6378137.0 * 0.017453292519943295;  // metres of latitude per degree

// n samples at 10 Hz driving north from (lat0, lon0) at `speed` m/s.
Recording drive(std::size_t n, double lat0 = 45.0, double lon0 = 7.0, double speed = 10.0) {
    Recording rec;
    rec.source = "drive.csv";
    Channel lat{.name = "gps_lat"}, lng{.name = "gps_lng"}, course{.name = "gps_course"};
    for (std::size_t i = 0; i < n; ++i) {
        const double t = 0.1 * static_cast<double>(i);
        rec.time.push_back(t);
        lat.values.push_back(lat0 + speed * t / M_PER_DEG);
        lng.values.push_back(lon0);
        course.values.push_back(0.0);
    }
    rec.channels = {lat, lng, course};
    return rec;
}

// Workers that record their requests and keep the senders, so a test answers when it wants.
struct FakeWorkers {
    std::vector<sys::jobs::Sender<scene3d::GroundResult>> ground;
    std::vector<sys::jobs::Sender<scene3d::ReliefResult>> relief;
    std::vector<sys::jobs::Sender<scene3d::BuildingsResult>> buildings;
    std::vector<std::string> ground_keys, relief_keys;
    std::vector<GroundSource> ground_sources;

    scene3d::Workers make() {
        scene3d::Workers w;
        w.ground = [this](double, double, int, GroundSource s, std::string key) {
            auto [tx, rx] = sys::jobs::channel<scene3d::GroundResult>();
            ground.push_back(std::move(tx));
            ground_keys.push_back(std::move(key));
            ground_sources.push_back(s);
            return std::move(rx);
        };
        w.relief = [this](double, double, std::string key, bool) {
            auto [tx, rx] = sys::jobs::channel<scene3d::ReliefResult>();
            relief.push_back(std::move(tx));
            relief_keys.push_back(std::move(key));
            return std::move(rx);
        };
        w.buildings = [this](double, double) {
            auto [tx, rx] = sys::jobs::channel<scene3d::BuildingsResult>();
            buildings.push_back(std::move(tx));
            return std::move(rx);
        };
        return w;
    }
};

scene3d::GroundImage image_at(double lat, double lon, int zoom, GroundSource s, double mpp) {
    scene3d::GroundImage g;
    g.image.assign(std::size_t{768} * 768 * 4, 255);
    g.centre = {lat, lon};
    g.centre_px = {384, 384};
    g.metres_per_pixel = mpp;
    g.zoom = zoom;
    g.source = s;
    return g;
}

std::uint64_t next_texture = 0;
const scene3d::Upload UPLOAD = [](const scene3d::GroundImage&) { return ++next_texture; };

struct Frame {
    Scene3dWindow s;
    FakeWorkers fake;
    Frame() { s.workers = fake.make(); }
    scene3d::Pose step(const Recording& rec, double& cursor, scene3d::Instant now, bool view_ok = true,
                       double dt = 0) {
        scene3d::play_step(s, rec, cursor, dt);
        return scene3d::view_step(s, rec, cursor, view_ok, now, UPLOAD);
    }
};

scene3d::LatLon north_of(const scene3d::LatLon& p, double metres) {
    return {p[0] + metres / M_PER_DEG, p[1]};
}

}  // namespace

TEST(View3dTrack, SmoothedOnValidSamplesAndThePositionAtT) {
    Recording rec = drive(50);
    // A jump at sample 20 and two invalid samples: flagged 0 and at (0, 0).
    rec.channels[0].values[20] += 0.001;
    rec.channels.push_back({.name = "gps_valid", .values = std::vector<double>(50, 1.0)});
    rec.channels.back().values[30] = 0;
    rec.channels.back().values[31] = NaN;  // NaN counts as valid
    rec.channels[0].values[40] = 0, rec.channels[1].values[40] = 0;
    Scene3dWindow s;
    s.smoothing_ms = 250;  // ±0.125 s: the sample and its two neighbours
    scene3d::rebuild_track_if_needed(s, rec);
    ASSERT_EQ(s.track_lat.size(), 50u);
    const auto& la = rec.channels[0].values;
    EXPECT_DOUBLE_EQ(s.track_lat[10], ((la[10] + la[9]) + la[11]) / 3);
    EXPECT_NEAR(s.track_lat[21], (la[21] + la[20] + la[22]) / 3, 1e-12);
    EXPECT_TRUE(std::isnan(s.track_lat[30]));
    EXPECT_FALSE(std::isnan(s.track_lat[31]));
    EXPECT_NEAR(s.track_lat[29], (la[29] + la[28]) / 2, 1e-12);  // sample 30 left out of the mean
    EXPECT_TRUE(std::isnan(s.track_lat[40]));
    // Smoothing 0: the raw track.
    s.smoothing_ms = 0;
    scene3d::rebuild_track_if_needed(s, rec);
    EXPECT_EQ(s.track_lat[20], la[20]);
    // The position at t: the nearest sample's smoothed value, else the raw value there.
    EXPECT_EQ(scene3d::position_at(s, rec, 2.04), (scene3d::LatLon{la[20], 7.0}));
    EXPECT_EQ(scene3d::position_at(s, rec, 3.0), (scene3d::LatLon{la[30], 7.0}));
    EXPECT_EQ(scene3d::position_at(s, rec, -4), (scene3d::LatLon{la[0], 7.0}));
    // Rebuilt for another recording of the same length.
    Recording other = drive(50, 46.0);
    scene3d::rebuild_track_if_needed(s, other);
    EXPECT_NEAR(s.track_lat[0], 46.0, 1e-12);
}

TEST(View3dTrack, FusedPositionNoPositionAndGpsOnItsOwnTimes) {
    Recording fused;
    fused.source = "fused";
    fused.time = {0, 1, 2};
    fused.channels = {{.name = "fused_lat", .values = {45, 45.1, 45.2}},
                      {.name = "fused_lon", .values = {7, 7, 7}}};
    Frame f;
    double cursor = 1.2;
    const auto pose = f.step(fused, cursor, scene3d::Clock::now());
    EXPECT_EQ(pose.position, (scene3d::LatLon{45.1, 7}));
    EXPECT_TRUE(
        std::all_of(f.s.track_lat.begin(), f.s.track_lat.end(), [](double v) { return std::isnan(v); }));
    EXPECT_TRUE(scene3d::build_scene(f.s, pose, {0, 0, 400, 300}).track.empty());

    // Neither: no position, and no request of any kind.
    Recording none;
    none.time = {0, 1};
    none.channels = {{.name = "speed", .values = {1, 2}}};
    Frame g;
    const auto nothing = g.step(none, cursor, scene3d::Clock::now());
    EXPECT_FALSE(nothing.position);
    EXPECT_TRUE(g.fake.ground.empty() && g.fake.relief.empty() && g.fake.buildings.empty());
    EXPECT_TRUE(scene3d::build_scene(g.s, nothing, {0, 0, 400, 300}).no_position);

    // A 10 Hz GPS on its own times beside a 100 Hz base (the validity flag on the base): the
    // track follows the GPS samples, and the replay span is the base's.
    Recording mixed;
    mixed.source = "mixed";
    for (int i = 0; i <= 100; ++i) mixed.time.push_back(0.01 * i);
    Channel lat{.name = "gps_lat"}, lng{.name = "gps_lng"};
    lat.times = std::vector<double>{}, lng.times = std::vector<double>{};
    for (int i = 0; i <= 10; ++i) {
        lat.times->push_back(0.1 * i), lng.times->push_back(0.1 * i);
        lat.values.push_back(45 + 0.0001 * i), lng.values.push_back(7);
    }
    Channel valid{.name = "gps_valid", .values = std::vector<double>(101, 1.0)};
    for (int i = 45; i <= 55; ++i) valid.values[i] = 0;  // invalid around 0.5 s
    mixed.channels = {lat, lng, valid};
    Scene3dWindow s;
    s.smoothing_ms = 0;
    scene3d::rebuild_track_if_needed(s, mixed);
    ASSERT_EQ(s.track_lat.size(), 11u);
    EXPECT_EQ(s.track_lat[3], mixed.channels[0].values[3]);
    EXPECT_TRUE(std::isnan(s.track_lat[5]));
    EXPECT_EQ(scene3d::position_at(s, mixed, 0.31), (scene3d::LatLon{mixed.channels[0].values[3], 7}));
    EXPECT_EQ(scene3d::time_span(s, mixed), (std::pair<double, double>{0, 1}));
    // Without a time base at all the span comes from the GPS times.
    mixed.time.clear();
    mixed.channels.pop_back();
    scene3d::rebuild_track_if_needed(s, mixed);
    EXPECT_EQ(scene3d::time_span(s, mixed), (std::pair<double, double>{0, 1}));
    EXPECT_EQ(scene3d::position_at(s, mixed, 0.52), (scene3d::LatLon{mixed.channels[0].values[5], 7}));
}

namespace {

scene3d::Pose pose_at(const scene3d::LatLon& p, double yaw = 0, double pitch = 0, double roll = 0) {
    scene3d::Pose pose;
    pose.position = p;
    pose.attitude.yaw_deg = yaw, pose.attitude.pitch_deg = pitch, pose.attitude.roll_deg = roll;
    pose.attitude.yaw = yaw * 0.017453292519943295;
    pose.attitude.pitch = pitch * 0.017453292519943295;
    pose.attitude.roll = roll * 0.017453292519943295;
    return pose;
}

const scene3d::Rect VIEW{0, 0, 800, 600};

}  // namespace

TEST(View3dTrack, GpsLoggedSparselyOnAFasterBase) {
    // A 100 Hz log whose GPS and course hold a value every tenth sample, NaN between, and a GPS
    // outage of three seconds.
    Recording rec;
    rec.source = "sparse.csv";
    Channel lat{.name = "gps_lat"}, lng{.name = "gps_lng"}, course{.name = "gps_course"};
    for (int i = 0; i < 1000; ++i) {
        rec.time.push_back(0.01 * i);
        const bool fix = i % 10 == 0 && (i < 400 || i >= 700);
        lat.values.push_back(fix ? 45 + 0.01 * i / M_PER_DEG : NaN);
        lng.values.push_back(fix ? 7.0 : NaN);
        course.values.push_back(fix ? 90.0 : NaN);
    }
    rec.channels = {lat, lng, course};
    Scene3dWindow s;
    s.smoothing_ms = 0;
    scene3d::rebuild_track_if_needed(s, rec);
    EXPECT_EQ(s.track_lat.size(), 70u);  // the fixes alone
    // Between two fixes: the nearest fix, and its heading.
    EXPECT_EQ(scene3d::position_at(s, rec, 1.23), (scene3d::LatLon{rec.channels[0].values[120], 7.0}));
    EXPECT_EQ(scene3d::attitude_at(rec, 1.23).yaw_deg, 90.0);
    // In the middle of the outage, more than 1.5 s from any fix: no position.
    EXPECT_FALSE(scene3d::position_at(s, rec, 5.5));
    // The track is drawn through the fixes and broken by the outage.
    s.cam_height = 80;
    const auto scene = scene3d::build_scene(s, pose_at(north_of({45, 7}, 50)), VIEW);
    EXPECT_EQ(scene.track.size(), 39u + 29u);
}

TEST(View3dPlayback, PlayStopAndTheClampedPose) {
    const Recording rec = drive(11);  // 0 … 1 s
    Frame f;
    f.s.smoothing_ms = 0;
    double cursor = 1.0;
    scene3d::press_play(f.s, cursor, 0, 1);
    EXPECT_TRUE(f.s.playing);
    EXPECT_EQ(cursor, 0.0);  // at the end, Play starts again from the first sample
    const auto now = scene3d::Clock::now();
    f.s.speed = 2;
    f.step(rec, cursor, now, true, 0.2);
    EXPECT_DOUBLE_EQ(cursor, 0.4);
    f.step(rec, cursor, now, true, 0.5);
    EXPECT_EQ(cursor, 1.0);  // stops exactly at the end
    EXPECT_FALSE(f.s.playing);
    cursor = 0.5;
    scene3d::press_play(f.s, cursor, 0, 1);
    EXPECT_EQ(cursor, 0.5);  // from the middle, from there
    scene3d::press_play(f.s, cursor, 0, 1);
    EXPECT_FALSE(f.s.playing);
    // A cursor outside the span poses the car at the last sample; the cursor stays.
    cursor = 7.0;
    const auto pose = f.step(rec, cursor, now);
    EXPECT_EQ(pose.t, 1.0);
    EXPECT_EQ(cursor, 7.0);
    EXPECT_EQ(pose.position, (scene3d::LatLon{rec.channels[0].values[10], 7.0}));
}

TEST(View3dRequests, GroundImage) {
    const Recording rec = drive(2000);
    Frame f;
    double cursor = 0;
    auto now = scene3d::Clock::now();
    f.step(rec, cursor, now);
    ASSERT_EQ(f.fake.ground.size(), 1u);
    f.step(rec, cursor, now + 10s);  // running: no second request
    EXPECT_EQ(f.fake.ground.size(), 1u);
    const double lat0 = rec.channels[0].values[0];
    f.fake.ground[0].send(image_at(lat0, 7.0, 18, GroundSource::Satellite, 0.4223));
    f.step(rec, cursor, now + 11s);
    EXPECT_NE(f.s.ground_texture, 0u);
    EXPECT_EQ(f.s.ground_mpp, 0.4223);
    EXPECT_EQ(f.fake.ground.size(), 1u);
    // 71.9 m from the origin at 0.4223 m per pixel: kept up to there, asked for beyond.
    cursor = 7.1;  // 71 m
    f.step(rec, cursor, now + 20s);
    EXPECT_EQ(f.fake.ground.size(), 1u);
    cursor = 7.3;  // 73 m
    f.step(rec, cursor, now + 21s);
    EXPECT_EQ(f.fake.ground.size(), 2u);

    // Switching the source while an image comes: the late image is dropped, a new one asked at once.
    scene3d::select_ground_source(f.s, GroundSource::Plan);
    EXPECT_EQ(f.s.ground_texture, 0u);
    f.step(rec, cursor, now + 22s);
    ASSERT_EQ(f.fake.ground.size(), 3u);
    EXPECT_EQ(f.fake.ground_sources.back(), GroundSource::Plan);
    EXPECT_FALSE(f.fake.ground[1].send(image_at(lat0, 7.0, 18, GroundSource::Satellite, 0.4223)));
    // An error is shown and retried every 5 s; the texture never came.
    f.fake.ground[2].send(std::unexpected(sys::either("tuile : HTTP 404")));
    f.step(rec, cursor, now + 23s);
    EXPECT_EQ(f.s.ground_error, sys::either("tuile : HTTP 404"));
    f.step(rec, cursor, now + 26s);
    EXPECT_EQ(f.fake.ground.size(), 3u);
    f.step(rec, cursor, now + 27s);
    EXPECT_EQ(f.fake.ground.size(), 4u);
    EXPECT_EQ(f.s.ground_error, sys::either("tuile : HTTP 404"));  // kept until a result replaces it
    // A worker that ends without answering: "tâche interrompue" / "task interrupted".
    const sys::Bilingual interrupted{"tâche interrompue", "task interrupted"};
    f.fake.ground.pop_back();
    f.step(rec, cursor, now + 28s);
    EXPECT_EQ(f.s.ground_error, interrupted);
    f.step(rec, cursor, now + 33s);
    ASSERT_EQ(f.fake.ground.size(), 4u);
    // A stalled worker is given up, so later requests happen.
    f.step(rec, cursor, now + 33s + scene3d::WORKER_STALL - 1s);
    EXPECT_TRUE(f.s.ground_rx.has_value());
    f.step(rec, cursor, now + 33s + scene3d::WORKER_STALL);
    EXPECT_EQ(f.s.ground_error, interrupted);
    EXPECT_EQ(f.fake.ground.size(), 5u);

    // The key reaches the worker trimmed.
    f.s.maptiler_key = "  abc \n";
    scene3d::select_zoom(f.s, 19);
    f.step(rec, cursor, now + 200s);
    EXPECT_EQ(f.fake.ground_keys.back(), "abc");
}

TEST(View3dRequests, GroundReachPerZoom) {
    // At 45° a zoom-18 image (≈0.4223 m/px) reaches 71.9 m; a zoom-19 one (≈0.2111 m/px) the 30 m floor.
    for (const auto& [mpp, reach] : {std::pair{0.4223, 336 * 0.4223 - 70}, std::pair{0.2111, 30.0}}) {
        Scene3dWindow s;
        FakeWorkers fake;
        s.workers = fake.make();
        s.ground_texture = 1;
        s.ground_mpp = mpp;
        s.ground_zoom = 18;
        s.ground_origin = {45, 7};
        const auto now = scene3d::Clock::now();
        scene3d::request_ground(s, north_of({45, 7}, reach - 0.05), now);
        EXPECT_TRUE(fake.ground.empty()) << mpp;
        scene3d::request_ground(s, north_of({45, 7}, reach + 0.05), now);
        EXPECT_EQ(fake.ground.size(), 1u) << mpp;
    }
}

TEST(View3dRequests, Buildings) {
    const Recording rec = drive(3000);
    Frame f;
    f.s.relief_on = false;
    double cursor = 0;
    const auto now = scene3d::Clock::now();
    f.step(rec, cursor, now);
    ASSERT_EQ(f.fake.buildings.size(), 1u);
    EXPECT_TRUE(f.fake.relief.empty());
    const double lat0 = rec.channels[0].values[0];
    f.fake.buildings[0].send(std::unexpected(sys::either("Overpass : HTTP 429")));
    f.step(rec, cursor, now + 1s);
    EXPECT_EQ(f.s.buildings_error, sys::either("Overpass : HTTP 429"));
    // Within 140 m of the failed request: a 20 s wait; farther: at once.
    cursor = 13.0;  // 130 m
    f.step(rec, cursor, now + 19s);
    EXPECT_EQ(f.fake.buildings.size(), 1u);
    f.step(rec, cursor, now + 20s);
    EXPECT_EQ(f.fake.buildings.size(), 2u);
    f.fake.buildings[1].send(std::unexpected(sys::either("x")));
    cursor = 28.0;  // 150 m from the last request
    f.step(rec, cursor, now + 21s);
    EXPECT_EQ(f.fake.buildings.size(), 3u);
    scene3d::BuildingSet set;
    set.centre = {lat0 + 280 / M_PER_DEG, 7};
    f.fake.buildings[2].send(set);
    f.step(rec, cursor, now + 22s);
    EXPECT_FALSE(f.s.buildings_error);
    ASSERT_TRUE(f.s.buildings);
    // Within 200 m of the set's centre no new set; beyond, at once.
    cursor = 47.0;
    f.step(rec, cursor, now + 60s);
    EXPECT_EQ(f.fake.buildings.size(), 3u);
    cursor = 49.0;
    f.step(rec, cursor, now + 61s);
    EXPECT_EQ(f.fake.buildings.size(), 4u);
    EXPECT_TRUE(f.s.buildings);  // kept until the new one comes
}

TEST(View3dRequests, Relief) {
    const Recording rec = drive(3000);
    Frame f;
    f.s.buildings_on = false;
    double cursor = 0;
    const auto now = scene3d::Clock::now();
    f.step(rec, cursor, now);
    ASSERT_EQ(f.fake.relief.size(), 1u);
    EXPECT_EQ(f.fake.relief_keys[0], "");
    geodata::terrain::ReliefGrid grid;
    grid.centre_latitude = rec.channels[0].values[0], grid.centre_longitude = 7, grid.half_size = 220,
    grid.n = 17;
    grid.heights.assign(289, 50.0);
    f.fake.relief[0].send(geodata::terrain::Heightmap{grid});
    f.step(rec, cursor, now + 1s);
    EXPECT_TRUE(f.s.heightmap.has_value());
    // The grid is kept up to 121 m from its centre (0.55 × 220 m).
    cursor = 12.0;
    f.step(rec, cursor, now + 60s);
    EXPECT_EQ(f.fake.relief.size(), 1u);
    cursor = 12.2;
    f.step(rec, cursor, now + 61s);
    EXPECT_EQ(f.fake.relief.size(), 2u);
    f.fake.relief[1].send(std::unexpected(sys::either("network: down")));
    f.step(rec, cursor, now + 62s);
    EXPECT_EQ(f.s.relief_error, sys::either("network: down"));
    f.step(rec, cursor, now + 70s);
    EXPECT_EQ(f.fake.relief.size(), 2u);  // within 88 m of the failed request: waits 20 s
    // A key entered while the grid shows: a mosaic request at the next frame, without the wait.
    f.s.maptiler_key = " k ";
    f.step(rec, cursor, now + 71s);
    ASSERT_EQ(f.fake.relief.size(), 3u);
    EXPECT_EQ(f.fake.relief_keys.back(), "k");
    EXPECT_FALSE(f.s.relief_error);

    // Switched off: nothing collected or asked; on again: asked at once when needed.
    scene3d::set_relief_on(f.s, false);
    f.fake.relief[2].send(std::unexpected(sys::either("late")));
    f.step(rec, cursor, now + 72s);
    EXPECT_FALSE(f.s.relief_error);
    scene3d::set_relief_on(f.s, true);
    f.step(rec, cursor, now + 73s);
    EXPECT_EQ(f.s.relief_error, sys::either("late"));
    EXPECT_EQ(f.fake.relief.size(), 4u);
    EXPECT_TRUE(f.s.heightmap.has_value());  // the shown relief stays

    // A mosaic without a key is replaced by a grid request.
    geodata::terrain::TileMosaic mosaic;
    f.fake.relief[3].send(geodata::terrain::Heightmap{mosaic});
    f.s.maptiler_key.clear();
    f.step(rec, cursor, now + 74s);
    EXPECT_EQ(f.fake.relief.size(), 5u);
    EXPECT_EQ(f.fake.relief_keys.back(), "");
}

TEST(View3dRequests, SmallViewAsksNothing) {
    const Recording rec = drive(10);
    Frame f;
    double cursor = 0;
    f.step(rec, cursor, scene3d::Clock::now(), false);
    EXPECT_TRUE(f.fake.ground.empty() && f.fake.relief.empty() && f.fake.buildings.empty());
    EXPECT_FALSE(scene3d::worker_running(f.s));
}

TEST(View3dToolbar, KeyAndToggles) {
    Scene3dWindow s;
    s.maptiler_key = "   ";
    EXPECT_FALSE(scene3d::key_set(s));
    s.maptiler_key = " x ";
    EXPECT_TRUE(scene3d::key_set(s));
    s.relief_center = scene3d::LatLon{1, 2};
    s.relief_error = sys::either("e");
    scene3d::set_relief_on(s, true);  // already on: nothing reset
    EXPECT_TRUE(s.relief_center && s.relief_error);
    scene3d::set_relief_on(s, false);
    scene3d::set_relief_on(s, true);
    EXPECT_FALSE(s.relief_center || s.relief_error);
    s.buildings_error = sys::either("e");
    scene3d::set_buildings_on(s, false);
    scene3d::set_buildings_on(s, true);
    EXPECT_FALSE(s.buildings_error);
    std::vector<std::uint64_t> released;
    s.release_texture = [&](std::uint64_t t) { released.push_back(t); };
    s.ground_texture = 9;
    s.ground_error = sys::either("e");
    scene3d::select_ground_source(s, GroundSource::Satellite);  // the current one: nothing
    EXPECT_EQ(s.ground_texture, 9u);
    scene3d::select_zoom(s, 19);
    EXPECT_EQ(s.ground_texture, 0u);
    EXPECT_FALSE(s.ground_error);
    EXPECT_EQ(released, (std::vector<std::uint64_t>{9}));
}

TEST(View3dScene, CameraFrames) {
    Scene3dWindow s;
    // 0.8 m high: the camera looks horizontally, 5 m behind a car heading north.
    s.cam_height = 0.8;
    auto cam = scene3d::chase_camera(s, pose_at({45, 7}).attitude, VIEW);
    EXPECT_NEAR(cam.eye[1], -5, 1e-12);
    EXPECT_NEAR(cam.forward[2], 0, 1e-12);
    EXPECT_NEAR(cam.forward[1], 1, 1e-12);
    EXPECT_NEAR(cam.focal, 300 / std::tan(27.5 * 0.017453292519943295), 1e-9);
    EXPECT_EQ(cam.centre, (std::array<float, 2>{400, 300}));
    // 80 m high: almost straight down.
    s.cam_height = 80;
    cam = scene3d::chase_camera(s, pose_at({45, 7}, 90).attitude, VIEW);
    EXPECT_LT(cam.forward[2], -0.99);
    EXPECT_NEAR(cam.eye[0], -5, 1e-12);  // heading east: behind is west
    // Pointing straight up: the camera 5 m south.
    cam = scene3d::chase_camera(s, pose_at({45, 7}, 30, 90).attitude, VIEW);
    EXPECT_NEAR(cam.eye[0], 0, 1e-12);
    EXPECT_NEAR(cam.eye[1], -5, 1e-12);
    // The up axis is up-ish and orthogonal to the view.
    EXPECT_GT(cam.up[2], 0);
    EXPECT_NEAR(cam.up[0] * cam.forward[0] + cam.up[1] * cam.forward[1] + cam.up[2] * cam.forward[2], 0,
                1e-12);
}

TEST(View3dScene, GroundPatchGridTrackAndShadow) {
    Scene3dWindow s;
    s.ground_texture = 5;
    s.ground_origin = {45, 7};
    s.ground_pixel = {384, 384};
    s.ground_mpp = 0.3;
    s.cam_height = 80;  // looking down: the whole patch is in front of the camera
    const auto full = scene3d::build_scene(s, pose_at({45, 7}), VIEW);
    EXPECT_EQ(full.ground.size(), 784u);
    EXPECT_EQ(full.texture, 5u);
    EXPECT_EQ(full.grid.size(), 840u);  // 30 lines of 28 segments
    EXPECT_EQ(full.shadow.size(), 20u);
    EXPECT_EQ(full.faces.size() > 40, true);
    // The car 100 m north of the image origin at 0.3 m/px: the cells past the image's edge go.
    const auto shifted = scene3d::build_scene(s, pose_at(north_of({45, 7}, 100)), VIEW);
    EXPECT_LT(shifted.ground.size(), 784u);
    EXPECT_GT(shifted.ground.size(), 0u);
    for (const auto& q : shifted.ground)
        for (const auto& uv : q.uv) EXPECT_GE(uv[1], 0.0f);
    // No texture: no patch; the grid and the car stay.
    s.ground_texture = 0;
    const auto bare = scene3d::build_scene(s, pose_at({45, 7}), VIEW);
    EXPECT_TRUE(bare.ground.empty());
    EXPECT_EQ(bare.grid.size(), 840u);
    // The track: only the samples within 105 m, and a break where a sample is missing.
    const Recording rec = drive(400);  // 1 m between samples
    s.smoothing_ms = 0;
    scene3d::rebuild_track_if_needed(s, rec);
    s.track_lat[50] = NaN;
    const auto on_track =
        scene3d::build_scene(s, pose_at(north_of({rec.channels[0].values[0], 7.0}, -0.5)), VIEW);
    // Samples 0 … 104 within 105 m, sample 50 missing: 49 + 53 segments.
    EXPECT_EQ(on_track.track.size(), 102u);
}

TEST(View3dScene, ReliefClampBuildingsTextsAndAttribution) {
    Scene3dWindow s;
    geodata::terrain::ReliefGrid grid;
    grid.centre_latitude = 45, grid.centre_longitude = 7, grid.half_size = 220, grid.n = 3;
    grid.heights = {0, 0, 0, 0, 0, 0, 300, 300, 300};  // the north row 300 m up
    s.heightmap = geodata::terrain::Heightmap{grid};
    const scene3d::LatLon car{45, 7};
    EXPECT_EQ(scene3d::relief_height(s, 0, north_of(car, 220)), 120);
    EXPECT_EQ(scene3d::relief_height(s, 100, car), -100);
    EXPECT_EQ(scene3d::relief_height(s, 0, north_of(car, 5000)), 0);  // outside: no height
    s.relief_on = false;
    EXPECT_EQ(scene3d::relief_height(s, 0, north_of(car, 220)), 0);

    // Buildings: the centroid at 118 m is drawn, at 120 m not; walls + roof per building.
    Scene3dWindow b;
    scene3d::BuildingSet set;
    set.centre = car;
    const auto square_at = [](double e, double n) {
        scene3d::Building bd;
        bd.footprint = {{e - 2, n - 2}, {e + 2, n - 2}, {e + 2, n + 2}, {e - 2, n + 2}};
        bd.height = 10;
        return bd;
    };
    set.buildings = {square_at(0, 118), square_at(0, 120)};
    b.buildings = set;
    b.cam_height = 200;
    const auto with = scene3d::build_scene(b, pose_at(car), VIEW);
    EXPECT_GT(with.faces.size(), 0u);
    std::size_t outlined = 0;
    for (const auto& f : with.faces) outlined += f.outline;
    EXPECT_EQ(outlined, 5u);  // 4 walls and a roof: only the nearer building
    b.buildings_on = false;
    std::size_t none = 0;
    for (const auto& f : scene3d::build_scene(b, pose_at(car), VIEW).faces) none += f.outline;
    EXPECT_EQ(none, 0u);

    // Texts: the information line localised, the workers' errors elided, the attribution.
    sys::ScopedLanguage fr(sys::Lang::Fr);
    s.relief_on = true;
    s.relief_error = sys::either(std::string(120, 'e'));
    s.ground_error = sys::either("tuile : HTTP 404");
    s.ground_source = GroundSource::Vector;
    const auto texts = scene3d::build_scene(s, pose_at(car, 90.4, 1.5, -2), VIEW);
    EXPECT_EQ(texts.info, "yaw 90°  pitch 1,5°  roll \u22122,0°   Open-Meteo ~90 m");
    ASSERT_EQ(texts.errors.size(), 2u);
    EXPECT_EQ(texts.errors[0], "relief indisponible : " + std::string(89 - 22, 'e') + "…");
    EXPECT_EQ(texts.errors[1], "texture sol indisponible : tuile : HTTP 404");
    EXPECT_TRUE(texts.attribution);
    s.ground_source = GroundSource::Plan;
    sys::ScopedLanguage en(sys::Lang::En);
    s.relief_error.reset();
    const auto english = scene3d::build_scene(s, pose_at(car), VIEW);
    EXPECT_FALSE(english.attribution);
    EXPECT_EQ(english.errors, (std::vector<std::string>{"ground texture unavailable: tuile : HTTP 404"}));
    EXPECT_EQ(scene3d::elide_error(std::string(90, 'x')), std::string(90, 'x'));
    EXPECT_EQ(scene3d::elide_error(std::string(91, 'x')), std::string(89, 'x') + "…");
    EXPECT_EQ(scene3d::elide_error(std::string(100, 'e') + "é"), std::string(89, 'e') + "…");
}

// A failure line cut at its length and at the pane's edge reads whole in a tooltip under the
// pointer: the tooltip wraps the 400 characters over several lines.
TEST(View3dTexts, AFailureCutAtThePanesEdgeReadsWholeOnHover) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    scene3d::Scene3dWindow s;
    s.ground_error = sys::either("tuile : " + std::string(400, 'e'));
    const scene3d::SceneDraw scene = scene3d::build_scene(s, pose_at({45, 7}), VIEW);
    ASSERT_EQ(scene.errors.size(), 1u);
    ASSERT_LT(scene.errors[0].size(), 100u);
    ASSERT_EQ(scene.error_details,
              (std::vector<std::string>{"texture sol indisponible : tuile : " + std::string(400, 'e')}));
    tarsk_test::Harness h;
    const scene3d::Rect view{10, 40, 260, 240};
    const auto tooltip_height = [&] {
        h.frame([&] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({300, 300});
            ImGui::Begin("##view3d", nullptr, ImGuiWindowFlags_NoDecoration);
            scene3d::paint_scene(ImGui::GetWindowDrawList(), scene, view);
            ImGui::End();
        });
        const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        return tip && tip->Active ? tip->Size.y : 0.0f;
    };
    h.mouse_move(150, 150);
    tooltip_height();
    EXPECT_EQ(tooltip_height(), 0.0f) << "away from the line, no tooltip";
    h.mouse_move(60, view.min_y + 27);
    tooltip_height();
    EXPECT_GT(tooltip_height(), 5.0f * ImGui::GetFontSize()) << "the whole text, wrapped";
}

TEST(View3dTexts, WorkersFailuresMadeInFrenchReadInEnglishAfterASwitch) {
    // Every service answers with what its reader refuses: the ground tiles are no picture, the
    // elevation and Overpass replies no JSON, the terrain tiles no WebP, the vector tiles no
    // protocol buffer.
    test_support::FakeHttpServer server([](const test_support::FakeRequest& r) {
        if (r.path.starts_with("/tiles/v3/")) return test_support::reply(200, std::string("\x96", 1));
        if (r.path.starts_with("/tiles/terrain-rgb-v2/")) return test_support::reply(200, "not an image");
        if (r.path.starts_with("/api/interpreter")) return test_support::reply(200, "<html>busy</html>");
        if (r.path.starts_with("/v1/elevation")) return test_support::reply(200, "<html>busy</html>");
        return test_support::reply(200, "not a picture");
    });
    view3d_test::Hosts hosts(server.base_url());
    const Recording rec = drive(100);
    struct Case {
        const char* what;
        std::string key;
        GroundSource source;
        std::vector<std::string> fr, en;  // the error lines drawn, in order
    };
    const std::vector<Case> cases = {
        {"no key",
         "",
         GroundSource::Plan,
         {"relief indisponible : Réponse illisible : ", "immeubles indisponible : réponse illisible : ",
          "texture sol indisponible : aucune tuile carto"},
         {"terrain unavailable: Unreadable response: ", "buildings unavailable: unreadable response: ",
          "ground texture unavailable: no map tile"}},
        {"key",
         "k",
         GroundSource::Vector,
         {"relief indisponible : tuile illisible : WebP", "immeubles indisponible : réponse illisible : ",
          "texture sol indisponible : décodage MVT : varint tronqué"},
         {"terrain unavailable: unreadable tile: WebP", "buildings unavailable: unreadable response: ",
          "ground texture unavailable: MVT decoding: truncated varint"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sys::ScopedLanguage fr(sys::Lang::Fr);
        Scene3dWindow s;  // the workers of the program, on their own threads
        s.maptiler_key = c.key;
        s.ground_source = c.source;
        double cursor = 0;
        const auto t0 = scene3d::Clock::now();
        scene3d::Pose pose = scene3d::view_step(s, rec, cursor, true, t0, UPLOAD);
        // The frame's clock stays at t0, so nothing is asked again; the workers answer meanwhile.
        const auto until = std::chrono::steady_clock::now() + 120s;
        while (scene3d::worker_running(s) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(5ms);
            pose = scene3d::view_step(s, rec, cursor, true, t0, UPLOAD);
        }
        ASSERT_FALSE(scene3d::worker_running(s));
        const auto lines_start_with = [](const std::vector<std::string>& lines,
                                         const std::vector<std::string>& starts) {
            if (lines.size() != starts.size()) return false;
            for (std::size_t i = 0; i < lines.size(); ++i)
                if (!lines[i].starts_with(starts[i])) return false;
            return true;
        };
        const auto french = scene3d::build_scene(s, pose, VIEW).errors;
        EXPECT_TRUE(lines_start_with(french, c.fr)) << ::testing::PrintToString(french);
        sys::set_language(sys::Lang::En);
        const auto english = scene3d::build_scene(s, pose, VIEW).errors;
        EXPECT_TRUE(lines_start_with(english, c.en)) << ::testing::PrintToString(english);
        sys::set_language(sys::Lang::Fr);
        EXPECT_EQ(scene3d::build_scene(s, pose, VIEW).errors, french);
    }
}
