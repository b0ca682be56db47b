/*
 * Draws the strip of laps, the marker menu behind each of them and the button that clears the
 * selection. It changes no application state: clicks go into picked and choice, which the caller
 * reads and acts on. lap_picker opens lap_marker_menu inside a popup and passes the lap's
 * position, so the menu can say which lap its marker is for.
 */
#include "app/laps/selecteur_tours.hpp"

#include <algorithm>

#include "imgui.h"
#include "paint.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace app::barre_menus {

namespace {

// A selectable as wide as its text and one widget row high, the text centred on the row like a
// button's; the text is recorded as drawn.
bool text_selectable(const std::string& text, bool selected) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetFrameHeight();
    const ImVec2 ts = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    tarsk::paint::record_text(text, tarsk::paint::body_text_colour(),
                              ImVec2(pos.x, pos.y + (h - ts.y) * 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.0f, 0.5f));
    // The "##" suffix is not displayed but still counts in the ID. Equal texts are told apart by
    // the index the callers push.
    const bool clicked = ImGui::Selectable((text + "##lap_entry").c_str(), selected, 0, ImVec2(ts.x, h));
    ImGui::PopStyleVar();
    return clicked;
}

bool text_button(const char* text) {
    const ImGuiStyle& st = ImGui::GetStyle();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    tarsk::paint::record_text(text, tarsk::paint::body_text_colour(),
                              ImVec2(pos.x + st.FramePadding.x, pos.y + st.FramePadding.y));
    return ImGui::Button(text);
}

}  // namespace

void lap_marker_menu(std::uint8_t current, MarkerChoice& choice, std::uint64_t lap) {
    tarsk::text_in({tarsk::theme::text_style(tarsk::theme::TextStyle::Small).family,
                    tarsk::theme::text_style(tarsk::theme::TextStyle::Small).size},
                   tarsk::theme::current_visuals().weak_text, sys::tr("Marqueur", "Marker"));
    // marker_text has a word for exactly the bytes 0 to 3, which is what allows the unchecked
    // dereference below.
    for (std::uint8_t m = 0; m < 4; ++m) {
        ImGui::PushID(m);
        // A selectable closes its menu by itself.
        if (text_selectable(std::string(*marker_text(m)), current == m)) choice = {lap, m};
        ImGui::PopID();
    }
    // Offered only when there is a marker to remove. Unlike a selectable, a button leaves the
    // popup open, so it is closed by hand.
    if (current != no_marker && text_button(sys::tr("Aucun", "None"))) {
        choice = {lap, no_marker};
        ImGui::CloseCurrentPopup();
    }
}

void lap_picker(std::span<const Lap> laps, std::span<const std::size_t> selected,
                std::span<const std::uint8_t> markers, std::optional<std::uint64_t>& picked,
                MarkerChoice& choice) {
    for (std::size_t p = 0; p < laps.size(); ++p) {
        if (p > 0) ImGui::SameLine();
        ImGui::PushID(static_cast<int>(p));
        // The marker list may be shorter than the lap list; laps beyond its end count as unmarked.
        const std::uint8_t marker = p < markers.size() ? markers[p] : no_marker;
        const std::string text = lap_button_text(analysis::laps::lap_label(laps[p], laps.size()), marker);
        const bool ticked = std::find(selected.begin(), selected.end(), p) != selected.end();
        if (text_selectable(text, ticked)) picked = p;
        // The popup belongs to the last item drawn, so this must directly follow the lap's
        // selectable.
        if (ImGui::BeginPopupContextItem("##lap_marker")) {
            lap_marker_menu(marker_text(marker) ? marker : no_marker, choice, p);
            ImGui::EndPopup();
        }
        ImGui::PopID();
    }
    if (!selected.empty()) {
        if (!laps.empty()) ImGui::SameLine();
        if (text_button(sys::tr("Tout", "All"))) picked = all_laps;
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip(
                "%s", sys::tr("Afficher tout le fichier (désélectionner)", "Show the whole file (deselect)"));
    }
}

}  // namespace app::barre_menus
