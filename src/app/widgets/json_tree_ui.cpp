#include "app/widgets/json_tree_ui.hpp"

#include "imgui.h"
#include "tarsk.hpp"
#include "theme.hpp"

namespace json_tree {

void show_node(std::string_view label, const JsonTree& node, std::string_view query, const std::string& id,
               std::size_t depth) {
    if (!query.empty() && !subtree_matches(node, label, query)) return;
    const auto kids = children(node);
    if (kids.empty()) {
        show_scalar_row(label, node);
        return;
    }
    // The file's keys are shown as text only: the section's id is the program's own.
    const std::string title = std::string(label) + "  " + scalar_text(node);
    if (!query.empty())
        ImGui::SetNextItemOpen(true);
    else
        ImGui::SetNextItemOpen(depth == 0 && kids.size() <= 12, ImGuiCond_FirstUseEver);
    if (ImGui::TreeNodeEx(id.c_str(), 0, "%s", title.c_str())) {
        const bool label_matches = !query.empty() && label_contains(label, query);
        show_children(node, label_matches ? std::string_view() : query, id, depth);
        ImGui::TreePop();
    }
}

void show_children(const JsonTree& node, std::string_view query, const std::string& id, std::size_t depth) {
    const auto kids = children(node);
    for (std::size_t i = 0; i < kids.size(); ++i)
        show_node(kids[i].first, *kids[i].second, query, id + "/" + std::to_string(i), depth + 1);
}

void show_scalar_row(std::string_view label, const JsonTree& node) {
    const tarsk::Palette& p = tarsk::theme::current_palette();
    tarsk::text_coloured(std::string(label) + " :", p[tarsk::Slot::text_secondary]);
    ImGui::SameLine();
    tarsk::text_coloured(scalar_text(node), p[tarsk::Slot::text]);
    if (const std::string utc = epoch_text(label, node); !utc.empty()) {
        ImGui::SameLine();
        tarsk::text_coloured(utc, p[tarsk::Slot::text_weak]);
    }
}

}  // namespace json_tree
