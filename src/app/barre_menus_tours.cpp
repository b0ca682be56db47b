// The lap strip's results, the zoom onto the picked laps, and curves re-attached by channel name.
#include <algorithm>

#include "app/barre_menus.hpp"
#include "app/mod.hpp"

namespace app::barre_menus {

void zoom_time_windows(App& app, double start, double end) {
    // An empty or reversed range leaves the zoom alone, but the cursor still moves to the start.
    if (end > start)
        for (plot_window::PlotWindow& w : app.windows) {
            if (w.kind != WindowKind::Time) continue;
            // The current range is saved before the new one is requested, so that the zoom can be
            // undone.
            w.push_zoom_undo(w.x_range);
            w.zoom_request = std::pair{start, end};
        }
    app.cursor = start;
}

void apply_lap_pick(App& app, std::optional<std::uint64_t> picked, MarkerChoice marker) {
    // Handled before the pick, as a marker can change without one; the bounds test covers a lap
    // that has no marker entry.
    if (marker.marker != NO_MARKER_CHOICE && marker.lap < app.lap_markers.size())
        app.lap_markers[marker.lap] = marker.marker;
    if (!picked) return;
    // A pick toggles: from laps 2 and 5, picking 5 leaves 2, and picking 3 gives 2, 5, 3 in order
    // of choice. ALL_LAPS empties the selection instead of being added to it.
    if (*picked == ALL_LAPS) {
        app.selected_laps.clear();
    } else if (auto it = std::find(app.selected_laps.begin(), app.selected_laps.end(), *picked);
               it != app.selected_laps.end()) {
        app.selected_laps.erase(it);
    } else {
        app.selected_laps.push_back(static_cast<std::size_t>(*picked));
    }
    // Must come before laps_view is read, as the zoom below depends on the new selection.
    app.rebuild_selected_laps_view();
    if (app.laps_view) {
        const std::vector<double>& t = app.laps_view->time;
        // The range starts at 0 and runs for the view's duration: times from 12 to 95 give a zoom
        // from 0 to 83.
        zoom_time_windows(app, 0.0, t.empty() ? 0.0 : t.back() - t.front());
    } else if (app.session && !app.session->time.empty() &&
               app.session->time.back() > app.session->time.front()) {
        zoom_time_windows(app, app.session->time.front(), app.session->time.back());
    }
}

namespace {

WindowCurveNames names_of(const std::vector<plot_window::PlotWindow>& windows, const Recording& rec) {
    auto name = [&](const plot_window::Curve& c) {
        // A curve without a valid channel still gets an entry, an empty name, because attach pairs
        // names and curves by position.
        return c.channel < rec.channels.size() ? rec.channels[c.channel].name : std::string();
    };
    WindowCurveNames out;
    for (const plot_window::PlotWindow& w : windows) {
        std::pair<std::vector<std::string>, std::vector<std::string>> n;
        for (const plot_window::Curve& c : w.curves) n.first.push_back(name(c));
        for (const plot_window::Curve& c : w.xy_x_curves) n.second.push_back(name(c));
        out.push_back(std::move(n));
    }
    return out;
}

void attach(std::vector<plot_window::Curve>& curves, const std::vector<std::string>& names,
            const Recording& rec) {
    std::vector<plot_window::Curve> kept;
    for (std::size_t i = 0; i < curves.size() && i < names.size(); ++i) {
        auto index = data::channel_index_exact(rec, names[i]);
        // A curve whose channel no longer exists is dropped.
        if (!index) continue;
        // The curve is moved whole and only its channel changes, so its other settings survive. If
        // "speed" goes from channel 3 to 2, its curve follows; refresh comes after, so that it
        // works from the new index.
        plot_window::Curve c = std::move(curves[i]);
        c.channel = *index;
        c.refresh(rec);
        kept.push_back(std::move(c));
    }
    curves = std::move(kept);
}

void attach_all(std::vector<plot_window::PlotWindow>& windows, const WindowCurveNames& names,
                const Recording& rec) {
    for (std::size_t i = 0; i < windows.size() && i < names.size(); ++i) {
        // Counted before attaching, to detect dropped curves. Removal shifts the positions of
        // those left, so the selected curve, the solo curve and the lap statistics are then reset.
        const std::size_t before = windows[i].curves.size() + windows[i].xy_x_curves.size();
        attach(windows[i].curves, names[i].first, rec);
        attach(windows[i].xy_x_curves, names[i].second, rec);
        if (windows[i].curves.size() + windows[i].xy_x_curves.size() != before) {
            windows[i].selected_curve.reset();
            windows[i].solo_curve.reset();
            windows[i].lap_stats.reset();
        }
    }
}

}  // namespace

// Call this while the curves' channel numbers still match the session, then reattach_curves once
// the channels have changed. Without a session the result is empty.
CurveNames curve_channel_names(const App& app) {
    CurveNames out;
    if (!app.session) return out;
    out.live = names_of(app.windows, *app.session);
    for (const Panel& p : app.panels) out.panels.push_back(names_of(p.windows, *app.session));
    return out;
}

void reattach_curves(App& app, const CurveNames& names) {
    if (!app.session) return;
    attach_all(app.windows, names.live, *app.session);
    // Panels and saved names are matched by position; a panel beyond the saved list keeps its
    // curves unchanged.
    for (std::size_t i = 0; i < app.panels.size() && i < names.panels.size(); ++i)
        attach_all(app.panels[i].windows, names.panels[i], *app.session);
}

}  // namespace app::barre_menus
