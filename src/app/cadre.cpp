/*
 * Draws a rounded border around whatever is submitted between themed_frame_begin and
 * themed_frame_end. The two must be paired: the first opens two nested groups and an indent that
 * the second closes.
 */
#include "app/cadre.hpp"

#include "imgui.h"
#include "tarsk.hpp"
#include "theme.hpp"

namespace app::detail {

void themed_frame_begin() {
    ImGui::BeginGroup();
    const float m = tarsk::pts(2);
    ImGui::Dummy(ImVec2(0, m));
    ImGui::Indent(m);
    ImGui::BeginGroup();
}

void themed_frame_end() {
    const float m = tarsk::pts(2);
    ImGui::EndGroup();
    // Read at once, before the Dummy and the outer group replace the last item.
    const ImVec2 inner_max = ImGui::GetItemRectMax();
    ImGui::Unindent(m);
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::EndGroup();
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b{inner_max.x + m, inner_max.y + m};
    ImGui::GetWindowDrawList()->AddRect(
        a, b, tarsk::to_imgui(tarsk::theme::current_palette()[tarsk::Slot::border]), tarsk::pts(4), 0, 1.0f);
}

}  // namespace app::detail
