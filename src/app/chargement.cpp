#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <tuple>

#include "analysis/fusion.hpp"
#include "analysis/gps_accel.hpp"
#include "analysis/laps.hpp"
#include "analysis/vchan.hpp"
#include "app/app_jobs.hpp"
#include "app/compare/comparaison.hpp"
#include "app/laps/decoupe.hpp"
#include "app/mod.hpp"
#include "app/panel.hpp"
#include "app/regles.hpp"
#include "app/track/fenetre_circuits.hpp"
#include "fusion/panel.hpp"
#include "fusion/run_job.hpp"
#include "map/map_window.hpp"
#include "plot_window/mod.hpp"
#include "recording/data.hpp"
#include "records/prefs_read.hpp"
#include "system/binio.hpp"
#include "system/pool.hpp"

namespace app {

namespace {

// What installing a recording changes in the application, set aside before and put back when
// the install fails half-way. The small settings the install reads are copied; the recordings
// and the workspace, which installing replaces anyway, are moved, last, so that nothing is
// moved when a copy fails.
struct InstallBackup {
    double cursor = 0.0;
    std::optional<std::string> status, error_text;
    std::optional<sys::Bilingual> status_both, error_both;
    bool status_warning = false;
    formats::filemeta::FileMeta file_meta;
    std::map<std::string, std::pair<std::optional<ChannelCal>, dsp::Filter>> read_channel_settings;
    std::size_t active_panel = 0;
    std::uint64_t next_window_id = 0;
    std::optional<std::size_t> closing_panel, renaming_panel;
    std::optional<Pane> focused_pane, maximized_pane;
    LayoutMode layout_mode{};
    std::vector<std::size_t> selected_laps;
    std::vector<std::uint8_t> lap_markers;
    std::vector<Lap> laps_view_laps, laps;
    std::vector<std::vector<double>> laps_view_splits, lap_split_times;
    std::vector<double> lap_top_speeds;
    std::vector<Seg> circuit_splits;
    std::optional<recording::qrn::VideoLien> video_link;
    std::vector<std::string> alias_channels;
    bool laps_frozen = false, laps_edited = false, layout_autosave_suspended = false;
    std::string last_layout_text;
    LapConfig lap_config;
    std::vector<AliasConfig> aliases;
    std::optional<FusionConfig> fusion;
    std::map<std::string, std::string> glossary;
    VehicleConfig vehicle;
    std::string maptiler_key;
    bool channel_sort_az = false;
    MinimapConfig minimap;
    std::array<float, 4> minimap_requested_rect{};
    std::uint64_t minimap_placements = 0;
    AnalyseurConfig analyser;
    std::set<std::string> pins;
    GeoTransform track_georef;
    std::uint64_t session_serial = 0;
    std::vector<CompareEntry> compare_list;
    std::size_t compare_colour_next = 0;
    std::optional<std::size_t> offset_drag;
    std::string compare_key;
    // Moved.
    std::optional<Recording> session, laps_view;
    std::vector<plot_window::PlotWindow> windows;
    HeldOpt<map::window::MapWindow> map;
    std::vector<Panel> panels;
    std::vector<ComparedFile> compare_files;
    std::shared_ptr<video::window::VideoWindow> video;

