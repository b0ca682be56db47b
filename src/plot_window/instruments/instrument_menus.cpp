/*
 * Builds the shared parts of the instruments' right-click menus. channels_section draws one
 * sub-menu per curve and edits colour and filter in place, but only reports a removal or a
 * linearisation edit. curves_section then acts on those reports once the loop is over, storing the
 * edit in the window and removing the curve. begin_body_menu opens the popup that holds these
 * sections.
 */
#include "plot_window/instruments/instrument_menus.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "imgui.h"
#include "plot_window/time_graph/time_graph.hpp"
#include "plot_window/time_graph/time_graph_menus.hpp"
#include "system/lang.hpp"

namespace plot_window::inst {

namespace {

using sys::tr;

void colour_row(Rgba8& c, const std::string& id) {
    ImGui::TextUnformatted(tr("Couleur", "Color"));
    ImGui::SameLine();
    // ImGui edits colours as floats from 0 to 1. The bytes are written back only on an edit, which
    // also makes the colour opaque.
    float f[3] = {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f};
    if (ImGui::ColorEdit3(("##" + id).c_str(), f, ImGuiColorEditFlags_NoInputs)) {
        for (int k = 0; k < 3; ++k)
            c[k] = static_cast<std::uint8_t>(std::lround(std::clamp(f[k], 0.0f, 1.0f) * 255.0f));
        c[3] = 255;
    }
}

}  // namespace

void weak_caption(std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

std::optional<std::size_t> channels_section(std::vector<Curve>& curves, const Recording& rec,
                                            std::optional<LinearizationRequest>& lin, std::uint64_t window_id,
                                            CurveMenuOptions options) {
    ImGui::Separator();
    weak_caption(tr("Canaux", "Channels"));
    std::optional<std::size_t> remove;
    for (std::size_t i = 0; i < curves.size(); ++i) {
        Curve& c = curves[i];
        // The id after ### comes from the window and the curve's index, so the sub-menu stays the
        // same one when its label changes.
        const std::string id = std::to_string(window_id) + "_" + std::to_string(i);
        ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(c.color[0], c.color[1], c.color[2], 255));
        const bool open =
            ImGui::BeginMenu(("\u25cf " + safe_label(curve_label(rec, c)) + "###curve" + id).c_str());
        // Popped before the open test, so the stack stays balanced on both paths and the entries
        // inside keep the normal text colour.
        ImGui::PopStyleColor();
        if (!open) continue;
        if (options.colour) colour_row(c.color, "col" + id);
        curve_filter_menu(rec, c);
        if (auto r = linearization_menu(rec, c.channel)) lin = r;
        if (options.remove_always || curves.size() > 1) {
            if (ImGui::Button(tr("Supprimer", "Remove"))) {
                // Only the index is noted: erasing here would invalidate c and the loop's indices.
                remove = i;
                ImGui::CloseCurrentPopup();
            }
        }
        ImGui::EndMenu();
    }
    return remove;
}

void store_linearization(PlotWindow& w, const std::optional<LinearizationRequest>& lin) {
    if (!lin) return;
    // The outer pair says that there is a request; an empty second part is sent for any action
    // other than Set.
    w.calibration_request =
        std::pair{lin->channel,
                  lin->action == LinearizationRequest::Action::Set ? std::optional(lin->cal) : std::nullopt};
}

void curves_section(PlotWindow& w, const Recording& rec, CurveMenuOptions options) {
    std::optional<LinearizationRequest> lin;
    const auto remove = channels_section(w.curves, rec, lin, w.id, options);
    // The edit names a channel, not a curve index, so it still holds after the removal below.
    store_linearization(w, lin);
    if (remove) remove_curve(w, *remove);
}

bool begin_body_menu(const char* salt, std::uint64_t window_id, bool open_now) {
    const std::string id = std::string(salt) + std::to_string(window_id);
    // OpenPopup is called only on the opening frame, BeginPopup on every frame with the same id.
    // The caller owes an EndPopup only when this returns true.
    if (open_now) ImGui::OpenPopup(id.c_str());
    return ImGui::BeginPopup(id.c_str());
}

}  // namespace plot_window::inst
