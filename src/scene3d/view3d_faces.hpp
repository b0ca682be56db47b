#pragma once
// Flat faces of the 3D windows: the procedural car, the face painter's shading, culling and depth
// order (window-free: the windows add the painted polygons to their draw lists), and a channel
// read at a time.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "brimo-proj/pinhole.hpp"
#include "recording/channel_at.hpp"
#include "recording/data.hpp"

namespace scene3d {

using Vec3 = brimo_proj::pinhole::Vec3;
using Colour = std::array<std::uint8_t, 4>;  // red, green, blue, alpha

// One flat convex polygon; its front side is where (p1 − p0) × (p2 − p0) points.
struct SceneFace {
    std::vector<Vec3> points;
    Colour color{0, 0, 0, 255};
    float specular = 0.0f;
    bool solid = false;    // drawn from the front only, with a highlight
    bool outline = false;  // edge stroked
};

// The face with `solid` set, its points reversed when its normal points toward `reference`.
SceneFace oriented_face(std::vector<Vec3> points, const Vec3& reference, Colour color, float specular);
// The six trim-coloured faces of the axis-aligned box between two corners, facing out.
std::vector<SceneFace> box_faces(const Vec3& c0, const Vec3& c1, float specular);

// Columns: the world directions of the model's x (forward), y (right) and z (down) axes.
using Axes = std::array<Vec3, 3>;
inline constexpr std::size_t CAR_FACES = 123;
// The car's 123 faces, scaled to 4.0 × 1.9 m and turned by `axes`, around the ground point under
// the middle of the wheelbase.
std::vector<SceneFace> build_car_mesh(const Axes& axes);

// The fixed light, normalised (−0.35, −0.45, 0.82).
inline constexpr Vec3 LIGHT{-0.35045588917675863, -0.45058614322726115, 0.8210680832141203};

// A face ready for the painter: screen points, mean depth, shaded colour.
struct PaintedFace {
    std::vector<std::array<float, 2>> points;
    double depth = 0.0;
    Colour color{0, 0, 0, 255};
    bool outline = false;
};
inline constexpr Colour OUTLINE_COLOUR{32, 32, 36, 255};

// The shaded colour of a face with unit normal `n` and centroid `c` seen from `eye`; none when a
// solid face is seen from behind.
std::optional<Colour> shade_face(const SceneFace& face, const Vec3& n, const Vec3& c, const Vec3& eye);
// The faces that can be drawn, shaded and projected, farthest first (equal depths in list order).
std::vector<PaintedFace> paint_order(const brimo_proj::pinhole::Camera& camera,
                                     std::span<const SceneFace> faces);

}  // namespace scene3d
