#include "draw.hpp"

#include <algorithm>

#include "context.hpp"
#include "imgui_internal.h"

namespace tarsk::draw {

void polyline(ImDrawList* dl, std::span<const ImVec2> points, ImU32 colour, float thickness) {
    if (points.size() < 2) return;
    for (std::size_t start = 0; start + 1 < points.size(); start += POLYLINE_CHUNK - 1) {
        std::size_t n = std::min(POLYLINE_CHUNK, points.size() - start);
        dl->AddPolyline(points.data() + start, static_cast<int>(n), colour, ImDrawFlags_None, thickness);
    }
}

void shadow(ImDrawList* dl, ImVec2 a, ImVec2 b, float rounding, const theme::Shadow& s, float zoom) {
    if (s.colour.transparent()) return;
    const float blur = s.blur * zoom;
    const int layers = std::clamp(static_cast<int>(blur / 4.0f), 1, 12);
    const ImVec2 off(s.offset_x * zoom, s.offset_y * zoom);
    const float spread = s.spread * zoom;
    // Stacked translucent rounded rectangles approximate a blurred edge.
    for (int i = layers; i >= 1; --i) {
        float grow = spread + blur * 0.5f * i / layers;
        Rgba c = s.colour.times(1.0f / layers);
        dl->AddRectFilled(ImVec2(a.x + off.x - grow, a.y + off.y - grow),
                          ImVec2(b.x + off.x + grow, b.y + off.y + grow), to_imgui(c), rounding + grow);
    }
}

void window_shadows() {
    ImGuiContext& g = *GImGui;
    const detail::ContextState& st = detail::state();
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    for (ImGuiWindow* w : g.Windows) {
        if (!w->WasActive || w->Hidden || (w->Flags & ImGuiWindowFlags_ChildWindow)) continue;
        if (w->Flags & ImGuiWindowFlags_NoBackground) continue;
        const bool popup = (w->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) != 0;
        const theme::Shadow& s = popup ? st.visuals.popup_shadow : st.visuals.window_shadow;
        shadow(bg, w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y), w->WindowRounding, s, st.zoom);
    }
}

}  // namespace tarsk::draw
