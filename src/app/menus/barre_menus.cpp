/*
 * Draws the main menu bar with its menus, mode selector and lap strip, and turns each choice into
 * a call on App or a change to its state. Control runs from the bar's panel, which works out
 * whether a session and a GPS position exist, to one function per menu; these draw their rows
 * through shared helpers that handle greying, hover texts and closing the popup. Longer work is
 * left to windows: an entry often just raises an open flag, and the two dialog steps give those
 * windows their turn to draw. App holds the shared state, and its preferences are saved as soon as
 * a choice changes them.
 */
#include "app/menus/barre_menus.hpp"

#include <algorithm>
#include <string>

#include "analysis/gps_accel.hpp"
#include "app/channels/alias_glossaire.hpp"
#include "app/channels/canaux_virtuels.hpp"
#include "app/channels/reference_fonctions.hpp"
#include "app/fermeture.hpp"
#include "app/files/analyse_dossier_ui.hpp"
#include "app/files/cle_maptiler.hpp"
#include "app/files/f1_dialogue.hpp"
#include "app/files/fusion_fichiers.hpp"
#include "app/files/meta_qrn.hpp"
#include "app/mod.hpp"
#include "app/regles.hpp"
#include "app/widgets/petits_outils_ui.hpp"
#include "formats/dispatch.hpp"
#include "fusion/panel.hpp"
#include "gnss/ui/rtk_window.hpp"
#include "gnss/window_state.hpp"
#include "icons.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "map/map_window.hpp"
#include "paint.hpp"
#include "plot_window/time_graph/time_graph_menus.hpp"
#include "recording/json_tree.hpp"
#include "records/prefs.hpp"
#include "scene3d/ui/splat_window.hpp"
#include "scene3d/view3d_state.hpp"
#include "system/base.hpp"
#include "system/platform.hpp"
#include "video/engine.hpp"
#include "video/window.hpp"
#include "widgets.hpp"
#include "zoom.hpp"

namespace app::barre_menus {

using sys::tr;
using tarsk::Slot;

namespace {

const tarsk::Palette& palette() {
    return tarsk::theme::current_palette();
}

tarsk::fonts::FontId body_font() {
    return {tarsk::fonts::PROPORTIONAL, tarsk::theme::text_style(tarsk::theme::TextStyle::Body).size};
}

// A hover text drawn as plain text.
void hover_text(std::string_view text) {
    // The text is drawn as it stands instead of going through ImGui::SetTooltip, whose argument is
    // a printf format: some hover texts here hold a bare percent sign, such as the one on GPS
    // accelerations.
    ImGui::BeginTooltip();
    tarsk::text_coloured(text, palette()[Slot::text]);
    ImGui::EndTooltip();
}

// Does nothing for a null text, so callers can pass an optional tooltip straight through. A greyed
// row shows nothing either, because gated() clears r.enabled; the reason for the greying goes
// through disabled_tip instead.
void tip(const tarsk::Response& r, const char* text) {
    if (text && r.hovered && r.enabled) hover_text(text);
}

// A hover text for the last item, shown only while it is greyed.
void disabled_tip(bool enabled, const char* text) {
    // ImGui reports a disabled item as not hovered unless AllowWhenDisabled is given. The test
    // concerns the item submitted last, so this call has to follow its entry before another item
    // is drawn. A tip() in between does no harm, as it draws nothing for a greyed row.
    if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) hover_text(text);
}

// One plain entry: drawn, its tooltip attached, the menu closed when chosen.
bool entry(bool enabled, std::string_view icon, const char* label, const char* tooltip = nullptr) {
    const tarsk::Response r = menu_entry(enabled, icon, label);
    tip(r, tooltip);
    // A greyed row never gets past this test, since menu_entry clears its click. True is therefore
    // returned just once per choice, and callers run their action directly on it, with the popup
    // already told to close but its ImGui::EndMenu still to be called.
    if (!r.clicked) return false;
    ImGui::CloseCurrentPopup();
    return true;
}

// A menu button of the bar or a submenu button; its label goes to the text capture too.
bool open_menu(const char* label, const char* id, bool enabled = true) {
    // ImGui takes the identity from what follows "###" and shows what precedes it.
    // "Fichier###file_menu" and "File###file_menu" are thus the same menu, and switching the
    // language does not make ImGui lose track of it while it is open.
    const std::string full = std::string(label) + "###" + id;
    const bool open = ImGui::BeginMenu(full.c_str(), enabled);
    // Recorded whether or not the menu is open, so the label of a closed menu reaches the capture
    // as well. The returned flag follows ImGui's rule: on true the caller must call
    // ImGui::EndMenu, on false it must not.
    tarsk::paint::record_text(label, palette()[Slot::text], ImGui::GetItemRectMin());
    return open;
}

bool submenu(std::string_view icon, const char* label, const char* id, bool enabled = true) {
    // The icon is an item of its own, placed before the button on the same line. The `enabled`
    // flag goes to the button alone; a caller that wants the icon inside the greyed area too wraps
    // the whole call in BeginDisabled, as elevation_entry does.
    tarsk::icons::show(tarsk::icons::icon(icon, 14.0f, palette()[Slot::text_weak]));
    ImGui::SameLine();
    return open_menu(label, id, enabled);
}

// A full-width selectable row of plain text, filled while `selected`.
tarsk::Response plain_row(std::string_view salt, std::string_view text, bool selected) {
    const tarsk::Palette& p = palette();
    tarsk::paint::TextRun run{body_font(), text, p[Slot::text]};
    const ImVec2 ts = tarsk::paint::measure(run);
    // The identity comes from the salt and the text together: the salt keeps lists apart, and
    // within one list two rows must not carry the same text.
    const ImGuiID id = tarsk::paint::make_id(salt, text);
    // The row fills the width that is left, but never gets narrower than its text plus 16 points,
    // which are the 8 points of padding on each side. The 6 points added to the height below are
    // likewise 3 above and 3 under the text.
    const float w = std::max(ts.x + tarsk::pts(16), ImGui::GetContentRegionAvail().x);
    // The row is painted by hand, so a surrounding ImGui::BeginDisabled is read from ImGui's
    // internal item flags and passed on. Without it the row would not know that it sits in a
    // greyed area.
    const bool enabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
    tarsk::paint::Item it = tarsk::paint::add_item(id, ImVec2(w, ts.y + tarsk::pts(6)), true, enabled);
    // A row scrolled or clipped out of view skips the painting only; it has already taken its
    // place in the layout and still returns a response.
    if (it.visible) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        if (selected)
            dl->AddRectFilled(it.min, it.max, tarsk::to_imgui(p[Slot::accent_bg]), tarsk::pts(4));
        else if (it.hovered)
            dl->AddRectFilled(it.min, it.max, tarsk::to_imgui(p[Slot::hover_bg]), tarsk::pts(4));
        if (selected) run.colour = p[Slot::accent];
        tarsk::paint::draw_text(dl, ImVec2(it.min.x + tarsk::pts(8), it.min.y + tarsk::pts(3)), run);
    }
    return tarsk::paint::response_of(it, enabled);
}

// Exact, case-sensitive search through the session's own channels, false without a session. It is
// a linear scan, repeated on each frame in which a menu that asks for it is open.
bool has_channel_named(const App& app, std::string_view name) {
    if (!app.session) return false;
    return std::any_of(app.session->channels.begin(), app.session->channels.end(),
                       [&](const Channel& c) { return c.name == name; });
}

void save_layout_steps(App& app) {
    sys::platform::DialogRequest req;
    req.kind = sys::platform::DialogRequest::Kind::Save;
    req.filters = {{"JSON", {"json"}}};
    req.file_name = "quarn_layout.json";
    // An empty result means there is no path to act on at this point, and the layout is then left
    // unsaved. The purpose travels with the request so that a layout save can be told from the
    // other uses of ask_path.
    if (auto chosen = app.ask_path(req, ChooserPurpose::SaveLayout)) app.save_layout_to(*chosen);
}

