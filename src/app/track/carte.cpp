// The map's inputs handed over before the central area, and what the map gave back after it:
// a finished gate or split line.
#include "app/track/carte.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "analysis/corners.hpp"
#include "analysis/gps_accel.hpp"
#include "app/laps/barre_tours.hpp"
#include "app/mod.hpp"
#include "app/workspace/espace.hpp"
#include "map/minimap.hpp"
#include "plot_window/mod.hpp"
#include "theme.hpp"

namespace app::carte {

namespace {

map::window::Rgba8 rgba8(const tarsk::Rgba& c) {
    return {c.r, c.g, c.b, c.a};
}

// One lap whose corners are measured: the first one's corners are the ones drawn.
struct CornerEntry {
    ::LapSpan span;
    map::window::Rgba8 colour;
};

// Compare mode: the overlays, those equal to the delta reference first. Otherwise the lap under
// the cursor, else the shortest full lap, else the first lap.
std::vector<CornerEntry> corner_entries(const App& app,
                                        const std::vector<plot_window::CompareOverlay>& overlays) {
    std::vector<CornerEntry> out;
    if (app.compare_mode) {
        // Without a reference no overlay matches, so the first pass below adds nothing and the
        // second adds them all in their given order.
        const std::optional<DeltaRef> ref = app.delta_reference();
        auto is_ref = [&](const plot_window::CompareOverlay& o) {
            return ref && std::abs(o.start - ref->lap.start) <= 1e-9 &&
                   std::abs(o.end - ref->lap.end) <= 1e-9;
        };
        // Two passes split the list while keeping the order inside each part: overlays A, B, C
        // with B as the reference come out as B, A, C. The first entry decides which corners are
        // drawn, so the reference has to lead.
        for (int pass = 0; pass < 2; ++pass)
            for (const plot_window::CompareOverlay& o : overlays)
                if (is_ref(o) == (pass == 0))
                    out.push_back({{o.label, o.recording, o.start, o.end}, o.colour});
        return out;
    }
    // An empty result makes refresh_corners stop before its key test, which leaves the markers
    // already on the map as they were.
    if (app.laps.empty() || !app.session) return out;
    const std::size_t count = app.laps.size();
    // Laps numbered first and last do not count as full: with 5 laps, numbers 2, 3 and 4 pass;
    // with 2 laps none does and the fallback to the first lap applies.
    auto full = [&](const Lap& l) { return l.number >= 2 && l.number < count; };
    const Lap* pick = nullptr;
    // Both bounds are included, so a cursor standing exactly where two full laps meet takes the
    // one listed first.
    for (const Lap& l : app.laps)
        if (full(l) && l.start <= app.cursor && app.cursor <= l.end) {
            pick = &l;
            break;
        }
    // The strict comparison keeps the earlier of two laps of equal duration.
    if (!pick)
        for (const Lap& l : app.laps)
            if (full(l) && (!pick || l.end - l.start < pick->end - pick->start)) pick = &l;
    // The list is not empty here, because of the return above, so front() exists.
    if (!pick) pick = &app.laps.front();
    // The span points at the session's own recording rather than a copy; the entry is meant for
    // use within this call and must not outlive the session.
    out.push_back({{analysis::laps::lap_label(*pick, count), &*app.session, pick->start, pick->end},
                   rgba8(tarsk::theme::current_palette().colours[0])});
    return out;
}

// The map's corners, detected again only when their inputs' key changes.
void refresh_corners(App& app, map::window::MapWindow& m,
                     const std::vector<plot_window::CompareOverlay>& overlays) {
    // With the corners switched off, markers and key stay untouched, so switching them on again
    // with the same inputs needs no new detection.
    if (!m.corners || !app.session) return;
    const std::vector<CornerEntry> entries = corner_entries(app, overlays);
    if (entries.empty()) return;
    // The key holds rounded numbers: a threshold that moves by less than its first decimal, or a
    // lap bound that moves by less than a millisecond, can give the same text and then starts no
    // detection.
    std::string key = fmt::format("{}|{}|{:.1f}:{:.1f}:{:.1f}", m.lat_channel, m.lng_channel,
                                  m.corner_cfg.r_enter, m.corner_cfg.min_angle_deg, m.corner_cfg.merge_gap_m);
    // The order of the entries is part of the key too, so choosing another reference lap changes
    // it even when the set of laps is the same.
    for (const CornerEntry& e : entries)
        key += fmt::format("|{}:{:.3f}:{:.3f}", e.span.recording ? e.span.recording->source : std::string(),
                           e.span.start, e.span.end);
    if (key == m.corners_key) return;
    std::vector<::LapSpan> spans;
    std::vector<::Rgba> colours;
    // The two lists stay parallel: colour i belongs to span i.
    for (const CornerEntry& e : entries) spans.push_back(e.span), colours.push_back(e.colour);
    const std::vector<MapCorner> found =
        analysis::corners::compute_corners(spans, m.lat_channel, m.lng_channel, m.corner_cfg);
    m.corner_markers.clear();
    for (std::size_t i = 0; i < found.size(); ++i)
        m.corner_markers.push_back(analysis::corners::corner_marker(found[i], i, colours));
    // The key is stored last, once the markers match it; an exception during the detection leaves
    // the old key, and the next call tries again.
    m.corners_key = std::move(key);
}

// The compared laps' pieces of track, made again only when their key changes; each compared
// recording's track is built once.
void refresh_compare_tracks(map::window::MapWindow& m,
                            const std::vector<plot_window::CompareOverlay>& overlays) {
    // Colours belong to this key because each stored piece carries its own: {255, 128, 0, 255} is
    // written as ff8000ff. With no overlay the key is just the channel pair, and the rebuild
    // empties the list of tracks.
    std::string key = m.lat_channel + "|" + m.lng_channel;
    for (const plot_window::CompareOverlay& o : overlays)
        key += fmt::format("|{}:{:.3f}:{:.3f}:{:02x}{:02x}{:02x}{:02x}",
                           o.recording ? o.recording->source : std::string(), o.start, o.end, o.colour[0],
                           o.colour[1], o.colour[2], o.colour[3]);
    if (key == m.compare_key) return;
    std::vector<std::vector<map::window::LonLat>> pieces(overlays.size());
    std::vector<bool> done(overlays.size(), false);
    for (std::size_t i = 0; i < overlays.size(); ++i) {
        // An overlay without a recording keeps an empty piece, which the size test at the end
        // drops.
        if (done[i] || !overlays[i].recording) continue;
        const map::window::GpsTrack t =
            map::window::build_gps_track(*overlays[i].recording, m.lat_channel, m.lng_channel);
        // The search starts at i because any earlier overlay of the same recording would already
        // have marked this one as done.
        for (std::size_t j = i; j < overlays.size(); ++j) {
            if (overlays[j].recording != overlays[i].recording) continue;
            done[j] = true;
            // Both ends of the lap are included: with times 0, 1, 2, 3, 4 and a lap from 1 to 3, a
            // is 1 and b is 4, which copies three points. The binary searches need ascending
            // times, and the same indices are used in points_lonlat, so both arrays must run in
            // parallel.
            const auto a =
                std::lower_bound(t.times.begin(), t.times.end(), overlays[j].start) - t.times.begin();
            const auto b =
                std::upper_bound(t.times.begin(), t.times.end(), overlays[j].end) - t.times.begin();
            if (b > a) pieces[j].assign(t.points_lonlat.begin() + a, t.points_lonlat.begin() + b);
        }
    }
    // Pieces are gathered by overlay index first and appended here, so the tracks follow the
    // overlays' order even though they were filled recording by recording. A piece of fewer than
    // two points makes no line.
    m.compare_tracks.clear();
    for (std::size_t i = 0; i < overlays.size(); ++i)
        if (pieces[i].size() >= 2) m.compare_tracks.push_back({std::move(pieces[i]), overlays[i].colour});
    m.compare_key = std::move(key);
}

}  // namespace

std::vector<map::window::GhostCar> compared_cars(const App& app,
                                                 const std::vector<plot_window::CompareOverlay>& overlays,
                                                 const std::string& lat, const std::string& lng,
                                                 const std::optional<std::pair<std::string, double>>& slip) {
    std::vector<map::window::GhostCar> out;
    for (const plot_window::CompareOverlay& o : overlays) {
        if (!o.recording) continue;
        if (auto p = map::window::car_pose_at(*o.recording, lat, lng, slip, o.map_time(app.cursor)))
            out.push_back({p->heading, {p->lat, p->lon}, o.colour});
    }
    return out;
}

// The channel pair has to be settled first: the compared cars, the tracks and the corners below
// all read lat_channel and lng_channel, the last two also in their keys.
void hand_over(App& app) {
    if (!app.map) return;
    map::window::MapWindow& m = *app.map;
    const Recording* rec = app.laps_view ? &*app.laps_view : app.session ? &*app.session : nullptr;
    // The map follows the channel list only when it may have changed.
    if (rec && m.channels_seen != app.channels_serial) {
        // An empty channels_seen means this map has never looked at a recording, so a pair is
        // chosen from scratch; later changes go through follow_channels instead.
        const bool first = !m.channels_seen.has_value();
        m.channels_seen = app.channels_serial;
        if (first)
            m.refresh_auto_channels(*rec);
        else
            m.follow_channels(*rec);
    }
    const std::vector<plot_window::CompareOverlay> overlays = app.compare_overlays();
    std::optional<std::pair<std::string, double>> slip;
    if (m.slip_channel) slip = std::pair{*m.slip_channel, m.slip_sign};
    // Outside compare mode the list is emptied, so cars left from an earlier comparison do not
    // stay on the map.
    m.ghost_cars = app.compare_mode ? compared_cars(app, overlays, m.lat_channel, m.lng_channel, slip)
                                    : std::vector<map::window::GhostCar>{};
    if (app.session) refresh_compare_tracks(m, overlays);
    refresh_corners(app, m, overlays);
    // The gate is copied afresh at each call, so one removed from the lap settings also leaves the
    // map.
    m.gate_line.reset();
    if (app.lap_config.gate) m.gate_line = Seg{app.lap_config.gate->a, app.lap_config.gate->b};
    m.split_lines = app.circuit_splits;
    // The span the first linked time graph showed in the last frame.
    for (const plot_window::PlotWindow& w : app.windows) {
        if (w.kind != WindowKind::Time || !w.linked) continue;
        m.time_span = w.visible_times();
        break;
    }
}

// Each result is reset as it is taken, so it counts once, and the laps are computed a single time
// even when a gate and a split arrive together.
void take_results(App& app) {
    if (!app.map) return;
    map::window::MapWindow& m = *app.map;
    bool laps = false;
    if (m.gate_done) {
        app.lap_config.gate = GateConfig{m.gate_done->a, m.gate_done->b};
        m.gate_done.reset();
        laps = true;
    }
    if (m.split_done) {
        app.circuit_splits.push_back(*m.split_done);
        m.split_done.reset();
        laps = true;
    }
    if (laps) app.compute_laps();
}

void start_gate_placement(App& app) {
    app.open_gps_map();
    // Opening the map may leave none, hence the second look at it.
    if (!app.map) return;
    app.map->gate_placing = true;
    // A first point left from an unfinished placement is dropped, so the next click starts a new
    // line.
    app.map->gate_first.reset();
}

// Unlike the gate, a split does not open a map: without one the request is ignored.
void start_split_placement(App& app) {
    if (!app.map) return;
    app.map->split_placing = true;
    app.map->split_first.reset();
}

void thumbnail(App& app) {
    if (!app.minimap.open) return;
    const Recording* rec = app.laps_view ? &*app.laps_view : app.session ? &*app.session : nullptr;
    // Names by preference: the map's own pair, else the best pair of the recording, else these
    // defaults when there is neither a map nor a recording.
    std::pair<std::string, std::string> names{"gps_lat", "gps_lng"};
    if (app.map)
        names = {app.map->lat_channel, app.map->lng_channel};
    else if (rec)
        names = analysis::gps_accel::best_position_channels(*rec);
    std::vector<map::window::GhostCar> cars;
    if (app.compare_mode)
        cars = compared_cars(app, app.compare_overlays(), names.first, names.second, std::nullopt);
    // The single car is also the fallback in compare mode, when no compared source gave a pose.
    if (rec && cars.empty()) {
        double t = app.cursor;
        if (app.compare_mode && !app.laps_view) t = recording_time(display_axis(app), app.cursor);
        if (auto p = map::window::car_pose_at(*rec, names.first, names.second, std::nullopt, t)) {
            const tarsk::Rgba c = tarsk::theme::current_palette().colours[42];
            cars.push_back({p->heading, {p->lat, p->lon}, {c.r, c.g, c.b, c.a}});
        }
    }
    // The thumbnail takes corners, not a size: x 10, y 20, w 300, h 200 becomes {10, 20, 310,
    // 220}.
    const espace::Rect c = espace::central_rect();
    const std::array<float, 4> area{c.x, c.y, c.x + c.w, c.y + c.h};
    // A layout's restored size and place, taken once per application of a layout.
    if (app.thumbnail->placements_applied != app.minimap_placements) {
        // Marked as applied even when the layout holds no rectangle, so the same application is
        // not looked at again in the next frame.
        app.thumbnail->placements_applied = app.minimap_placements;
        if (app.minimap.rect)
            map::minimap::request_placement(*app.thumbnail, app.minimap_requested_rect, area);
    }
    map::minimap::show_circuit_thumbnail(*app.thumbnail, app.minimap, rec, names.first, names.second, cars,
                                         area);
}

}  // namespace app::carte
