#pragma once
// Drawing helpers for limits of the toolkit: 16-bit index buffers and window shadows.
#include <span>
#include <vector>

#include "imgui.h"
#include "theme.hpp"

namespace tarsk::draw {

// Largest number of points drawn in one piece: keeps every piece far below 65,536 vertices.
inline constexpr std::size_t POLYLINE_CHUNK = 4096;

// An open polyline of any length, drawn in overlapping pieces.
void polyline(ImDrawList* dl, std::span<const ImVec2> points, ImU32 colour, float thickness);

// A soft shadow under a rectangle: offset, blur and spread in pixels.
void shadow(ImDrawList* dl, ImVec2 min, ImVec2 max, float rounding, const theme::Shadow& s, float zoom);

// A rectangle in pixels: left, top, right, bottom.
struct ShadowRect {
    float x0, y0, x1, y1;
};
// The disjoint rectangles of `area` left once every rectangle of `covers` is taken out.
std::vector<ShadowRect> uncovered(ShadowRect area, std::span<const ShadowRect> covers);

// Paints the shadows of this frame's visible windows and popups behind them (call before Render).
void window_shadows();

}  // namespace tarsk::draw
