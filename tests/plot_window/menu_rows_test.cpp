// The time graph's context menu and the X/Y window's menu opened by a secondary click and a few
// rows clicked, each row's effect read back from the window.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "lang.hpp"
#include "plot_window/plot.hpp"
#include "plot_window/time_graph_ui.hpp"
#include "plot_window/xy_window.hpp"
#include "tarsk/harness.hpp"

using namespace plot_window;

namespace {

Recording pairs(std::size_t n = 2000) {
    Recording r;
    Channel x, y, z;
    x.name = "rpm";
    y.name = "speed";
    z.name = "ax";
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) * 0.1;
        r.time.push_back(t);
        x.values.push_back(static_cast<double>(i));
        y.values.push_back(std::sin(t * 0.1));
        z.values.push_back(i % 97 == 0 ? NAN : std::cos(t * 0.3));  // gaps
    }
    r.channels = {x, y, z};
    return r;
}

// A row: the submenus to hover first (tab-separated; empty for a top-level row), the row's text, the effect, and
// what the window holds before the menu opens.
struct Row {
    std::string submenu, text;
    std::function<bool(const PlotWindow&, double cursor)> effect;
    std::function<void(PlotWindow&)> setup = {};
};

// Where the row `label` of the innermost open menu takes the pointer: the menu's height swept
// from the top, one frame a step, until the toolkit hovers the row's id. None when never hovered.
std::optional<ImVec2> find_row(tarsk_test::Harness& h, const std::function<void()>& f, const std::string& label) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.OpenPopupStack.empty() || !g.OpenPopupStack.back().Window) return std::nullopt;
    const ImGuiWindow* menu = g.OpenPopupStack.back().Window;
    const ImGuiID id = ImHashStr(label.c_str(), 0, menu->ID);
    const ImVec2 at = menu->Pos, size = menu->Size;
    const std::size_t depth = g.OpenPopupStack.size();
    for (float y = at.y + 4; y < at.y + size.y; y += 4) {
        h.mouse_move(at.x + 24, y);
        h.frame(f);
        if (g.HoveredId == id) return ImVec2{at.x + 24, y};
        // A submenu opened on the way is closed, as moving off it would.
        if (g.OpenPopupStack.size() > depth) h.frame([&] {
            ImGui::ClosePopupToLevel(static_cast<int>(depth), false);
            f();
        });
    }
    return std::nullopt;
}

// Opens the menu by a secondary click in the plot, opens the submenu, clicks the row; false when
// a row was not found.
bool click_row(tarsk_test::Harness& h, const std::function<void()>& f, const Row& r) {
    h.frames(2, f);
    h.mouse_move(500, 200);
    h.frame(f);
    h.mouse_down(1);
    h.frame(f);
    h.mouse_up(1);
    h.frames(2, f);
    // Submenus one inside the other, separated by tabs.
    for (std::size_t at = 0; at < r.submenu.size();) {
        const std::size_t tab = std::min(r.submenu.find('\t', at), r.submenu.size());
        if (!find_row(h, f, r.submenu.substr(at, tab - at))) return false;
        h.frames(3, f);
        at = tab + 1;
    }
    auto row = find_row(h, f, r.text);
    if (!row)  // a row painted by the toolkit's own menu item, found by its text
        if (const auto* t = h.find_text(r.text)) row = ImVec2{t->x + 5, t->y + 5};
    if (!row) return false;
    h.click(row->x, row->y, f);
    h.frames(2, f);
    return true;
}

void time_graph_rows(std::span<const Row> rows) {
    const Recording rec = pairs();
    for (const Row& r : rows) {
        plot::reset_state();
        tarsk_test::Harness h({}, {1000, 700});
        PlotWindow w(3, "t", {Curve::make(0, {}), Curve::make(1, {}), Curve::make(2, {})}, YLayout{});
        for (Curve& c : w.curves) c.refresh(rec);
        if (r.setup) r.setup(w);
        double cursor = 50.0;
        auto f = [&] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({1000, 400});
            ImGui::Begin("##tg", nullptr, ImGuiWindowFlags_NoDecoration);
            time_graph_ui(w, rec, cursor);
            ImGui::End();
        };
        ASSERT_TRUE(click_row(h, f, r)) << r.text;
        EXPECT_TRUE(r.effect(w, cursor)) << r.text;
    }
}

