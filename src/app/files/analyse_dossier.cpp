// The folder browser, the folder analysis window and the linked-video choice.
#include "folder/analyse_dossier.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "analysis/vchan.hpp"
#include "app/compare/comparaison.hpp"
#include "app/files/analyse_dossier_ui.hpp"
#include "app/mod.hpp"
#include "app/ouverture.hpp"
#include "draw/ui/fenetre_outils.hpp"
#include "fonts.hpp"
#include "formats/gopro_vbo_import.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "paint.hpp"
#include "recording/qrn.hpp"
#include "recording/qrn_video.hpp"
#include "system/binio.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace app::analyse_dossier {

namespace {

using sys::tr;
namespace fs = std::filesystem;

// File names need not be valid UTF-8, so the path goes through utf8_lossy before it reaches a
// label.
std::string display_path(const fs::path& p) {
    return sys::binio::utf8_lossy(p.string());
}

// A label made of outside text: drawn by hand over an id of our own.
bool text_selectable(const char* id, std::string_view text, bool double_click) {
    // Taken before the Selectable moves the cursor, since the text is drawn back over that same
    // spot.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    // The widget gets only an id and the size of the text, so the text itself never takes part in
    // the id. With AllowDoubleClick it also reports the second press of a double-click.
    const bool clicked =
        ImGui::Selectable(id, false, double_click ? ImGuiSelectableFlags_AllowDoubleClick : 0,
                          ImVec2(size.x, ImGui::GetTextLineHeight()));
    // AddText draws the range given by its two pointers, so the view needs no terminating zero and
    // a "##" inside a name is shown instead of cutting the label.
    ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), text.data(),
                                        text.data() + text.size());
    tarsk::paint::record_text(text, tarsk::paint::body_text_colour(), at);
    return clicked;
}

}  // namespace

// The flag is only raised here and never lowered, so the caller has to start it at false each
// frame.
void choose_ui(bool& choose, const std::string& folder_label) {
    if (tarsk::icon_text_button("folder-open", tr("Choisir…", "Choose…")).clicked) choose = true;
    ImGui::SameLine();
    draw::fenetres::text(folder_label);
}

void browse_grid_ui(const std::vector<BrowseRow>& rows, std::optional<fs::path>& open) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(tarsk::pts(7), tarsk::pts(2)));
    if (ImGui::BeginTable("browse_grid", 7, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextRow();
        for (const char* head : {tr("Fichier", "File"), "Format", tr("Pilote", "Driver"), "Run",
                                 tr("Piste", "Track"), tr("Voiture", "Car"), "Date"}) {
            ImGui::TableNextColumn();
            tarsk::strong_label(head);
        }
        // The clipper submits just the rows in view and works out the rest from the row height,
        // which suits rows that are each one line of text.
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(rows.size()));
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const BrowseRow& row = rows[static_cast<std::size_t>(i)];
                // The widget id in the first column is the same in every row, so the row index is
                // what keeps the rows apart.
                ImGui::PushID(i);
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                // A row without a name of its own shows the file name taken from its path.
                const std::string name =
                    row.name.empty() ? sys::binio::utf8_lossy(row.path.filename().string()) : row.name;
                text_selectable("##browse_row", name, true);
                // This asks about the last item submitted, which is still the selectable, so it
                // has to come before the next cell. A single click does nothing.
                if (ImGui::IsItemHovered()) {
                    // Only noted here: browse_window opens the path once its window has ended.
                    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) open = row.path;
                    tarsk::tooltip_text(tr("Double-clic pour ouvrir", "Double-click to open"));
                }
                // These pointers must follow the order of the headings above, after the name, or
                // the values land under the wrong titles. An empty value still takes its column.
                for (const std::string* cell : {&row.meta.format, &row.meta.driver, &row.meta.run,
                                                &row.meta.track, &row.meta.car, &row.meta.date}) {
                    ImGui::TableNextColumn();
                    draw::fenetres::text(*cell);
                }
                ImGui::PopID();
            }
        }
        // EndTable belongs only to a BeginTable that returned true, whereas the style was pushed
        // before the test and is popped in both cases.
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

