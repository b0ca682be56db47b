#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "analysis/fusion.hpp"
#include "analysis/gps_accel.hpp"
#include "analysis/laps.hpp"
#include "app/fenetre_circuits.hpp"
#include "app/mod.hpp"
#include "app/regles.hpp"
#include "recording/data.hpp"

namespace app {

void App::install_session(Recording rec, const SaveExtras* extras) {
    // The outgoing recording's last changes, which the rate-limited auto-save may still hold back.
    save_layout_now();
    cursor = rec.time.empty() ? 0.0 : rec.time.front();
    status.reset();
    status_warning = false;
    if (!rec.notes.empty()) {
        std::string joined;
        for (const std::string& n : rec.notes) joined += (joined.empty() ? "" : " \u00b7 ") + n;
        push_status(std::move(joined), true);
    }
    std::error_code ec;
    file_meta = std::filesystem::exists(rec.source, ec) ? filemeta::probe_file_meta(rec.source)
                                                        : filemeta::FileMeta{};
    read_channel_settings.clear();
    for (const Channel& c : rec.channels) read_channel_settings.try_emplace(c.name, c.cal, c.filter);
    session = std::move(rec);
    reset_panels();
    error_text.reset();
    selected_laps.clear();
    lap_markers.clear();
    laps_view.reset();
    circuit_splits.clear();
    alias_channels.clear();
    laps_frozen = false;
    laps_edited = false;
    last_layout_text.clear();
    const std::optional<Lap0Config> lap0 = lap_config.lap0;
    lap_config = LapConfig{};
    lap_config.lap0 = lap0;
    apply_aliases();
    fusion = fusion::auto_input_refs(*session);
    if (!data::channel_index_exact(*session, "distance")) {
        if (auto d = canaux_calcules::compute_distance(*session))
            data::upsert_channel(*session, "distance", std::move(d->second), std::move(d->first), "m");
    }
    if (!data::channel_index_exact(*session, "gps_a_long") &&
        !data::channel_index_exact(*session, "gps_a_lat") &&
        !data::channel_index_exact(*session, "gps_slope")) {
        if (auto acc = gps_accel::compute_gps_accel(*session))
            gps_accel::add_gps_accel_channels(*session, std::move(*acc));
    }
    // The derived channels' settings count as the recording's own.
    for (const Channel& c : session->channels) read_channel_settings.try_emplace(c.name, c.cal, c.filter);
    const prefs::LayoutFileRead stored = prefs::read_layout_keeping_bad(prefs::layout_path());
    if (stored.layout) apply_layout(*stored.layout);
    // Writing over an unreadable file that could not be kept aside would lose it.
    layout_autosave_suspended = stored.unreadable && !stored.kept_as;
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
    if (auto found = recognise_circuit(*session, circuits)) {
        use_circuit(*found);
        status =
            fmt::format(fmt::runtime(tarsk::tr("Circuit reconnu : {} (ligne d'arrivée et splits appliqués).",
                                               "Circuit recognised: {} (finish line and splits applied).")),
                        circuits.circuits[*found].name);
        status_warning = false;
    }
    if (stored.unreadable) {
        if (stored.kept_as)
            push_status(fmt::format(fmt::runtime(tarsk::tr(
                                        "Fichier de disposition illisible, mis de côté sous « {} ».",
                                        "Unreadable layout file, kept aside as “{}”.")),
                                    stored.kept_as->filename().string()),
                        true);
        else
            push_status(tarsk::tr("Fichier de disposition illisible et impossible à mettre de côté : "
                                  "la disposition n'est plus enregistrée automatiquement.",
                                  "Unreadable layout file that could not be kept aside: the layout is "
                                  "no longer saved automatically."),
                        true);
    }
}

void App::use_circuit(std::size_t index) {
    if (index >= circuits.circuits.size()) return;
    const Circuit& c = circuits.circuits[index];
    if (c.georef && session && data::channel_index_exact(*session, "pos_x")) {
        track_georef = *c.georef;
        circuits_ui::georeference_track_positions(*this);
    }
    if (c.finish) lap_config.gate = GateConfig{c.finish->a, c.finish->b};
    circuit_splits = c.splits;
    compute_laps();
}

void App::compute_laps() {
    std::pair<std::string, std::string> pos{"gps_lat", "gps_lng"};
    if (session) pos = gps_accel::best_position_channels(*session);
    // The live map's pair when there is one: the laps follow what the map shows.
    if (session && map && data::channel_index_exact(*session, map->lat_channel) &&
        data::channel_index_exact(*session, map->lng_channel))
        pos = {map->lat_channel, map->lng_channel};
    if (!laps_frozen)
        laps = session ? laps::compute_laps(*session, lap_config, pos.first, pos.second) : std::vector<Lap>{};
    lap_split_times = session && !laps.empty()
                          ? laps::lap_sector_times(*session, laps, circuit_splits, pos.first, pos.second)
                          : std::vector<std::vector<double>>{};
    lap_top_speeds = session ? app::lap_top_speeds(*session, laps) : std::vector<double>{};
    laps_edited = false;
    std::erase_if(selected_laps, [&](std::size_t i) { return i >= laps.size(); });
    lap_markers.resize(laps.size(), 255);
    rebuild_selected_laps_view();
}

void App::rebuild_selected_laps_view() {
    laps_view.reset();
    laps_view_laps.clear();
    laps_view_splits.clear();
    if (session && !compare_mode && !selected_laps.empty()) {
        std::vector<Lap> spans;
        for (std::size_t i : selected_laps)
            if (i < laps.size()) spans.push_back(laps[i]);  // positions past the list are skipped
        if (!spans.empty()) {
            SegmentedRecording view = laps::extract_segments(*session, spans);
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
}

void App::apply_aliases() {
    if (!session) return;
    // Removing the previous alias channels moves the channels after them.
    change_channels([&](Recording& rec) {
        data::remove_channels_named(rec.channels, alias_channels);
        alias_channels.clear();
        for (Channel& c : alias_channels_for(rec, aliases)) {
            alias_channels.push_back(c.name);
            rec.channels.push_back(std::move(c));
        }
        return true;
    });
}

}  // namespace app
