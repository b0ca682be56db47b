/*
 * Runs two confirmation windows, one for closing the session and one for quitting during a video
 * export. Their bodies report button presses through flags, which are acted on only after
 * ImGui::End. quit_guard is a small state machine run once per frame: it holds the program's close
 * while an export exists, turns a held close into the question, and once `quit_stopping_since` is
 * set waits for the export to end before letting the close through. request_end joins that same
 * wait from any thread through the atomic `end_requested`.
 */
#include "app/fermeture.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>

#include "app/menus/barre_etat.hpp"
#include "app/mod.hpp"
#include "draw/ui/fenetre_outils.hpp"
#include "imgui.h"
#include "studio/state.hpp"
#include "system/jobs.hpp"
#include "widgets.hpp"

namespace app::fermeture {

using sys::tr;

namespace {

// The text is recorded before it is drawn, while the cursor still stands at its start. A wrap
// position of 0 wraps at the window's right edge, and the explicit end pointer is needed because a
// string_view need not be null-terminated.
void wrapped(std::string_view text) {
    tarsk::paint::record_text(text, tarsk::paint::body_text_colour(), ImGui::GetCursorScreenPos());
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
}

}  // namespace

void close_confirm_ui(std::string_view name, std::size_t compared_files, bool video_open, bool unsaved_merge,
                      bool& reset_layout, bool& confirm, bool& cancel) {
    // fmt::runtime is needed because the format string is picked by language at run time. Both
    // versions must therefore take the same arguments: a mismatch throws when the text is shown
    // instead of failing to compile.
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
    if (unsaved_merge)
        wrapped(tr(
            "La fusion n'a jamais été enregistrée : elle sera perdue (Fichier → Sauver fichier QRN… pour la "
            "garder).",
            "The merge was never saved: it will be lost (File → Save QRN file… to keep it)."));
    ImGui::Dummy(ImVec2(0, tarsk::pts(6)));
    // ImGui takes the id from the part after "###", so the checkbox stays the same item in either
    // language. The choice is written straight to `reset_layout`, and cancelling does not undo it.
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
    // The buttons only ever set their flag to true, so the caller must start both at false.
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

// With no button pressed and the window still open, nothing changes and it is drawn again on the
// next frame.
void apply_close_requests(App& app, bool confirm, bool cancel, bool still_open) {
    if (confirm) {
        app.close_session(app.close_reset_layout);
        app.close_confirm_open = false;
        app.set_status(sys::in_both([] { return tr("Séance fermée.", "Session closed."); }));
        app.status_warning = false;
    } else if (cancel || !still_open) {
        app.close_confirm_open = false;
    }
}

void close_confirm_window(App& app, ImGuiContext* ctx) {
    (void)ctx;
    if (!app.close_confirm_open) return;
    // Kept in a local string because close_confirm_ui takes only a view of it; empty when there is
    // no session.
    const std::string name = app.session ? source_file_name(app.session->source) : std::string();
    bool confirm = false, cancel = false, open = true;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The 0.5 pivot puts the window's middle, not its corner, on the centre of the work area: for
    // an area 1600 wide starting at 0, a window 480 wide spans 560 to 1040.
    ImGui::SetNextWindowPos(
        ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f),
        ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // A height of 0 leaves that axis to fit its content.
    ImGui::SetNextWindowSize(ImVec2(tarsk::pts(480), 0.0f), ImGuiCond_Always);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_AlwaysAutoResize;
    // `merge_unsaved` is compared with the current session's serial, so the warning about a lost
    // merge shows only when it concerns this session.
    if (ImGui::Begin(tr("Fermer la séance###close_confirm", "Close the session###close_confirm"), &open,
                     flags))
        close_confirm_ui(name, app.compared_file_names().size(), app.has_video_window(),
                         app.merge_unsaved == app.session_serial, app.close_reset_layout, confirm, cancel);
    // ImGui requires End after every Begin, even one that returned false.
    ImGui::End();
    apply_close_requests(app, confirm, cancel, open);
}

// While stopping, only the message is drawn and the flags stay as they were, so the choice cannot
// be made twice.
void quit_question_ui(std::uint64_t done, std::uint64_t total, bool stopping, bool& quit, bool& keep) {
    if (stopping) {
        draw::fenetres::text(tr("Arrêt de l'export…", "Stopping the export…"));
        return;
    }
    draw::fenetres::text(fmt::format(fmt::runtime(tr("Un export vidéo est en cours (image {} sur {}).",
                                                     "A video export is running (frame {} of {}).")),
                                     done, total));
    draw::fenetres::text(tr("Quitter l'arrête : la vidéo ne sera pas écrite.",
                            "Quitting stops it: the video will not be written."));
    ImGui::Dummy(ImVec2(0, tarsk::pts(10)));
    const tarsk::Palette& p = tarsk::theme::current_palette();
    const tarsk::fonts::FontId font{tarsk::fonts::PROPORTIONAL,
                                    tarsk::theme::text_style(tarsk::theme::TextStyle::Button).size};
    if (tarsk::framed_button(
            {"quit_export_quit", "log-out", tr("Quitter", "Quit"), font, p[tarsk::Slot::text_secondary]})
            .clicked)
        quit = true;
    ImGui::SameLine();
    if (tarsk::framed_button({"quit_export_keep", std::nullopt, tr("Continuer l'export", "Keep exporting"),
                              font, p[tarsk::Slot::text_secondary]})
            .clicked)
        keep = true;
}

namespace {
std::atomic<bool> end_requested{false};
}

// The flag is stored before the wake, so that a frame started by the wake already finds it.
void request_end() {
    end_requested.store(true);
    sys::jobs::wake();
}

void quit_guard(App& app, ImGuiContext* ctx) {
    // Long enough for a cancelled export to end its encoder and remove its folder; the folder of
    // one that does not end by then goes when the program ends.
    constexpr auto kQuitWait = std::chrono::seconds(15);
    // A steady clock, so that a change of the system time neither shortens nor stretches the wait.
    const auto now = std::chrono::steady_clock::now();
    const bool exporting = app.studio->export_task.has_value();
    // exchange reads and clears the flag in one step: a request is handled once, and one arriving
    // just after is kept for the next frame.
    if (end_requested.exchange(false)) {
        if (!exporting) {
            tarsk::hold_close(ctx, false);
            tarsk::request_close(ctx);
            return;
        }
        // This only asks the export to stop; the task stays present until a later frame finds it
        // gone.
        app.studio->export_task->cancel->store(true);
        app.quit_question_open = true;  // it says the export is being stopped
        // The first start time is kept, so repeated end requests cannot push the deadline back.
        if (!app.quit_stopping_since) app.quit_stopping_since = now;
    }
    if (app.quit_stopping_since) {
        // An export gone after 3 s lets the close through on the next frame; one still there past
        // 15 s no longer holds it. The hold is lifted before the close is requested, or the
        // request would itself be held.
        if (!exporting || now - *app.quit_stopping_since > kQuitWait) {
            tarsk::hold_close(ctx, false);
            tarsk::request_close(ctx);
            return;
        }
        tarsk::hold_close(ctx, true);
        // Keeps frames coming without user input, so that the export's end or the deadline is
        // noticed.
        tarsk::request_repaint(ctx, 50);
    } else {
        // Set again on each frame, so the hold follows the export as it starts and ends.
        tarsk::hold_close(ctx, exporting);
        if (tarsk::take_held_close(ctx)) {
            if (exporting)
                app.quit_question_open = true;
            else
                tarsk::request_close(ctx);  // the export ended meanwhile
        }
        // An export that ends by itself takes the question away, and the program stays open.
        if (!exporting) app.quit_question_open = false;
    }
    if (!app.quit_question_open) return;
    bool quit = false, keep = false, open = true;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(
        ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f),
        ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_AlwaysAutoResize;
    if (ImGui::Begin(tr("Quitter###quit_export", "Quit###quit_export"), &open, flags))
        quit_question_ui(app.studio->export_progress.first, app.studio->export_progress.second,
                         app.quit_stopping_since.has_value(), quit, keep);
    ImGui::End();
    if (quit) {
        // The task is tested again before its cancel flag is used. The stopping time is set either
        // way, so with no export left the next frame goes straight to the close.
        if (app.studio->export_task) app.studio->export_task->cancel->store(true);
        app.quit_stopping_since = now;
        tarsk::request_repaint(ctx, 0);
    } else if ((keep || !open) && !app.quit_stopping_since) {
        // Not reached while stopping: the cross cannot dismiss the message then, as the quit is
        // already under way.
        app.quit_question_open = false;
    }
}

}  // namespace app::fermeture
