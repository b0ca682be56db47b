// The map's inputs handed over before the central area, and what the map gave back after it:
// a finished gate or split line.
#include "app/carte.hpp"

#include "analysis/gps_accel.hpp"
#include "app/espace.hpp"
#include "app/mod.hpp"
#include "theme.hpp"

namespace app::carte {

void hand_over(App& app) {
    if (!app.map) return;
    map_window::MapWindow& m = *app.map;
    // The laps view is preferred to the whole session; with neither, the channels are not
    // refreshed but the gate and the splits are still handed over.
    const Recording* rec = app.laps_view ? &*app.laps_view : app.session ? &*app.session : nullptr;
    if (rec) m.refresh_auto_channels(*rec);
    // Cleared first, so a gate removed from the configuration leaves the map too.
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

void take_results(App& app) {
    if (!app.map) return;
    map_window::MapWindow& m = *app.map;
    // One flag for both results: a gate and a split finished in the same frame cost a single lap
    // computation.
    bool laps = false;
    if (m.gate_done) {
        app.lap_config.gate = GateConfig{m.gate_done->a, m.gate_done->b};
        // Emptied once taken; otherwise the next frame would take the same gate again, and a split
        // would be added twice.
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
    // Tested after the call, since opening the map may be what creates it.
    if (!app.map) return;
    app.map->gate_placing = true;
    // Drops a first point left by a placement that was not finished.
    app.map->gate_first.reset();
}

void start_split_placement(App& app) {
    if (!app.map) return;
    app.map->split_placing = true;
    app.map->split_first.reset();
}

void thumbnail(App& app) {
    if (!app.minimap.open) return;
    const Recording* rec = app.laps_view ? &*app.laps_view : app.session ? &*app.session : nullptr;
    // These names hold when there is neither map nor recording. An existing map decides the pair,
    // so the thumbnail follows the same channels as the map.
    std::pair<std::string, std::string> names{"gps_lat", "gps_lng"};
    if (app.map)
        names = {app.map->lat_channel, app.map->lng_channel};
    else if (rec)
        names = gps_accel::best_position_channels(*rec);
    std::vector<map_window::GhostCar> cars;
    if (rec) {
        if (auto p = map_window::car_pose_at(*rec, names.first, names.second, std::nullopt, app.cursor)) {
            const tarsk::Rgba c = tarsk::theme::current_palette().colours[42];
            cars.push_back({p->heading, {p->lat, p->lon}, {c.r, c.g, c.b, c.a}});
        }
    }
    const espace::Rect c = espace::central_rect();
    // From origin and size to two corners: 10, 20, 300, 200 becomes 10, 20, 310, 220.
    const std::array<float, 4> area{c.x, c.y, c.x + c.w, c.y + c.h};
    minimap::show_circuit_thumbnail(app.thumbnail, app.minimap, rec, names.first, names.second, cars, area);
}

}  // namespace app::carte