void load_layout_steps(App& app) {
    sys::platform::DialogRequest req;
    req.kind = sys::platform::DialogRequest::Kind::Open;
    req.filters = {{"JSON", {"json"}}};
    if (auto chosen = app.ask_path(req, ChooserPurpose::LoadLayout)) app.load_layout_from(*chosen);
}

}  // namespace

namespace {

// Draws an entry greyed unless `enabled`; a greyed entry reports no click.
template <class Draw>
tarsk::Response gated(bool enabled, Draw draw) {
    // The draw function runs in both cases, so a greyed row keeps its place and the menu does not
    // change height when a session opens or closes.
    ImGui::BeginDisabled(!enabled);
    tarsk::Response r = draw();
    ImGui::EndDisabled();
    // Both fields are cleared here whatever the draw function reported, because the helpers rely
    // on them: entry() acts on `clicked` and tip() on `enabled`.
    if (!enabled) {
        r.clicked = false;
        r.enabled = false;
    }
    return r;
}

}  // namespace

tarsk::Response menu_entry(bool enabled, std::string_view icon, std::string_view label) {
    return gated(enabled, [&] { return tarsk::menu_item(icon, label); });
}

void menu_bar_panel(App& app) {
    // Both conditions are worked out once, before a menu is drawn, and handed down. The position
    // search needs a recording to look at, so the && keeps it from dereferencing an empty session.
    const bool has_session = app.session.has_value();
    const bool has_position =
        has_session && analysis::gps_accel::best_position_candidate(*app.session).has_value();
    // The bar's background is painted while BeginMainMenuBar runs, so the colour is needed for
    // that call alone. Popping it before the early return keeps ImGui's style stack balanced when
    // the bar is not shown, and keeps the colour away from what the menus draw.
    ImGui::PushStyleColor(ImGuiCol_MenuBarBg, tarsk::to_imgui(palette()[Slot::bar_bg]));
    const bool shown = ImGui::BeginMainMenuBar();
    ImGui::PopStyleColor();
    if (!shown) return;
    main_menu_bar(app, has_session, has_position);
    ImGui::EndMainMenuBar();
}

// Lays the bar out from left to right: the menus, then the Raw/Compare selector when there is a
// session, then the lap strip when there are laps and comparison is off. Each menu function runs
// only while its menu is open, and EndMenu is called only on that path.
void main_menu_bar(App& app, bool has_session, bool has_position) {
    if (open_menu(tr("Fichier", "File"), "file_menu")) {
        file_menu(app, has_session);
        ImGui::EndMenu();
    }
    if (open_menu(tr("Séance", "Session"), "session_menu")) {
        session_menu(has_session, app);
        ImGui::EndMenu();
    }
    if (open_menu(tr("Canaux", "Channels"), "channels_menu")) {
        channels_menu({has_session, app, has_position});
        ImGui::EndMenu();
    }
    if (open_menu(tr("Fenêtres", "Windows"), "windows_menu")) {
        windows_menu(has_session, app);
        ImGui::EndMenu();
    }
    if (open_menu(tr("Outils", "Tools"), "tools_menu")) {
        tools_menu(app);
        ImGui::EndMenu();
    }
    if (open_menu(tr("Affichage", "Display"), "display_menu")) {
        display_menu(app, has_session);
        ImGui::EndMenu();
    }
    if (open_menu(tr("Aide", "Help"), "help_menu")) {
        help_menu(app);
        ImGui::EndMenu();
    }
    if (!has_session) return;

    ImGui::Separator();
    // Read after the menus have run, so a switch to comparison made in the Session menu on this
    // very frame already shows here. The index follows the order of the options below: 0 for raw,
    // 1 for comparison.
    std::uint8_t mode = app.compare_mode ? 1 : 0;
    const std::string_view options[] = {tr("Brut", "Raw"), tr("Comparaison", "Compare")};
    ImGui::SameLine();
    // themed_frame returns true only when another option than the current one was pressed, so the
    // laps view is rebuilt once per switch and not on each frame.
    if (themed_frame("trelvo_mode_selector", mode, options)) {
        app.compare_mode = mode == 1;
        app.rebuild_selected_laps_view();
    }
    // compare_mode may have changed a few lines above; testing it here makes the strip vanish or
    // appear on the frame of the switch itself.
    if (app.laps.empty() || app.compare_mode) return;

    ImGui::SameLine();
    ImGui::Separator();
    ImGui::SameLine();
    tarsk::text_coloured(tr("Tours :", "Laps:"), palette()[Slot::text]);
    ImGui::SameLine();
    // Filled in by lap_picker while it draws and applied by apply_lap_pick once the strip is
    // closed, so the lists that the strip walks through are not changed in the middle of their
    // drawing.
    std::optional<std::uint64_t> picked;
    MarkerChoice marker;
    // The strip's natural width, to shrink the scrolling area onto it.
    float content = 0.0f;
    const ImGuiStyle& st = ImGui::GetStyle();
    for (std::size_t i = 0; i < app.laps.size(); ++i) {
        // lap_markers may be shorter than the list of laps. A lap past its end gets 255 in place
        // of a marker, which avoids reading beyond the vector.
        const std::uint8_t m = i < app.lap_markers.size() ? app.lap_markers[i] : 255;
        const std::string t = lap_button_text(analysis::laps::lap_label(app.laps[i], app.laps.size()), m);
        // Adds up one button per lap: its text, 12 points of padding and the gap to the next. With
        // three texts 40 pixels wide, a scale of 1 and a spacing of 8, that makes 3 × (40 + 12 +
        // 8) = 180. The measure has to follow the font and padding of the real buttons, or the
        // strip ends up too wide or scrolls without need.
        content += tarsk::paint::measure({body_font(), t, {}}).x + tarsk::pts(12) + st.ItemSpacing.x;
    }
    // The "All" button is counted only while a selection exists. Continuing the example, a
    // 20-pixel text adds 20 + 12 and brings the total to 212; with 600 pixels free the area is
    // then 214 wide, the last 2 being slack.
    if (!app.selected_laps.empty())
        content += tarsk::paint::measure({body_font(), tr("Tout", "All"), {}}).x + tarsk::pts(12);
    // ImGui reads a child width of zero as "all that is left" and a negative one as a distance
    // from the right edge. The floor of 1 keeps a crowded bar from falling into either meaning.
    const float avail = std::max(ImGui::GetContentRegionAvail().x - tarsk::pts(4), 1.0f);
    const ImVec2 size(std::min(avail, content + tarsk::pts(2)), ImGui::GetFrameHeight());
    if (ImGui::BeginChild("##trelvo_lap_strip", size, false,
                          ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoBackground))
        lap_picker(app.laps, app.selected_laps, app.lap_markers, picked, marker);
    // Called whatever BeginChild returned, as ImGui demands for child windows; menus follow the
    // opposite rule.
    ImGui::EndChild();
    // Runs on each frame that shows the strip, with or without a click: an untouched `picked` and
    // `marker` are what tells it that nothing was chosen.
    apply_lap_pick(app, picked, marker);
}

