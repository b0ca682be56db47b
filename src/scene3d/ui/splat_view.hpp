#pragma once
// The 3D Render window's view area: camera input, model drawing on the GPU or CPU path, track,
// car, ruler points, overlay and the recorder's captures.
#include "imgui.h"
#include "recording/data.hpp"
#include "scene3d/render_state.hpp"

namespace scene3d::splat_window {

// The rest of the window's content; nothing below 40 × 40 points.
void draw_view(SplatWindow& s, ImGuiContext* ctx, const Recording& rec, double cursor);

}  // namespace scene3d::splat_window
