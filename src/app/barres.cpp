#include "app/barres.hpp"

#include <fmt/format.h>

#include "app/mod.hpp"
#include "icons.hpp"
#include "imgui.h"
#include "tarsk.hpp"

namespace app::barres {

namespace {

// One message with its icon; true when it was clicked.
bool message_slot(const char* id, const std::string& text, bool alert, const tarsk::Palette& p) {
    const tarsk::Rgba colour = alert ? p[tarsk::Slot::warning] : p[tarsk::Slot::text_secondary];
    ImGui::PushID(id);
    const ImVec2 start = ImGui::GetCursorPos();
    ImGui::BeginGroup();
    tarsk::icons::show(tarsk::icons::icon(alert ? "triangle-alert" : "info", 14.0f, colour));
    ImGui::SameLine();
    tarsk::text_coloured(text, colour);
    ImGui::EndGroup();
    const ImVec2 size = ImGui::GetItemRectSize();
    ImGui::SetCursorPos(start);
    const bool clicked =
        ImGui::InvisibleButton("##dismiss", ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", tarsk::tr("Cliquer pour masquer", "Click to dismiss"));
    ImGui::PopID();
    return clicked;
}

}  // namespace

void status_bar_panel(App& app) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const float h = ImGui::GetFrameHeight() + tarsk::pts(8);
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x, vp->WorkPos.y + vp->WorkSize.y - h));
    ImGui::SetNextWindowSize(ImVec2(vp->WorkSize.x, h));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    const tarsk::Palette& p = tarsk::theme::current_palette();
    ImGui::PushStyleColor(ImGuiCol_WindowBg, tarsk::to_imgui(p[tarsk::Slot::bar_bg]));
    if (ImGui::Begin("trelvo_status_bar", nullptr, flags)) {
        if (app.session) {
            const std::string summary =
                fmt::format("{} \u00b7 {} {}", app.session->source, app.session->channels.size(),
                            tarsk::tr("canaux", "channels"));
            tarsk::text_coloured(summary, p[tarsk::Slot::text_weak]);
        } else {
            tarsk::text_coloured(tarsk::tr("Aucun fichier", "No file"), p[tarsk::Slot::text_weak]);
        }
        if (app.status) {
            ImGui::SameLine(0, tarsk::pts(16));
            if (message_slot("status", *app.status, app.status_warning, p)) {
                app.status.reset();
                app.status_warning = false;
            }
        }
        if (app.error_text) {
            ImGui::SameLine(0, tarsk::pts(16));
            if (message_slot("error", *app.error_text, true, p)) app.error_text.reset();
        }
    }
    ImGui::End();
    ImGui::PopStyleColor();
}

}  // namespace app::barres