// Entries that work on the open recording are greyed through has_session; those that bring data in
// or look at files on disk stay available in an empty program.
void file_menu(App& app, bool has_session) {
    if (entry(true, "folder-open", tr("Ouvrir fichier…", "Open file…"))) app.open_file_dialog();
    if (entry(true, "folder", tr("Parcourir un dossier…", "Browse a folder…"),
              tr("Liste les fichiers d'un dossier avec leurs métadonnées (pilote, run, piste, voiture, date)",
                 "Lists a folder's files with their metadata (driver, run, track, car, date)"))) {
        app.folder_browser_open = true;
        // The folder is asked for only when none has been chosen yet. Later openings show the
        // window again on the folder already held in folder_browser_dir.
        if (!app.folder_browser_dir) app.browse_folder();
    }
    ImGui::Separator();
    if (entry(
            true, "film", tr("Importer vidéo (GoPro / VBOX)…", "Import video (GoPro / VBOX)…"),
            tr("Ouvre une acquisition GoPro (.360, .mp4) ou Racelogic VBOX (.vbo) : sa télémétrie rejoint "
               "les données Quarn, alignée sur l'heure GPS",
               "Opens a GoPro (.360, .mp4) or Racelogic VBOX (.vbo) recording: its telemetry joins the Quarn "
               "data, aligned on GPS time")))
        app.import_video_dialog();
    if (entry(true, "download", tr("Télécharger des données F1 (OpenF1)…", "Download F1 data (OpenF1)…"),
              tr("Télécharge la télémétrie d'un Grand Prix (OpenF1) : chaque voiture s'ajoute à la boîte de "
                 "comparaison",
                 "Downloads a Grand Prix's telemetry (OpenF1): each car is added to the comparison box"))) {
        app.f1_dialog_open = true;
        // Opening the dialog again while the list of meetings is not idle leaves that state alone,
        // so repeated clicks do not start a second load.
        if (app.f1_meetings_idle()) app.start_meetings_load();
    }
    if (entry(
            has_session, "merge", tr("Fusionner des fichiers…", "Merge files…"),
            tr("Réunir plusieurs sources (cadences et bases de temps différentes) sur une timeline commune, "
               "puis enregistrer en QRN",
               "Combine several sources (different rates and time bases) onto a common timeline, then save "
               "as QRN")))
        app.merge_dialog_open = true;
    ImGui::Separator();
    if (entry(has_session, "save", tr("Sauver fichier QRN…", "Save QRN file…"),
              tr("Sauvegarde compacte Quarn : canaux, linéarisations, filtres, tours et alias — rechargeable "
                 "telle quelle",
                 "Compact Quarn save: channels, linearizations, filters, laps and aliases — reloadable "
                 "as-is")))
        app.save_qrn_dialog();
    if (entry(
            true, "file-code", tr("Métadonnées QRN…", "QRN metadata…"),
            tr("Montre la méta JSON d'un fichier QRN telle qu'elle a été écrite (canaux, tours, époque, "
               "vidéo liée) : celle du fichier ouvert, ou d'un autre à choisir",
               "Shows a QRN file's JSON metadata as written (channels, laps, epoch, linked video): the open "
               "file's, or another one to pick"))) {
        // The open save is shown without a question. current_qrn_file gives nothing when the
        // session came from another format or its file has gone from the disk, and the user then
        // picks a file.
        if (auto path = app.current_qrn_file())
            recording::qrn::read_metadata_json(*app.qrn_metadata_view, path->string());
        else
            app.open_qrn_metadata_dialog();
    }
    if (entry(
            true, "clock", tr("Analyse répertoire…", "Folder analysis…"),
            tr("Date en UTC chaque fichier QRN et chaque vidéo d'un dossier, les apparie quand ils se "
               "recouvrent et permet de les renommer ensemble. Les liens sont enregistrés dans le dossier : "
               "à l'ouverture d'un QRN, ses vidéos sont proposées",
               "Dates every QRN file and video of a folder in UTC, pairs those that overlap and lets you "
               "rename them together. Links are saved in the folder: opening a QRN file then offers its "
               "videos"))) {
        app.folder_analysis_open = true;
        // Guarded like the F1 list: choosing the entry again brings the window back and keeps an
        // analysis that was already started.
        if (!app.folder_analysis_started()) app.start_folder_analysis();
    }
    if (entry(
            has_session, "x", tr("Fermer la séance…", "Close the session…"),
            tr("Referme le fichier, les tours, la comparaison et la vidéo, et repart d'une séance vide. Les "
               "préférences sont conservées.",
               "Closes the file, its laps, the comparison and the video, and starts from an empty session. "
               "Preferences are kept."))) {
        // Nothing is closed here; the entry only asks for the confirmation. close_reset_layout is
        // put back to false each time, so a choice made in an earlier, abandoned confirmation does
        // not carry over.
        app.close_confirm_open = true;
        app.close_reset_layout = false;
    }
    ImGui::Separator();
    if (entry(true, "log-out", tr("Quitter", "Quit"))) tarsk::request_close(ImGui::GetCurrentContext());
}

void session_menu(bool has_session, App& app) {
    if (entry(has_session, "flag", tr("Laps (découpe)…", "Laps (split)…"),
              tr("Découper le fichier : au curseur, sur trigger d'un canal, ou porte GPS",
                 "Split the file: at cursor, on a channel trigger, or GPS gate")))
        app.laps_panel_open = true;
    // Greyed while split mode is on. Choosing it a second time would otherwise run the lines below
    // and throw away the cuts marked so far.
    if (entry(has_session && !app.cut_mode, "scissors", tr("Mode découpe (curseur)", "Split mode (cursor)"),
              tr("Positionner le curseur, L = marquer une coupe, Entrée = valider, Échap = quitter",
                 "Position the cursor, L = mark a cut, Enter = confirm, Esc = quit"))) {
        // Split mode starts from a clean state: no confirmation pending and no cut left over from
        // a previous pass.
        app.cut_mode = true;
        app.cut_confirm = false;
        app.pending_cuts.clear();
    }
    ImGui::Separator();
    if (entry(has_session, "git-compare-arrows", tr("Mode Comparaison", "Comparison mode"),
              tr("Comparer des tours et des fichiers, chacun dans sa couleur (aussi via le sélecteur de mode "
                 "de "
                 "la barre)",
                 "Compare laps and files, each in its own colour (also via the mode selector in the bar)"))) {
        // Has the same effect as the selector in the bar: the flag first, then the rebuild, which
        // has to see the new mode. Unlike the selector, this entry does not check the current
        // mode, so choosing it twice rebuilds twice.
        app.compare_mode = true;
        app.rebuild_selected_laps_view();
    }
    ImGui::Separator();
    if (entry(
            true, "route", "Circuits…",
            tr("Répertoire des circuits : zone géographique, ligne d'arrivée, splits, recalage — reconnus "
               "automatiquement au chargement GPS",
               "Circuit repository: geographic zone, finish line, splits, georeference — auto-recognised on "
               "GPS load")))
        app.open_circuits_window();
    if (entry(
            has_session, "car", tr("Profil véhicule…", "Vehicle profile…"),
            tr("Masse, empattement, voie, centre de gravité → canaux d'utilisation de l'adhérence, de charge "
               "aux roues et d'équilibre",
               "Mass, wheelbase, track, CG height → grip usage, wheel load and balance channels")))
        app.vehicle_profile_open = true;
}