void xy_rows(std::span<const Row> rows) {
    const Recording rec = pairs();
    for (const Row& r : rows) {
        plot::reset_state();
        tarsk_test::Harness h({}, {1000, 700});
        PlotWindow w(5, "X/Y", {}, YLayout{YLayout::Kind::Overlay});
        w.kind = WindowKind::Xy;
        w.xy_x_curves.push_back(Curve::make(0, {200, 200, 0, 255}));
        w.curves = {Curve::make(1, {0, 200, 0, 255}), Curve::make(2, {0, 0, 200, 255})};
        for (Curve& c : w.curves) c.refresh(rec);
        w.xy_x_curves[0].refresh(rec);
        if (r.setup) r.setup(w);
        double cursor = 0.0;
        auto f = [&] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({1000, 600});
            ImGui::Begin("##xy", nullptr, ImGuiWindowFlags_NoDecoration);
            xy::xy_ui(w, rec, cursor);
            ImGui::End();
        };
        ASSERT_TRUE(click_row(h, f, r)) << r.text;
        EXPECT_TRUE(r.effect(w, cursor)) << r.text;
        if (!r.setup) EXPECT_EQ(w.xy_mode != XyMode::Graph, r.submenu == "Mode") << r.text;  // one row, one effect
        if (!r.setup && r.submenu.rfind("Y channels", 0) != 0 && r.submenu.rfind("Canaux Y", 0) != 0)
            EXPECT_EQ(w.curves.size(), 2u) << r.text;
    }
}

}  // namespace

TEST(MenuRows, TimeGraphContextMenu) {
    const tarsk::ScopedLanguage fr(tarsk::Lang::Fr);
    using K = YLayout::Kind;
    const Row rows[] = {
        {"", "Max & Min\u2026  (Ctrl+M)", [](const PlotWindow& w, double) { return w.maxmin_open; }},
        {"", "Min/Max sur le tracé  (Maj+M)", [](const PlotWindow& w, double) { return w.show_minmax; }},
        {"", "Décalé", [](const PlotWindow& w, double) { return w.y_layout.kind == K::Lanes; }},
        {"", "Fixe", [](const PlotWindow& w, double) { return w.y_layout.kind == K::SharedFixed && w.y_layout.min < -0.999 && w.y_layout.min > -1.0 && w.y_layout.max == 1999.0; }},
        {"", "Vue 3D (plans par courbe)", [](const PlotWindow& w, double) { return w.fx3d; }},
        {"", "Couper le lap au curseur",
         [](const PlotWindow& w, double cursor) { return w.cut_request && *w.cut_request == cursor; }},
    };
    time_graph_rows(rows);
}

TEST(MenuRows, XyContextMenu) {
    const tarsk::ScopedLanguage fr(tarsk::Lang::Fr);
    using K = YLayout::Kind;
    const Row rows[] = {
        {"Mode", "Lissé (densité)", [](const PlotWindow& w, double) { return w.xy_mode == XyMode::Smooth; }},
        {"Mode", "Pourcent", [](const PlotWindow& w, double) { return w.xy_mode == XyMode::Percent; }},
        {"Disposition Y", "Parallèle", [](const PlotWindow& w, double) { return w.y_layout.kind == K::Lanes; }},
        {"Points", "Nuage de points", [](const PlotWindow& w, double) { return w.xy_points; }},
        {"Zoom", "Tout afficher  (Début)", [](const PlotWindow& w, double) { return w.xy_undo.size() == 1; }},
        {"", "Best Fit \u2014 coefficients\u2026", [](const PlotWindow& w, double) { return w.show_fit_window; }},
        {"Canaux Y\t\u25cf speed###xy_y0", "Cacher  (H)",
         [](const PlotWindow& w, double) { return w.curves[0].hidden && !w.curves[1].hidden; }},
        {"Canaux Y\t\u25cf speed###xy_y0", "Best Fit",
         [](const PlotWindow& w, double) { return w.curves[0].best_fit == 2u && !w.curves[1].best_fit; }},
        {"Canaux Y\t\u25cf ax###xy_y1", "Supprimer",
         [](const PlotWindow& w, double) { return w.curves.size() == 1 && w.curves[0].channel == 1; }},
    };
    xy_rows(rows);
}

