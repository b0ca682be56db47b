// The merge window "Fusionner des fichiers", its requests, and the prompt for a file that shares
// no instant with the open recording.
#include "app/files/fusion_fichiers.hpp"

#include <fmt/format.h>

#include <new>
#include <stdexcept>

#include "app/choix_fichier.hpp"
#include "app/laps/barre_tours.hpp"
#include "app/menus/barre_etat.hpp"
#include "app/mod.hpp"
#include "draw/ui/fenetre_outils.hpp"
#include "imgui.h"
#include "imgui_stdlib.h"
#include "plot_window/editeurs.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "widgets.hpp"

namespace app::fusion_fichiers {

using sys::tr;

namespace {

// The pivot of 0.5, 0.5 puts the window's own middle on the middle of the work area. The position
// is forced on every frame, so the window stays centred while it grows; the size is only a first
// proposal, and a later resize by the user is kept.
void centre_next_window(float width) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(
        ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.5f),
        ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(tarsk::pts(width), tarsk::pts(420)), ImGuiCond_FirstUseEver);
}

// Returns true on the frame of a click, and only while enabled. The same flag opens and closes
// ImGui's disabled scope, so it must not change between the two calls. The final test masks the
// click, whatever the framed button reports while greyed.
bool icon_button(std::string_view icon, std::string_view text, bool enabled = true) {
    if (!enabled) ImGui::BeginDisabled();
    const tarsk::fonts::FontId font{tarsk::fonts::PROPORTIONAL,
                                    tarsk::theme::text_style(tarsk::theme::TextStyle::Button).size};
    const bool clicked =
        tarsk::framed_button({"merge_button", icon, text, font, tarsk::theme::current_palette().colours[20]})
            .clicked;
    if (!enabled) ImGui::EndDisabled();
    return clicked && enabled;
}

// The third cell of a source row: the UTC gap (and the time-zone button), else the manual offset;
// then the remove button.
void source_clock_cell(std::size_t i, MergeSource& s, std::optional<double> base_origin, MergeRequests& req) {
    // With a gap the row shows the automatic alignment and draws no offset field; without one the
    // user sets the offset by hand.
    const std::optional<UtcGap> gap = utc_gap(base_origin, s.recording.epoch_utc);
    if (gap) {
        // The sign is printed even when positive: a gap of 3600 gives "UTC auto (+3600.00 s)". The
        // text is built with a decimal point, then adapted for French.
        std::string label = fmt::format("UTC auto ({:+.2f} s)", gap->gap_s);
        if (!sys::is_english()) label = sys::i18n::localize_number_text(std::move(label));
        draw::fenetres::text(label);
        if (gap->correction_h) {
            ImGui::SameLine();
            // The click only records the row and the hours. The clock is shifted in
            // apply_merge_requests, after the window has been drawn.
            if (icon_button("clock", signed_hours(*gap->correction_h) + " h"))
                req.clock = {{i, *gap->correction_h}};
            draw::fenetres::hover(
                tr("L'écart vaut un fuseau horaire : corriger l'horloge de cette source pour la ramener "
                   "sur le fichier courant",
                   "The gap is exactly a time zone: shift this source's clock back onto the current "
                   "file"));
        }
    } else {
        draw::fenetres::text(tr("décalage (s)", "offset (s)"));
        ImGui::SameLine();
        // Unlike the buttons, this edits the source in place without a request; run_merge later
        // hands the value on as the source's offset.
        draw::drag_number("##merge_offset", s.offset_s, {0.1, -1000000.0, 1000000.0, " s", 110});
    }
    ImGui::SameLine();
    // Only the index is noted. Erasing the source here would change the list while sources_grid_ui
    // is still walking through it.
    if (tarsk::icon_button("trash-2", tarsk::theme::current_palette().colours[20]).clicked) req.remove = i;
}

}  // namespace