void channels_menu(ChannelsMenuInputs in) {
    App& app = in.app;
    // Short name for the condition that greys most of the rows below. The engine speed submenu and
    // the glossary do without it and stay reachable when no recording is open.
    const bool s = in.has_session;
    if (entry(s, "ruler", tr("Canal distance (m)", "Distance channel (m)"),
              tr("Ajoute un canal « distance » (intégration vitesse, sinon cumul GPS) pour superposer deux "
                 "tours "
                 "alignés sur la distance (axe X d'une fenêtre X/Y)",
                 "Adds a \u201cdistance\u201d channel (speed integration, else GPS sum) to overlay two laps "
                 "aligned "
                 "by distance (an X/Y window's X axis)")))
        app.add_distance_channel();
    if (entry(
            s, "gauge", tr("Accélérations GPS (repère véhicule)", "GPS accelerations (vehicle frame)"),
            tr("Recalcule « gps_a_long » et « gps_a_lat » (g) depuis la trace GPS, dans l'axe de la voiture, "
               "pente comprise (« gps_slope », %). Créés d'office au chargement ; à refaire après un "
               "recalage "
               "GPS.",
               "Recomputes \u201cgps_a_long\u201d and \u201cgps_a_lat\u201d (g) from the GPS track, in the "
               "car's "
               "axes, slope included (\u201cgps_slope\u201d, %). Created automatically on load; redo after a "
               "GPS "
               "alignment.")))
        app.add_gps_acceleration_channels();
    if (submenu("gauge", tr("Estimation du régime", "Engine speed estimate"), "engine_speed_menu")) {
        engine_speed_menu(app);
        ImGui::EndMenu();
    }
    // This entry and the next share add_delta_channels and differ by its argument: false matches
    // the laps along the distance, true by the nearest GPS point. Both need a reference lap, hence
    // the demand for comparison mode on top of a session.
    if (entry(
            s && app.compare_mode, "timer", tr("Piste de delta-temps", "Delta-time trace"),
            tr("Ajoute un canal « delta_t » : temps perdu/gagné vs le tour de référence (barre de tours), en "
               "fonction de la distance — voir où le temps part. Demande le mode Comparaison.",
               "Adds a \u201cdelta_t\u201d channel: time lost/gained vs the reference lap (lap bar), along "
               "distance — see where time goes")))
        app.add_delta_channels(false);
    if (entry(s && app.compare_mode, "map-pin",
              tr("Écart de temps (par point GPS)", "Delta-time (by GPS point)"),
              tr("Ajoute un canal « delta_gps » : écart vs le tour de référence apparié par le point GPS le "
                 "plus "
                 "proche (et non par la distance calculée)",
                 "Adds a \u201cdelta_gps\u201d channel: delta vs the reference lap matched by nearest GPS "
                 "point "
                 "(not by computed distance)")))
        app.add_delta_channels(true);
    ImGui::Separator();
    // fusion_panel, like rtk_state and virtual_channel_form further down, is dereferenced without
    // a test, so these objects have to exist for as long as the menu can be drawn, even when their
    // windows are closed.
    if (entry(s, "sigma", "Fusion (Kalman)…")) app.fusion_panel->open = true;
    if (entry(s, "satellite-dish", tr("Recalage GPS (DGNSS)…", "GPS alignment (DGNSS)…"),
              tr("Recale la trace GPS sur une station de base des réseaux gratuits (EUREF, NOAA CORS…) : "
                 "canaux "
                 "gps_rtk_*",
                 "Aligns the GPS track on a base station from free networks (EUREF, NOAA CORS…): gps_rtk_* "
                 "channels")))
        app.rtk_state->open = true;
    // The && stops the channel search when there is no session. The name must be exactly "pos_x";
    // a recording without that channel has no plane trace to place, and the row stays greyed.
    if (entry(s && has_channel_named(app, "pos_x"), "pin",
              tr("Recaler position sur carte…", "Georeference position on map…"),
              tr("Poser un tracé pos_x/pos_y (F1) sur la carte OSM : offset, rotation, échelle",
                 "Place a pos_x/pos_y (F1) trace on the OSM map: offset, rotation, scale")))
        app.georef_window_open = true;
    // While a fetch is running the submenu is replaced by a greyed row whose response is dropped.
    // Its source list is then out of reach, so a second fetch cannot be started from here.
    if (app.elevation_running())
        (void)menu_entry(false, "mountain", tr("Altitude…  (en cours)", "Elevation…  (running)"));
    else
        elevation_entry(app, in.has_position);
    ImGui::Separator();
    if (entry(s, "square-function", tr("Canaux virtuels…", "Virtual channels…"),
              tr("Canaux calculés par une formule (sauvés dans la disposition)",
                 "Channels computed from a formula (saved in the layout)")))
        app.virtual_channel_form->open = true;
    // The reference has its own flag in the same form object, so it can be opened without the
    // formula window and outlives it when that window is closed.
    if (entry(s, "circle-help", tr("Référence des fonctions…", "Function reference…")))
        app.virtual_channel_form->reference_open = true;
    ImGui::Separator();
    if (entry(s, "link", tr("Alias de canaux…", "Channel aliases…"),
              tr("Canaux équivalents (avec linéarisation) pour gps_lat/gps_lng, acc_y/acc_x…",
                 "Equivalent channels (with linearization) for gps_lat/gps_lng, acc_y/acc_x…")))
        app.aliases_open = true;
    if (entry(true, "book-a", tr("Glossaire des canaux…", "Channel glossary…"),
              tr("Descriptions en clair des canaux (infobulles du panneau)",
                 "Plain-language channel descriptions (panel tooltips)")))
        app.glossary_open = true;
}

void elevation_entry(App& app, bool has_position) {
    // The disabled area covers the icon as well as the button, which the flag of submenu() would
    // not do. EndDisabled stands outside the `if` because it must run whether or not the submenu
    // opened.
    ImGui::BeginDisabled(!has_position);
    if (submenu("mountain", tr("Altitude (terrain)", "Elevation (terrain)"), "elevation_menu")) {
        elevation_source_menu(app);
        ImGui::EndMenu();
    }
    ImGui::EndDisabled();
}

void elevation_source_menu(App& app) {
    tarsk::note_label(tr("Source d'élévation (DEM)", "Elevation source (DEM)"));
    // The position in this array is what start_elevation_fetch receives: the third row sends 2.
    // Reordering or inserting a source here without the same change on the receiving side would
    // fetch from the wrong one.
    const char* sources[] = {
        tr("Open-Meteo — Copernicus 90 m (mondial, bonne dispo)",
           "Open-Meteo — Copernicus 90 m (global, good uptime)"),
        tr("OpenTopoData — SRTM 30 m (mondial)", "OpenTopoData — SRTM 30 m (global)"),
        "OpenTopoData — EU-DEM 25 m (Europe)",
    };
    // No row is drawn as selected, because a click starts the fetch at once and this menu keeps no
    // current source to mark.
    for (std::size_t i = 0; i < std::size(sources); ++i)
        if (plain_row("trelvo_elevation_source", sources[i], false).clicked) {
            ImGui::CloseCurrentPopup();
            app.start_elevation_fetch(i);
        }
}

// Neither entry depends on a session, so this function does not even receive the flag.
void tools_menu(App& app) {
    if (entry(
            true, "film", tr("Studio vidéo…", "Video studio…"),
            tr("Met en page la vidéo de la séance et ses instruments : vues de la 360 sous plusieurs angles, "
               "compteurs, G-G, plan du circuit. Les mises en page s'enregistrent pour être reprises d'un "
               "clic.",
               "Lays out the session's video and its instruments: 360 views from several angles, gauges, "
               "G-G, "
               "track map. Layouts are saved to be reused in one click.")))
        app.open_studio();
    if (entry(true, "key-round", tr("Clé MapTiler…", "MapTiler key…"),
              tr("Clé du service MapTiler pour le relief fin et les tuiles de la vue 3D",
                 "Key of the MapTiler service for the fine relief and tiles of the 3D view")))
        app.show_maptiler_key = true;
}

