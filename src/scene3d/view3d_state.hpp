#pragma once
// The 3D view's state and its window-free frame: playback, the car's pose at the cursor, the
// smoothed GPS track, when to ask the ground, relief and buildings workers, the toolbar's effects,
// and the scene built for the painter (chase camera, ground patch, grid, track, shadow, faces,
// texts) in screen coordinates.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "geodata/terrain.hpp"
#include "recording/data.hpp"
#include "scene3d/view3d_buildings.hpp"
#include "scene3d/view3d_faces.hpp"
#include "scene3d/view3d_ground.hpp"
#include "system/jobs.hpp"
#include "system/lang.hpp"

namespace scene3d {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using LatLon = std::array<double, 2>;

// How the view starts its workers; the default runs each on a detached thread.
struct Workers {
    std::function<sys::jobs::Receiver<GroundResult>(double lat, double lon, int zoom, GroundSource source,
                                                    std::string key)>
        ground;
    std::function<sys::jobs::Receiver<ReliefResult>(double lat, double lon, std::string key, bool has_key)>
        relief;
    std::function<sys::jobs::Receiver<BuildingsResult>(double lat, double lon)> buildings;
};
Workers detached_workers();

struct Scene3dWindow {
    bool open = false;
    bool playing = false;
    double speed = 1.0;
    double fov_deg = 55.0;
    double cam_height = 2.0;
    double smoothing_ms = 400.0;
    GroundSource ground_source = GroundSource::Satellite;
    int zoom = 18;
    bool relief_on = true;
    bool buildings_on = true;
    bool key_window_requested = false;
    std::string maptiler_key;
    std::string relief_key;

    // Smoothed track, one value per sample of the GPS channels' times, NaN where none; rebuilt
    // when the count, the smoothing or the recording changes.
    std::vector<double> track_lat, track_lon, track_time;
    std::size_t track_samples = 0;
    double track_smoothing = -1.0;
    std::string track_recording;                // source of the recording it was built for
    std::array<double, 4> track_fingerprint{};  // its first and last times and latitudes

    std::uint64_t ground_texture = 0;  // 0: none
    LatLon ground_origin{};
    std::array<double, 2> ground_pixel{};
    double ground_mpp = 1.0;
    int ground_zoom = 0;
    GroundSource ground_kind = GroundSource::Satellite;
    std::optional<sys::jobs::Receiver<GroundResult>> ground_rx;
    std::optional<Instant> ground_requested_at;
    std::optional<sys::Bilingual> ground_error;  // the workers' failures, read in the language in force

    std::optional<geodata::terrain::Heightmap> heightmap;
    std::optional<sys::jobs::Receiver<ReliefResult>> relief_rx;
    std::optional<LatLon> relief_center;
    std::optional<Instant> relief_requested_at;
    std::optional<sys::Bilingual> relief_error;

    std::optional<BuildingSet> buildings;
    std::optional<sys::jobs::Receiver<BuildingsResult>> buildings_rx;
    std::optional<LatLon> buildings_center;
    std::optional<Instant> buildings_requested_at;
    std::optional<sys::Bilingual> buildings_error;

    Workers workers = detached_workers();
    std::function<void(std::uint64_t)> release_texture;  // the drawing's, set by the window
};

// Uploads a ground picture as a texture; 0 when it cannot.
using Upload = std::function<std::uint64_t(const GroundImage&)>;

inline constexpr double EARTH_R = 6378137.0;
// Flat-earth offsets (east, north) in metres of `p` from `ref`, and their length.
std::array<double, 2> offset_m(const LatLon& ref, const LatLon& p);
double distance_m(const LatLon& ref, const LatLon& p);

// First and last times: the recording's time base, else the GPS channels' own times, else 0 … 1.
std::pair<double, double> time_span(const Scene3dWindow& s, const Recording& rec);

struct Attitude {
    double yaw_deg = 0, pitch_deg = 0, roll_deg = 0;  // as read (0 for a missing channel)
    double yaw = 0, pitch = 0, roll = 0;              // radians
};
Attitude attitude_at(const Recording& rec, double t);
// Columns forward, right and down in east-north-up components.
Axes attitude_axes(const Attitude& a);

void rebuild_track_if_needed(Scene3dWindow& s, const Recording& rec);
std::optional<LatLon> position_at(const Scene3dWindow& s, const Recording& rec, double t);

// "tâche interrompue" / "task interrupted": a worker that ended without answering, or that was
// given up after WORKER_STALL.
sys::Bilingual interrupted_text();
inline constexpr std::chrono::seconds WORKER_STALL{150};

void collect_ground(Scene3dWindow& s, Instant now, const Upload& upload);
void request_ground(Scene3dWindow& s, const LatLon& car, Instant now);
void collect_relief(Scene3dWindow& s, Instant now);
void request_relief(Scene3dWindow& s, const LatLon& car, Instant now);
void collect_buildings(Scene3dWindow& s, Instant now);
void request_buildings(Scene3dWindow& s, const LatLon& car, Instant now);
bool worker_running(const Scene3dWindow& s);

// Toolbar effects.
void press_play(Scene3dWindow& s, double& cursor, double t_first, double t_last);
void clear_ground(Scene3dWindow& s);
void select_ground_source(Scene3dWindow& s, GroundSource source);
void select_zoom(Scene3dWindow& s, int zoom);
void set_relief_on(Scene3dWindow& s, bool on);
void set_buildings_on(Scene3dWindow& s, bool on);
bool key_set(const Scene3dWindow& s);

struct Pose {
    double t = 0;
    Attitude attitude;
    std::optional<LatLon> position;
};
// Playback, at the frame's start (every pane then shows its instant): while playing the cursor
// advances by `dt` times the speed and stops at the last time.
void play_step(Scene3dWindow& s, const Recording& rec, double& cursor, double dt);
// A frame's view after the toolbar: the pose at the cursor, the track, and when the view is big
// enough and the car has a position, the workers' results and new requests.
Pose view_step(Scene3dWindow& s, const Recording& rec, double cursor, bool view_ok, Instant now,
               const Upload& upload);

struct Rect {
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};
using Pt = std::array<float, 2>;
struct GroundQuad {
    std::array<Pt, 4> pos;
    std::array<Pt, 4> uv;
};
struct Segment {
    Pt a, b;
};
struct SceneDraw {
    bool no_position = false;
    std::uint64_t texture = 0;
    std::vector<GroundQuad> ground;
    std::vector<Segment> grid;
    std::vector<Segment> track;
    std::vector<Pt> shadow;  // empty: none
    std::vector<PaintedFace> faces;
    std::string info;                        // numbers localised already
    std::vector<std::string> errors;         // at most three, elided
    std::vector<std::string> error_details;  // the same whole, shown on hover
    bool attribution = false;
};
inline constexpr const char* ATTRIBUTION = "© MapTiler © OpenStreetMap contributors";

// The chase camera for a view rectangle and an attitude.
brimo_proj::pinhole::Camera chase_camera(const Scene3dWindow& s, const Attitude& a, const Rect& view);
// The relief height of a point relative to the car's ground point (clamped to ±120 m).
double relief_height(const Scene3dWindow& s, double h_car, const LatLon& p);
std::string elide_error(std::string text);
SceneDraw build_scene(const Scene3dWindow& s, const Pose& pose, const Rect& view);

}  // namespace scene3d
