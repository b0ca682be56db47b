// The lap strip's results and the zoom onto the picked laps.
#include <algorithm>
#include <cmath>

#include "app/laps/barre_tours.hpp"
#include "app/menus/barre_menus.hpp"
#include "app/mod.hpp"
#include "plot_window/mod.hpp"

namespace app::barre_menus {

void zoom_time_windows(App& app, double start, double end) {
    // A range posted by a window may hold anything: only finite times move the view or the cursor.
    if (!std::isfinite(start)) return;
    if (std::isfinite(end) && end > start)
        for (plot_window::PlotWindow& w : app.windows) {
            if (w.kind != WindowKind::Time) continue;
            w.push_zoom_undo(w.x_range);
            w.pending_time_range = std::pair{start, end};
        }
    app.cursor = start;
}

void apply_lap_pick(App& app, std::optional<std::uint64_t> picked, MarkerChoice marker) {
    if (marker.marker != no_marker_choice && marker.lap < app.lap_markers.size())
        app.lap_markers[marker.lap] = marker.marker;
    if (!picked) return;
    if (*picked == all_laps) {
        app.selected_laps.clear();
    } else if (auto it = std::find(app.selected_laps.begin(), app.selected_laps.end(), *picked);
               it != app.selected_laps.end()) {
        app.selected_laps.erase(it);
    } else {
        app.selected_laps.push_back(static_cast<std::size_t>(*picked));
    }
    app.rebuild_selected_laps_view();
    if (app.laps_view) {
        // The ticked laps end to end: their total duration.
        zoom_time_windows(app, 0.0, time_axis(app.laps, app.selected_laps, true, nullptr).view_length);
    } else if (app.session && !app.session->time.empty() &&
               app.session->time.back() > app.session->time.front()) {
        zoom_time_windows(app, app.session->time.front(), app.session->time.back());
    }
}

}  // namespace app::barre_menus
