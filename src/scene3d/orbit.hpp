#pragma once
// The orbit camera of the 3D Render view: its frame, the mouse mapping, the projection every
// drawing step shares and the ruler's picking ray.
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "scene3d/splat_cpu.hpp"

namespace scene3d::splat_window {

struct Orbit {
    std::array<double, 3> target{};
    double yaw = 0.6, pitch = 0.5, distance = 120.0;
};

inline constexpr double kMinPitch = -1.45, kMaxPitch = 1.45;
inline constexpr double kMinDistance = 2.0, kMaxDistance = 5000.0;
inline constexpr double kNearDepth = 0.05;  // nearer points are not drawn

// Eye, basis and a 55° vertical field for a view `height` points high centred at `centre`.
ViewCamera orbit_camera(const Orbit& o, std::array<float, 2> centre, double height);

// A drag of (dx, dy) points: pan with the secondary button or Shift, orbit otherwise.
void orbit_pan(Orbit& o, double dx, double dy);
void orbit_turn(Orbit& o, double dx, double dy);
// Scroll of s points (up positive).
void orbit_zoom(Orbit& o, double s);
// The target pulled by 1 − e^(−8 dt) of the way to `car`; true when it was more than 2 cm away.
bool orbit_follow(Orbit& o, const std::array<double, 3>& car, double dt);

// Screen position of a point in front of the camera (depth over 5 cm).
std::optional<std::array<float, 2>> project_point(const ViewCamera& c, const std::array<double, 3>& p);
std::vector<std::array<float, 2>> project_points(std::span<const std::array<double, 3>> points,
                                                 const ViewCamera& c);
// Depth along the forward vector.
double view_depth(const ViewCamera& c, const std::array<double, 3>& p);

// The ruler's point under the pointer: the ray through (px, py) met with the horizontal plane at
// the height of the track point nearest the target (0 without track).
std::optional<std::array<double, 3>> ruler_pick(const ViewCamera& c, double px, double py,
                                                std::span<const std::array<double, 3>> track,
                                                const std::array<double, 3>& target);

// Column-major clip matrix of the mesh pipeline (near 0.2 m, far 20000 m, depth 0 to 1).
std::array<float, 16> view_projection(const ViewCamera& c, double width, double height);

}  // namespace scene3d::splat_window
