#include "app/widgets/cadre.hpp"

#include <vector>

#include "imgui.h"
#include "tarsk.hpp"
#include "theme.hpp"

namespace app::detail {

namespace {
// Top-left corners of the frames being drawn (frames may nest); UI thread only.
std::vector<ImVec2>& starts() {
    static std::vector<ImVec2> s;
    return s;
}
}  // namespace

void themed_frame_begin() {
    const float m = tarsk::pts(2);
    ImGui::BeginGroup();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    starts().push_back(start);
    ImGui::SetCursorScreenPos({start.x + m, start.y + m});
    ImGui::BeginGroup();
}

void themed_frame_end() {
    const float m = tarsk::pts(2);
    ImGui::EndGroup();
    const ImVec2 inner_max = ImGui::GetItemRectMax();
    const ImVec2 a = starts().back();
    starts().pop_back();
    const ImVec2 b{inner_max.x + m, inner_max.y + m};
    // The frame's whole rectangle is one item, margins included.
    ImGui::SetCursorScreenPos(a);
    ImGui::Dummy({b.x - a.x, b.y - a.y});
    ImGui::EndGroup();
    ImGui::GetWindowDrawList()->AddRect(
        a, b, tarsk::to_imgui(tarsk::theme::current_palette()[tarsk::Slot::border]), tarsk::pts(4), 0, 1.0f);
}

}  // namespace app::detail
