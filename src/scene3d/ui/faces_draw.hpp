#pragma once
// What both 3D windows paint the same way: the face list (the car, the buildings) with the 2D
// painter, and the window kept inside the area the application gives its floating windows.
#include <array>
#include <span>

#include "scene3d/view3d_faces.hpp"

struct ImDrawList;

namespace scene3d {

// The faces shaded, culled and painted far to near with `camera`.
void draw_faces(ImDrawList* dl, const brimo_proj::pinhole::Camera& camera, std::span<const SceneFace> faces);
// Painted faces as filled polygons, outlined where asked.
void paint_faces(ImDrawList* dl, std::span<const PaintedFace> faces);

// Before Begin: the window no larger than `area` (min x, min y, max x, max y).
void limit_window_size(const std::array<float, 4>& area);
// Inside Begin: the window moved back inside `area`.
void keep_window_inside(const std::array<float, 4>& area);
// Before Begin: whether the window of this id ("###name") was drawn expanded in the last frame.
bool shown_last_frame(const char* id);

}  // namespace scene3d