void display_menu(App& app, bool has_session) {
    if (submenu("sun-moon", tr("Thème", "Theme"), "theme_menu")) {
        theme_menu(app);
        ImGui::EndMenu();
    }
    if (submenu("languages", tr("Langue", "Language"), "language_menu")) {
        language_menu(app);
        ImGui::EndMenu();
    }
    if (submenu("zoom-in", tr("Échelle de l'interface", "Interface scale"), "scale_menu")) {
        interface_scale_menu(app);
        ImGui::EndMenu();
    }
    if (submenu("film", tr("Moteur vidéo", "Video engine"), "engine_menu")) {
        // The number of engines in this list decides whether video_engine_menu offers a choice of
        // engine or goes straight to the acceleration rows.
        const VideoEngine engines[] = {VideoEngine::Ffmpeg, VideoEngine::GStreamer};
        video_engine_menu(app, engines);
        ImGui::EndMenu();
    }
    ImGui::Separator();
    {
        // Drawn directly and not through entry(), which would close the popup on a click and has
        // no check mark.
        const tarsk::Response r =
            tarsk::menu_check_item("flag", tr("Barre de tours", "Lap bar"), app.show_lap_bar);
        tip(r, tr("Bande permanente des tours (chrono, secteurs, Δ) sous la zone centrale",
                  "Permanent lap strip (time, sectors, Δ) below the central area"));
        if (r.clicked) app.show_lap_bar = !app.show_lap_bar;  // the menu stays open
    }
    ImGui::Separator();
    tarsk::note_label(tr("Agencement", "Arrangement"));
    // Taken once for both rows, so they form a consistent pair on the frame of a click, showing
    // the arrangement in force before it. The new tick appears on the next frame.
    const bool tiles = app.layout_mode == LayoutMode::Tiles;
    if (tarsk::menu_check_item("app-window", tr("Fenêtres flottantes", "Floating windows"), !tiles).clicked) {
        app.layout_mode = LayoutMode::Floating;
        ImGui::CloseCurrentPopup();
    }
    {
        const tarsk::Response r =
            tarsk::menu_check_item("layout-grid", tr("Tuiles (grille)", "Tiles (grid)"), tiles);
        tip(r, tr("Alt+flèches : focus · Alt+Entrée : agrandir", "Alt+arrows: focus · Alt+Enter: maximize"));
        if (r.clicked) {
            app.layout_mode = LayoutMode::Tiles;
            ImGui::CloseCurrentPopup();
        }
    }
    {
        // Reads layout_mode again instead of `tiles`, so a switch made by the two rows above
        // counts at once. Only floating windows can be spread into a grid; in tiles mode the row
        // is greyed and disabled_tip gives the reason.
        const bool enabled = has_session && app.layout_mode == LayoutMode::Floating;
        const tarsk::Response r = menu_entry(enabled, "grid-2x2", tr("Mosaïque", "Tile windows"));
        tip(r, tr("Répartit les fenêtres flottantes du panneau en grille",
                  "Arranges the panel's floating windows in a grid"));
        disabled_tip(enabled, tr("En mode tuiles, les fenêtres sont déjà rangées en grille",
                                 "In tiles mode the windows are already in a grid"));
        if (r.clicked) {
            // No window moves here: the entry only sets a counter, and the arranging happens
            // outside this menu.
            app.arrange_countdown = 3;
            ImGui::CloseCurrentPopup();
        }
    }
    ImGui::Separator();
    tarsk::note_label(tr("Disposition", "Layout"));
    // A layout can be saved or loaded only with a session open. The popup is already closing when
    // the file chooser is asked for, since entry() closes it before returning true.
    if (entry(has_session, "save", tr("Sauver la disposition…", "Save layout…"))) save_layout_steps(app);
    if (entry(has_session, "folder-open", tr("Charger une disposition…", "Load layout…")))
        load_layout_steps(app);
}

void theme_menu(App& app) {
    // Walks the enumeration by number, Draft included. This holds as long as the themes are
    // numbered from 0 without gaps and Draft stays last: a theme added after it would not be
    // listed.
    for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(tarsk::ThemeChoice::Draft); ++i) {
        const auto choice = static_cast<tarsk::ThemeChoice>(i);
        if (plain_row("trelvo_theme_choice", tarsk::theme::choice_label(choice),
                      app.appearance.theme == choice)
                .clicked) {
            app.appearance.theme = choice;
            app.persist_prefs();
            ImGui::CloseCurrentPopup();
        }
    }
}

void language_menu(App& app) {
    // Each language is written in its own words and not passed through tr(), so it can be
    // recognised whatever the interface currently speaks.
    const std::pair<const char*, sys::Lang> langs[] = {{"Français", sys::Lang::Fr},
                                                       {"English", sys::Lang::En}};
    for (const auto& [label, lang] : langs)
        if (plain_row("trelvo_language_choice", label, app.lang == lang).clicked) {
            // The order matters: the stored choice and the global language are both switched
            // before status_follows_language runs, so that the status message is brought in line
            // with the new language and not the old one. Saving the preferences comes last.
            app.lang = lang;
            sys::set_language(lang);
            app.status_follows_language();
            app.persist_prefs();
            ImGui::CloseCurrentPopup();
        }
}

void interface_scale_menu(App& app) {
    // The zoom rows change the appearance settings themselves; the preferences are written only
    // when they report true, not on each frame the submenu is open.
    if (tarsk::zoom::menu_entries(app.appearance)) app.persist_prefs();
}

void video_engine_menu(App& app, std::span<const VideoEngine> engines) {
    // With a single engine, or none, there is nothing to choose: the rows and their separator are
    // left out and the menu starts at the acceleration choice.
    if (engines.size() > 1) {
        for (VideoEngine e : engines) {
            const bool gst = e == VideoEngine::GStreamer;
            const tarsk::Response r =
                plain_row("trelvo_engine_choice", gst ? "GStreamer" : "ffmpeg", app.use_gstreamer == gst);
            tip(r, gst ? tr("Décodage par GStreamer (Direct3D 11 / 12, puis logiciel)",
                            "Decoding by GStreamer (Direct3D 11 / 12, then software)")
                       : tr("Décodage par ffmpeg (par défaut)", "Decoding by ffmpeg (default)"));
            if (r.clicked) {
                // Compared before the assignment below, which would make the two equal. Clicking
                // the engine already in use closes the menu without writing the preferences.
                const bool changed = app.use_gstreamer != gst;
                app.use_gstreamer = gst;
                // The decoder reads this global and the menu reads app.use_gstreamer, so the two
                // have to be set together or the marked row would not match the engine used.
                video::decode::ENGINE_FLAG = gst ? 1 : 0;
                // When engine_from_env() reports an engine given by the environment, the click
                // still takes effect for this run but is kept out of the saved preferences.
                if (changed && !video::decode::engine_from_env()) app.persist_prefs();
                ImGui::CloseCurrentPopup();
            }
        }
        ImGui::Separator();
    }
    tarsk::note_label(tr("Accélération de ffmpeg", "ffmpeg acceleration"));
    struct Accel {
        std::uint8_t value;
        const char* label;
        const char* tooltip;
    };
    // The numbers are what is kept in app.ffmpeg_accel and copied to the player, so they must keep
    // their meaning even if the rows are reordered. The array is rebuilt on each call because tr()
    // returns the text of the current language.
    const Accel accels[] = {
        {0, tr("Automatique", "Automatic"),
         tr("La voie qui a marché pour ce format de vidéo, sinon Direct3D 11, NVDEC, Quick Sync puis le "
            "processeur",
            "The path that worked for this video format, else Direct3D 11, NVDEC, Quick Sync then the "
            "processor")},
        {1, tr("Carte graphique (Direct3D 11)", "Graphics card (Direct3D 11)"),
         tr("Décodage par la carte graphique, quelle qu'en soit la marque (Adreno, Radeon, Intel, NVIDIA) ; "
            "le reste "
            "en repli",
            "Decoding by the graphics card, whatever its brand (Adreno, Radeon, Intel, NVIDIA); the rest as "
            "fallback")},
        {2, tr("Processeur", "Processor"),
         tr("Décodage par le processeur seul", "Decoding by the processor only")},
    };
    // A stored value outside 0 to 2 is shown as Automatic and is not corrected until the user
    // picks a row.
    const std::uint8_t current = app.ffmpeg_accel > 2 ? 0 : app.ffmpeg_accel;
    for (const Accel& a : accels) {
        const tarsk::Response r = plain_row("trelvo_accel_choice", a.label, current == a.value);
        tip(r, a.tooltip);
        if (r.clicked) {
            // Compares with the stored value and not with `current`. If 7 was stored, Automatic is
            // the marked row, yet clicking it finds 7 != 0, writes 0 and saves.
            const bool changed = app.ffmpeg_accel != a.value;
            app.ffmpeg_accel = a.value;
            video::player::ACCEL_FFMPEG = a.value;
            if (changed) app.persist_prefs();
            ImGui::CloseCurrentPopup();
        }
    }
}