void browse_ui(bool& choose, const std::string& folder_label, const std::vector<BrowseRow>& rows,
               std::optional<fs::path>& open) {
    choose_ui(choose, folder_label);
    ImGui::Separator();
    // Leaving here keeps an empty heading row from being drawn under the message.
    if (rows.empty()) {
        draw::fenetres::weak(
            tr("Aucun fichier reconnu dans ce dossier.", "No recognised file in this folder."));
        return;
    }
    if (ImGui::BeginChild("##browse_scroll", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar))
        browse_grid_ui(rows, open);
    // A child window has to be ended even when BeginChild returned false, unlike the table inside
    // it.
    ImGui::EndChild();
}

// Drawing only gathers requests in local variables. They are carried out after End, because
// choosing another folder replaces the very rows the grid reads.
void browse_window(App& app) {
    if (!app.folder_browser_open) return;
    const std::string label = app.folder_browser_dir ? display_path(*app.folder_browser_dir)
                                                     : std::string(tr("(aucun dossier)", "(no folder)"));
    bool choose = false;
    std::optional<fs::path> open_request;
    bool open = true;
    ImGui::SetNextWindowSize(ImVec2(tarsk::pts(820), tarsk::pts(460)), ImGuiCond_FirstUseEver);
    // The toolkit takes the window's identity from the part after "###", so both languages share
    // one window with one position and size.
    if (ImGui::Begin(tr("Parcourir un dossier###browse_folder", "Browse a folder###browse_folder"), &open,
                     ImGuiWindowFlags_NoCollapse))
        browse_ui(choose, label, app.browse_rows, open_request);
    ImGui::End();
    // Begin turns the local flag false when the close button is pressed. The opening of a file
    // below sets the member again, so it has to come later.
    app.folder_browser_open = open;
    if (choose) app.browse_folder();
    if (open_request) {
        app.folder_browser_open = false;
        app.open_path(std::move(*open_request));
    }
}

// --- folder analysis ---------------------------------------------------------------------------

namespace {

namespace core = ::folder::analyse_dossier;

// The theme gives the family and size of its small text style, and they are repacked as the font
// id that the drawing calls take.
tarsk::fonts::FontId small_font() {
    const tarsk::theme::FontChoice c = tarsk::theme::text_style(tarsk::theme::TextStyle::Small);
    return {c.family, c.size};
}

// One line of outside text in a colour and font.
void line_in(tarsk::fonts::FontId font, tarsk::Rgba colour, std::string_view text) {
    tarsk::text_in(font, colour, text);
}

// A recording or video cell: "—", or the file name over its note (error colour) or its time line.
void element_cell(const core::Element* e) {
    const tarsk::Rgba weak = tarsk::theme::current_visuals().weak_text;
    // A null element stands for a row that has no recording, or no video, in this column.
    if (!e) {
        line_in(tarsk::fonts::medium(tarsk::theme::text_style(tarsk::theme::TextStyle::Body).size), weak,
                "\u2014");
        return;
    }
    draw::fenetres::text(e->fichier);
    if (e->note)
        line_in(small_font(), tarsk::theme::current_palette()[tarsk::Slot::error], e->note->now());
    else
        line_in(small_font(), weak, core::time_source_label(*e));
}

// The frame in which the toolkit lays the window out hidden, to measure it.
bool measuring_window() {
    // While this counter runs, the window is hidden but its items are still submitted, so that
    // their size can be measured.
    const ImGuiWindow* w = ImGui::GetCurrentWindow();
    return w && w->HiddenFramesCannotSkipItems > 0;
}

// An absent index and one past the end both give null, which element_cell draws as a dash: with
// three elements, index 2 gives the last and index 3 gives null. The pointer refers into the list,
// so it must not outlive it.
const core::Element* element_at(const std::vector<core::Element>& list, const std::optional<std::size_t>& i) {
    return i && *i < list.size() ? &list[*i] : nullptr;
}

}  // namespace

void folder_ui(const core::FolderAnalysisState& state, const std::string& folder_label,
               AnalysisRequests& req) {
    if (tarsk::icon_text_button("folder-open", tr("Choisir un dossier…", "Choose a folder…")).clicked)
        req.choose = true;
    // A scan can be repeated only when its folder is known and the previous one has finished.
    if (state.folder && !state.running()) {
        ImGui::SameLine();
        if (tarsk::icon_text_button("rotate-cw", tr("Relancer", "Run again")).clicked) req.run_again = true;
    }
    ImGui::SameLine();
    draw::fenetres::text(folder_label);
}