// The same menus in English, with the rows not clicked above; a greyed row does nothing.
TEST(MenuRows, TimeGraphMenusInEnglish) {
    const tarsk::ScopedLanguage en(tarsk::Lang::En);
    using K = YLayout::Kind;
    using M = CurveYMode::Kind;
    const std::string speed = "speed###tg_curve1";
    const Row rows[] = {
        {"Zoom", "Zoom max  (Home)", [](const PlotWindow& w, double) { return w.zoom_undo.size() == 1; }},
        {"Zoom", "Zoom in  (+)",
         [](const PlotWindow& w, double) { return w.zoom_undo.size() == 1 && w.x_range.second - w.x_range.first < 150.0; }},
        {"Zoom", "Zoom undo  (Ctrl+Z)",
         [](const PlotWindow& w, double) { return w.zoom_undo.empty() && w.zoom_redo.empty(); }},
        {"Zoom", "Zoom redo  (Ctrl+Y)",
         [](const PlotWindow& w, double) { return w.zoom_undo.size() == 1 && w.zoom_redo.empty(); },
         [](PlotWindow& w) { w.zoom_redo.push_back({10.0, 20.0}); }},
        {"", "Min/Max on graph  (Shift+M)", [](const PlotWindow& w, double) { return w.show_minmax; }},
        {"", "Lanes", [](const PlotWindow& w, double) { return w.y_layout.kind == K::Lanes; }},
        {"", "Manual", [](const PlotWindow& w, double) { return w.y_layout.kind == K::Manual; }},
        {"", "Auto (visible range)", [](const PlotWindow& w, double) { return w.y_layout.kind == K::SharedAutoVisible; }},
        {"", "Split lap at cursor",
         [](const PlotWindow& w, double cursor) { return w.cut_request && *w.cut_request == cursor; }},
        {speed, "Hide graph  (H)", [](const PlotWindow& w, double) { return w.curves[1].hidden && !w.curves[0].hidden; }},
        {speed, "Auto (visible)", [](const PlotWindow& w, double) { return w.curves[1].y_mode.kind == M::AutoVisible; }},
        {speed, "Fixed",
         [](const PlotWindow& w, double) {
             const CurveYMode& m = w.curves[1].y_mode;
             return m.kind == M::Fixed && m.min < m.max && m.min >= -1.0 && m.max <= 1.0;
         }},
        {speed, "Remove the curve",
         [](const PlotWindow& w, double) { return w.curves.size() == 2 && w.curves[1].channel == 2; }},
    };
    time_graph_rows(rows);
}

TEST(MenuRows, XyMenusInEnglish) {
    const tarsk::ScopedLanguage en(tarsk::Lang::En);
    using K = YLayout::Kind;
    auto points = [](PlotWindow& w) { w.xy_points = true; };
    const Row rows[] = {
        {"Mode", "Smooth (density)", [](const PlotWindow& w, double) { return w.xy_mode == XyMode::Smooth; }},
        {"Mode", "Percent", [](const PlotWindow& w, double) { return w.xy_mode == XyMode::Percent; }},
        {"Mode", "Graph", [](const PlotWindow& w, double) { return w.xy_mode == XyMode::Graph; },
         [](PlotWindow& w) { w.xy_mode = XyMode::Percent; }},
        {"Y layout", "Parallel", [](const PlotWindow& w, double) { return w.y_layout.kind == K::Lanes; }},
        {"Y layout", "Manual", [](const PlotWindow& w, double) { return w.y_layout.kind == K::Manual; }},
        {"Y layout", "Overlay", [](const PlotWindow& w, double) { return w.y_layout.kind == K::Overlay; },
         [](PlotWindow& w) { w.y_layout = YLayout{K::Lanes}; }},
        {"Points", "Scatter (points)", [](const PlotWindow& w, double) { return w.xy_points; }},
        {"Points", "\u2666 Diamond", [](const PlotWindow& w, double) { return w.xy_marker == MarkerShape::Diamond; }, points},
        {"Points", "\u2733 Asterisk", [](const PlotWindow& w, double) { return w.xy_marker == MarkerShape::Asterisk; }, points},
        // The shapes are greyed while the points are off.
        {"Points", "\u25a0 Square", [](const PlotWindow& w, double) { return w.xy_marker == MarkerShape::Circle; }},
        {"Zoom", "Zoom max  (Home)", [](const PlotWindow& w, double) { return w.xy_undo.size() == 1 && w.xy_redo.empty(); }},
        {"Zoom", "Zoom undo  (Ctrl+Z)",
         [](const PlotWindow& w, double) { return w.xy_undo.empty() && w.xy_redo.empty(); }},
        {"Zoom", "Zoom redo  (Ctrl+Y)",
         [](const PlotWindow& w, double) { return w.xy_redo.empty() && w.xy_undo.size() == 1; },
         [](PlotWindow& w) { w.xy_redo.push_back({100.0, 200.0, 0.0, 1.0}); }},
        {"", "Best Fit \u2014 coefficients\u2026", [](const PlotWindow& w, double) { return w.show_fit_window; }},
        {"Y channels\t\u25cf speed###xy_y0", "Hide  (H)",
         [](const PlotWindow& w, double) { return w.curves[0].hidden && !w.curves[1].hidden; }},
        {"Y channels\t\u25cf speed###xy_y0", "Best Fit",
         [](const PlotWindow& w, double) { return w.curves[0].best_fit == 2u && !w.curves[1].best_fit; }},
        {"Y channels\t\u25cf ax###xy_y1", "Remove",
         [](const PlotWindow& w, double) { return w.curves.size() == 1 && w.curves[0].channel == 1; }},
    };
    xy_rows(rows);
}