    // One list of the fields for both directions: f(mine, the app's, moved).
    template <class F>
    void each(App& a, F&& f) {
        f(cursor, a.cursor, false);
        f(status, a.status, false);
        f(status_both, a.status_both, false);
        f(error_text, a.error_text, false);
        f(error_both, a.error_both, false);
        f(status_warning, a.status_warning, false);
        f(file_meta, a.file_meta, false);
        f(read_channel_settings, a.read_channel_settings, false);
        f(active_panel, a.active_panel, false);
        f(next_window_id, a.next_window_id, false);
        f(closing_panel, a.closing_panel, false);
        f(renaming_panel, a.renaming_panel, false);
        f(focused_pane, a.focused_pane, false);
        f(maximized_pane, a.maximized_pane, false);
        f(layout_mode, a.layout_mode, false);
        f(selected_laps, a.selected_laps, false);
        f(lap_markers, a.lap_markers, false);
        f(laps_view_laps, a.laps_view_laps, false);
        f(laps, a.laps, false);
        f(laps_view_splits, a.laps_view_splits, false);
        f(lap_split_times, a.lap_split_times, false);
        f(lap_top_speeds, a.lap_top_speeds, false);
        f(circuit_splits, a.circuit_splits, false);
        f(video_link, a.video_link, false);
        f(alias_channels, a.alias_channels, false);
        f(laps_frozen, a.laps_frozen, false);
        f(laps_edited, a.laps_edited, false);
        f(layout_autosave_suspended, a.layout_autosave_suspended, false);
        f(last_layout_text, a.last_layout_text, false);
        f(lap_config, a.lap_config, false);
        f(aliases, a.aliases, false);
        f(fusion, a.fusion, false);
        f(glossary, a.glossary, false);
        f(vehicle, a.vehicle, false);
        f(maptiler_key, a.maptiler_key, false);
        f(channel_sort_az, a.channel_sort_az, false);
        f(minimap, a.minimap, false);
        f(minimap_requested_rect, a.minimap_requested_rect, false);
        f(minimap_placements, a.minimap_placements, false);
        f(analyser, a.analyser, false);
        f(pins, a.pins, false);
        f(track_georef, a.track_georef, false);
        f(session_serial, a.session_serial, false);
        f(compare_list, a.compare_list, false);
        f(compare_colour_next, a.compare_colour_next, false);
        f(offset_drag, a.offset_drag, false);
        f(compare_key, a.compare_key, false);
        f(session, a.session, true);
        f(laps_view, a.laps_view, true);
        f(windows, a.windows, true);
        f(map, a.map, true);
        f(panels, a.panels, true);
        f(compare_files, a.compare_files, true);
        f(video, a.video, true);
    }
    void take(App& a) {
        each(a, [](auto& mine, auto& theirs, bool moved) {
            if (moved)
                mine = std::move(theirs);
            else
                mine = theirs;
        });
    }
    void put_back(App& a) {
        each(a, [](auto& mine, auto& theirs, bool) { theirs = std::move(mine); });
    }
};

}  // namespace

void App::install_session(Recording rec, const SaveExtras* extras) {
    // Moved out, so that the failure text can name the file even when nothing more can be had.
    std::string source = std::move(rec.source);
    std::unique_ptr<InstallBackup> backup;
    HeldOpt<PendingCompare> compare_read;  // a compared file still being read
    try {
        // The outgoing recording's last changes, which the rate-limited auto-save may still hold back.
        save_layout_now();
        backup = std::make_unique<InstallBackup>();
        backup->take(*this);
        compare_read = std::move(pending_compare);
    } catch (const std::bad_alloc&) {
        // Nothing was moved yet: the application is as it was.
        try {
            set_error(sys::in_both([&] { return sys::binio::memory_failure(source); }));
        } catch (const std::bad_alloc&) {
        }
        return;
    }
    try {
        rec.source = source;
        install_taken(std::move(rec), extras);
        // The outgoing recordings are freed off the frame: giving back a big file's pages takes
        // longer than a frame.
        sys::base::release_in_background(std::make_tuple(
            std::move(backup->session), std::move(backup->laps_view), std::move(backup->compare_files)));
        return;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    // The half-installed recording and workspace go; the current ones come back whole.
    backup->put_back(*this);
    pending_compare = std::move(compare_read);
    try {
        set_error(sys::in_both([&] { return sys::binio::memory_failure(source); }));
    } catch (const std::bad_alloc&) {
    }
}

void App::install_taken(Recording rec, const SaveExtras* extras) {
    cursor = rec.time.empty() ? 0.0 : rec.time.front();
    // The start's warnings are said once more, beside what this file brings.
    restart_status();
    start_notes.clear();
    if (!rec.notes.empty()) {
        sys::Bilingual joined;
        for (const sys::Bilingual& n : rec.notes) joined.append(n, joined.empty() ? "" : " \u00b7 ");
        push_status(std::move(joined), true);
    }
    std::error_code ec;
    file_meta = std::filesystem::exists(rec.source, ec) ? formats::filemeta::probe_file_meta(rec.source)
                                                        : formats::filemeta::FileMeta{};
    read_channel_settings.clear();
    for (const Channel& c : rec.channels) read_channel_settings.try_emplace(c.name, c.cal, c.filter);
    session = std::move(rec);
    ++session_serial;
    ++channels_serial;
    fusion_runner->reset();
    fusion_panel->running = false;
    fusion_panel->outcome = {};
    reset_comparison();
    reset_panels();
    error_text.reset();
    selected_laps.clear();
    lap_markers.clear();
    laps_view.reset();
    circuit_splits.clear();
    video_link = extras ? extras->video : std::nullopt;
    video.reset();  // the old recording's video
    alias_channels.clear();
    laps_frozen = false;
    laps_edited = false;
    last_layout_text.clear();
    const std::optional<Lap0Config> lap0 = lap_config.lap0;
    lap_config = LapConfig{};
    lap_config.lap0 = lap0;
    apply_aliases();
    fusion = analysis::auto_input_refs(*session);
    if (!recording::data::channel_index_exact(*session, "distance")) {
        if (auto d = canaux_calcules::compute_distance(*session))
            recording::data::upsert_channel(*session, "distance", std::move(d->second), std::move(d->first),
                                            "m");
    }
    if (!recording::data::channel_index_exact(*session, "gps_a_long") &&
        !recording::data::channel_index_exact(*session, "gps_a_lat") &&
        !recording::data::channel_index_exact(*session, "gps_slope")) {
        if (auto acc = analysis::gps_accel::compute_gps_accel(*session))
            analysis::gps_accel::add_gps_accel_channels(*session, std::move(*acc));
    }
    // The derived channels' settings count as the recording's own.
    for (const Channel& c : session->channels) read_channel_settings.try_emplace(c.name, c.cal, c.filter);
    const records::prefs::LayoutRead read = records::prefs::read_layout_noting(records::prefs::layout_path());
    const records::prefs::LayoutFileRead& stored = read.file;
    if (stored.layout) apply_layout(*stored.layout);
    // Writing over an unreadable file that could not be kept aside would lose it.
    layout_autosave_suspended = (stored.unreadable && !stored.kept_as) || records::prefs::read_only_session();
    if (extras) {
        if (extras->laps) {
            const std::optional<Lap0Config> keep = lap_config.lap0;
            lap_config = *extras->laps;
            if (!lap_config.lap0) lap_config.lap0 = keep;
        }
        if (!extras->aliases.empty()) {
            aliases = extras->aliases;
            apply_aliases();
        }
    }
    compute_laps();
    // The circuit the file names (its venue) wins over the one whose box holds the track.
    std::optional<std::size_t> found = records::circuits::find(circuits, file_meta.track);
    if (!found) found = recognise_circuit(*session, circuits);
    if (found) {
        const Circuit& c = circuits.circuits[*found];
        const bool georef = c.georef && recording::data::channel_index_exact(*session, "pos_x");
        use_circuit(*found);
        // Joined to the file's notes, never in their place.
        push_status(sys::in_both([&] {
                        return circuit_applied_text(c.name, c.finish.has_value(), c.splits.size(), georef);
                    }),
                    false);
    }
    if (!read.notes.empty())
        push_status(sys::in_both([&] {
                        return records::prefs::out_of_range_note(sys::tr("Disposition", "Layout"),
                                                                 read.notes);
                    }),
                    true);
    if (stored.unreadable)
        push_status(
            sys::in_both([&]() -> std::string {
                if (stored.kept_as)
                    return fmt::format(
                        fmt::runtime(sys::tr("Fichier de disposition illisible, mis de côté sous « {} ».",
                                             "Unreadable layout file, kept aside as “{}”.")),
                        stored.kept_as->filename().string());
                return sys::tr(
                    "Fichier de disposition illisible et impossible à mettre de côté : "
                    "la disposition n'est plus enregistrée automatiquement.",
                    "Unreadable layout file that could not be kept aside: the layout is "
                    "no longer saved automatically.");
            }),
            true);
}

void App::use_circuit(std::size_t index) {
    if (index >= circuits.circuits.size()) return;
    const Circuit& c = circuits.circuits[index];
    if (c.georef && session && recording::data::channel_index_exact(*session, "pos_x")) {
        track_georef = *c.georef;
        circuits_ui::georeference_track_positions(*this);
    }
    if (c.finish) lap_config.gate = GateConfig{c.finish->a, c.finish->b};
    circuit_splits = c.splits;
    compute_laps();
}

std::pair<std::string, std::string> App::lap_position_channels() const {
    std::pair<std::string, std::string> pos{"gps_lat", "gps_lng"};
    if (session) pos = analysis::gps_accel::best_position_channels(*session);
    // The live map's pair when there is one: the laps follow what the map shows.
    if (session && map && recording::data::channel_index_exact(*session, map->lat_channel) &&
        recording::data::channel_index_exact(*session, map->lng_channel))
        pos = {map->lat_channel, map->lng_channel};
    return pos;
}

void App::compute_laps() {
    const auto pos = lap_position_channels();
    analysis::laps::CutNotes notes;
    if (!laps_frozen)
        laps = session ? analysis::laps::compute_laps(*session, lap_config, pos.first, pos.second, &notes)
                       : std::vector<Lap>{};
    if (notes.trigger_dropped > 0) {
        sys::Bilingual text = sys::in_both([&] {
            return decoupe::dropped_trigger_text(notes.trigger_dropped, notes.min_lap_s, sys::is_english());
        });
        // Told once while it stays the same, however often the laps are cut again.
        if (!status_both || status_both->fr.find(text.fr) == std::string::npos)
            push_status(std::move(text), false);
    }
    lap_split_times = session && !laps.empty() ? analysis::laps::lap_sector_times(
                                                     *session, laps, circuit_splits, pos.first, pos.second)
                                               : std::vector<std::vector<double>>{};
    lap_top_speeds = session ? app::lap_top_speeds(*session, laps) : std::vector<double>{};
    laps_edited = false;
    std::erase_if(selected_laps, [&](std::size_t i) { return i >= laps.size(); });
    // The compared files are cut with the same settings; entries of laps gone are dropped.
    for (ComparedFile& f : compare_files) {
        if (f.fixed_laps) continue;
        const auto [lat, lng] = analysis::gps_accel::best_position_channels(f.recording);
        f.laps = analysis::laps::compute_laps(f.recording, lap_config, lat, lng);
    }
    const comparaison::Sources src = compare_sources();
    for (std::size_t i = compare_list.size(); i-- > 0;) {
        const CompareEntry& e = compare_list[i];
        if (e.lap && *e.lap >= comparaison::source_laps(src, e.file).size()) {
            std::optional<std::size_t> drag = offset_drag;
            compare_list.erase(compare_list.begin() + static_cast<std::ptrdiff_t>(i));
            if (drag && *drag == i)
                offset_drag.reset();
            else if (drag && *drag > i)
                offset_drag = *drag - 1;
        }
    }
    lap_markers.resize(laps.size(), 255);
    rebuild_selected_laps_view();
}

void App::rebuild_selected_laps_view() {
    ++channels_serial;
    const bool had_view = laps_view.has_value();
    laps_view.reset();
    laps_view_laps.clear();
    laps_view_splits.clear();
    if (session && !compare_mode && !selected_laps.empty()) {
        std::vector<Lap> spans;
        for (std::size_t i : selected_laps)
            if (i < laps.size()) spans.push_back(laps[i]);  // positions past the list are skipped
        if (!spans.empty()) {
            SegmentedRecording view = analysis::laps::extract_segments(*session, spans);
            // The distance the program made runs on over the laps end to end, from 0: cut from the
            // whole run it would jump over the laps left out.
            if (const auto d = recording::data::channel_index_exact(view.recording, "distance");
                d && view.recording.channels[*d].is_virtual)
                if (auto joined = canaux_calcules::compute_distance(view.recording))
                    recording::data::upsert_channel(view.recording, "distance", std::move(joined->second),
                                                    std::move(joined->first), "m");
            laps_view = std::move(view.recording);
            laps_view_laps = std::move(view.laps);
            // The view lists its laps in start order: their split times follow them by number.
            for (const Lap& l : laps_view_laps) {
                std::vector<double> splits;
                for (std::size_t i = 0; i < laps.size() && i < lap_split_times.size(); ++i)
                    if (laps[i].number == l.number) splits = lap_split_times[i];
                laps_view_splits.push_back(std::move(splits));
            }
            cursor = std::clamp(cursor, 0.0, view.total);
        }
    }
    // The curves' cached series follow the recording now shown.
    if (!session) return;
    const Recording& shown = laps_view ? *laps_view : *session;
    auto refresh = [&](std::vector<plot_window::PlotWindow>& list) {
        for (plot_window::PlotWindow& w : list) {
            for (plot_window::Curve& c : w.curves) c.refresh(shown);
            for (plot_window::Curve& c : w.xy_x_curves) c.refresh(shown);
        }
    };
    refresh(windows);
    for (Panel& p : panels) refresh(p.windows);
    // The maps' tracks carry the shown recording's times, which the cursor is on.
    if (had_view || laps_view) {
        if (map) map->rebuild_track(shown);
        for (Panel& p : panels)
            if (p.map) p.map->rebuild_track(shown);
    }
}

void App::apply_aliases() {
    if (!session) return;
    // Removing the previous alias channels moves the channels after them.
    change_channels([&](Recording& rec) {
        recording::data::remove_channels_named(rec.channels, alias_channels);
        alias_channels.clear();
        for (Channel& c : alias_channels_for(rec, aliases)) {
            alias_channels.push_back(c.name);
            rec.channels.push_back(std::move(c));
        }
        // Formulas read the names the aliases provide.
        analysis::vchan::eval_virtual_channels(rec);
        return true;
    });
}

}  // namespace app
