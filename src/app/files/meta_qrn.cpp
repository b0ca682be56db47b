/*
 * Draws the window that shows QRN metadata, either as a filterable tree or as read-only text. Each
 * frame the window function draws the header, the view controls and then the content, all working
 * on one view state that holds the mode, the filter and either an error or the loaded tree with
 * its text. The open button only raises a flag, which is acted on once the window has been ended.
 */
#include "app/files/meta_qrn.hpp"

#include <string>

#include "app/mod.hpp"
#include "app/widgets/json_tree_ui.hpp"
#include "icons.hpp"
#include "imgui.h"
#include "imgui_stdlib.h"
#include "paint.hpp"
#include "recording/json_tree.hpp"
#include "tarsk.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace app {

void qrn_metadata_header(bool& open_request, std::string_view file_label) {
    // The flag is only ever raised here, so the caller must start it at false.
    if (tarsk::icon_text_button("folder-open", sys::tr("Ouvrir…", "Open…")).clicked) open_request = true;
    ImGui::SameLine();
    tarsk::text_coloured(file_label, tarsk::paint::body_text_colour());
}

}  // namespace app

namespace app::analyse_dossier {

namespace {

using sys::tr;

// A selectable sized to its (program) text.
bool mode_choice(const char* label, bool selected) {
    const std::string_view l(label);
    // Cuts the label at the ImGui identifier: "Tree###meta_tree" is recorded as "Tree", and a
    // label without "##" is kept whole.
    tarsk::paint::record_text(l.substr(0, l.find("##")), tarsk::paint::body_text_colour(),
                              ImGui::GetCursorScreenPos());
    // The explicit size matters because a Selectable of zero width would fill the line and leave
    // no room for the items placed beside it.
    return ImGui::Selectable(label, selected, 0, ImGui::CalcTextSize(label, nullptr, true));
}

}  // namespace

void view_ui(recording::qrn::SaveMetaView& view) {
    if (mode_choice(tr("Arborescence###meta_tree", "Tree###meta_tree"), view.view_mode == 0))
        view.view_mode = 0;
    ImGui::SameLine();
    if (mode_choice(tr("Texte###meta_text", "Text###meta_text"), view.view_mode == 1)) view.view_mode = 1;
    // The filter box appears only for the tree, since the text view ignores the filter.
    if (view.view_mode == 0) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(tarsk::pts(180));
        ImGui::InputTextWithHint("##meta_qrn_filter", tr("Filtrer…", "Filter…"), &view.filter);
    }
    // Copying is offered only once content is loaded, and takes the whole text whatever the filter
    // says.
    if (const auto* loaded = std::get_if<std::pair<JsonTree, std::string>>(&view.content)) {
        ImGui::SameLine();
        if (tarsk::icon_text_button("copy", tr("Copier", "Copy")).clicked)
            ImGui::SetClipboardText(loaded->second.c_str());
    }
}

void qrn_meta_ui(const JsonTree& tree, const std::string& text, const recording::qrn::SaveMetaView& view) {
    if (view.view_mode == 1) {
        // Read-only: the box never writes into the text it is handed.
        tarsk::paint::record_text(text, tarsk::paint::body_text_colour(), ImGui::GetCursorScreenPos());
        // The size counts the terminating null, and the negative extents stretch the box to the
        // edges of the space left.
        ImGui::InputTextMultiline("##meta_qrn_text", const_cast<char*>(text.c_str()), text.size() + 1,
                                  ImVec2(-FLT_MIN, -FLT_MIN), ImGuiInputTextFlags_ReadOnly);
        return;
    }
    const std::string query = recording::json_tree::query_of(view.filter);
    const auto kids = recording::json_tree::children(tree);
    // The index in the identifier keeps top-level nodes apart even if their keys are equal.
    for (std::size_t i = 0; i < kids.size(); ++i)
        app::json_tree::show_node(kids[i].first, *kids[i].second, query, "meta_qrn" + std::to_string(i), 0);
}

void qrn_meta_window_ui(recording::qrn::SaveMetaView& view, bool& open_request) {
    qrn_metadata_header(open_request, view.path);
    view_ui(view);
    ImGui::Separator();
    if (const auto* error = std::get_if<std::string>(&view.content)) {
        tarsk::text_coloured(*error, tarsk::theme::current_palette()[tarsk::Slot::error]);
    } else if (const auto* loaded = std::get_if<std::pair<JsonTree, std::string>>(&view.content)) {
        if (ImGui::BeginChild("##meta_qrn_view", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar))
            qrn_meta_ui(loaded->first, loaded->second, view);
        // ImGui requires EndChild whatever BeginChild returned, so it stays outside the condition.
        ImGui::EndChild();
    }
}

void qrn_meta_window(App& app) {
    // The view must exist before this call, as it is dereferenced even when the window is closed.
    recording::qrn::SaveMetaView& view = *app.qrn_metadata_view;
    if (!view.open) return;
    bool open_request = false;
    ImGui::SetNextWindowSize(ImVec2(tarsk::pts(560), tarsk::pts(620)), ImGuiCond_FirstUseEver);
    // The part after "###" alone identifies the window, so its position and size survive a change
    // of language; the close button clears `view.open`.
    if (ImGui::Begin(tr("Métadonnées QRN###meta_qrn", "QRN metadata###meta_qrn"), &view.open,
                     ImGuiWindowFlags_NoCollapse))
        qrn_meta_window_ui(view, open_request);
    ImGui::End();
    if (open_request) app.open_qrn_metadata_dialog();
}

}  // namespace app::analyse_dossier
