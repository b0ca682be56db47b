/*
 * Draws a tree by mutual recursion: a node with children becomes a collapsible section whose
 * children are drawn one level deeper, and a node without any becomes a plain row. The search text
 * travels down with the recursion and hides each branch that has no match.
 */
#include "app/widgets/json_tree_ui.hpp"

#include "imgui.h"
#include "tarsk.hpp"
#include "theme.hpp"

namespace app::json_tree {

void show_node(std::string_view label, const JsonTree& node, std::string_view query, const std::string& id,
               std::size_t depth) {
    if (!query.empty() && !recording::json_tree::subtree_matches(node, label, query)) return;
    const auto kids = recording::json_tree::children(node);
    if (kids.empty()) {
        show_scalar_row(label, node);
        return;
    }
    // The file's keys are shown as text only: the section's id is the program's own.
    const std::string title = std::string(label) + "  " + recording::json_tree::scalar_text(node);
    // During a search the section is forced open at each frame so that matches show. Otherwise the
    // default applies only until ImGui has a stored state: a root of 12 children starts open, one
    // of 13 starts closed.
    if (!query.empty())
        ImGui::SetNextItemOpen(true);
    else
        ImGui::SetNextItemOpen(depth == 0 && kids.size() <= 12, ImGuiCond_FirstUseEver);
    if (ImGui::TreeNodeEx(id.c_str(), 0, "%s", title.c_str())) {
        // When the section's own label matches, its children get an empty query and are all shown;
        // otherwise they are filtered in turn.
        const bool label_matches = !query.empty() && recording::json_tree::label_contains(label, query);
        show_children(node, label_matches ? std::string_view() : query, id, depth);
        ImGui::TreePop();
    }
}

// A child's id is its parent's plus its index, "a/2" for the third child of "a". The index counts
// hidden children too, so filtering doesn't shift the ids.
void show_children(const JsonTree& node, std::string_view query, const std::string& id, std::size_t depth) {
    const auto kids = recording::json_tree::children(node);
    for (std::size_t i = 0; i < kids.size(); ++i)
        show_node(kids[i].first, *kids[i].second, query, id + "/" + std::to_string(i), depth + 1);
}

void show_scalar_row(std::string_view label, const JsonTree& node) {
    const tarsk::Palette& p = tarsk::theme::current_palette();
    tarsk::text_coloured(std::string(label) + " :", p[tarsk::Slot::text_secondary]);
    ImGui::SameLine();
    tarsk::text_coloured(recording::json_tree::scalar_text(node), p[tarsk::Slot::text]);
    if (const std::string utc = recording::json_tree::epoch_text(label, node); !utc.empty()) {
        ImGui::SameLine();
        tarsk::text_coloured(utc, p[tarsk::Slot::text_weak]);
    }
}

}  // namespace app::json_tree