void windows_menu(bool enabled, App& app) {
    OpenTarget target;
    // Called only in the branches taken after a click, so frames that merely show the menu build
    // no context. It captures `target` by reference and must not be used after this function
    // returns.
    auto ctx = [&] { return target.context(app); };
    if (entry(enabled, "chart-line", tr("Graphe temporel…", "Time graph…"),
              tr("Fenêtre vide : les canaux s'y posent par glisser-déposer",
                 "Empty window: drop channels onto it")))
        plot_window::ouverture::open_time_window(ctx());
    if (entry(enabled, "chart-scatter", tr("Graphe X/Y…", "X/Y graph…")))
        plot_window::ouverture::open_xy_window(ctx());
    if (entry(enabled, "axis-3d", tr("Graphe XYZ (3D)…", "XYZ graph (3D)…"),
              tr("Nuage 3D : X/Y/Z = 3 canaux — pivoter à la souris (WinTAX XYZ)",
                 "3D cloud: X/Y/Z = 3 channels — rotate with the mouse (WinTAX XYZ)")))
        plot_window::ouverture::open_window(ctx(), WindowKind::Xyz);
    if (entry(enabled, "table", tr("Table numérique…", "Numeric table…")))
        plot_window::ouverture::open_window(ctx(), WindowKind::Table);
    if (entry(enabled, "chart-column", tr("Histogramme…", "Histogram…")))
        plot_window::ouverture::open_window(ctx(), WindowKind::Histogram);
    if (entry(enabled, "audio-waveform", tr("Analyse PSD…", "PSD analysis…"),
              tr("Densité spectrale de puissance (Welch) sur toute la série",
                 "Power spectral density (Welch) over the whole series")))
        plot_window::ouverture::open_window(ctx(), WindowKind::Psd);
    if (entry(enabled, "waves", tr("Rainfall (spectrogramme)…", "Rainfall (spectrogram)…"),
              tr("Spectrogramme temps-fréquence (STFT), curseur lié",
                 "Time-frequency spectrogram (STFT), linked cursor")))
        plot_window::ouverture::open_window(ctx(), WindowKind::Rainfall);
    // The submenu itself opens without a session; the flag is passed on and greys the rows inside
    // it.
    if (submenu("gauge", "Instruments", "instruments_menu")) {
        instruments_menu(enabled, app);
        ImGui::EndMenu();
    }
    if (entry(enabled, "crosshair", tr("Diagramme G-G…", "G-G diagram…"),
              tr("Accélération latérale × longitudinale, grille circulaire (WinTAX G-G)",
                 "Lateral × longitudinal acceleration, circular grid (WinTAX G-G)")))
        plot_window::ouverture::open_gg_window(ctx());
    ImGui::Separator();
    // `label` is the text of the menu row, with its ellipsis, while `name` is the plain text
    // handed over with the window to open.
    struct Report {
        const char* icon;
        const char* label;
        WindowKind kind;
        const char* name;
        const char* tooltip;
    };
    // Must not become static: the texts would then stay in the language of the first call after a
    // switch in the Display menu.
    const Report reports[] = {
        {"list-ordered", tr("Rapport de laps…", "Lap report…"), WindowKind::LapReport,
         tr("Rapport de laps", "Lap report"),
         tr("Durée et min/max/moy par lap et par canal (WinTAX Lap Report)",
            "Time and min/max/avg per lap and channel (WinTAX Lap Report)")},
        {"corner-down-right", tr("Rapport par virage…", "Corner report…"), WindowKind::CornerReport,
         tr("Rapport par virage", "Corner report"),
         tr("Virages détectés sur la trace GPS : vitesses entrée/apex/sortie, point de freinage, g latéral, "
            "et "
            "l'écart au tour de référence",
            "Corners detected from the GPS track: entry/apex/exit speeds, braking point, lateral g, and the "
            "delta "
            "to the reference lap")},
        {"timer", tr("Rapport d'écart…", "Delta report…"), WindowKind::DeltaReport,
         tr("Rapport d'écart", "Delta report"),
         tr("Où le temps se gagne et se perd : écart par secteur, par virage ou tous les N mètres, et écart "
            "cumulé",
            "Where time is won and lost: delta per sector, per corner or every N metres, plus the cumulative "
            "delta")},
        {"clipboard-list", tr("Bilan de session…", "Session summary…"), WindowKind::SessionStats,
         tr("Bilan de session", "Session summary"),
         tr("Meilleur tour, meilleur théorique, régularité, dégradation des chronos, meilleurs secteurs et "
            "vitesses",
            "Best lap, theoretical best, consistency, lap time drift, best sectors and speeds")},
        {"trending-up", tr("Tendance par laps…", "Lap trend…"), WindowKind::Trend, tr("Tendance", "Trend"),
         tr("Une statistique par lap, tracée lap par lap (WinTAX Trend)",
            "One statistic per lap, plotted lap by lap (WinTAX Trend)")},
    };
    for (const Report& r : reports)
        if (entry(enabled, r.icon, r.label, r.tooltip)) ouverture::open_window_of_kind(ctx(), r.kind, r.name);
    ImGui::Separator();
    // open_gps_map does nothing when a map already exists, so a second choice does not create
    // another one.
    if (entry(enabled, "map", tr("Carte GPS", "GPS map"))) app.open_gps_map();
    {
        // Not drawn through entry() because it carries a check mark showing whether the thumbnail
        // is open. The click flips that state, so the same row opens and closes it.
        const tarsk::Response r = thumbnail_entry(enabled, app.minimap.open);
        tip(r, tr("Petite fenêtre flottante : la trace GPS du run entier et la voiture à l'instant du "
                  "curseur. Son "
                  "fond peut être transparent — un clic sur la miniature fait revenir son cadre.",
                  "Small floating window: the GPS track of the whole run and the car at the cursor. Its "
                  "background "
                  "can be transparent — a click on the thumbnail brings its frame back."));
        if (r.clicked) {
            app.minimap.open = !app.minimap.open;
            ImGui::CloseCurrentPopup();
        }
    }
    if (entry(enabled, "rotate-3d", tr("Vue 3D…", "3D view…"))) app.view3d->open = true;
    if (entry(
            enabled, "sparkles", "3D Render…",
            tr("Importer un environnement 3D (Gaussian Splatting .ply/.splat, ou maillage .obj texturé), le "
               "géoréférencer et rejouer l'acquisition dedans",
               "Import a 3D environment (Gaussian Splatting .ply/.splat, or textured .obj mesh), "
               "georeference it "
               "and replay the acquisition inside")))
        app.render3d->open = true;
    // A view of the linked video, with or without a recording.
    if (entry(app.video != nullptr, "video", tr("Vue vidéo", "Video view"),
              tr("Ouvre une vue sur la vidéo importée, dans sa propre tuile. Sur une GoPro 360, chaque vue "
                 "regarde "
                 "où l'on veut, et toutes partagent le même décodage. Fichier → Importer vidéo… pour en "
                 "charger une.",
                 "Opens a view on the imported video, in its own tile. On a GoPro 360 each view looks "
                 "wherever you "
                 "want, and they all share one decoder. File → Import video… to load one.")) &&
        app.video)
        app.video->push_view();
}

