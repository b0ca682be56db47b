// The program's own file chooser, for systems without a file dialog program.
#include "app/choix_fichier.hpp"

#include <filesystem>

#include "app/channels/alias_glossaire.hpp"
#include "app/file_chooser.hpp"
#include "app/files/analyse_dossier_ui.hpp"
#include "app/files/fusion_fichiers.hpp"
#include "app/mod.hpp"
#include "app/regles.hpp"
#include "app/studio_export.hpp"
#include "draw/ui/fenetre_outils.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "imgui_stdlib.h"
#include "paint.hpp"
#include "scene3d/render_state.hpp"
#include "scene3d/ui/splat_window.hpp"
#include "system/base.hpp"
#include "tarsk.hpp"
#include "widgets.hpp"
#include "widgets/input.hpp"

namespace app {

namespace {

// The chooser's path field, given the keyboard when `take_keyboard` (the chooser opens for
// typing); true when Enter was pressed in it.
bool path_field(FileChooser& c, bool take_keyboard) {
    using sys::tr;
    // A width of -FLT_MIN stretches the field to the right edge of the window.
    ImGui::SetNextItemWidth(-FLT_MIN);
    // The toolkit honours a focus request once the field existed a frame before: the request
    // stands until the field is active, or the user clicks elsewhere first.
    ImGuiStorage* kept = ImGui::GetStateStorage();
    // The request is kept in the window's own storage under an id no widget uses, so it outlives
    // the frame in which `take_keyboard` was true.
    const ImGuiID focus_key = ImGui::GetID("##chooser_path_focus");
    if (take_keyboard) kept->SetBool(focus_key, true);
    if (kept->GetBool(focus_key)) {
        // Tested before asking again: once the field is active or a mouse button is down the
        // request ends, otherwise it is renewed each frame. Without this end the field would keep
        // pulling the keyboard back.
        if (ImGui::GetActiveID() == ImGui::GetID("##chooser_path") || ImGui::IsAnyMouseDown())
            kept->SetBool(focus_key, false);
        else
            ImGui::SetKeyboardFocusHere();
    }
    tarsk::widgets::keep_early_typing(ImGui::GetID("##chooser_path"), kept->GetBool(focus_key));
    // With EnterReturnsTrue the result tells only of Enter, not of edits; the caller learns of
    // those from IsItemEdited.
    const bool entered = ImGui::InputTextWithHint(
        "##chooser_path", tr("Chemin d'un dossier ou d'un fichier", "Path of a folder or file"), &c.path,
        ImGuiInputTextFlags_EnterReturnsTrue |
            // The folder shown is replaced by what is typed.
            (c.path_edited ? 0 : ImGuiInputTextFlags_AutoSelectAll));
    // A focus that lands in the frame of a click elsewhere gives the press to its item.
    if (ImGui::IsItemActivated() && !ImGui::IsItemHovered() && ImGui::IsAnyMouseDown())
        tarsk::widgets::give_press_back();
    return entered;
}

}  // namespace

// Draws one frame of the chooser. The widgets only note the outcome in `chosen` and `open`; it is
// acted on after End(), because resetting `chooser` earlier would leave `c` dangling while the
// window is still being built.
void App::file_chooser_window() {
    if (!chooser) return;
    using sys::tr;
    namespace fs = std::filesystem;
    FileChooser& c = *chooser;
    // Every save request (the 3D recorder's too) has the name field and the save button.
    const bool saving = c.request.kind == sys::platform::DialogRequest::Kind::Save;
    const bool folder_pick = c.request.kind == sys::platform::DialogRequest::Kind::Folder;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(
        ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f),
        ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(tarsk::pts(560), tarsk::pts(420)), ImGuiCond_Appearing);
    // Cleared by the title bar's close button, Cancel or Escape alike.
    bool open = true;
    std::optional<fs::path> chosen;
    // ImGui takes the window's id from the part after "###" alone, so the title may change with
    // the request or the language while the window stays the same one.
    const std::string title = (!c.request.title.empty() ? c.request.title
                               : folder_pick ? std::string(tr("Choisir un dossier", "Choose a folder"))
                               : saving      ? std::string(tr("Enregistrer", "Save"))
                                             : std::string(tr("Ouvrir fichier", "Open file"))) +
                              "###trelvo_file_chooser";
    // The path field shows the folder and name until the user types into it.
    if (!c.path_edited) c.path = (fs::path(c.folder) / c.name).string();
    // Opened from another window (the folder analysis), it comes in front of it with the keyboard.
    const ImGuiWindow* shown = ImGui::FindWindowByName(title.c_str());
    // A window not drawn in the previous frame is just opening. At frame 100, one last drawn in
    // frame 99 is left alone, while one last drawn in frame 97 gets the focus. The call must come
    // before Begin() to apply to it.
    if (!shown || shown->LastFrameActive < ImGui::GetFrameCount() - 1) ImGui::SetNextWindowFocus();
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse)) {
        // It opens for typing: the keyboard goes to the name of a save, else to the path.
        const bool appearing = ImGui::IsWindowAppearing();
        if (tarsk::icon_text_button("arrow-up", tr("Dossier parent", "Parent folder")).clicked) {
            // "/data/run" becomes "/data"; at the root, parent_path() gives the root again.
            // Clearing `path_edited` lets the path field show the new folder from the next frame.
            c.folder = fs::path(c.folder).parent_path().string();
            c.path_edited = false;
        }
        ImGui::SameLine();
        // A path typed or pasted: Enter shows a folder, or opens (writes) a file.
        const bool entered = path_field(c, appearing && !saving);
        // This asks about the last item submitted, which is the path field, so no other widget may
        // come between the two lines. From here on the typed text is no longer overwritten by
        // folder and name.
        if (ImGui::IsItemEdited()) c.path_edited = true;
        // Shared by Enter in the path field and by the confirm button. The edited mark is dropped
        // even when the text cannot be read, so the field then goes back to the current folder and
        // name.
        auto take_typed_path = [&] {
            c.path_edited = false;
            if (auto typed = choix_fichier::read_typed_path(c.folder, c.path)) {
                // A folder is only shown: `chosen` stays empty and the window stays open. The name
                // is cleared since it belonged to the folder left behind.
                if (typed->is_folder) {
                    c.folder = typed->path.string();
                    c.name.clear();
                } else {
                    // With "/data" shown, typing "run/a.txt" gives folder "/data/run", name
                    // "a.txt", and "/data/run/a.txt" as the choice.
                    c.folder = typed->path.parent_path().string();
                    c.name = typed->path.filename().string();
                    chosen = typed->path;
                }
            }
        };
        if (entered) take_typed_path();
        if (!c.request.filters.empty()) {
            // Keeps the index inside this request's filters: with three of them, an index of 5
            // becomes 2. The test for an empty list comes first because size() - 1 would wrap
            // around on zero.
            c.filter = std::min(c.filter, c.request.filters.size() - 1);
            if (ImGui::BeginCombo("##chooser_filter", c.request.filters[c.filter].name.c_str())) {
                for (std::size_t i = 0; i < c.request.filters.size(); ++i) {
                    ImGui::PushID(static_cast<int>(i));
                    if (ImGui::Selectable(c.request.filters[i].name.c_str(), i == c.filter)) c.filter = i;
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
        }
        // Read after the combo, so a filter just picked already applies to the list drawn in this
        // frame.
        const std::vector<std::string> exts =
            c.request.filters.empty() ? std::vector<std::string>{} : c.request.filters[c.filter].extensions;
        // A negative height leaves that much room below the list for the name field and the
        // buttons: with rows of 25 pixels, 55 pixels.
        ImGui::BeginChild("##chooser_list", ImVec2(0, -ImGui::GetFrameHeightWithSpacing() * 2.2f), true);
        // Asked for again each frame, so a folder changed above shows at once. The loop works on
        // this local list, so changing `c.folder` inside it does not disturb `e`.
        const auto entries = list_folder(c.folder, exts);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const FolderEntry& e = entries[i];
            // Skipped rows still use up their index, which serves as the row's id.
            if (folder_pick && !e.is_folder) continue;
            ImGui::PushID(static_cast<int>(i));
            const std::string label = (e.is_folder ? "\u25B8 " : "  ") + e.name;
            // A file name is outside text: shown as text, never part of the row's id.
            const ImVec2 at = ImGui::GetCursorScreenPos();
            // The cursor position is taken before this call because Selectable moves it on; the
            // text is then drawn over the empty row. AllowDoubleClick makes the row report the
            // second press too, which the double-click test below needs.
            const bool picked = ImGui::Selectable("##chooser_entry", !e.is_folder && e.name == c.name,
                                                  ImGuiSelectableFlags_AllowDoubleClick,
                                                  ImVec2(0, ImGui::GetTextLineHeight()));
            ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), label.data(),
                                                label.data() + label.size());
            tarsk::paint::record_text(label, tarsk::theme::current_palette()[tarsk::Slot::text], at);
            if (picked) {
                c.path_edited = false;
                if (e.is_folder) {
                    // One click enters a folder. The name is kept, so a save name already typed
                    // survives moving between folders.
                    c.folder = (fs::path(c.folder) / e.name).string();
                } else {
                    c.name = e.name;
                    // A single click only fills in the name; a double click also confirms it.
                    if (ImGui::IsMouseDoubleClicked(0)) chosen = fs::path(c.folder) / c.name;
                }
            }
            ImGui::PopID();
        }
        ImGui::EndChild();
        bool name_entered = false;
        if (saving) {
            tarsk::widgets::InputFieldState field{c.name, appearing, /*search=*/false};
            name_entered =
                tarsk::widgets::input_field(field, tr("Nom du fichier", "File name"), "trelvo_chooser_name")
                    .entered;
            // The path field was drawn earlier in the frame, so it follows this name from the next
            // one, unless a path is being typed there.
            c.name = field.text;
        }
        // A path typed without Enter counts as well.
        const bool typed_other = c.path_edited && !sys::base::trim(c.path).empty();
        // A folder pick is always ready, since the folder shown is itself an answer. A path of
        // blanks only does not count as typed.
        const bool ready = folder_pick || !c.name.empty() || typed_other;
        ImGui::BeginDisabled(!ready);
        const bool confirmed =
            tarsk::icon_text_button(saving ? "save" : "folder-open",
                                    folder_pick ? tr("Choisir ce dossier", "Choose this folder")
                                    : saving    ? tr("Enregistrer", "Save")
                                                : tr("Ouvrir", "Open"))
                .clicked;
        // Enter in the name field does not go through the disabled button, so `ready` is tested
        // for it here.
        if (confirmed || (name_entered && ready)) {
            // A typed path wins over the selected name. If it names a folder, an open or a save
            // just moves there and waits for another confirmation.
            if (typed_other)
                take_typed_path();
            else
                chosen = fs::path(c.folder) / c.name;
            // A folder pick takes the folder shown (a typed file stands for its folder).
            if (folder_pick) chosen = fs::path(c.folder);
        }
        ImGui::EndDisabled();
        ImGui::SameLine();
        if (tarsk::icon_text_button(std::nullopt, tr("Annuler", "Cancel")).clicked) open = false;
        if (draw::fenetres::escape_closes()) open = false;
    }
    // End() must be called even when Begin() returned false, so it stands outside the block.
    ImGui::End();
    // A choice wins over a close in the same frame.
    if (chosen) {
        // Both are copied out first, as `c` refers into the chooser reset below. Resetting before
        // the path is used also means that a chooser opened by that action is not wiped.
        const ChooserPurpose purpose = c.purpose;
        const sys::platform::DialogRequest request = c.request;
        chooser.reset();
        note_chosen_path(request, *chosen);
        // Either the path now waits in the replace question, or it is used at once.
        if (!ask_before_replacing(purpose, request, *chosen)) take_chosen_path(purpose, *chosen);
    } else if (!open) {
        chooser.reset();
    }
}