// Both counts come from the scan state as they stand in this frame. The function keeps nothing
// between calls.
void progress_ui(std::uint64_t done, std::uint64_t total) {
    draw::fenetres::spinner();
    ImGui::SameLine();
    draw::fenetres::text(core::progress_text(done, total));
}

// The table rows are rebuilt from the result on each call, and a click leaves just a request in
// `req`. The renaming itself waits for analysis_step, so the result does not change under the loop
// that draws it.
void results_table_ui(const core::Correspondances& result, const std::array<float, 4>& widths,
                      AnalysisRequests& req) {
    const std::vector<core::Ligne> rows = core::build_table_rows(result);
    float small_line = 0.0f;
    {
        // The small font is active only inside this block, so that the row height below measures
        // the normal font again.
        tarsk::fonts::Scope f(small_font());
        small_line = ImGui::GetTextLineHeight();
    }
    // A row holds a file name over a small line, plus 8 points of room. With line heights of 16
    // and 12 and a scale of one, that makes 36. The clipper and the rows must use this same value,
    // or the scrolling drifts away from what is drawn.
    const float row_height = ImGui::GetTextLineHeight() + small_line + tarsk::pts(8);
    // Columns wider together than the window scroll sideways rather than hide the rename buttons.
    const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg |
                                  ImGuiTableFlags_ScrollY | ImGuiTableFlags_ScrollX |
                                  ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit;
    if (!ImGui::BeginTable("analyse_dossier_table", 4, flags)) return;
    const char* heads[4] = {tr("Début (UTC)", "Start (UTC)"), tr("Enregistrement (QRN)", "Recording (QRN)"),
                            tr("Vidéo", "Video"), tr("Renommer", "Rename")};
    // The "##" names stay invisible; the visible headings are drawn by hand further down. The
    // stored widths serve as the starting widths of the columns.
    for (int i = 0; i < 4; ++i)
        ImGui::TableSetupColumn(i == 0   ? "##start"
                                : i == 1 ? "##recording"
                                : i == 2 ? "##video"
                                         : "##rename",
                                ImGuiTableColumnFlags_WidthFixed, widths[static_cast<std::size_t>(i)]);
    // The heading row stays in view while the others scroll, and no column is frozen.
    ImGui::TableSetupScrollFreeze(0, 1);
    // No column narrower than 60.
    const float min_width = 60.0f;
    // A negative request means that the column has no width yet, and it is left alone. Otherwise
    // 42 becomes 60 and 75 stays. This has to happen before the first row, which locks the table's
    // layout.
    for (int i = 0; i < 4; ++i)
        if (ImGuiTable* t = ImGui::GetCurrentTable();
            t && t->Columns[i].WidthRequest >= 0.0f && t->Columns[i].WidthRequest < min_width)
            ImGui::TableSetColumnWidth(i, min_width);
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, tarsk::pts(24));
    for (int i = 0; i < 4; ++i) {
        ImGui::TableSetColumnIndex(i);
        tarsk::strong_label(heads[i]);
    }
    ImGuiListClipper clipper;
    // Giving the height spares the clipper from measuring a first row.
    clipper.Begin(static_cast<int>(rows.size()), row_height);
    while (clipper.Step()) {
        for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
            const core::Ligne& row = rows[static_cast<std::size_t>(r)];
            // Both rename buttons carry the same labels in every row, so the row index sets their
            // ids apart.
            ImGui::PushID(r);
            ImGui::TableNextRow(0, row_height);
            ImGui::TableNextColumn();
            draw::fenetres::text(core::start_cell(result, row));
            ImGui::TableNextColumn();
            element_cell(element_at(result.qrn, row.qrn));
            ImGui::TableNextColumn();
            element_cell(element_at(result.videos, row.video));
            ImGui::TableNextColumn();
            // Remembers whether a button already stands in the cell. Only then does the second one
            // join it on the same line.
            bool first = true;
            // The tooltip doubles as the condition: when the function returns none, that renaming
            // is not offered for this row.
            if (auto tip = core::same_name_tooltip(result, row)) {
                if (tarsk::icon_text_button(std::nullopt, tr("Même nom", "Same name")).clicked)
                    req.rename = core::Renommage{row, core::Mode::MemeNom};
                if (ImGui::IsItemHovered()) tarsk::tooltip_text(*tip);
                first = false;
            }
            if (auto tip = core::dated_name_tooltip(result, row)) {
                if (!first) ImGui::SameLine();
                if (tarsk::icon_text_button(std::nullopt, tr("Nom daté", "Dated name")).clicked)
                    req.rename = core::Renommage{row, core::Mode::NomDate};
                if (ImGui::IsItemHovered()) tarsk::tooltip_text(*tip);
            }
            ImGui::PopID();
        }
    }
    // The widths are read from the live table, which is current only until EndTable. They reach
    // analysis_step through `req`, to be compared with the stored ones.
    if (ImGuiTable* t = ImGui::GetCurrentTable())
        for (int i = 0; i < 4; ++i) req.widths.push_back(t->Columns[i].WidthRequest);
    ImGui::EndTable();
}