// The window's body: the explanation, the sources grid, the buttons and the saving hint.
void sources_grid_ui(const std::string& base_name, std::optional<double> base_origin,
                     std::vector<MergeSource>& list, MergeRequests& req) {
    draw::fenetres::weak(
        tr("Réunit plusieurs sources sur une timeline commune. Chaque canal garde sa cadence ; les noms "
           "sont préfixés par la source. Alignement : automatique par horodatage UTC quand il existe, "
           "sinon décalage manuel.",
           "Combines several sources onto a common timeline. Each channel keeps its rate; names are "
           "prefixed by their source. Alignment: automatic by UTC timestamp when available, otherwise a "
           "manual offset."));
    ImGui::Dummy(ImVec2(0, tarsk::pts(6)));
    // Popped after the table's if, so that push and pop stay paired on the frames where the table
    // is not drawn.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(tarsk::pts(6), tarsk::pts(3)));
    if (ImGui::BeginTable("merge_grid", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
        // The base has a row without controls because it is not in the list: run_merge derives its
        // prefix from its file name and gives it an offset of 0.
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        tarsk::strong_label("Base");
        ImGui::TableNextColumn();
        draw::fenetres::text(base_name);
        ImGui::TableNextColumn();
        draw::fenetres::text(base_origin ? tr("horloge UTC ✔", "UTC clock ✔") : tr("pas d'UTC", "no UTC"));
        for (std::size_t i = 0; i < list.size(); ++i) {
            // Each row uses the same widget labels, such as "##prefix". The index pushed here
            // keeps their ImGui identities apart; without it, typing in one prefix would clash
            // with the others.
            ImGui::PushID(static_cast<int>(i));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::SetNextItemWidth(tarsk::pts(120));
            ImGui::InputTextWithHint("##prefix", tr("préfixe", "prefix"), &list[i].prefix);
            ImGui::TableNextColumn();
            draw::fenetres::text(list[i].file_name);
            ImGui::TableNextColumn();
            source_clock_cell(i, list[i], base_origin, req);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    ImGui::Dummy(ImVec2(0, tarsk::pts(8)));
    if (icon_button("plus", tr("Ajouter un fichier…", "Add a file…"))) req.add = true;
    ImGui::SameLine();
    // Greyed while the list is empty, since the base would have nothing to be merged with.
    if (icon_button("merge", tr("Fusionner", "Merge"), !list.empty())) req.merge = true;
    // ImGui reports no hover on a disabled item by default; the flag lets the tooltip explain the
    // button even while it is greyed.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        tarsk::tooltip_text(tr("Remplace le fichier courant par la fusion (à enregistrer ensuite en QRN)",
                               "Replaces the current file with the merge (save it as QRN afterwards)"));
    ImGui::SameLine();
    // ImGui takes the identity from the part after "###", so the button stays the same widget when
    // the language changes its visible text.
    if (draw::fenetres::button(tr("Fermer###merge_close", "Close###merge_close"))) req.close = true;
    if (!list.empty()) {
        ImGui::Dummy(ImVec2(0, tarsk::pts(4)));
        draw::fenetres::weak(tr("Après fusion : Fichier → Sauver fichier QRN pour conserver le tout.",
                                "After merging: File → Save QRN file to keep everything."));
    }
}

// Draws from the current state, collects what was clicked in a fresh MergeRequests, and applies it
// once the window is finished. Nothing is carried from one frame to the next except through app.
void merge_window(App& app, ImGuiContext* ctx) {
    (void)ctx;
    if (!app.merge_dialog_open) return;
    const std::string base_name = app.session ? source_file_name(app.session->source) : std::string();
    // Without a session there is no base clock either, and the base row then reads "no UTC".
    const std::optional<double> base_origin = app.session ? app.session->epoch_utc : std::nullopt;
    MergeRequests req;
    bool open = true;
    centre_next_window(560);
    if (ImGui::Begin(tr("Fusionner des fichiers###merge_files", "Merge files###merge_files"), &open,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove))
        sources_grid_ui(base_name, base_origin, app.merge_list, req);
    // ImGui wants End after every Begin, also when Begin returns false for a collapsed or hidden
    // window.
    ImGui::End();
    // The cross in the title bar takes the same road as the Close button.
    if (!open) req.close = true;
    apply_merge_requests(app, req);
}

// Carries out what the window collected. The row numbers are checked against the list's present
// size, so one out of range is ignored.
void apply_merge_requests(App& app, const MergeRequests& req) {
    if (req.remove && *req.remove < app.merge_list.size())
        app.merge_list.erase(app.merge_list.begin() + static_cast<std::ptrdiff_t>(*req.remove));
    if (req.clock && req.clock->first < app.merge_list.size()) {
        MergeSource& s = app.merge_list[req.clock->first];
        const double h = req.clock->second;
        shift_clock(s.recording, h);
        if (is_vbo_name(s.file_name)) {
            // The correction is added to the stored offset, not put in its place: 1 h stored and a
            // correction of -2 h leave -1 h. Sources of other formats leave the preference alone.
            app.vbo_utc_offset_h += h;
            app.persist_prefs();
        }
        app.set_status(sys::in_both([&] {
            return fmt::format(fmt::runtime(tr("Horloge de « {} » décalée de {} h.",
                                               "Clock of \u201c{}\u201d shifted by {} h.")),
                               s.prefix, signed_hours(h));
        }));
        app.status_warning = false;
    }
    if (req.add) {
        sys::platform::DialogRequest d;
        d.kind = sys::platform::DialogRequest::Kind::Open;
        d.title = choix_fichier::road_title(choix_fichier::OpenRoad::MergeSource);
        d.filters = {{tr("Données", "Data"), {"csv", "pds", "mat", "zip", "ztx", "ld", "qrn"}}};
        // Without a system dialog the program's own chooser takes it, and brings it back here.
        if (auto chosen = app.ask_path(d, ChooserPurpose::MergeSource)) add_merge_file(app, chosen->string());
    }
    // Merging wins over closing. The window closes even if run_merge failed, but the list is
    // emptied only on success, so the sources are still there after a failure.
    if (req.merge) {
        run_merge(app);
        app.merge_dialog_open = false;
    } else if (req.close) {
        app.merge_dialog_open = false;
    }
}

// Only starts the reading: the source is not in the list when this returns. take_merge_read adds
// it once the recording is there.
void add_merge_file(App& app, const std::string& path) {
    app.start_background_open(path, choix_fichier::OpenRoad::MergeSource);
}

// Takes the outcome of a read, which ends in one of three ways: a failure is shown as the error, a
// recording sharing no instant with the session waits in disjoint_import for the user's choice,
// and the others join the merge list.
void take_merge_read(App& app, const std::string& path, std::expected<Recording, sys::Bilingual> read) {
    if (!read) {
        app.set_error(std::move(read.error()));
        return;
    }
    app.error_text.reset();
    if (app.session) {
        // The check must come before the move below, as it still reads the recording. With no
        // session open there is nothing to compare with, and the file goes straight to the list.
        if (auto d = disjoint_check(*app.session, *read, path)) {
            d->import.recording = std::move(*read);
            app.disjoint_import = std::move(*d);
            return;
        }
    }
    app.merge_list.push_back(source_of_file(std::move(*read), path));
}

// Makes the same check for a video's telemetry. On a conflict the session is left untouched and
// the whole import is parked until disjoint_window gets an answer; otherwise it is installed at
// once.
void offer_import(App& app, formats::gopro_vbo_import::ImportedTelemetry import, const std::string& path,
                  const std::string& name) {
    if (app.session) {
        if (auto d = disjoint_check(*app.session, import.recording, path)) {
            d->import = std::move(import);
            d->video_name = name;
            app.disjoint_import = std::move(*d);
            app.error_text.reset();
            return;
        }
    }
    app.install_video_session(std::move(import), name);
}

// Builds the inputs, merges them, installs the result, then puts the video link back. Does nothing
// without a session, since that is the base.
void run_merge(App& app) {
    if (!app.session) return;
    // The merge works on copies: the session and the listed sources stay until the merged
    // recording is installed, so a refusal anywhere on the way leaves them as they were.
    try {
        std::vector<MergeInput> inputs;
        inputs.reserve(app.merge_list.size() + 1);
        Recording base = *app.session;
        // The channels the aliases made come back from the aliases after the install.
        recording::data::remove_channels_named(base.channels, app.alias_channels);
        // The prefix is read before the next line moves the base away. The base goes in first with
        // offset 0, and the sources follow in list order.
        const std::string base_prefix = stem_prefix(base.source, "base");
        inputs.push_back({std::move(base), base_prefix, 0.0});
        for (const MergeSource& s : app.merge_list) inputs.push_back({s.recording, s.prefix, s.offset_s});
        std::expected<Merged, sys::Bilingual> merged = merge_sources(std::move(inputs));
        if (!merged) {
            app.set_error(std::move(merged.error()));
            return;
        }
        // The notes come back beside the recording; they are moved into it before the install so
        // that they go along with it.
        merged->recording.notes = std::move(merged->notes);
        // Read before the install, because an unchanged serial afterwards is how a refusal is
        // recognised.
        const std::uint64_t serial = app.session_serial;
        // The base's video stays, moved with the base onto the common origin.
        std::optional<recording::qrn::VideoLien> video = app.video_link;
        // Also taken now, as the install replaces the session that holds it.
        const std::optional<double> base_epoch = app.session->epoch_utc;
        app.install_session(std::move(merged->recording));
        // Refused: the install put the session back and says why; the sources wait.
        if (app.session_serial == serial) return;
        // The difference of the two epochs is how far the base's zero now lies from the merged
        // one. With a base epoch of 1000, a merged epoch of 940 and a video at 10 s, the video
        // moves to 70 s. If either epoch or the video's time is missing, the link keeps its time.
        if (video && video->rec_time_s && base_epoch && app.session->epoch_utc)
            *video->rec_time_s += *base_epoch - *app.session->epoch_utc;
        app.video_link = std::move(video);
        app.merge_list.clear();
        // Holds the serial rather than a plain flag, which ties the mark to this very session.
        app.merge_unsaved = app.session_serial;
        return;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    // Reached only from the two handlers above, since the other ends of the merge have returned.
    // Building the message can itself run out of memory; that second failure is swallowed, and no
    // message is then shown.
    try {
        app.set_error(sys::in_both(
            [] { return tr("Fusion impossible : mémoire insuffisante.", "Cannot merge: out of memory."); }));
    } catch (const std::bad_alloc&) {
    }
}

// Sets the flag of the button clicked and acts on nothing itself; the caller passes all three as
// false. The offset and the tick box are edited directly in d, which lives in the app between
// frames and so keeps them.
void disjoint_ui(DisjointImport& d, bool& correct, bool& load, bool& keep) {
    draw::fenetres::weak(
        tr("Cette vidéo et le fichier ouvert n'ont aucun instant en commun : leurs horloges GPS le "
           "disent. Les réunir sur une même timeline n'aurait pas de sens.",
           "This video and the open file share no instant: their GPS clocks say so. Putting them on "
           "one timeline would make no sense."));
    ImGui::Dummy(ImVec2(0, tarsk::pts(8)));
    if (ImGui::BeginTable("disjoint_grid", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
        auto row = [](std::string_view label, const std::string& value) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            tarsk::strong_label(label);
            ImGui::TableNextColumn();
            draw::fenetres::text(value);
        };
        row(tr("Fichier ouvert", "Open file"), d.session_name + "   " + utc_clock_text(d.session_span));
        row(tr("Vidéo", "Video"), d.video_name + "   " + utc_clock_text(d.video_span));
        row(tr("Écart", "Gap"), format_duration(d.gap_s));
        ImGui::EndTable();
    }
    ImGui::Dummy(ImVec2(0, tarsk::pts(10)));
    ImGui::Separator();
    draw::fenetres::weak(
        tr("Si les deux enregistrements sont bien le même moment, c'est une horloge qui est réglée sur "
           "l'heure locale au lieu de l'heure UTC. Corrigez le décalage, et la fusion redevient possible.",
           "If both recordings are in fact the same moment, one clock is set to local time instead of "
           "UTC. Correct the offset, and merging becomes possible again."));
    ImGui::Dummy(ImVec2(0, tarsk::pts(6)));
    draw::fenetres::text(tr("Décalage à appliquer à la vidéo", "Offset to apply to the video"));
    ImGui::SameLine();
    // Steps of a quarter of an hour between -14 and 14, so a zone such as +5.75 h can be reached.
    draw::drag_number("##disjoint_offset", d.suggested_hours, {0.25, -14.0, 14.0, " h", 90});
    draw::fenetres::hover(
        tr("En heures, par quarts d'heure : la plupart des fuseaux sont des heures pleines, quelques-uns "
           "des demies ou des quarts",
           "In hours, by quarter-hours: most zones are whole hours, a few are halves or quarters"));
    ImGui::SameLine();
    // An offset of zero would leave the two clocks as far apart as before, so the button is greyed
    // until it differs.
    if (icon_button("clock", tr("Corriger et fusionner", "Correct and merge"), d.suggested_hours != 0.0))
        correct = true;
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        tarsk::tooltip_text(tr("Décale l'horloge de la vidéo, puis l'ajoute à la fusion",
                               "Shifts the video's clock, then adds it to the merge"));
    if (d.is_vbox) {
        draw::fenetres::checkbox(tr("Retenir ce décalage pour les prochains journaux VBOX###remember_vbo",
                                    "Remember this offset for the next VBOX logs###remember_vbo"),
                                 &d.remember_offset);
        draw::fenetres::hover(tr("L'horloge d'un enregistreur ne change pas d'une séance à l'autre",
                                 "A logger's clock setting does not change from one session to the next"));
    }
    ImGui::Dummy(ImVec2(0, tarsk::pts(10)));
    ImGui::Separator();
    draw::fenetres::weak(tr("Ou, s'il s'agit vraiment de deux moments différents :",
                            "Or, if these really are two different moments:"));
    ImGui::Dummy(ImVec2(0, tarsk::pts(4)));
    if (icon_button("film", tr("Charger la vidéo et ses données", "Load the video and its data")))
        load = true;
    draw::fenetres::hover(
        tr("Le fichier ouvert est refermé ; la vidéo et sa télémétrie deviennent la séance courante",
           "The open file is closed; the video and its telemetry become the current session"));
    ImGui::SameLine();
    if (icon_button("chart-column", tr("Garder les données ouvertes", "Keep the open data"))) keep = true;
    draw::fenetres::hover(
        tr("Rien ne change : la vidéo est abandonnée", "Nothing changes: the video is discarded"));
}

void disjoint_window(App& app, ImGuiContext* ctx) {
    (void)ctx;
    // The waiting import is itself the window's open state; there is no separate flag to keep in
    // step.
    if (!app.disjoint_import) return;
    bool open = true, correct = false, load = false, keep = false;
    centre_next_window(560);
    if (ImGui::Begin(
            tr("Enregistrements sans recouvrement###disjoint", "Recordings do not overlap###disjoint"), &open,
            ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove))
        disjoint_ui(*app.disjoint_import, correct, load, keep);
    ImGui::End();
    // Applied after the drawing, because a choice empties the import the window was reading.
    // Closing by the cross counts as keeping the open data, and with no click None leaves the
    // window up for the next frame.
    apply_disjoint_choice(app, correct         ? DisjointChoice::CorrectAndMerge
                               : load          ? DisjointChoice::LoadInstead
                               : keep || !open ? DisjointChoice::Keep
                                               : DisjointChoice::None);
}

void apply_disjoint_choice(App& app, DisjointChoice choice) {
    if (!app.disjoint_import || choice == DisjointChoice::None) return;
    // Taken out and cleared before acting, so every choice closes the window. Keep matches neither
    // branch below: the import is simply dropped when the function ends.
    DisjointImport d = std::move(*app.disjoint_import);
    app.disjoint_import.reset();
    if (choice == DisjointChoice::CorrectAndMerge) {
        const double h = d.suggested_hours;
        // A value that is not finite would spoil the clock's times, and zero has nothing to shift.
        if (std::isfinite(h) && h != 0.0) formats::gopro_vbo_import::shift_clock_hours(d.import, h);
        if (d.is_vbox && d.remember_offset && std::isfinite(h)) {
            // The import already carried the remembered offset: the correction adds to it.
            app.vbo_utc_offset_h += h;
            app.persist_prefs();
        }
        app.install_video_session(std::move(d.import), d.video_name);
        // The shift is appended to the status already present instead of replacing it; if there is
        // none, nothing is written.
        if (app.status) {
            app.status_follows_language();
            app.set_status(app.status_both->append(sys::in_both([&] {
                return fmt::format(fmt::runtime(tr(" Horloge décalée de {} h.", " Clock shifted by {} h.")),
                                   signed_hours(h));
            })));
        }
    } else if (choice == DisjointChoice::LoadInstead) {
        // The open session goes first here, whereas the correcting branch leaves it in place for
        // the install.
        app.close_session(false);
        app.install_video_session(std::move(d.import), d.video_name);
    }
}

}  // namespace app::fusion_fichiers
