#pragma once
// The "3D view" floating window: its toolbar and the scene painted with the 2D painter.
#include <array>

#include "recording/data.hpp"
#include "scene3d/view3d_state.hpp"

struct ImGuiContext;
struct ImDrawList;

namespace scene3d {

// Once per frame while a recording is loaded; nothing happens while the window is closed.
// `area` (min x, min y, max x, max y) is where the window is kept.
// The replay's clock, at the frame's start: the cursor moves on while playing in a shown window.
void play_clock(Scene3dWindow& s, ImGuiContext* ctx, const Recording& rec, double& cursor);
void show(Scene3dWindow& s, ImGuiContext* ctx, const Recording& rec, double& cursor,
          const std::array<float, 4>& area);

// The row of controls; edits the state and the cursor.
void toolbar(Scene3dWindow& s, double& cursor, double t_first, double t_last);
// Paints a built scene into the view rectangle.
void paint_scene(ImDrawList* dl, const SceneDraw& scene, const Rect& view);

}  // namespace scene3d