void instruments_menu(bool enabled, App& app) {
    OpenTarget target;
    struct Row {
        const char* icon;
        const char* label;
        const char* name;
        WindowKind kind;
        const char* tooltip;
    };
    // Same scheme as the reports of the Windows menu: a new instrument takes one more row here,
    // with its menu text, its window name and its kind. Rebuilt on each call for the translations.
    const Row rows[] = {
        {"chart-bar", "Bargraph…", "Bargraph", WindowKind::Bars,
         tr("Une barre par canal, valeur au curseur", "One bar per channel, value at cursor")},
        {"circle-gauge", tr("Jauges…", "Gauges…"), tr("Jauges", "Gauges"), WindowKind::Gauge,
         tr("Cadrans à aiguille, valeur au curseur", "Needle dials, value at cursor")},
        {"hash", tr("Affichage de valeurs…", "Display value…"), tr("Valeurs", "Values"), WindowKind::Value,
         tr("Gros chiffres au curseur (Δ datum, référence)", "Big digits at cursor (datum Δ, reference)")},
    };
    for (const Row& r : rows)
        if (entry(enabled, r.icon, r.label, r.tooltip))
            ouverture::open_window_of_kind(target.context(app), r.kind, r.name);
}

void engine_speed_menu(App& app) {
    // A reference, so the changes below go straight into the application's settings; a copy would
    // lose them at the end of the call.
    AnalyseurConfig& a = app.analyser;
    {
        const tarsk::Response r = tarsk::menu_check_item(
            "gauge", tr("Estimer le régime par le son", "Estimate engine speed from sound"),
            a.estimer_regime);
        tip(r,
            tr("Canal « RPM_VIDEO » (tr/min), calculé d'office dès qu'une vidéo avec bande son est dans la "
               "séance : pour chaque fréquence de la plage étudiée, un peigne harmonique mesure si le son "
               "porte "
               "ses multiples ; la suite de fréquences la plus plausible sur toute la piste (sans saut "
               "au-delà du "
               "saut max.) donne le régime, × 120 / nombre de cylindres (moteur 4 temps).",
               "Channel RPM_VIDEO (rpm), computed automatically as soon as a video with a sound track is in "
               "the "
               "session: for each frequency of the studied range, a harmonic comb measures whether the sound "
               "carries its multiples; the most plausible sequence of frequencies over the whole track (no "
               "jump "
               "beyond the max. jump) gives the engine speed, × 120 / number of cylinders (four-stroke "
               "engine)."));
        // Flips the setting and leaves the menu open, so the number of cylinders just below can be
        // adjusted in the same visit.
        if (r.clicked) a.estimer_regime = !a.estimer_regime;
    }
    // The Unindent further down must use the same 22 points, or the rows after it would be
    // shifted.
    ImGui::Indent(tarsk::pts(22));
    tarsk::text_coloured(tr("Cylindres", "Cylinders"), palette()[Slot::text]);
    ImGui::SameLine();
    // The field works on a clamped copy: a stored 0 is shown as 1 and a stored 20 as 16. The
    // setting itself is written only when the user changes the field.
    std::uint32_t cyl = std::clamp<std::uint32_t>(a.cylindres, 1, 16);
    const std::uint32_t lo = 1, hi = 16;
    ImGui::SetNextItemWidth(tarsk::pts(60));
    // At a speed of 0.05, about 20 pixels of dragging make one cylinder. AlwaysClamp applies the
    // limits to numbers typed with Ctrl+click too, which ImGui lets through by default. The value
    // must not reach 0, as the engine speed formula divides by it: 100 Hz with 4 cylinders gives
    // 100 × 120 / 4 = 3000 rpm.
    if (ImGui::DragScalar("##cylindres", ImGuiDataType_U32, &cyl, 0.05f, &lo, &hi, "%u",
                          ImGuiSliderFlags_AlwaysClamp))
        a.cylindres = std::clamp<std::uint32_t>(cyl, 1, 16);
    if (ImGui::IsItemHovered())
        hover_text(tr("Moteur 4 temps : régime = fréquence × 120 / cylindres (× 30 pour un 4 cylindres).",
                      "Four-stroke engine: speed = frequency × 120 / cylinders (× 30 for four cylinders)."));
    ImGui::Unindent(tarsk::pts(22));
    ImGui::Separator();
    // The estimator is tied to a video window and not to a session, as it works on the sound. Of
    // the two hover texts below only one can show: tip() needs the row enabled, disabled_tip needs
    // it greyed.
    const bool video = app.has_video_window();
    const tarsk::Response r =
        menu_entry(video, "audio-waveform", tr("Estimateur de régime…", "Engine speed estimator…"));
    tip(r, tr("Fenêtre flottante : le spectre du son à l'instant du curseur, ou un rainfall des dernières "
              "secondes, "
              "et les réglages de l'estimation (plage étudiée, saut max., taille de FFT). Changer un réglage "
              "relance "
              "le calcul du régime.",
              "Floating window: the sound spectrum at the cursor, or a rainfall of the last seconds, and the "
              "estimate's settings (studied range, max. jump, FFT size). Changing a setting reruns the "
              "engine speed "
              "estimate."));
    disabled_tip(video, tr("Demande une vidéo dans la séance (Fichier → Importer vidéo…)",
                           "Needs a video in the session (File → Import video…)"));
    if (r.clicked) {
        a.open = true;
        ImGui::CloseCurrentPopup();
    }
}

// Goes through gated() like menu_entry, but with a check row. The tick follows `open` even while
// the row is greyed, and flipping the state is left to the caller.
tarsk::Response thumbnail_entry(bool enabled, bool open) {
    return gated(enabled, [&] {
        return tarsk::menu_check_item("route", tr("Miniature circuit", "Circuit thumbnail"), open);
    });
}

void help_menu(App& app) {
    if (entry(true, "book-open", tr("Guide d'utilisation", "User guide"),
              tr("Ouvre l'aide dans le navigateur", "Opens the help in your browser")))
        app.open_user_guide();
    if (entry(true, "info", tr("À propos", "About"))) app.about.open = true;
}

// Draws the options side by side in a bordered frame and writes the index of the pressed one into
// `value`. It returns true only on a real change. An index beyond the options is accepted and
// simply leaves none highlighted.
bool themed_frame(std::string_view salt, std::uint8_t& value, std::span<const std::string_view> options) {
    const tarsk::Palette& p = palette();
    const float margin = tarsk::pts(2), stroke = tarsk::pts(1), radius = tarsk::pts(4);
    // Buttons at least 24 points high; the toolkit's menu bar is one widget row high, so there
    // they fill that row instead.
    const bool in_menu_bar = ImGui::GetCurrentWindow()->DC.MenuBarAppending;
    // The margin is taken off twice because the frame adds it above and below the buttons. At a
    // scale of 1 with a menu row of 22, the buttons are 22 - 4 = 18 high and the frame fills the
    // row exactly; elsewhere they are 24 high and the frame 28. The floor of 12 keeps them usable
    // in a very low bar.
    const float h =
        in_menu_bar ? std::max(ImGui::GetFrameHeight() - 2 * margin, tarsk::pts(12)) : tarsk::pts(24);
    const tarsk::fonts::FontId font = tarsk::fonts::mono_medium(12.5f);
    bool changed = false;
    // Both ends of the salt are passed because a string_view need not end with a null character.
    ImGui::PushID(salt.data(), salt.data() + salt.size());
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 frame_min = ImGui::GetCursorScreenPos();
    ImGui::BeginGroup();
    ImGui::SetCursorScreenPos(ImVec2(frame_min.x + margin, frame_min.y + margin));
    // `x` is the left edge of the next button, kept by hand in screen coordinates so that ImGui's
    // own item spacing does not enter into the layout.
    float x = frame_min.x + margin;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (i > 0) {
            x += tarsk::pts(2);
            ImGui::SameLine(0, 0);
            ImGui::SetCursorScreenPos(ImVec2(x, frame_min.y + margin));
        }
        const bool current = value == i;
        tarsk::paint::TextRun run{font, options[i], current ? p[Slot::text] : p[Slot::text_weak]};
        const ImVec2 ts = tarsk::paint::measure(run);
        ImGui::PushID(static_cast<int>(i));
        const ImGuiID id = tarsk::paint::make_id("trelvo_themed_frame", options[i]);
        ImGui::PopID();
        // The width is the text plus 8 points on each side. With texts of 30 and 70 pixels at a
        // scale of 1, the buttons measure 46 and 86; `x` goes from 2 to 48, skips the gap to 50
        // and ends at 136, and the closing margin makes a frame 138 wide.
        tarsk::paint::Item it = tarsk::paint::add_item(id, ImVec2(ts.x + tarsk::pts(16), h), true);
        if (it.visible) {
            if (current)
                dl->AddRectFilled(it.min, it.max, tarsk::to_imgui(p[Slot::accent_bg]), radius);
            else if (it.hovered)
                dl->AddRectFilled(it.min, it.max, tarsk::to_imgui(p[Slot::hover_bg]), radius);
            tarsk::paint::draw_text(dl, ImVec2(it.min.x + tarsk::pts(8), (it.min.y + it.max.y - ts.y) * 0.5f),
                                    run);
        }
        x = it.max.x;
        // Pressing the option already in force changes nothing and leaves the result false, so
        // callers can tie costly work to the return value.
        if (it.pressed && !current) {
            value = static_cast<std::uint8_t>(i);
            changed = true;
        }
    }
    const ImVec2 frame_max(x + margin, frame_min.y + margin + h + margin);
    // Goes back to the corner and reserves the whole frame as one item. Without it the group would
    // end at the last button, and what follows in the bar would overlap the right margin and the
    // border.
    ImGui::SetCursorScreenPos(frame_min);
    ImGui::Dummy(ImVec2(frame_max.x - frame_min.x, frame_max.y - frame_min.y));
    ImGui::EndGroup();
    // Drawn last so that the border lies over the button fills; it reserves no space of its own.
    dl->AddRect(frame_min, frame_max, tarsk::to_imgui(p[Slot::border]), radius, 0, stroke);
    ImGui::PopID();
    return changed;
}