void analysis_ui(const core::FolderAnalysisState& state, const std::string& folder_label,
                 const std::array<float, 4>& widths, AnalysisRequests& req) {
    folder_ui(state, folder_label, req);
    if (state.folder && state.running()) progress_ui(state.done, state.total);
    // The message and the result are independent of each other, so a failed renaming can be
    // reported above a table that stays on screen.
    if (state.message) {
        if (state.message->error)
            tarsk::text_coloured(state.message->text.now(),
                                 tarsk::theme::current_palette()[tarsk::Slot::error]);
        else
            draw::fenetres::text(state.message->text.now());
    }
    if (state.result) {
        ImGui::Separator();
        if (measuring_window()) {
            // Only the room is kept: the window takes its size from it, the rows come next frame.
            const auto [w, h] = core::table_reservation(widths, ImGui::GetStyle().ItemSpacing.x);
            // The empty item has the size the table would claim, and that is enough for the
            // measurement.
            ImGui::Dummy(ImVec2(w, h));
        } else {
            results_table_ui(*state.result, widths, req);
        }
    }
}

// The repeated scan and the newly chosen folder both start here.
void spawn_folder_scan(App& app, const std::filesystem::path& folder) {
    app.analyse->start(folder);
}

// The renaming works on the names of the result on screen, so it needs both the folder and the
// result. Without an outcome, the message already shown stays.
void carry_out_rename(App& app, const core::Renommage& request) {
    core::FolderAnalysisState& st = *app.analyse;
    if (!st.folder || !st.result) return;
    std::optional<core::RenameOutcome> outcome = core::carry_out(*st.folder, *st.result, request);
    if (!outcome) return;
    st.message = outcome->message;
    // The pairs hold names relative to the folder, so each is joined to it before the comparison
    // with the open recording.
    for (const auto& [old_name, new_name] : outcome->renamed) {
        const fs::path old_path = *st.folder / old_name;
        const fs::path new_path = *st.folder / new_name;
        // If the open recording was a.qrn and is now b.qrn, its source and the remembered last
        // file must follow. Otherwise both would still name a file that is gone. The preferences
        // are written at once for the same reason.
        if (app.session && same_path(app.session->source, old_path)) {
            app.session->source = display_path(new_path);
            app.last_file = display_path(new_path);
            app.persist_prefs();
        }
    }
}

void analysis_step(App& app, ImGuiContext* ctx) {
    core::FolderAnalysisState& st = *app.analyse;
    // The poll comes before the test of the window, so a scan keeps advancing while its window is
    // closed. While poll returns true, another frame is requested even without any input.
    if (st.poll()) tarsk::request_repaint(ctx, 100);
    if (!app.folder_analysis_open) return;
    const std::string label = st.folder ? display_path(*st.folder) : std::string();
    AnalysisRequests req;
    bool open = true;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The placement is computed on each call, but FirstUseEver applies it only to a window with no
    // remembered place. After that, the user's own position and size hold.
    const core::FirstPlacement first =
        core::first_placement({tarsk::pts(1260), tarsk::pts(480)}, {vp->WorkPos.x, vp->WorkPos.y},
                              {vp->WorkSize.x, vp->WorkSize.y}, tarsk::pts(60));
    ImGui::SetNextWindowPos(ImVec2(first.pos[0], first.pos[1]), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(first.size[0], first.size[1]), ImGuiCond_FirstUseEver);
    if (ImGui::Begin(tr("Analyse répertoire###analyse_dossier", "Folder analysis###analyse_dossier"), &open,
                     ImGuiWindowFlags_NoCollapse))
        analysis_ui(st, label, app.analyse_colonnes, req);
    ImGui::End();
    app.folder_analysis_open = open;
    // The flag stays true through the frame in which the button is released, as well as while it
    // is down.
    const bool pointer_held =
        ImGui::IsMouseDown(ImGuiMouseButton_Left) || ImGui::IsMouseReleased(ImGuiMouseButton_Left);
    // The preferences are written only when this returns new widths, so an unchanged table costs
    // no write.
    if (auto widths = core::widths_to_store(req.widths, app.analyse_colonnes, pointer_held)) {
        app.analyse_colonnes = *widths;
        app.persist_prefs();
    }
    // The requests are carried out once the window has ended, when nothing being drawn still reads
    // the state they change.
    if (req.rename) carry_out_rename(app, *req.rename);
    if (req.run_again && st.folder) spawn_folder_scan(app, *st.folder);
    if (req.choose) app.start_folder_analysis();
}

