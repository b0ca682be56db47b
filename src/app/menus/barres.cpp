#include "app/menus/barres.hpp"

#include "app/menus/barre_etat.hpp"
#include "app/mod.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "tarsk.hpp"

namespace app::barres {

void status_bar_panel(App& app) {
    // A bottom side bar of the viewport, drawn before the lap bar: the lap bar then stacks above
    // it, and the side panel and the central area keep to the room left.
    ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    const tarsk::Palette& p = tarsk::theme::current_palette();
    ImGui::PushStyleColor(ImGuiCol_WindowBg, tarsk::to_imgui(p[tarsk::Slot::bar_bg]));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(tarsk::pts(6), tarsk::pts(2)));
    const bool shown =
        ImGui::BeginViewportSideBar("trelvo_status_bar", vp, ImGuiDir_Down, tarsk::pts(26), flags);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    if (shown) {
        // One row, vertically centred.
        const float row = ImGui::GetFrameHeight();
        const float room = ImGui::GetContentRegionAvail().y;
        if (room > row) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (room - row) * 0.5f);
        status_bar(app, p[tarsk::Slot::cursor], p, sys::is_english());
    }
    ImGui::End();
}

}  // namespace app::barres
