#pragma once
// Painting of long point lists within the toolkit's 16-bit vertex indices: polylines and point
// clouds written in pieces.
#include <span>
#include <string>

#include "imgui.h"
#include "plot_window/mod.hpp"
#include "plot_window/views3d/xyz.hpp"

namespace plot_window::vues3d {

// The body's whole area as one surface: a drag turns the view (pitch kept within ±limit), the
// wheel zooms within [zoom_lo, zoom_hi]; a click is a press released without moving.
struct OrbitSurface {
    ImVec2 min, max;
    bool hovered = false, clicked = false, secondary = false;
};
OrbitSurface orbit_surface(const std::string& id, float& yaw, float& pitch, float& zoom, float pitch_limit,
                           float zoom_lo, float zoom_hi);

// An open polyline through `points`, in pieces of at most 4096 points sharing their ends.
void draw_polyline_chunked(ImDrawList* dl, std::span<const P2> points, ImU32 colour, float width);
// A filled square of half side `half` at each point: heat colour of z when `by_z`, else `colour`.
void draw_cloud(ImDrawList* dl, std::span<const P2> screen, std::span<const P3> points, bool by_z,
                Rgba8 colour, float half);

}  // namespace plot_window::vues3d