// --- linked-video choice -----------------------------------------------------------------------

namespace {
// A press on a label's rectangle, unless a menu or another window above this one took it.
bool label_clicked(ImVec2 min, ImVec2 max) {
    // IsMouseClicked is true just in the frame of the press, so a press made elsewhere and dragged
    // onto the label chooses nothing.
    return ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(min, max) &&
           ImGui::IsMouseClicked(ImGuiMouseButton_Left);
}
}  // namespace

// The choice is edited in place, and an empty selection stands for "No video". Nothing is opened
// from here; linked_video_step acts on `confirm`.
void linked_video_ui(core::VideoChoice& choice, bool& confirm) {
    draw::fenetres::text(core::choice_heading(choice));
    ImGui::Dummy(ImVec2(0, tarsk::pts(4)));
    for (std::size_t i = 0; i < choice.candidates.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        // Taken before the radio button, so the clickable rectangle runs from the button's corner
        // to the end of the label, including the gap between them.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        if (ImGui::RadioButton("##candidate", choice.selection == i)) choice.selection = i;
        ImGui::SameLine();
        draw::fenetres::text(core::candidate_label(choice.candidates[i]));
        // The label belongs to the button: a click on it chooses too.
        const ImVec2 end = ImGui::GetItemRectMax();
        if (label_clicked(at, end)) choice.selection = i;
        ImGui::PopID();
    }
    // This button is lit when no candidate is selected, and choosing it empties the selection.
    if (ImGui::RadioButton("##no_video", !choice.selection.has_value())) choice.selection.reset();
    ImGui::SameLine();
    // Here the rectangle starts at the text, after the button, which handles its own clicks.
    const ImVec2 none_at = ImGui::GetCursorScreenPos();
    draw::fenetres::text(tr("Aucune vidéo", "No video"));
    if (label_clicked(none_at, ImGui::GetItemRectMax())) choice.selection.reset();
    ImGui::Dummy(ImVec2(0, tarsk::pts(6)));
    if (draw::fenetres::button(tr("Valider###choix_video_ok", "Confirm###choix_video_ok"))) confirm = true;
}

void linked_video_step(App& app) {
    // The opened file's choice first, then a compared file's.
    if (!app.pending_video_choice && app.pending_compare_video_choice &&
        app.pending_compare_video_choice->first >= app.compare_files.size())
        app.pending_compare_video_choice.reset();  // the compared file went meanwhile
    // The pointer leads into the application's own state, so a selection made in one frame is
    // still there in the next.
    core::VideoChoice* pending = app.pending_video_choice ? &*app.pending_video_choice
                                 : app.pending_compare_video_choice
                                     ? &app.pending_compare_video_choice->second
                                     : nullptr;
    if (!pending) return;
    // Noted before either choice is reset: afterwards an empty pending_video_choice would no
    // longer tell the two cases apart.
    const bool compared = !app.pending_video_choice;
    bool open = true;
    bool confirm = false;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The pivot of one half places the middle of the window on the middle of the work area, in
    // every frame. For an area of 1920 by 1080 at the origin, that is the point (960, 540).
    ImGui::SetNextWindowPos(
        ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f),
        ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    if (ImGui::Begin(tr("Vidéo liée###choix_video_liee", "Linked video###choix_video_liee"), &open,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_AlwaysAutoResize))
        linked_video_ui(*pending, confirm);
    ImGui::End();
    if (!open || confirm) {
        // The choice is moved out and the file index read before the reset, which destroys what
        // `pending` points at.
        core::VideoChoice choice = std::move(*pending);
        const std::size_t file = compared ? app.pending_compare_video_choice->first : 0;
        if (compared)
            app.pending_compare_video_choice.reset();
        else
            app.pending_video_choice.reset();
        // Closing the window without confirming drops the choice and leaves the videos as they
        // were.
        if (!confirm) return;
        std::optional<VideoLink> link = core::chosen_link(choice);
        // An empty link is stored for a compared file and so removes its video, while for the
        // opened file nothing happens.
        if (compared)
            app.compare_files[file].video = std::move(link);  // its lanes take it from the next frame
        else if (link)
            app.open_video_with_telemetry(*link);
    }
}

}  // namespace app::analyse_dossier

