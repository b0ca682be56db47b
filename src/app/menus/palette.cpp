/*
 * Builds the command palette's list of entries and carries out the one the user picks. While the
 * palette is open, each frame makes two parallel lists afresh from the application's state: the
 * commands to show and the actions behind them. They hold the fixed entries, then zoom, laps,
 * files and the session's channels. The widget hands back a position in the first list, and the
 * action at the same position in the second is run at once. Laps, files and channels are thus
 * found by values captured in that same frame.
 */
#include "app/menus/palette.hpp"

#include <fmt/format.h>

#include <cmath>

#include "analysis/laps.hpp"
#include "app/laps/barre_tours.hpp"
#include "app/menus/barre_etat.hpp"
#include "app/mod.hpp"
#include "app/widgets/petits_outils_ui.hpp"
#include "recording/json_tree.hpp"
#include "recording/qrn.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"
#include "widgets/command_palette.hpp"
#include "zoom.hpp"

namespace app::palette {

using sys::tr;

namespace {

// The id stays empty here because it depends on the entry's place in the finished list;
// build_entries fills it in at the end.
tarsk::PaletteCommand command(std::string_view icon, std::string_view label, std::string group) {
    tarsk::PaletteCommand c = tarsk::PaletteCommand::make("", icon, label);
    c.group = std::move(group);
    return c;
}

// Sets the kind and leaves the other fields at their defaults. The caller then fills in the field
// that dispatch reads for that kind, such as lap_start for a lap.
PaletteAction action(ActionKind kind) {
    PaletteAction a;
    a.kind = kind;
    return a;
}

}  // namespace

// Rates from 1 Hz up are rounded to three decimals: 33.33333 becomes 33333 thousandths, then
// 33.333. Slower rates go through fixed with 2 decimals, so that 0.5 Hz is not rounded away. A
// zero, negative or NaN rate passes neither test and leaves the rate text empty.
std::string channel_secondary(double rate_hz, const std::string& unit) {
    std::string rate;
    // A rate measured from sample times is off by rounding: 100 Hz, not 100.00000000009095 Hz.
    if (rate_hz >= 1.0)
        rate =
            sys::i18n::localize_number_text(sys::base::plain_number(std::round(rate_hz * 1000.0) / 1000.0)) +
            " Hz";
    else if (rate_hz > 0.0)
        rate = sys::i18n::localize_number_text(sys::base::fixed(rate_hz, 2)) + " Hz";
    // The two spaces separate rate and unit; trimming drops them when one side is empty, so a
    // channel without a known rate shows its unit alone. The result is copied into its own string
    // while the joined temporary still exists.
    return std::string(sys::base::trim(rate + "  " + unit));
}

// Reads the application without changing it. The order of the blocks below is the order of the
// list, and therefore decides the ids.
PaletteEntries build_entries(const App& app) {
    PaletteEntries out;
    // Every entry must go in through here: both lists grow together, which keeps a command and its
    // action at the same index. A push to one list alone would make later picks run the wrong
    // action.
    auto add = [&](tarsk::PaletteCommand c, PaletteAction a) {
        out.commands.push_back(std::move(c));
        out.actions.push_back(std::move(a));
    };
    struct Row {
        ActionKind kind;
        const char* icon;
        const char* label;
    };
    // Rebuilt on each call rather than kept static, so that the labels follow a change of
    // language.
    const Row rows[] = {
        {ActionKind::OpenFile, "folder-open", tr("Ouvrir un fichier…", "Open a file…")},
        {ActionKind::BrowseFolder, "folder", tr("Parcourir un dossier…", "Browse a folder…")},
        {ActionKind::DownloadF1, "download", tr("Télécharger des données F1…", "Download F1 data…")},
        {ActionKind::ImportVideo, "film",
         tr("Importer vidéo (GoPro / VBOX)…", "Import video (GoPro / VBOX)…")},
        {ActionKind::CloseSession, "x", tr("Fermer la séance…", "Close the session…")},
        {ActionKind::MergeFiles, "merge", tr("Fusionner des fichiers…", "Merge files…")},
        {ActionKind::SaveQrn, "save", tr("Sauver fichier QRN…", "Save QRN file…")},
        {ActionKind::QrnMetadata, "file-code", tr("Métadonnées QRN…", "QRN metadata…")},
        {ActionKind::FolderAnalysis, "clock", tr("Analyse répertoire…", "Folder analysis…")},
        {ActionKind::VideoStudio, "video", tr("Studio vidéo…", "Video studio…")},
        {ActionKind::GpsMap, "map", tr("Carte GPS", "GPS map")},
        {ActionKind::TimeGraph, "chart-line", tr("Graphe temporel…", "Time graph…")},
        {ActionKind::XyGraph, "chart-scatter", tr("Graphe X/Y…", "X/Y graph…")},
        {ActionKind::Circuits, "route", "Circuits…"},
        {ActionKind::LapSplitting, "flag", tr("Laps (découpe)…", "Laps (split)…")},
        {ActionKind::DistanceChannel, "ruler", tr("Canal distance (m)", "Distance channel (m)")},
        {ActionKind::GpsAccelerations, "gauge",
         tr("Accélérations GPS (repère véhicule)", "GPS accelerations (vehicle frame)")},
        {ActionKind::EngineSpeedFromSound, "gauge",
         tr("Estimation du régime (son)", "Engine speed from sound")},
        {ActionKind::EngineSpeedEstimator, "audio-waveform",
         tr("Estimateur de régime…", "Engine speed estimator…")},
        {ActionKind::DeltaTrace, "timer", tr("Piste de delta-temps", "Delta-time trace")},
        {ActionKind::DeltaByGpsPoint, "map-pin",
         tr("Écart de temps (par point GPS)", "Delta-time (by GPS point)")},
        {ActionKind::VehicleProfile, "car", tr("Profil véhicule…", "Vehicle profile…")},
        {ActionKind::VehicleDynamics, "sigma",
         tr("Canaux de dynamique véhicule", "Vehicle dynamics channels")},
        {ActionKind::CompareMode, "git-compare-arrows", tr("Mode Comparaison", "Compare mode")},
        {ActionKind::Theme, "moon", tr("Thème Zorbel Nuit", "Zorbel Night theme")},
        {ActionKind::Theme, "sun", tr("Thème Zorbel Papier", "Zorbel Paper theme")},
    };
    const std::string actions_group = tr("Actions", "Actions");
    for (const Row& r : rows) {
        PaletteAction a = action(r.kind);
        // Both theme rows share one kind, so the icon tells them apart: "moon" gives Night and
        // anything else gives Paper. Changing the moon icon without this test would make both rows
        // choose Paper.
        if (r.kind == ActionKind::Theme)
            a.theme =
                std::string_view(r.icon) == "moon" ? tarsk::ThemeChoice::Night : tarsk::ThemeChoice::Paper;
        add(command(r.icon, r.label, actions_group), std::move(a));
    }
    for (tarsk::PaletteCommand z : tarsk::zoom::palette_commands("")) {
        PaletteAction a = action(ActionKind::Zoom);
        // The id is copied into the action now, before the command is moved away and before the
        // last loop replaces ids by positions. An id that is neither zoom in nor zoom out counts
        // as a reset.
        a.zoom_command = z.id == tarsk::zoom::ZOOM_IN    ? std::string(tarsk::zoom::ZOOM_IN)
                         : z.id == tarsk::zoom::ZOOM_OUT ? std::string(tarsk::zoom::ZOOM_OUT)
                                                         : std::string(tarsk::zoom::ZOOM_RESET);
        add(std::move(z), std::move(a));
    }
    const std::string laps_group = tr("Tours", "Laps");
    for (const Lap& lap : app.laps) {
        tarsk::PaletteCommand c = command("flag", analysis::laps::lap_name(lap, app.laps.size()), laps_group);
        // One decimal is for display only; the action below keeps the unrounded start, so the
        // cursor lands exactly on it.
        c.secondary = "t = " + sys::i18n::localize_number_text(sys::base::fixed(lap.start, 1)) + " s";
        c.prefix = U'#';
        c.search_only = true;
        PaletteAction a = action(ActionKind::Lap);
        a.lap_start = lap.start;
        add(std::move(c), std::move(a));
    }
    const std::string files_group = tr("Fichiers", "Files");
    if (app.session) {
        tarsk::PaletteCommand c = command("file-text", source_file_name(app.session->source), files_group);
        c.secondary = tr("courant", "current");
        c.prefix = U'@';
        c.search_only = true;
        // The action's file field keeps its default here, whereas the compared files below store
        // their index in it.
        add(std::move(c), action(ActionKind::File));
    }
    const std::vector<std::string> compared = app.compared_file_names();
    for (std::size_t i = 0; i < compared.size(); ++i) {
        tarsk::PaletteCommand c = command("file-text", compared[i], files_group);
        c.secondary = tr("comparaison", "comparison");
        c.prefix = U'@';
        c.search_only = true;
        PaletteAction a = action(ActionKind::File);
        // The index is the position in compared_file_names(), which dispatch passes on inside a
        // CompareKey.
        a.file = i;
        add(std::move(c), std::move(a));
    }
    if (app.session) {
        const std::string channels_group = tr("Canaux", "Channels");
        const Recording& rec = *app.session;
        for (std::size_t i = 0; i < rec.channels.size(); ++i) {
            const Channel& ch = rec.channels[i];
            // The formula test comes first, so a channel that is both a formula and virtual gets
            // the formula icon.
            const char* icon = ch.formula ? "square-function" : ch.is_virtual ? "sigma" : "chart-line";
            tarsk::PaletteCommand c = command(icon, ch.name, channels_group);
            c.secondary = channel_secondary(recording::data::channel_rate_hz(rec, ch),
                                            ch.cal ? ch.cal->unit : std::string());
            c.search_only = true;
            PaletteAction a = action(ActionKind::Channel);
            // The position in the session's channel list, not the name, identifies the channel, so
            // two channels with the same name stay distinct.
            a.channel = i;
            add(std::move(c), std::move(a));
        }
    }
    // Done last, once the order is settled, and it overwrites the zoom commands' own ids. The 26
    // fixed rows get "0" to "25", and the entry after them gets "26". Ids are unique within one
    // list, but an entry's id can shift when laps or files are added before it.
    for (std::size_t i = 0; i < out.commands.size(); ++i) out.commands[i].id = std::to_string(i);
    return out;
}

void dispatch(App& app, const PaletteAction& a) {
    // One target serves the three cases that open a graph: time, X/Y and a single channel.
    OpenTarget target;
    switch (a.kind) {
        case ActionKind::OpenFile:
            app.open_file_dialog();
            break;
        case ActionKind::BrowseFolder:
            app.folder_browser_open = true;
            // A folder already chosen is kept; browsing starts by itself only when there is none.
            if (!app.folder_browser_dir) app.browse_folder();
            break;
        case ActionKind::DownloadF1:
            app.f1_dialog_open = true;
            // The load starts only from the idle state, so choosing the entry again during a load
            // does not launch a second one.
            if (app.f1_meetings_idle()) app.start_meetings_load();
            break;
        case ActionKind::ImportVideo:
            app.import_video_dialog();
            break;
        case ActionKind::CloseSession:
            // Nothing is closed here: this raises the confirmation, and only when a session
            // exists. Without one the flag is set to false.
            app.close_confirm_open = app.session.has_value();
            break;
        case ActionKind::MergeFiles:
            app.merge_dialog_open = true;
            break;
        case ActionKind::SaveQrn:
            app.save_qrn_dialog();
            break;
        case ActionKind::QrnMetadata:
            if (auto path = app.current_qrn_file())
                recording::qrn::read_metadata_json(*app.qrn_metadata_view, path->string());
            else
                app.open_qrn_metadata_dialog();
            break;
        case ActionKind::FolderAnalysis:
            app.folder_analysis_open = true;
            if (!app.folder_analysis_started()) app.start_folder_analysis();
            break;
        case ActionKind::VideoStudio:
            app.open_studio();
            break;
        case ActionKind::GpsMap:
            app.open_gps_map();
            break;
        case ActionKind::TimeGraph:
            plot_window::ouverture::open_time_window(target.context(app));
            break;
        case ActionKind::XyGraph:
            plot_window::ouverture::open_xy_window(target.context(app));
            break;
        case ActionKind::Circuits:
            app.open_circuits_window();
            break;
        case ActionKind::LapSplitting:
            app.laps_panel_open = true;
            break;
        case ActionKind::DistanceChannel:
            app.add_distance_channel();
            break;
        case ActionKind::GpsAccelerations:
            app.add_gps_acceleration_channels();
            break;
        case ActionKind::EngineSpeedFromSound:
            // A toggle: choosing the entry a second time switches the estimate off again.
            app.analyser.estimer_regime = !app.analyser.estimer_regime;
            break;
        case ActionKind::EngineSpeedEstimator:
            app.analyser.open = true;
            break;
        case ActionKind::DeltaTrace:
            app.add_delta_channels(false);
            break;
        case ActionKind::DeltaByGpsPoint:
            app.add_delta_channels(true);
            break;
        case ActionKind::VehicleProfile:
            app.vehicle_profile_open = true;
            break;
        case ActionKind::VehicleDynamics:
            app.add_vehicle_dynamics_channels();
            break;
        case ActionKind::CompareMode:
            app.compare_mode = !app.compare_mode;
            // Must follow the flip above, so that the view is rebuilt for the new mode.
            app.rebuild_selected_laps_view();
            break;
        case ActionKind::Theme:
            app.appearance.theme = a.theme;
            app.persist_prefs();
            break;
        case ActionKind::Zoom:
            // The zoom changes the appearance settings in place, so they are saved afterwards, as
            // for the theme.
            tarsk::zoom::apply_command(a.zoom_command, app.appearance);
            app.persist_prefs();
            break;
        // Moves the cursor only: the ticked laps and the zoom stay as they are, unlike a pick in
        // the lap strip. When the lap's start has no place on the displayed axis, the cursor does
        // not move.
        case ActionKind::Lap:
            // The cursor is a time of the displayed axis (the ticked laps end to end, or compare
            // mode's shift).
            if (auto t = display_time(display_axis(app), a.lap_start)) app.cursor = *t;
            break;
        case ActionKind::File:
            // Compare mode is switched on even when the toggle then takes the file out of the
            // comparison.
            app.compare_mode = true;
            app.toggle_compared(CompareKey{a.file, std::nullopt});
            break;
        case ActionKind::Channel:
            plot_window::ouverture::open_time_graph_for(target.context(app), a.channel);
            break;
    }
}

// The shortcut is handled before the open test, so the palette appears in the frame in which it is
// pressed. When closed, it returns before building the list, which spares walking all laps and
// channels.
void command_palette(App& app, ImGuiContext* ctx) {
    tarsk::command_palette::toggle_on_shortcut(*app.palette, ctx);
    if (!app.palette->open) return;
    PaletteEntries entries = build_entries(app);
    // The bounds test guards the index into the actions. The entries are a local copy, so the
    // chosen action stays valid while dispatch changes the application's laps, files or channels.
    if (auto chosen = tarsk::command_palette::show(*app.palette, ctx, entries.commands);
        chosen && *chosen < entries.actions.size())
        dispatch(app, entries.actions[*chosen]);
}

}  // namespace app::palette
