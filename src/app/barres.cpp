/*
 * Pins an undecorated strip to the bottom edge of the main viewport's work area and lets
 * status_bar fill it, with the colours read from the current palette.
 */
#include "app/barres.hpp"

#include "app/barre_etat.hpp"
#include "app/mod.hpp"
#include "imgui.h"
#include "tarsk.hpp"

namespace app::barres {

void status_bar_panel(App& app) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const float h = ImGui::GetFrameHeight() + tarsk::pts(8);
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x, vp->WorkPos.y + vp->WorkSize.y - h));
    ImGui::SetNextWindowSize(ImVec2(vp->WorkSize.x, h));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    const tarsk::Palette& p = tarsk::theme::current_palette();
    ImGui::PushStyleColor(ImGuiCol_WindowBg, tarsk::to_imgui(p[tarsk::Slot::bar_bg]));
    if (ImGui::Begin("trelvo_status_bar", nullptr, flags))
        status_bar(app, p[tarsk::Slot::cursor], p, tarsk::is_english());
    // End is due even when Begin returned false, and the one colour pushed above must be popped
    // here to keep the style stack balanced.
    ImGui::End();
    ImGui::PopStyleColor();
}

}  // namespace app::barres