namespace app {

// An empty answer leaves the current list alone. The purpose passed along says where a chosen path
// goes.
void App::browse_folder() {
    sys::platform::DialogRequest req;
    req.kind = sys::platform::DialogRequest::Kind::Folder;
    if (auto chosen = ask_path(req, ChooserPurpose::BrowseFolder)) list_browse_folder(*chosen);
}

// The rows and their folder are set together, so the browser's label always names the folder whose
// files it lists.
void App::list_browse_folder(const std::filesystem::path& folder) {
    browse_rows = analyse_dossier::list_browse_rows(folder);
    folder_browser_dir = folder;
}

void App::start_folder_analysis() {
    // Where the last analysis was, else beside the open recording.
    std::filesystem::path start;
    // With /runs/a.qrn open and no earlier analysis, the dialog is offered /runs.
    if (analyse->folder)
        start = *analyse->folder;
    else if (session)
        start = std::filesystem::path(session->source).parent_path();
    sys::platform::DialogRequest req;
    req.kind = sys::platform::DialogRequest::Kind::Folder;
    // The error-code form does not throw. A start folder that has gone leaves start_dir unset, and
    // the dialog is still shown.
    if (std::error_code ec; !start.empty() && std::filesystem::is_directory(start, ec)) req.start_dir = start;
    if (auto chosen = ask_path(req, ChooserPurpose::AnalyseFolder))
        analyse_dossier::spawn_folder_scan(*this, *chosen);
}

// This tells only that a folder is known. The scan may still be running or may have ended with an
// error.
bool App::folder_analysis_started() const {
    return analyse->folder.has_value();
}

// The video is opened first, and the rest needs a session for its start time. The link for the
// next save is then updated, and last the camera's channels are merged into the recording.
void App::open_video_with_telemetry(const VideoLink& link) {
    open_linked_video(recording::qrn::LinkedVideoFound{link});
    if (!session) return;
    // The chosen video is the one the next save names; the save's own keeps its record whole.
    auto lien = recording::qrn::video_link_for_save(link, session->epoch_utc);
    // When the same file is already linked, the existing record is kept. Another file replaces it,
    // and a failure to build the new record changes nothing.
    if (lien && !(video_link && video_link->file == lien->file)) video_link = std::move(lien);
    // A video whose telemetry cannot be read stays open without channels, silently.
    auto channels = formats::gopro_vbo_import::add_gopro_channels(link, session->epoch_utc);
    if (!channels) return;
    std::size_t added = 0;
    // The count is written through a reference to a local variable and read just after the call.
    change_channels([&](Recording& r) {
        added = formats::gopro_vbo_import::merge_channels_by_name(r, std::move(*channels));
        // Virtual channels are evaluated after the merge, so that those using a camera channel
        // find it.
        analysis::vchan::eval_virtual_channels(r);
        return true;
    });
    if (added > 0) push_camera_channels_status(added);
}

// The format string depends on the language picked at run time, hence fmt::runtime in place of a
// check at compile time.
void App::push_camera_channels_status(std::size_t added) {
    push_status(sys::in_both([&] {
                    return fmt::format(fmt::runtime(sys::tr("{} canaux de la GoPro (GoPro:…)",
                                                            "{} GoPro channels (GoPro:…)")),
                                       added);
                }),
                false);
}

}  // namespace app
