// The folder browser, the folder analysis window and the linked-video choice.
#include <array>
#include <string_view>

#include "app/analyse_dossier_ui.hpp"
#include "app/fenetre_outils.hpp"
#include "app/mod.hpp"
#include "imgui.h"
#include "paint.hpp"
#include "system/binio.hpp"
#include "tarsk.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace app::analyse_dossier {

namespace {

using tarsk::tr;
namespace fs = std::filesystem;

// For display only: a path's bytes need not be valid UTF-8, which ImGui expects. Files are opened
// through the original path.
std::string display_path(const fs::path& p) {
    return binio::utf8_lossy(p.string());
}

// A label made of outside text: drawn by hand over an id of our own.
bool text_selectable(const char* id, std::string_view text, bool double_click) {
    // Read before the Selectable, which moves the cursor; the text is later drawn at this spot.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The end pointer is passed because a string_view need not end in a null character.
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    // Only the fixed id goes to ImGui as a label, so a "##" inside a file name can neither cut the
    // text nor change the id.
    const bool clicked = ImGui::Selectable(id, false, double_click ? ImGuiSelectableFlags_AllowDoubleClick : 0,
                                           ImVec2(size.x, ImGui::GetTextLineHeight()));
    // Drawing through the draw list adds no item, so the Selectable stays the last item and the
    // caller can test its hover state.
    ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), text.data(), text.data() + text.size());
    tarsk::paint::record_text(text, tarsk::paint::body_text_colour(), at);
    return clicked;
}

}  // namespace

void choose_ui(bool& choose, const std::string& folder_label) {
    // The flag is only ever raised here; the caller starts it at false.
    if (tarsk::icon_text_button("folder-open", tr("Choisir…", "Choose…")).clicked) choose = true;
    ImGui::SameLine();
    fenetres::text(folder_label);
}

void browse_grid_ui(const std::vector<BrowseRow>& rows, std::optional<fs::path>& open) {
    // Popped after the table's if block, so push and pop stay paired even when BeginTable returns
    // false.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(tarsk::pts(7), tarsk::pts(2)));
    if (ImGui::BeginTable("browse_grid", 7, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextRow();
        // These seven headings must keep the order of the cells below: the name first, then the
        // six metadata fields.
        for (const char* head : {tr("Fichier", "File"), "Format", tr("Pilote", "Driver"), "Run", tr("Piste", "Track"),
                                 tr("Voiture", "Car"), "Date"}) {
            ImGui::TableNextColumn();
            tarsk::strong_label(head);
        }
        // Submits only the rows in view, which keeps a large folder cheap to draw; it relies on
        // rows of equal height.
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(rows.size()));
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const BrowseRow& row = rows[static_cast<std::size_t>(i)];
                // Every row uses the same "##browse_row" id, so the row number is what tells them
                // apart.
                ImGui::PushID(i);
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                const std::string name =
                    row.name.empty() ? binio::utf8_lossy(row.path.filename().string()) : row.name;
                text_selectable("##browse_row", name, true);
                if (ImGui::IsItemHovered()) {
                    // Only records the request. The path is copied out, and the rows stay
                    // untouched while they are being drawn.
                    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) open = row.path;
                    tarsk::tooltip_text(tr("Double-clic pour ouvrir", "Double-click to open"));
                }
                for (const std::string* cell : {&row.meta.format, &row.meta.driver, &row.meta.run, &row.meta.track,
                                                &row.meta.car, &row.meta.date}) {
                    ImGui::TableNextColumn();
                    fenetres::text(*cell);
                }
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

void browse_ui(bool& choose, const std::string& folder_label, const std::vector<BrowseRow>& rows,
               std::optional<fs::path>& open) {
    choose_ui(choose, folder_label);
    ImGui::Separator();
    // Returns before the child region is begun, so no EndChild is owed.
    if (rows.empty()) {
        fenetres::weak(tr("Aucun fichier reconnu dans ce dossier.", "No recognised file in this folder."));
        return;
    }
    if (ImGui::BeginChild("##browse_scroll", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar))
        browse_grid_ui(rows, open);
    // ImGui requires EndChild whatever BeginChild returned, hence its place outside the if.
    ImGui::EndChild();
}

void browse_window(App& app) {
    if (!app.folder_browser_open) return;
    const std::string label = app.folder_browser_dir ? display_path(*app.folder_browser_dir)
                                                     : std::string(tr("(aucun dossier)", "(no folder)"));
    // The content only fills these requests; they are carried out after End, because choosing a
    // folder replaces the very rows being drawn.
    bool choose = false;
    std::optional<fs::path> open_request;
    bool open = true;
    ImGui::SetNextWindowSize(ImVec2(tarsk::pts(820), tarsk::pts(460)), ImGuiCond_FirstUseEver);
    // The part after ### is the window's identity, so position and size survive a change of
    // language.
    if (ImGui::Begin(tr("Parcourir un dossier###browse_folder", "Browse a folder###browse_folder"), &open,
                     ImGuiWindowFlags_NoCollapse))
        browse_ui(choose, label, app.browse_rows, open_request);
    ImGui::End();
    // Written back before the requests are handled, so that opening a file can still close the
    // browser below.
    app.folder_browser_open = open;
    if (choose) app.browse_folder();
    if (open_request) {
        app.folder_browser_open = false;
        app.open_path(std::move(*open_request));
    }
}

}  // namespace app::analyse_dossier

namespace app {

void App::browse_folder() {
    platform::DialogRequest req;
    req.kind = platform::DialogRequest::Kind::Folder;
    // With no folder chosen, the current list and folder stay as they are.
    if (auto chosen = ask_path(req, FileChooser::Purpose::BrowseFolder)) list_browse_folder(*chosen);
}

void App::list_browse_folder(const std::filesystem::path& folder) {
    // Rows and folder are replaced together, so the label shown matches the files listed.
    browse_rows = analyse_dossier::list_browse_rows(folder);
    folder_browser_dir = folder;
}

void App::start_folder_analysis() {}

bool App::folder_analysis_started() const {
    return false;
}

}  // namespace app