// Gives each window or step its turn without a condition here, so each one decides for itself
// whether it has something to show. A new dialog of this kind only needs its call added.
void first_dialogs(App& app, ImGuiContext* ctx) {
    fusion_fichiers::merge_window(app, ctx);
    analyse_dossier::browse_window(app);
    analyse_dossier::qrn_meta_window(app);
    analyse_dossier::analysis_step(app, ctx);
    analyse_dossier::linked_video_step(app);
    fusion_fichiers::disjoint_window(app, ctx);
    fermeture::close_confirm_window(app, ctx);
    f1_dialogue::frame_step(app, ctx);
}

namespace {

// The fixed Y ranges of the windows showing a formula channel take its new values in: a shared
// fixed range spans its curves again, a curve's fixed range its own values.
void refit_formula_windows(App& app) {
    // Curves refer to channels by index, and those indices belong to the recording on display: the
    // laps view when there is one, else the whole session. The session is dereferenced unchecked,
    // so the caller has to make sure it exists.
    const Recording& shown = app.laps_view ? *app.laps_view : *app.session;
    // The size test comes first because an index may point past the end once channels have been
    // removed; such a curve counts as not being on a formula.
    const auto on_formula = [&](const plot_window::Curve& c) {
        return c.channel < shown.channels.size() && shown.channels[c.channel].formula.has_value();
    };
    for (plot_window::PlotWindow& w : app.windows) {
        // A window with no formula channel on either axis is skipped, so the ranges fixed there
        // are kept as the user left them.
        if (std::none_of(w.curves.begin(), w.curves.end(), on_formula) &&
            std::none_of(w.xy_x_curves.begin(), w.xy_x_curves.end(), on_formula))
            continue;
        // Within a window that is kept, the refit covers all its curves and not just those on a
        // formula, since the shared range has to enclose them together.
        if (w.y_layout.kind == YLayout::Kind::SharedFixed)
            w.y_layout = plot_window::shared_fixed_bounds(w.curves);
        // Only fixed ranges are replaced; the other modes stay as they are. full_min and full_max
        // must already describe the new values, which is why this function runs after
        // change_channels has returned. A curve now spanning 0 to 250 gets exactly that range,
        // without margin.
        for (plot_window::Curve& c : w.curves)
            if (c.y_mode.kind == CurveYMode::Kind::Fixed)
                c.y_mode = CurveYMode::fixed(c.full_min, c.full_max);
    }
}

}  // namespace

void second_dialogs(App& app, ImGuiContext* ctx) {
    alias::aliases_window(app, ctx);
    glossaire::glossary_window(app, ctx);
    if (app.session) {
        // The window receives the recording through change_channels and not directly from the
        // session. A true result means that channels changed, and only then are the fixed ranges
        // refitted.
        if (app.change_channels([&](Recording& r) {
                return app::vchan::show_virtual_channels_window(*app.virtual_channel_form, ctx, r);
            }))
            refit_formula_windows(app);
    } else {
        // The form edits channels of a recording, so its flag is dropped when there is none.
        // Otherwise the window would come back by itself as soon as the next file is opened.
        app.virtual_channel_form->open = false;
    }
    app::vchan::show_function_reference_window(*app.virtual_channel_form, ctx);
    // Needs both an open window and a session to align. Most frames yield no result; when the
    // window hands channels over, they are moved into the application and not copied.
    if (app.session && app.rtk_state->open) {
        if (auto made = gnss::rtk_window::show(*app.rtk_state, ctx, *app.session))
            app.store_rtk_channels(std::move(*made));
    }
    settings::maptiler_key_window(app);
}

}  // namespace app::barre_menus

namespace app {

std::optional<std::filesystem::path> App::current_qrn_file() const {
    // Tests the session before reading its source. A source without an extension gives an empty
    // optional, which differs from "qrn" and so ends here as well.
    if (!session || formats::file_extension(session->source) != std::optional<std::string>("qrn"))
        return std::nullopt;
    // Passing an error_code selects the overload that does not throw: an unreadable path or a
    // drive that has gone counts as no file.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(session->source, ec)) return std::nullopt;  // deleted since
    return std::filesystem::path(session->source);
}

void App::open_qrn_metadata_dialog() {
    sys::platform::DialogRequest req;
    req.kind = sys::platform::DialogRequest::Kind::Open;
    req.filters = {{sys::tr("Sauvegarde Quarn (QRN)", "Quarn save (QRN)"), {"qrn"}}};
    // Starts beside the save shown last, else beside the open save.
    std::optional<std::filesystem::path> start;
    if (!qrn_metadata_view->path.empty())
        start = std::filesystem::path(qrn_metadata_view->path);
    else
        start = current_qrn_file();
    // When neither a save was shown nor one is open, the folder stays unset in the request and the
    // choice of a starting place is left to the dialog.
    if (start) req.start_dir = start->parent_path();
    auto chosen = sys::platform::pick_path(req);
    // Three outcomes are told apart: a failure of the dialog is reported and ends the call, a
    // cancelled dialog gives an empty path and leaves the view as it was, and a chosen file is
    // read into the view.
    if (!chosen) {
        set_error(std::move(chosen.error()));
        return;
    }
    if (*chosen) recording::qrn::read_metadata_json(*qrn_metadata_view, (*chosen)->string());
}

void App::open_gps_map() {
    // At most one map exists at a time, and it needs a session to read its track from.
    if (map || !session) return;
    // Without a usable track the map still opens: its channel menu and the reason it is empty.
    map = map::window::open_map(*session, next_window_id);
    // The number is used up only when a map was really opened. It comes from the counter of window
    // ids, so the next window must not receive the same one.
    ++next_window_id;
}

void App::open_circuits_window() {
    circuits_open = true;
    // Suggests the track named in the file only when the field is empty or holds nothing but
    // blanks, so a name already typed survives closing and reopening the window. Without a session
    // the field ends up empty.
    if (sys::base::trim(circuit_name).empty()) circuit_name = session ? file_meta.track : std::string();
}

}  // namespace app
