/*
 * Draws square icon buttons from line strokes. icon_button_rect reserves the square, senses the
 * click and returns the response with the glyph's corners and stroke; close_button and
 * maximize_button then draw their lines over it with segment and hand the response back.
 */
#include "app/boutons.hpp"

#include <algorithm>

#include "imgui.h"
#include "imgui_internal.h"

namespace app {

IconButton icon_button_rect() {
    IconButton out;
    const float side = std::clamp(tarsk::theme::current_style().interact_min_height, 16.0f, 22.0f);
    const float s = tarsk::pts(side);
    // The id comes from the screen position, as callers give no label: x = 100 and y = 20 give
    // 720.
    ImGui::PushID(static_cast<int>(ImGui::GetCursorScreenPos().x * 7 + ImGui::GetCursorScreenPos().y));
    const bool pressed = ImGui::InvisibleButton("##icon_button", ImVec2(s, s));
    ImGui::PopID();
    // The rectangle, id, hover and active states read from here on belong to the last item, so no
    // other item may come between the button and these reads.
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    tarsk::Response& r = out.response;
    r.id = ImGui::GetCurrentContext()->LastItemData.ID;
    r.min_x = a.x, r.min_y = a.y, r.max_x = b.x, r.max_y = b.y;
    r.hovered = ImGui::IsItemHovered();
    r.clicked = pressed;
    const tarsk::theme::Visuals& v = tarsk::theme::current_visuals();
    // Held down wins over hovered, so a pressed button shows the active stroke.
    const tarsk::theme::WidgetVisuals& w = ImGui::IsItemActive() ? v.active
                                           : r.hovered           ? v.hovered
                                                                 : v.inactive;
    if (r.hovered)
        ImGui::GetWindowDrawList()->AddRectFilled(a, b, tarsk::to_imgui(v.hovered.bg_fill), tarsk::pts(2));
    // 30 % stays clear on each side: a 20-pixel square has its glyph from 6 to 14.
    const float inset = 0.3f * s;
    out.glyph[0] = a.x + inset, out.glyph[1] = a.y + inset, out.glyph[2] = b.x - inset,
    out.glyph[3] = b.y - inset;
    out.stroke = w.fg_stroke;
    return out;
}

namespace {
void segment(const IconButton& b, float x0, float y0, float x1, float y1) {
    ImGui::GetWindowDrawList()->AddLine({x0, y0}, {x1, y1}, tarsk::to_imgui(b.stroke.colour),
                                        std::max(b.stroke.width, 1.0f));
}
}  // namespace

tarsk::Response close_button() {
    IconButton b = icon_button_rect();
    const float* g = b.glyph;
    segment(b, g[0], g[1], g[2], g[3]);
    segment(b, g[2], g[1], g[0], g[3]);
    return b.response;
}

tarsk::Response maximize_button() {
    IconButton b = icon_button_rect();
    const float* g = b.glyph;
    segment(b, g[0], g[1], g[2], g[1]);
    segment(b, g[2], g[1], g[2], g[3]);
    segment(b, g[2], g[3], g[0], g[3]);
    segment(b, g[0], g[3], g[0], g[1]);
    return b.response;
}

}  // namespace app