// True through both stages, the chooser and the replace question after it, so a path still
// awaiting confirmation counts as being asked for.
bool App::asking_path_for(ChooserPurpose purpose) const {
    return (chooser && chooser->purpose == purpose) ||
           (replace_question && replace_question->purpose == purpose);
}

// Sends the path to its action by purpose alone. It is reached straight from the chooser, or from
// the replace question once the user agrees.
void App::take_chosen_path(ChooserPurpose purpose, const std::filesystem::path& chosen) {
    switch (purpose) {
        case ChooserPurpose::Open:
            open_path(chosen);
            break;
        case ChooserPurpose::ImportVideo:
            import_video_file(chosen);
            break;
        case ChooserPurpose::MergeSource:
            fusion_fichiers::add_merge_file(*this, chosen.string());
            break;
        case ChooserPurpose::SaveQrn:
            save_qrn_to(chosen);
            break;
        case ChooserPurpose::StudioExport:
            studio_export_chosen(*this, chosen);
            break;
        case ChooserPurpose::SaveLayout:
            save_layout_to(chosen);
            break;
        case ChooserPurpose::LoadLayout:
            load_layout_from(chosen);
            break;
        case ChooserPurpose::Compare:
            start_compare_add(chosen);
            break;
        case ChooserPurpose::BrowseFolder:
            list_browse_folder(chosen);
            break;
        case ChooserPurpose::AnalyseFolder:
            analyse_dossier::spawn_folder_scan(*this, chosen);
            break;
        case ChooserPurpose::Render3d:
            // Needs `render3d` to be set, as it is dereferenced here.
            scene3d::splat_window::take_chosen(*render3d, chosen);
            break;
        case ChooserPurpose::GlossaryExport:
            glossaire::export_chosen(*this, chosen);
            break;
        case ChooserPurpose::GlossaryImport:
            glossaire::import_chosen(*this, chosen);
            break;
    }
}

