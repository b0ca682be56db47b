/*
 * Draws settings controls in immediate mode, where each call builds its widgets anew for one
 * frame. Text being typed has to outlive the frame, so it waits in a static map keyed by widget id
 * and reaches the caller's value only when the field is left. The two lists note a click while
 * they loop and hand it on after the loop, so the data they walk does not change under them.
 */
#include "plot_window/settings_widgets.hpp"

#include <cstring>
#include <string>
#include <unordered_map>

#include "imgui.h"
#include "paint.hpp"
#include "plot_window/time_graph/time_graph.hpp"
#include "system/lang.hpp"
#include "theme.hpp"

namespace plot_window {

namespace {

// An edit in progress. The text at focus is kept beside the buffer so the commit can compare the
// two.
struct FieldEdit {
    std::string shown;  // text when the focus came
    char buf[64] = {};
};

std::unordered_map<ImGuiID, FieldEdit>& edits() {
    static std::unordered_map<ImGuiID, FieldEdit> m;
    return m;
}

}  // namespace

bool num_input(std::string_view salt, std::string_view label, double& value) {
    const ImGuiID id = tarsk::paint::make_id("num_input", salt);
    ImGui::PushID(static_cast<int>(id));
    ImGui::TextUnformatted(label.data(), label.data() + label.size());
    ImGui::SameLine();
    ImGui::SetNextItemWidth(76.0f);
    auto& map = edits();
    auto it = map.find(id);
    FieldEdit scratch;
    // Without a stored edit the scratch is refilled from `value` at each call, so an idle field
    // follows changes made elsewhere.
    FieldEdit& e = it != map.end() ? it->second : scratch;
    if (it == map.end()) {
        e.shown = draw::edit_number_text(value);
        // The buffer starts zeroed and its last byte is left alone, so text cut at 63 bytes still
        // ends in a null.
        std::strncpy(e.buf, e.shown.c_str(), sizeof e.buf - 1);
    }
    ImGui::InputText("##v", e.buf, sizeof e.buf);
    const bool active = ImGui::IsItemActive();
    const bool left = ImGui::IsItemDeactivated();
    bool changed = false;
    if (left) {
        // `e` may refer to the map entry, so it must be read before the erase below.
        if (const auto v = number_field_commit(e.shown, e.buf, value)) {
            value = *v;
            changed = true;
        }
        map.erase(id);
    } else if (active) {
        if (it == map.end()) map.emplace(id, e);
    } else if (it != map.end()) {
        // Drops an edit whose field is neither active nor just left, so old text cannot come back
        // later.
        map.erase(it);
    }
    ImGui::PopID();
    return changed;
}

void curve_list_editor(PlotWindow& window, const Recording& rec) {
    ImGui::TextUnformatted(sys::tr("Canaux", "Channels"));
    std::optional<std::size_t> remove;
    for (std::size_t i = 0; i < window.curves.size(); ++i) {
        const Curve& c = window.curves[i];
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::SmallButton("\u00d7")) remove = i;
        ImGui::SameLine();
        const std::string label = curve_label(rec, c);
        ImGui::PushStyleColor(ImGuiCol_Text,
                              tarsk::to_imgui({c.color[0], c.color[1], c.color[2], c.color[3]}));
        ImGui::TextUnformatted(label.c_str());
        ImGui::PopStyleColor();
        ImGui::PopID();
    }
    if (window.curves.empty())
        ImGui::TextUnformatted(sys::tr("(glisser-déposer depuis le panneau)", "(drag from the panel)"));
    // Removing inside the loop would shift the later indices and leave `c` referring to the wrong
    // curve.
    if (remove) remove_curve(window, *remove);
}

std::optional<std::size_t> channel_picker_rows(const Recording& rec, std::span<const std::size_t> matching,
                                               std::optional<std::size_t> current) {
    if (matching.empty()) {
        ImGui::TextUnformatted(sys::tr("Aucun canal", "No channel"));
        return std::nullopt;
    }
    std::optional<std::size_t> picked;
    for (std::size_t idx : matching) {
        // An index past the channel list is skipped instead of read.
        if (idx >= rec.channels.size()) continue;
        ImGui::PushID(static_cast<int>(idx));
        const ImVec2 at = ImGui::GetCursorScreenPos();
        if (ImGui::Selectable("##row", current == idx, ImGuiSelectableFlags_AllowItemOverlap)) {
            picked = idx;
            ImGui::CloseCurrentPopup();
        }
        // The name is drawn over the selectable, then the cursor returns here so that the next row
        // starts below.
        const ImVec2 next = ImGui::GetCursorScreenPos();
        ImGui::SetCursorScreenPos(at);
        ImGui::TextUnformatted(rec.channels[idx].name.c_str());
        ImGui::SetCursorScreenPos(next);
        ImGui::PopID();
    }
    return picked;
}

}  // namespace plot_window
