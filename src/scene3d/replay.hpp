#pragma once
// The replay of the 3D Render view: the GPS track in the local frame (raw, thinned, smoothed),
// the position and motion at a time, the car's smoothed pose, and the real-time clock.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "recording/data.hpp"
#include "scene3d/georef.hpp"

namespace scene3d::splat_window {

struct TrackKey {
    std::string lat;
    std::size_t samples = 0;
    std::uint32_t smoothing_ms = 0;
    friend bool operator==(const TrackKey&, const TrackKey&) = default;
};

struct ReplayTrack {
    std::string lat_channel, lon_channel, alt_channel;
    TrackKey key;
    std::vector<double> track_t;
    std::vector<Vec3d> track_p;
    std::vector<double> smooth_t;
    std::vector<Vec3d> smooth_p;
    std::optional<LatLon> origin;
    std::optional<double> origin_alt;
};

// The first of `names` that is exactly a channel's name, else "".
std::string first_present_channel(const Recording& rec, std::span<const char* const> names);

// Chooses the channels and rebuilds the track when its key changed; true when rebuilt.
bool update_track(ReplayTrack& track, const Recording& rec, float smoothing_s);

// Position on the smoothed track at t; none when it is empty.
std::optional<Vec3d> track_position_at(const ReplayTrack& track, double t);

struct Motion {
    double speed = 0;         // m/s
    double longitudinal = 0;  // g
    double lateral = 0;       // g, positive turning right
};
std::optional<Motion> track_motion_at(const ReplayTrack& track, double t);

// Compass heading (radians) of the smoothed track around t, 0 when standing still.
double track_heading_at(const ReplayTrack& track, double t);

// One frame of the car's inertia: glides with a 0.12 s time constant, jumps beyond 20 m; true
// while the pose is still more than 2 cm from its target.
bool car_step(std::optional<Vec3d>& pos, std::optional<double>& yaw, const Vec3d& target, double heading,
              double dt);

// The car's forward, right and down axes in east-north-up for a heading, pitch and roll (rad).
std::array<Vec3d, 3> car_axes(double heading, double pitch, double roll);

// First and last times the replay runs over: the common base when it spans time, else the
// channels' own times, else 0 and 1.
std::pair<double, double> replay_span(const Recording& rec);

// One step of the real-time clock: while playing, the cursor advances by the wall time since the
// last tick times `speed` and stops at the end. The first tick only takes the instant.
using Instant = std::chrono::steady_clock::time_point;
void replay_tick(double& cursor, bool& playing, std::optional<Instant>& last_tick, Instant now, double speed,
                 double t_end);
// One frame of a film: while playing, the cursor advances by speed / fps and stops at the end.
void film_tick(double& cursor, bool& playing, double speed, std::uint32_t fps, double t_end);

}  // namespace scene3d::splat_window