// True means the question has taken over the path and the caller must not write; false leaves the
// caller to go on.
bool App::ask_before_replacing(ChooserPurpose purpose, const sys::platform::DialogRequest& request,
                               const std::filesystem::path& chosen) {
    if (request.kind != sys::platform::DialogRequest::Kind::Save) return false;
    if (!choix_fichier::replace_question(chosen)) return false;
    // The lambda looks at the file again, so one that has vanished since the test above gives an
    // empty text instead of reading an empty optional.
    replace_question = ReplaceQuestion{
        purpose, chosen, sys::in_both([&] { return choix_fichier::replace_question(chosen).value_or(""); })};
    return true;
}

// Asks until the user answers; the path stays in `replace_question` meanwhile.
void App::replace_question_window() {
    if (!replace_question) return;
    using sys::tr;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(
        ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f),
        ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // Done each frame, with the centring, so the question stays in front of the other windows.
    ImGui::SetNextWindowFocus();
    bool open = true, replace = false, cancel = false;
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_AlwaysAutoResize;
    if (ImGui::Begin(tr("Remplacer le fichier###replace_question", "Replace the file###replace_question"),
                     &open, flags)) {
        // The file's name is outside text: shown as text, never as a format.
        draw::fenetres::text(replace_question->text.now());
        ImGui::Dummy(ImVec2(0, tarsk::pts(6)));
        replace = tarsk::icon_text_button("save", tr("Remplacer", "Replace")).clicked;
        ImGui::SameLine();
        cancel = tarsk::icon_text_button(std::nullopt, tr("Annuler", "Cancel")).clicked;
    }
    ImGui::End();
    if (replace) {
        // Moved out before the reset, since the path must outlive the stored question. It goes
        // straight to the action, without passing through ask_before_replacing again.
        ReplaceQuestion q = std::move(*replace_question);
        replace_question.reset();
        take_chosen_path(q.purpose, q.path);
    } else if (cancel || !open) {
        replace_question.reset();  // nothing is written
    }
}

}  // namespace app
