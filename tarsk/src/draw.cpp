#include "draw.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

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

namespace {

// The part of a window that its own opaque background paints over whatever lies beneath: the
// background's rectangle inside its rounded corners and edge fringe, in whole pixels. None when
// the window draws no background, or a translucent one.
std::optional<ShadowRect> opaque_interior(const ImGuiWindow& w) {
    if (w.Collapsed || (w.Flags & ImGuiWindowFlags_NoBackground)) return std::nullopt;
    const ImDrawList& dl = *w.DrawList;
    // The window's background is the first shape of its list; its first vertex has its colour.
    if (dl.VtxBuffer.Size == 0 || (dl.VtxBuffer[0].col & IM_COL32_A_MASK) != IM_COL32_A_MASK)
        return std::nullopt;
    // A square background is one quad without an edge fringe: it covers each pixel whose centre
    // it holds. A rounded one fades over its corners and over a pixel along its edges.
    const float inset = w.WindowRounding < 0.5f ? 0.0f : w.WindowRounding + 1.0f;
    ShadowRect r{std::ceil(w.Pos.x + inset), std::ceil(w.Pos.y + w.TitleBarHeight() + inset),
                 std::floor(w.Pos.x + w.Size.x - inset), std::floor(w.Pos.y + w.Size.y - inset)};
    if (r.x1 <= r.x0 || r.y1 <= r.y0) return std::nullopt;
    return r;
}

}  // namespace

std::vector<ShadowRect> uncovered(ShadowRect area, std::span<const ShadowRect> covers) {
    std::vector<ShadowRect> out{area}, next;
    for (const ShadowRect& c : covers) {
        next.clear();
        for (const ShadowRect& r : out) {
            if (c.x0 >= r.x1 || c.x1 <= r.x0 || c.y0 >= r.y1 || c.y1 <= r.y0) {
                next.push_back(r);
                continue;
            }
            // The bands above and below the cover, then the pieces left and right of it.
            const float y0 = std::max(r.y0, c.y0), y1 = std::min(r.y1, c.y1);
            if (r.y0 < y0) next.push_back({r.x0, r.y0, r.x1, y0});
            if (y1 < r.y1) next.push_back({r.x0, y1, r.x1, r.y1});
            if (r.x0 < c.x0) next.push_back({r.x0, y0, c.x0, y1});
            if (c.x1 < r.x1) next.push_back({c.x1, y0, r.x1, y1});
        }
        out.swap(next);
    }
    return out;
}

void window_shadows() {
    ImGuiContext& g = *GImGui;
    const detail::ContextState& st = detail::state();
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    // The shadows lie behind every window: only the pixels no opaque window paints over are
    // drawn, the same triangles clipped to the uncovered rectangles (whole pixels, disjoint, so
    // each pixel blends once as before).
    std::vector<ShadowRect> covers;
    for (ImGuiWindow* w : g.Windows) {
        if (!w->Active || w->Hidden || (w->Flags & ImGuiWindowFlags_ChildWindow)) continue;
        if (auto r = opaque_interior(*w)) covers.push_back(*r);
    }
    const ImVec2 d = g.IO.DisplaySize;
    const std::vector<ShadowRect> open = uncovered({0.0f, 0.0f, std::ceil(d.x), std::ceil(d.y)}, covers);
    for (ImGuiWindow* w : g.Windows) {
        if (!w->WasActive || w->Hidden || (w->Flags & ImGuiWindowFlags_ChildWindow)) continue;
        if (w->Flags & ImGuiWindowFlags_NoBackground) continue;
        const bool popup = (w->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) != 0;
        const theme::Shadow& s = popup ? st.visuals.popup_shadow : st.visuals.window_shadow;
        if (s.colour.transparent()) continue;
        const ImVec2 a = w->Pos, b(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y);
        // The shadow's extent: its largest layer, with a pixel for the edge fringe.
        const float reach = (s.spread + s.blur * 0.5f) * st.zoom + 1.0f;
        const ShadowRect ext{a.x + s.offset_x * st.zoom - reach, a.y + s.offset_y * st.zoom - reach,
                             b.x + s.offset_x * st.zoom + reach, b.y + s.offset_y * st.zoom + reach};
        for (const ShadowRect& r : open) {
            if (r.x0 >= ext.x1 || r.x1 <= ext.x0 || r.y0 >= ext.y1 || r.y1 <= ext.y0) continue;
            bg->PushClipRect(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), true);
            shadow(bg, a, b, w->WindowRounding, s, st.zoom);
            bg->PopClipRect();
        }
    }
}

}  // namespace tarsk::draw
