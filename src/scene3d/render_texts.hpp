#pragma once
// Texts and overlay figures of the 3D Render window that carry no drawing: time labels, control
// labels, the HUD's speed, G-G dot and trail.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "recording/data.hpp"
#include "scene3d/replay.hpp"

namespace scene3d::splat_window {

// "mm:ss.cc" of max(t, 0), rounded to hundredths first (59.996 s reads 01:00.00), localised.
std::string time_label(double t);
// "×0.25", "×1", … the speed in its shortest form.
std::string speed_text(double speed);
// "100 k" … "1 M", "tout" for 0, "300 k" for any other value.
std::string budget_text(std::size_t budget);
inline constexpr std::size_t kBudgets[] = {100000, 300000, 600000, 1000000, 0};
inline constexpr double kSpeeds[] = {0.25, 0.5, 1, 2, 4};
// "{shown} k / {file} k" of a splat scene under a budget.
std::string scene_label(std::size_t positions, std::size_t file_count, std::size_t budget);
// "{} k tris — {} tex", the exact count below 10 000 triangles.
std::string mesh_label(std::size_t indices, std::size_t textures);
// "60 img/s" / "60 fps".
std::string fps_text(double fps);
// "REC mm:ss" of whole seconds.
std::string rec_text(double seconds);
// "mesuré : 12.34 m — distance réelle :" localised.
std::string measured_text(double d);

// The HUD's speed in km/h: the speed channels at t, else the track's, never below 0.
double hud_speed_kmh(const Recording& rec, const ReplayTrack& track, double t);
// (longitudinal, lateral) in g at t: fused channels, else the track's motion.
std::optional<std::array<double, 2>> hud_accel(const Recording& rec, const ReplayTrack& track, double t);
// The dot's offset in points from the G-G centre, 36 points a g, at most 55.8 points long.
std::array<double, 2> gg_offset(const std::array<double, 2>& accel);
// Alpha of trail dot k (15 … 1).
std::uint8_t trail_alpha(int k);
// Angle in degrees of a speed on the dial (135° at 0, 405° at 240 km/h and beyond).
double dial_angle_deg(double kmh);

}  // namespace scene3d::splat_window
