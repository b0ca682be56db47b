/*
 * Lays out a square button in the current ImGui window, fills its plate while the pointer is over
 * it, and hands the glyph's rectangle and stroke to the caller. The close and maximise buttons are
 * that square plus a few line segments between its corners. The resize edge is separate: an
 * invisible strip along the side of the current window whose drag is written straight into the
 * caller's width.
 */
#include "draw/ui/icon_buttons.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "imgui.h"
#include "imgui_internal.h"
#include "paint.hpp"

namespace draw {

namespace {

ImVec2 at(float x, float y) {
    return ImVec2(x, y);
}

}  // namespace

IconButton icon_button_rect() {
    IconButton out;
    const float side = icon_button_side(ImGui::GetFrameHeight(), tarsk::pts(1.0f));
    // The same string serves each button, so the id is told apart only by the id stack:
    // stroked_button pushes its own name around the call, and other callers with several buttons
    // in a window need to do likewise.
    const ImGuiID id = ImGui::GetID("##trelvo_icon_rect");
    tarsk::paint::Item it = tarsk::paint::add_item(id, ImVec2(side, side), true);
    out.response = tarsk::paint::response_of(it);
    const tarsk::theme::Visuals& v = tarsk::theme::current_visuals();
    // Held wins over hovered, but this choice only decides the stroke: the plate below takes the
    // hovered fill even during a press.
    const tarsk::theme::WidgetVisuals& wv = it.held ? v.active : it.hovered ? v.hovered : v.inactive;
    if (it.visible && it.hovered)
        ImGui::GetWindowDrawList()->AddRectFilled(it.min, it.max, tarsk::to_imgui(v.hovered.bg_fill),
                                                  tarsk::pts(2));
    out.glyph = icon_glyph_rect(it.min.x, it.min.y, side);
    out.stroke = wv.fg_stroke;
    return out;
}

namespace {

// An icon button whose glyph is drawn as line segments between corners of its glyph square
// (0 left-top, 1 right-top, 2 right-bottom, 3 left-bottom).
tarsk::Response stroked_button(const char* id, std::initializer_list<std::pair<int, int>> segments) {
    ImGui::PushID(id);
    const IconButton b = icon_button_rect();
    ImGui::PopID();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const auto [l, t, r, bt] = b.glyph;
    const ImVec2 corner[4] = {at(l, t), at(r, t), at(r, bt), at(l, bt)};
    const ImU32 c = tarsk::to_imgui(b.stroke.colour);
    const float w = std::max(b.stroke.width, 1.0f);
    for (const auto& [from, to] : segments) dl->AddLine(corner[from], corner[to], c, w);
    return b.response;
}

}  // namespace

tarsk::Response close_button() {
    return stroked_button("close_button", {{0, 2}, {1, 3}});
}

tarsk::Response maximize_button() {
    return stroked_button("maximize_button", {{0, 1}, {1, 2}, {2, 3}, {3, 0}});
}

void side_panel_resize_edge(const char* id, bool right_edge, float& width, float min_width) {
    ImGuiWindow* win = ImGui::GetCurrentWindow();
    const float grip = tarsk::pts(4);
    // At one pixel a point, a window at x = 100 and 200 wide gets a right strip from 294 to 298,
    // two short of the border; the left strip starts at the border itself.
    const float x0 = right_edge ? win->Pos.x + win->Size.x - grip - tarsk::pts(2) : win->Pos.x;
    const ImRect edge(ImVec2(x0, win->Pos.y), ImVec2(x0 + grip, win->Pos.y + win->Size.y));
    const ImGuiID gid = ImGui::GetID(id);
    // Not intersected with the current clip rectangle, which may leave out the window's border
    // zone; the strip would then be clipped and get no hover.
    ImGui::PushClipRect(win->Rect().Min, win->Rect().Max, false);
    if (ImGui::ItemAdd(edge, gid, nullptr, ImGuiItemFlags_NoNav)) {
        bool hovered = false, held = false;
        ImGui::ButtonBehavior(edge, gid, &hovered, &held);
        if (hovered || held) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        // The mouse moves in pixels while the width is in points: 6 pixels at 2 pixels a point
        // make 3. On a left edge the sign turns, so dragging left widens the panel.
        const float dx = ImGui::GetIO().MouseDelta.x / tarsk::pts(1);
        if (held && dx != 0.0f) width = std::max(min_width, width + (right_edge ? dx : -dx));
    }
    ImGui::PopClipRect();
}

}  // namespace draw
