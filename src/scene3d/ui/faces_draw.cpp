/*
 * Turns 3D faces into ImGui polygons and holds windows inside a rectangle. The order from
 * paint_order is the order of drawing, so later faces cover earlier ones. limit_window_size bounds
 * the size before Begin, so that keep_window_inside can then clamp the position.
 */
#include "scene3d/ui/faces_draw.hpp"

#include <algorithm>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"

namespace scene3d {

void paint_faces(ImDrawList* dl, std::span<const PaintedFace> faces) {
    const auto col = [](const Colour& c) { return IM_COL32(c[0], c[1], c[2], c[3]); };
    std::vector<ImVec2> pts;
    for (const PaintedFace& f : faces) {
        pts.clear();
        for (const auto& p : f.points) pts.push_back(ImVec2(p[0], p[1]));
        dl->AddConvexPolyFilled(pts.data(), static_cast<int>(pts.size()), col(f.color));
        if (f.outline)
            dl->AddPolyline(pts.data(), static_cast<int>(pts.size()), col(OUTLINE_COLOUR), ImDrawFlags_Closed,
                            1.0f);
    }
}

void draw_faces(ImDrawList* dl, const brimo_proj::pinhole::Camera& camera, std::span<const SceneFace> faces) {
    paint_faces(dl, paint_order(camera, faces));
}

void limit_window_size(const std::array<float, 4>& area) {
    const float w = std::max(area[2] - area[0], 1.0f), h = std::max(area[3] - area[1], 1.0f);
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(w, h));
}

bool shown_last_frame(const char* id) {
    const ImGuiWindow* w = ImGui::FindWindowByName(id);
    return w && w->WasActive && !w->Collapsed;
}

void keep_window_inside(const std::array<float, 4>& area) {
    const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    // The inner max keeps the upper bound from dropping below the lower one, as std::clamp
    // requires: a window 500 wide in an area from 0 to 400 goes to x = 0.
    const float x = std::clamp(pos.x, area[0], std::max(area[0], area[2] - size.x));
    const float y = std::clamp(pos.y, area[1], std::max(area[1], area[3] - size.y));
    if (x != pos.x || y != pos.y) ImGui::SetWindowPos(ImVec2(x, y));
}

}  // namespace scene3d
