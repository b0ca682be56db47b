// The X/Y window's context menu and its submenus.
#include <algorithm>
#include <cmath>
#include <string>

#include "imgui.h"
#include "plot_window/editeurs.hpp"
#include "plot_window/frame.hpp"
#include "plot_window/instruments/instrument_menus.hpp"
#include "plot_window/time_graph/time_graph.hpp"
#include "plot_window/time_graph/time_graph_menus.hpp"
#include "plot_window/xy/xy_window.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"

namespace plot_window::xy {

namespace {

using sys::tr;

// Adds a curve in the palette colour for `colour_index`, which wraps at 8: index 8 takes colour 0
// again. Y curves pass the number of curves already in the window, X included, so with one X and
// two Y curves the next one gets colour 3.
Curve new_curve(const Recording& rec, std::size_t channel, std::size_t colour_index) {
    Curve c = Curve::make(channel, series_colors()[colour_index % 8]);
    c.refresh(rec);
    return c;
}

// Rows for one Y curve. `c` refers into `curves`, so a removal is not done here but recorded in
// `remove`, and context_menu erases it once its loop is over. `lin` is written only when a request
// was made, so an idle curve does not wipe another's request.
void curve_menu(std::vector<Curve>& curves, std::size_t i, const Recording& rec,
                std::optional<LinearizationRequest>& lin, bool manual, std::optional<std::size_t>& remove,
                std::uint64_t window_id) {
    Curve& c = curves[i];
    curve_color_row(c.color, "xycol" + std::to_string(window_id) + "_" + std::to_string(i));
    curve_filter_menu(rec, c);
    if (auto r = linearization_menu(rec, c.channel)) lin = r;
    ImGui::Separator();
    if (ImGui::Selectable(tr("Cacher  (H)", "Hide  (H)"), c.hidden, ImGuiSelectableFlags_DontClosePopups))
        c.hidden = !c.hidden;
    bool on = c.best_fit.has_value();
    if (ImGui::Checkbox("Best Fit", &on)) {
        // Switching the fit on starts at degree 2. The cached fit is dropped both ways, since the
        // graph and the coefficients window show whatever the cache holds.
        c.best_fit = on ? std::optional<std::size_t>(2) : std::nullopt;
        c.fit_cache.reset();
    }
    ImGui::SameLine();
    // `best_fit` is read only while `on`, when it surely has a value. A stored degree outside 1 to
    // 6 is shown clamped, so 9 appears as 6.
    double degree = on ? static_cast<double>(std::clamp<std::size_t>(*c.best_fit, 1, 6)) : 2.0;
    if (draw::drag_number("xyfit" + std::to_string(window_id) + "_" + std::to_string(i), degree,
                          {0.05, 1.0, 6.0, "", 0.0f, "\u00b0 "}) &&
        on) {
        // The drag works in fractions and the fit in whole degrees: 2.6 is stored as 3.
        c.best_fit = static_cast<std::size_t>(std::clamp(std::lround(degree), 1L, 6L));
        c.fit_cache.reset();
    }
    if (manual) band_row(c, window_id, i);
    // Offered only with two or more curves, so the menu cannot remove the last one; the density
    // modes read the first Y curve without a check.
    if (curves.size() > 1 && ImGui::Button(tr("Supprimer", "Remove"))) {
        remove = i;
        ImGui::CloseCurrentPopup();
    }
}

}  // namespace

// `current` is the graph's view. The density modes and the empty window pass none, which leaves
// out the Zoom submenu; `x_data` is used there too, for showing everything.
void context_menu(PlotWindow& w, const Recording& rec, Range x_data, std::optional<Rect> current) {
    inst::weak_caption(tr("Fenêtre X/Y", "X/Y window"));
    std::optional<LinearizationRequest> lin;
    if (w.xy_x_curves.empty()) {
        if (ImGui::BeginMenu(tr("Axe X — choisir…", "X axis — pick…"))) {
            if (const auto ch = draw::channel_picker(rec, std::nullopt))
                w.xy_x_curves.push_back(new_curve(rec, *ch, 0));
            ImGui::EndMenu();
        }
    } else {
        Curve& x = w.xy_x_curves.front();
        const std::string label = std::string(tr("Axe X —", "X axis —")) + " " + curve_label(rec, x);
        if (coloured_menu(label, x.color, "xy_xaxis")) {
            axis_channel_menu(rec, tr("Canal →", "Channel →"), w.xy_x_curves, 0);
            // axis_channel_menu receives the whole vector, so from here the curve is fetched again
            // with front() instead of through `x`, which would dangle if the vector had been
            // refilled.
            curve_color_row(w.xy_x_curves.front().color, "xyxcol" + std::to_string(w.id));
            curve_filter_menu(rec, w.xy_x_curves.front());
            if (auto r = linearization_menu(rec, w.xy_x_curves.front().channel)) lin = r;
            ImGui::EndMenu();
        }
    }
    std::optional<std::size_t> remove;
    if (ImGui::BeginMenu(tr("Canaux Y", "Y channels"))) {
        const bool manual = w.y_layout.kind == YLayout::Kind::Manual;
        // Nothing is added or erased inside this loop: new channels are pushed after it and a
        // removal waits until the submenu is closed, so the references and indices handed to
        // curve_menu hold.
        for (std::size_t i = 0; i < w.curves.size(); ++i) {
            if (coloured_menu("\u25cf " + curve_label(rec, w.curves[i]), w.curves[i].color,
                              "xy_y" + std::to_string(i))) {
                curve_menu(w.curves, i, rec, lin, manual, remove, w.id);
                ImGui::EndMenu();
            }
        }
        ImGui::Separator();
        if (ImGui::BeginMenu(tr("Ajouter un canal Y…", "Add a Y channel…"))) {
            if (const auto ch = draw::channel_picker(rec, std::nullopt))
                w.curves.push_back(new_curve(rec, *ch, w.curves.size() + w.xy_x_curves.size()));
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    // `solo_curve` and `selected_curve` are indices into `curves`. After erasing curve 1, a stored
    // 2 would mean the next curve along, so both are cleared.
    if (remove && *remove < w.curves.size()) {
        w.curves.erase(w.curves.begin() + static_cast<std::ptrdiff_t>(*remove));
        w.solo_curve.reset();
        w.selected_curve.reset();
    }
    inst::store_linearization(w, lin);
    ImGui::Separator();
    if (ImGui::BeginMenu("Mode")) {
        const std::pair<XyMode, const char*> modes[] = {
            {XyMode::Graph, tr("Graphe", "Graph")},
            {XyMode::Smooth, tr("Lissé (densité)", "Smooth (density)")},
            {XyMode::Percent, tr("Pourcent", "Percent")}};
        for (const auto& [m, label] : modes)
            if (ImGui::Selectable(label, w.xy_mode == m)) w.xy_mode = m;
        inst::weak_caption(
            tr("Lissé/Pourcent : 1er couple X/Y uniquement", "Smooth/Percent: first X/Y pair only"));
        ImGui::EndMenu();
    }
    // Markers are drawn in Graph mode only, so the other modes do not show this submenu.
    if (w.xy_mode == XyMode::Graph && ImGui::BeginMenu("Points")) {
        ImGui::Checkbox(tr("Nuage de points", "Scatter (points)"), &w.xy_points);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", tr("Trace les couples (x, y) en points non connectés",
                                       "Draws the (x, y) pairs as unconnected points"));
        ImGui::BeginDisabled(!w.xy_points);
        ImGui::Separator();
        ImGui::TextUnformatted(tr("Forme", "Shape"));
        const std::pair<MarkerShape, const char*> shapes[] = {
            {MarkerShape::Circle, tr("\u25cf Cercle", "\u25cf Circle")},
            {MarkerShape::Diamond, tr("\u2666 Diamant", "\u2666 Diamond")},
            {MarkerShape::Square, tr("\u25a0 Carré", "\u25a0 Square")},
            {MarkerShape::Cross, tr("\u2716 Croix", "\u2716 Cross")},
            {MarkerShape::Plus, "+ Plus"},
            {MarkerShape::Asterisk, tr("\u2733 Astérisque", "\u2733 Asterisk")}};
        for (const auto& [m, label] : shapes)
            if (ImGui::Selectable(label, w.xy_marker == m, ImGuiSelectableFlags_DontClosePopups))
                w.xy_marker = m;
        ImGui::Separator();
        ImGui::TextUnformatted(tr("Diamètre", "Diameter"));
        ImGui::SameLine();
        // The menu shows a diameter while the window stores a radius: 2 appears as 4 px. A radius
        // that is not finite also shows as 4, and the limits 1 to 40 match the radius range 0.5 to
        // 20 that xy_ui draws with.
        double d = std::clamp(std::isfinite(w.xy_point_radius) ? 2.0 * w.xy_point_radius : 4.0, 1.0, 40.0);
        if (draw::drag_number("xy_diam" + std::to_string(w.id), d, {0.2, 1.0, 40.0, " px", 0.0f}))
            w.xy_point_radius = std::max(0.5f, static_cast<float>(std::clamp(d, 1.0, 40.0) * 0.5));
        ImGui::Checkbox(tr("Plein", "Filled"), &w.xy_point_filled);
        ImGui::EndDisabled();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu(tr("Disposition Y", "Y layout"))) {
        using K = YLayout::Kind;
        const std::pair<K, const char*> layouts[] = {{K::Lanes, tr("Parallèle", "Parallel")},
                                                     {K::Overlay, tr("Superposé", "Overlay")},
                                                     {K::Manual, tr("Manuel", "Manual")}};
        // A fresh layout is assigned, not just its kind, so nothing held by the old one carries
        // over.
        for (const auto& [k, label] : layouts)
            if (ImGui::Selectable(label, w.y_layout.kind == k)) w.y_layout = YLayout{k};
        ImGui::EndMenu();
    }
    if (current && ImGui::BeginMenu("Zoom")) {
        if (ImGui::Button(tr("Tout afficher  (Début)", "Zoom max  (Home)"))) {
            // Dear ImGui buttons do not close the popup they sit in, hence the explicit close
            // after each zoom action.
            show_all(w, *current, x_data);
            ImGui::CloseCurrentPopup();
        }
        ImGui::BeginDisabled(w.xy_undo.empty());
        if (ImGui::Button(tr("Annuler le zoom  (Ctrl+Z)", "Zoom undo  (Ctrl+Z)"))) {
            zoom_undo(w, *current);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndDisabled();
        ImGui::BeginDisabled(w.xy_redo.empty());
        if (ImGui::Button(tr("Rétablir le zoom  (Ctrl+Y)", "Zoom redo  (Ctrl+Y)"))) {
            zoom_redo(w, *current);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndDisabled();
        inst::weak_caption(
            tr("Cadre : glisser bouton droit — +/\u2212 : zoom", "Box: right-drag — +/\u2212: zoom"));
        ImGui::EndMenu();
    }
    ImGui::Separator();
    if (ImGui::Selectable("Best Fit \u2014 coefficients\u2026", w.show_fit_window))
        w.show_fit_window = !w.show_fit_window;
}

}  // namespace plot_window::xy
