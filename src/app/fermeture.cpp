#include "app/fermeture.hpp"

#include <fmt/format.h>

#include "app/menus/barre_etat.hpp"
#include "app/mod.hpp"
#include "imgui.h"
#include "widgets.hpp"

namespace app::fermeture {

using tarsk::tr;

namespace {

void wrapped(std::string_view text) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
}

}  // namespace

void close_confirm_ui(std::string_view name, std::size_t compared_files, bool video_open, bool& reset_layout,
                      bool& confirm, bool& cancel) {
    wrapped(
        fmt::format(fmt::runtime(tr("« {} » va être fermé, avec sa découpe de tours et ses canaux calculés.",
                                    "\u201c{}\u201d will be closed, along with its lap splitting and its "
                                    "computed channels.")),
                    name));
    if (compared_files != 0)
        wrapped(fmt::format(fmt::runtime(tr("{} fichier(s) de comparaison seront retirés.",
                                            "{} comparison file(s) will be removed.")),
                            compared_files));
    if (video_open) wrapped(tr("La vidéo sera fermée.", "The video will be closed."));
    ImGui::Dummy(ImVec2(0, tarsk::pts(6)));
    ImGui::Checkbox(tr("Réinitialiser aussi la disposition (fenêtres et onglets)###close_reset",
                       "Also reset the layout (windows and tabs)###close_reset"),
                    &reset_layout);
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(
            tr("Décoché, les fenêtres restent en place et se remplissent au prochain fichier ouvert",
               "Unchecked, the windows stay put and fill up with the next file opened"));
        ImGui::EndTooltip();
    }
    ImGui::Dummy(ImVec2(0, tarsk::pts(4)));
    ImGui::PushStyleColor(ImGuiCol_Text, tarsk::to_imgui(tarsk::theme::current_visuals().weak_text));
    wrapped(tr(
        "Préférences conservées : thème, langue, alias, glossaire, canaux virtuels, réglages de fusion et de "
        "véhicule, circuits.",
        "Kept: theme, language, aliases, glossary, virtual channels, fusion and vehicle settings, "
        "circuits."));
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, tarsk::pts(10)));
    const tarsk::Palette& p = tarsk::theme::current_palette();
    const tarsk::fonts::FontId font{tarsk::fonts::PROPORTIONAL,
                                    tarsk::theme::text_style(tarsk::theme::TextStyle::Button).size};
    if (tarsk::framed_button(
            {"close_confirm_close", "x", tr("Fermer", "Close"), font, p[tarsk::Slot::text_secondary]})
            .clicked)
        confirm = true;
    ImGui::SameLine();
    if (tarsk::framed_button({"close_confirm_cancel", std::nullopt, tr("Annuler", "Cancel"), font,
                              p[tarsk::Slot::text_secondary]})
            .clicked)
        cancel = true;
}

void apply_close_requests(App& app, bool confirm, bool cancel, bool still_open) {
    if (confirm) {
        app.close_session(app.close_reset_layout);
        app.close_confirm_open = false;
        app.set_status(tarsk::in_both([] { return tr("Séance fermée.", "Session closed."); }));
        app.status_warning = false;
    } else if (cancel || !still_open) {
        app.close_confirm_open = false;
    }
}

void close_confirm_window(App& app, ImGuiContext* ctx) {
    (void)ctx;
    if (!app.close_confirm_open) return;
    const std::string name = app.session ? source_file_name(app.session->source) : std::string();
    bool confirm = false, cancel = false, open = true;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(
        ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f),
        ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(tarsk::pts(480), 0.0f), ImGuiCond_Always);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_AlwaysAutoResize;
    if (ImGui::Begin(tr("Fermer la séance###close_confirm", "Close the session###close_confirm"), &open,
                     flags))
        close_confirm_ui(name, app.compared_file_names().size(), app.has_video_window(),
                         app.close_reset_layout, confirm, cancel);
    ImGui::End();
    apply_close_requests(app, confirm, cancel, open);
}

}  // namespace app::fermeture
