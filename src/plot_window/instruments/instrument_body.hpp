#pragma once
// The surface an instrument body paints on: all the space left, one click surface, a painter
// clipped to it, and the palette's numbered colours.
#include <cstdint>
#include <string>

#include "imgui.h"
#include "plot_window/mod.hpp"
#include "theme.hpp"

namespace plot_window::inst {

struct Surface {
    ImDrawList* dl = nullptr;
    float l = 0, t = 0, r = 0, b = 0;
    bool clicked_left = false, clicked_right = false;
    ImVec2 pointer{0, 0};
    float w() const { return r - l; }
    float h() const { return b - t; }
};
// Takes the rest of the body as a click surface named by `salt` and the window id; the painter
// is clipped to it until `end_surface`.
Surface begin_surface(const char* salt, std::uint64_t window_id);
void end_surface(const Surface& s);

inline tarsk::Rgba pal(std::size_t i) {
    return tarsk::theme::current_palette().colours[i];
}
inline tarsk::Rgba rgba(Rgba8 c) {
    return {c[0], c[1], c[2], c[3]};
}
inline ImU32 im(tarsk::Rgba c) {
    return tarsk::to_imgui(c);
}
inline ImU32 im(Rgba8 c) {
    return tarsk::to_imgui(rgba(c));
}

// An open polyline in pieces small enough for 16-bit vertex indices.
void polyline(ImDrawList* dl, const ImVec2* pts, std::size_t n, ImU32 colour, float width);

}  // namespace plot_window::inst
