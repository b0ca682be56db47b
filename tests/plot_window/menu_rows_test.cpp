// The time graph's context menu and the X/Y window's menu opened by a secondary click and a few
// rows clicked, each row's effect read back from the window.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "draw/ui/plot.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "plot_window/frame.hpp"
#include "plot_window/plot_body.hpp"
#include "plot_window/time_graph/time_graph_menus.hpp"
#include "plot_window/time_graph/time_graph_ui.hpp"
#include "plot_window/xy/xy_window.hpp"
#include "system/lang.hpp"
#include "tarsk/harness.hpp"

using namespace plot_window;

namespace {

// Builds the data all rows run on: 2000 samples 0.1 s apart, so time runs from 0 to 199.9 s.
// Channel 0 (rpm) counts 0 … 1999, channel 1 (speed) is a sine that advances 0.01 rad a sample,
// channel 2 (ax) is a cosine with gaps. The rows' expected bounds and channel numbers come from
// this order and these values, so a change here moves them.
Recording pairs(std::size_t n = 2000) {
    Recording r;
    Channel x, y, z;
    x.name = "rpm";
    y.name = "speed";
    z.name = "ax";
    // Only this channel has a calibration. The rows that look for the ticked calibration submenu
    // and its reset therefore go through channel 2, while channel 1 serves as the uncalibrated
    // case.
    z.cal = ChannelCal{1.0, 0.0, "g"};
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) * 0.1;
        r.time.push_back(t);
        x.values.push_back(static_cast<double>(i));
        y.values.push_back(std::sin(t * 0.1));
        // Sample 0 is a gap as well, since 0 % 97 == 0, so a range of this channel cannot simply
        // be started from its first value.
        z.values.push_back(i % 97 == 0 ? NAN : std::cos(t * 0.3));  // gaps
    }
    r.channels = {x, y, z};
    return r;
}

// A row: the submenus to hover first (tab-separated; empty for a top-level row), the row's text, the effect
// (none: the row is only looked for),
// what the window holds before the menu opens, a text typed into the row's field and confirmed, and whether
// the click closes the whole menu (unchecked when none), or that the row is absent.
struct Row {
    // The tables below fill these members by position, so their order is part of every row. In a
    // label with "###" the toolkit builds the id from that mark onwards, so the words before it
    // may change without changing the id.
    std::string submenu, text;
    // Gets the window and the cursor as they stand after the last frame of the click. An empty
    // function makes the row one that is looked for and never clicked.
    std::function<bool(const PlotWindow&, double cursor)> effect;
    // Runs once before the first frame, so the menu is already built from the state it leaves.
    std::function<void(PlotWindow&)> setup = {};
    // A non-empty text also changes how the row is found: by the text the field shows, not by its
    // id.
    std::string typed = {};
    // Three states: true expects no popup left open, false expects at least one still open, unset
    // leaves it unchecked.
    std::optional<bool> closes = {};
    bool absent = false;  // the row must not be found
};

// A text drawn this frame inside the innermost open menu.
const tarsk::paint::DrawnText* find_in_menu(const tarsk_test::Harness& h, const std::string& text) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // The toolkit can list a popup before its window exists, so the window pointer is tested as
    // well as the stack.
    if (g.OpenPopupStack.empty() || !g.OpenPopupStack.back().Window) return nullptr;
    // The last popup on the stack is the deepest submenu. Looking only there keeps a text that
    // also appears in a parent menu or in the plot from being taken for the row.
    const ImGuiWindow* menu = g.OpenPopupStack.back().Window;
    // The text must match whole and start inside the menu's rectangle; the first one drawn wins.
    for (const auto& t : h.texts())
        if (t.text == text && t.x >= menu->Pos.x && t.x < menu->Pos.x + menu->Size.x && t.y >= menu->Pos.y &&
            t.y < menu->Pos.y + menu->Size.y)
            return &t;
    return nullptr;
}

// Counts a popup at any depth, so a closed submenu whose parent is still showing reads as open.
bool menu_open() {
    return !ImGui::GetCurrentContext()->OpenPopupStack.empty();
}

// Where the row `label` of the innermost open menu takes the pointer: the menu's height swept
// from the top, one frame a step, until the toolkit hovers the row's id. None when never hovered.
std::optional<ImVec2> find_row(tarsk_test::Harness& h, const std::function<void()>& f,
                               const std::string& label) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.OpenPopupStack.empty() || !g.OpenPopupStack.back().Window) return std::nullopt;
    const ImGuiWindow* menu = g.OpenPopupStack.back().Window;
    // Rebuilds the id the toolkit gives an item submitted directly in the menu: the label hashed
    // with the window's id as seed. An item under a further pushed id has another hash and is not
    // found this way; click_row then falls back on the drawn text.
    const ImGuiID id = ImHashStr(label.c_str(), 0, menu->ID);
    // Copied before the sweep, because the frames drawn below may move or resize the menu while
    // the loop still needs fixed limits.
    const ImVec2 at = menu->Pos, size = menu->Size;
    // The number of popups open before the sweep; anything above it was opened by the sweep
    // itself.
    const std::size_t depth = g.OpenPopupStack.size();
    // Steps of 4 px are smaller than a row's height, so no row is jumped over.
    for (float y = at.y + 4; y < at.y + size.y; y += 4) {
        h.mouse_move(at.x + 24, y);
        // The hovered id is only known once the menu has been drawn with the pointer at its new
        // place, hence one full frame for each step.
        h.frame(f);
        // The pointer is left on the row when it is found. click_row relies on that: a submenu's
        // row opens its menu while the pointer rests on it.
        if (g.HoveredId == id) return ImVec2{at.x + 24, y};
        // A submenu opened on the way is closed, as moving off it would.
        if (static_cast<std::size_t>(g.OpenPopupStack.size()) > depth)
            h.frame([&] {
                // Done inside a frame and before the menu is drawn, so that the same frame already
                // shows the menu without the submenu. Left open, the submenu could cover the rows
                // below and take the hover from them. The false leaves the focus where it is.
                ImGui::ClosePopupToLevel(static_cast<int>(depth), false);
                f();
            });
    }
    return std::nullopt;
}

// Opens the menu by a secondary click in the plot, opens the submenu, clicks the row; false when
// a row was not found.
bool click_row(tarsk_test::Harness& h, const std::function<void()>& f, const Row& r) {
    // Lets the window settle its layout before the pointer arrives.
    h.frames(2, f);
    // A point well inside the plot for both body sizes used below, 1000 x 400 and 1000 x 600.
    h.mouse_move(500, 200);
    h.frame(f);
    // Button 1 is the secondary one. Press and release fall in separate frames, so the toolkit
    // sees each change of state.
    h.mouse_down(1);
    h.frame(f);
    h.mouse_up(1);
    // A popup needs a first frame to measure its contents before its position and size can be used
    // by the sweep.
    h.frames(2, f);
    // Submenus one inside the other, separated by tabs.
    for (std::size_t at = 0; at < r.submenu.size();) {
        const std::size_t tab = std::min(r.submenu.find('\t', at), r.submenu.size());
        // The submenu's row is only hovered, not clicked. Each pass searches the innermost menu,
        // which is the one the previous pass opened, so the parts must be listed from the outside
        // in.
        if (!find_row(h, f, r.submenu.substr(at, tab - at))) return false;
        // Time for the hovered submenu to open and get its size, since the next search reads its
        // rectangle.
        h.frames(3, f);
        at = tab + 1;
    }
    // A row with typed text is a field found by the value it shows, such as "10 ms", so the sweep
    // is skipped for it.
    auto row = r.typed.empty() ? find_row(h, f, r.text) : std::nullopt;
    if (!row)  // a row painted by the toolkit's own menu item, or a number field, found by its text
        if (const auto* t = find_in_menu(h, r.text)) row = ImVec2{t->x + 3, t->y + 5};
    // Reached when neither the id nor the text turned up. For a row marked absent this is the
    // expected outcome.
    if (!row) return false;
    // Leaves before the click, so a row without an effect changes nothing in the window.
    if (!r.effect) return true;  // a row only looked for
    h.click(row->x, row->y, f);
    if (!r.typed.empty()) {
        // The click has to turn the field into a text input before characters are sent to it.
        h.frames(2, f);
        h.type_text(r.typed);
        h.frame(f);
        // The fields take their value on confirmation, so the effect can only be read after Enter
        // has had a frame of its own.
        h.key_press(tarsk::input::Key::Enter);
        h.frame(f);
    }
    // Gives the window time to act on the row and the menu time to close, since both the effect
    // and the closing are read right after.
    h.frames(2, f);
    return true;
}

// Clicks the row (or only looks for it) and checks its effect and whether it closed the menu; false
// when nothing is left to check.
bool run_row(tarsk_test::Harness& h, const std::function<void()>& f, const Row& r, const PlotWindow& w,
             const double& cursor) {
    // Names the row in each message; many rows pass through the same checks, so the line number of
    // a failure would not tell which one it was.
    const std::string where = r.submenu + " / " + r.text;
    const bool found = click_row(h, f, r);
    if (r.absent) {
        EXPECT_FALSE(found) << where << " is shown";
        return false;
    }
    EXPECT_TRUE(found) << where;
    // For a row that is only looked for, having been found is the whole check. The false tells
    // xy_rows to skip its extra checks, which make sense only after a click.
    if (!found || !r.effect) return false;
    EXPECT_TRUE(r.effect(w, cursor)) << where;
    // Must come after click_row's last frames, when a menu that closes is already gone from the
    // stack.
    if (r.closes) {
        EXPECT_EQ(!menu_open(), *r.closes) << where;
    }
    return true;
}

// Runs each row on a fresh harness and window, so no row sees what an earlier one changed and
// their order does not matter. The window shows the three channels as curves 0, 1 and 2, so in
// these tables a curve's index equals its channel until one is removed.
void time_graph_rows(std::span<const Row> rows) {
    const Recording rec = pairs();
    for (const Row& r : rows) {
        // The plot layer's state lives outside the window object, so a new window alone would not
        // start clean of the previous row.
        draw::plot::reset_state();
        tarsk_test::Harness h({}, {1000, 700});
        PlotWindow w(3, "t", {Curve::make(0, {}), Curve::make(1, {}), Curve::make(2, {})}, YLayout{});
        // Done before the row's own setup, so that what the setup writes is not overwritten here.
        for (Curve& c : w.curves) c.refresh(rec);
        if (r.setup) r.setup(w);
        // run_row takes this by reference, so an effect compares with the value held after the
        // click and not with a copy taken before it.
        double cursor = 50.0;
        // Draws one frame of the body. It captures by reference, so the window, the recording and
        // the cursor must outlive each use of it.
        auto f = [&] { plot_test::draw_body(w, rec, cursor, {1000, 400}); };
        run_row(h, f, r, w, cursor);
    }
}

// The X/Y counterpart: channel 0 is the X curve and channels 1 and 2 are the Y curves. The index
// in w.curves is thus one less than the channel, which is why speed has the id xy_y0 and ax xy_y1.
// After a clicked row without a setup it also checks that nothing else moved.
void xy_rows(std::span<const Row> rows) {
    const Recording rec = pairs();
    for (const Row& r : rows) {
        draw::plot::reset_state();
        tarsk_test::Harness h({}, {1000, 700});
        PlotWindow w(5, "X/Y", {}, YLayout{YLayout::Kind::Overlay});
        w.kind = WindowKind::Xy;
        // The X curve is kept apart from the Y curves. Its colour is compared later, in the row
        // that swaps its channel and must keep the colour.
        w.xy_x_curves.push_back(Curve::make(0, {200, 200, 0, 255}));
        w.curves = {Curve::make(1, {0, 200, 0, 255}), Curve::make(2, {0, 0, 200, 255})};
        for (Curve& c : w.curves) c.refresh(rec);
        // The loop above covers only w.curves, so the X curve needs its own refresh.
        w.xy_x_curves[0].refresh(rec);
        if (r.setup) r.setup(w);
        double cursor = 0.0;
        auto f = [&] { plot_test::draw_body(w, rec, cursor, {1000, 600}); };
        if (!run_row(h, f, r, w, cursor)) continue;
        // The window starts in Graph mode, so without a setup only a row of the Mode submenu may
        // leave it. Rows with a setup are exempt, because the setup may have chosen the mode.
        if (!r.setup) {
            EXPECT_EQ(w.xy_mode != XyMode::Graph, r.submenu == "Mode") << r.text;  // one row, one effect
        }
        // The channel submenu adds and removes curves and is left out in both languages; rfind
        // with position 0 tests for a prefix. Any other row must leave the two Y curves in place.
        if (!r.setup && r.submenu.rfind("Y channels", 0) != 0 && r.submenu.rfind("Canaux Y", 0) != 0) {
            EXPECT_EQ(w.curves.size(), 2u) << r.text;
        }
    }
}

}  // namespace

// One click on each of several top-level rows, starting from the default state. Later tests cover
// the submenus and which rows close the menu.
TEST(MenuRows, TimeGraphContextMenu) {
    // Has to live for the whole test: the rows are found by their translated text or by an id made
    // from it.
    const sys::ScopedLanguage fr(sys::Lang::Fr);
    using K = YLayout::Kind;
    const Row rows[] = {
        {"", "Max & Min\u2026  (Ctrl+M)", [](const PlotWindow& w, double) { return w.maxmin_open; }},
        {"", "Min/Max sur le tracé  (Maj+M)", [](const PlotWindow& w, double) { return w.show_minmax; }},
        {"", "Décalé", [](const PlotWindow& w, double) { return w.y_layout.kind == K::Lanes; }},
        {"", "Fixe",
         [](const PlotWindow& w, double) {
             return w.y_layout.kind == K::SharedFixed && w.y_layout.min < -0.999 && w.y_layout.min > -1.0 &&
                    w.y_layout.max == 1999.0;
         }},
        {"", "Vue 3D (plans par courbe)", [](const PlotWindow& w, double) { return w.fx3d; }},
        {"", "Couper le lap au curseur",
         [](const PlotWindow& w, double cursor) { return w.cut_request && *w.cut_request == cursor; }},
    };
    time_graph_rows(rows);
}

// One row from each submenu and some from a channel's own menu. Ticking Best Fit on a curve
// without a fit starts it at degree 2, and removing ax leaves speed, channel 1, as the only Y
// curve.
TEST(MenuRows, XyContextMenu) {
    const sys::ScopedLanguage fr(sys::Lang::Fr);
    using K = YLayout::Kind;
    const Row rows[] = {
        {"Mode", "Lissé (densité)", [](const PlotWindow& w, double) { return w.xy_mode == XyMode::Smooth; }},
        {"Mode", "Pourcent", [](const PlotWindow& w, double) { return w.xy_mode == XyMode::Percent; }},
        {"Disposition Y", "Parallèle",
         [](const PlotWindow& w, double) { return w.y_layout.kind == K::Lanes; }},
        {"Points", "Nuage de points", [](const PlotWindow& w, double) { return w.xy_points; }},
        {"Zoom", "Tout afficher  (Début)", [](const PlotWindow& w, double) { return w.xy_undo.size() == 1; }},
        {"", "Best Fit \u2014 coefficients\u2026",
         [](const PlotWindow& w, double) { return w.show_fit_window; }},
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
    const sys::ScopedLanguage en(sys::Lang::En);
    using K = YLayout::Kind;
    using M = CurveYMode::Kind;
    // The id part ends in the curve's index, so this opens the submenu of curve 1, which shows
    // channel 1.
    const std::string speed = "speed###tg_curve1";
    const Row rows[] = {
        {"Zoom", "Zoom max  (Home)", [](const PlotWindow& w, double) { return w.zoom_undo.size() == 1; }},
        {"Zoom", "Zoom in  (+)",
         [](const PlotWindow& w, double) {
             // The full view is 199.9 s wide, so a width under 150 s shows that the view really
             // narrowed, and the single undo entry that the earlier view was kept.
             return w.zoom_undo.size() == 1 && w.x_range.second - w.x_range.first < 150.0;
         }},
        {"Zoom", "Zoom undo  (Ctrl+Z)",
         [](const PlotWindow& w, double) { return w.zoom_undo.empty() && w.zoom_redo.empty(); }},
        {"Zoom", "Zoom redo  (Ctrl+Y)",
         [](const PlotWindow& w, double) { return w.zoom_undo.size() == 1 && w.zoom_redo.empty(); },
         [](PlotWindow& w) {
             // Redo needs a stored view to act on. The click takes it off the redo list and puts
             // the view it leaves on the undo list, so the sizes go from 0 and 1 to 1 and 0.
             w.zoom_redo.push_back({10.0, 20.0});
         }},
        {"", "Min/Max on graph  (Shift+M)", [](const PlotWindow& w, double) { return w.show_minmax; }},
        {"", "Lanes", [](const PlotWindow& w, double) { return w.y_layout.kind == K::Lanes; }},
        {"", "Manual", [](const PlotWindow& w, double) { return w.y_layout.kind == K::Manual; }},
        {"", "Auto (visible range)",
         [](const PlotWindow& w, double) { return w.y_layout.kind == K::SharedAutoVisible; }},
        {"", "Split lap at cursor",
         [](const PlotWindow& w, double cursor) { return w.cut_request && *w.cut_request == cursor; }},
        {speed, "Hide graph  (H)",
         [](const PlotWindow& w, double) { return w.curves[1].hidden && !w.curves[0].hidden; }},
        {speed, "Auto (visible)",
         [](const PlotWindow& w, double) { return w.curves[1].y_mode.kind == M::AutoVisible; }},
        {speed, "Fixed",
         [](const PlotWindow& w, double) {
             // Bounds within -1 … 1 show that the range was taken from speed alone; the range
             // shared with rpm would reach 1999.
             const CurveYMode& m = w.curves[1].y_mode;
             return m.kind == M::Fixed && m.min < m.max && m.min >= -1.0 && m.max <= 1.0;
         }},
        {speed, "Remove the curve",
         [](const PlotWindow& w, double) { return w.curves.size() == 2 && w.curves[1].channel == 2; }},
    };
    time_graph_rows(rows);
}

// The English X/Y rows. Rows whose result is already the default, Graph and Overlay, first set
// another value, as otherwise the check would hold without a click.
TEST(MenuRows, XyMenusInEnglish) {
    const sys::ScopedLanguage en(sys::Lang::En);
    using K = YLayout::Kind;
    // Switches the points on, which the marker shapes need to react. The Square row goes without
    // it, so its click must leave the default circle.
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
        {"Points", "\u2666 Diamond",
         [](const PlotWindow& w, double) { return w.xy_marker == MarkerShape::Diamond; }, points},
        {"Points", "\u2733 Asterisk",
         [](const PlotWindow& w, double) { return w.xy_marker == MarkerShape::Asterisk; }, points},
        // The shapes are greyed while the points are off.
        {"Points", "\u25a0 Square",
         [](const PlotWindow& w, double) { return w.xy_marker == MarkerShape::Circle; }},
        {"Zoom", "Zoom max  (Home)",
         [](const PlotWindow& w, double) { return w.xy_undo.size() == 1 && w.xy_redo.empty(); }},
        {"Zoom", "Zoom undo  (Ctrl+Z)",
         [](const PlotWindow& w, double) { return w.xy_undo.empty() && w.xy_redo.empty(); }},
        {"Zoom", "Zoom redo  (Ctrl+Y)",
         [](const PlotWindow& w, double) { return w.xy_redo.empty() && w.xy_undo.size() == 1; },
         [](PlotWindow& w) {
             // The row counts entries and does not read these numbers; one stored view is enough
             // to make redo available.
             w.xy_redo.push_back({100.0, 200.0, 0.0, 1.0});
         }},
        {"", "Best Fit \u2014 coefficients\u2026",
         [](const PlotWindow& w, double) { return w.show_fit_window; }},
        {"Y channels\t\u25cf speed###xy_y0", "Hide  (H)",
         [](const PlotWindow& w, double) { return w.curves[0].hidden && !w.curves[1].hidden; }},
        {"Y channels\t\u25cf speed###xy_y0", "Best Fit",
         [](const PlotWindow& w, double) { return w.curves[0].best_fit == 2u && !w.curves[1].best_fit; }},
        {"Y channels\t\u25cf ax###xy_y1", "Remove",
         [](const PlotWindow& w, double) { return w.curves.size() == 1 && w.curves[0].channel == 1; }},
    };
    xy_rows(rows);
}

// The cursor-settings submenu, row by row: each selectable sets its mode and keeps the menu open; the
// buttons and the pick entry close it.
TEST(MenuRows, TimeGraphCursorSubmenu) {
    const sys::ScopedLanguage fr(sys::Lang::Fr);
    using C = CursorMode;
    using V = ValueMode;
    using R = ReadMode;
    // This word names the submenu and also one of the read modes inside it. The two do not clash,
    // because each search looks only in the innermost open menu.
    const std::string cur = "Curseur";
    // These three build an effect for a given mode. The inner function holds the mode by value,
    // since it is called long after the builder's parameter is gone.
    auto mode = [](C m) { return [m](const PlotWindow& w, double) { return w.cursor_mode == m; }; };
    auto value = [](V m) { return [m](const PlotWindow& w, double) { return w.value_mode == m; }; };
    auto read = [](R m) { return [m](const PlotWindow& w, double) { return w.read_mode == m; }; };
    // Choices that are already the default (Vertical, the right-hand values, the Cursor read mode)
    // get a setup that moves them away first, so the check can only pass through the click. The
    // two "Placer au clic" rows show the entry as a toggle: it arms the pick when off and disarms
    // it when on. The typed steps use a decimal comma, as in "2,5" for 2.5 ms.
    const Row rows[] = {
        {cur, "Horizontal", mode(C::Horizontal), {}, {}, false},
        {cur, "Intersection", mode(C::Intersection), {}, {}, false},
        {cur, "Croix multiples", mode(C::MultipleCross), {}, {}, false},
        {cur, "Croix (sélection)", mode(C::SingleCross), {}, {}, false},
        {cur,
         "Vertical",
         mode(C::Vertical),
         [](PlotWindow& w) { w.cursor_mode = C::SingleCross; },
         {},
         false},
        {cur, "À gauche", value(V::Left), {}, {}, false},
        {cur, "Suivre le curseur", value(V::Follow), {}, {}, false},
        {cur, "À droite", value(V::Right), [](PlotWindow& w) { w.value_mode = V::Left; }, {}, false},
        {cur,
         "Bandeaux tours / secteurs",
         [](const PlotWindow& w, double) { return !w.lap_bands; },
         {},
         {},
         false},
        {cur,
         "Écart remis à zéro en zoomant",
         [](const PlotWindow& w, double) { return !w.delta_rezero; },
         {},
         {},
         false},
        {cur, "Min", read(R::Min), {}, {}, false},
        {cur, "Max", read(R::Max), {}, {}, false},
        {cur, "Étendue", read(R::Range), {}, {}, false},
        {cur, "\u0394", read(R::Delta), {}, {}, false},
        {cur, "Moyenne", read(R::Mean), {}, {}, false},
        {cur, "Curseur", read(R::Cursor), [](PlotWindow& w) { w.read_mode = R::Max; }, {}, false},
        {cur,
         "Accrocher aux échantillons",
         [](const PlotWindow& w, double) { return w.snap_auto; },
         {},
         {},
         false},
        {cur, "Axe X lié à l'espace", [](const PlotWindow& w, double) { return !w.linked; }, {}, {}, false},
        {cur,
         "Distance",
         [](const PlotWindow& w, double) { return w.x_axis == XAxis::Distance && w.x_dist; },
         {},
         {},
         false},
        {cur,
         "Position",
         [](const PlotWindow& w, double) { return w.x_axis == XAxis::Position && !w.x_dist; },
         {},
         {},
         false},
        // A layout's Time with the distance flag reads as Distance; "Temps" clears the flag.
        {cur,
         "Temps",
         [](const PlotWindow& w, double) { return w.x_axis == XAxis::Time && !w.x_dist; },
         [](PlotWindow& w) { w.x_dist = true; },
         {},
         false},
        {cur,
         "Aller à\u2026  (Inser)",
         [](const PlotWindow& w, double cursor) {
             // The entry opens filled with the cursor's time in the same format that goto_text_of
             // gives, and in French that text carries a decimal comma.
             return w.goto_open && w.goto_text == goto_text_of(cursor) &&
                    w.goto_text.find(',') != std::string::npos;
         },
         {},
         {},
         true},
        {cur,
         "Poser le datum  (D)",
         [](const PlotWindow& w, double cursor) { return w.datum == cursor && !w.datum_pick; },
         [](PlotWindow& w) { w.datum_pick = true; },
         {},
         true},
        {cur,
         "Placer au clic\u2026",
         [](const PlotWindow& w, double) { return w.datum_pick && !w.datum; },
         {},
         {},
         true},
        {cur,
         "Placer au clic\u2026",
         [](const PlotWindow& w, double) { return !w.datum_pick; },
         [](PlotWindow& w) { w.datum_pick = true; },
         {},
         true},
        {cur,
         "Retirer le temps de référence  (Ctrl+D)",
         [](const PlotWindow& w, double) { return !w.datum && !w.datum_pick; },
         [](PlotWindow& w) { w.datum = 3.0, w.datum_pick = true; },
         {},
         true},
        // The step field: typed values are clamped into 0.1 … 60000 ms, NaN is refused.
        {cur, "10 ms", [](const PlotWindow& w, double) { return w.step_ms == 0.1; }, {}, "0,001", false},
        {cur, "10 ms", [](const PlotWindow& w, double) { return w.step_ms == 60000.0; }, {}, "1e9", false},
        {cur, "10 ms", [](const PlotWindow& w, double) { return w.step_ms == 10.0; }, {}, "nan", false},
        {cur, "10 ms", [](const PlotWindow& w, double) { return w.step_ms == 2.5; }, {}, "2,5", false},
    };
    time_graph_rows(rows);
}

// Areas and zoom submenus; greyed undo/redo do nothing and leave the menu open.
TEST(MenuRows, TimeGraphAreasAndZoomSubmenus) {
    const sys::ScopedLanguage fr(sys::Lang::Fr);
    const Row rows[] = {
        {"Zones",
         "Ajouter une zone",
         [](const PlotWindow& w, double) {
             // The window starts with one area, so the added one makes two, both of height 1.
             return w.area_heights == std::vector<float>{1.0f, 1.0f};
         },
         {},
         {},
         false},
        {"Zones",
         "Supprimer la dernière zone",
         [](const PlotWindow& w, double) {
             // The curve of the removed area moves to the area before it: curve 2 goes from 2 to
             // 1, while curves 0 and 1 stay where they were. No curve may keep the index of an
             // area that is gone.
             return w.area_heights.size() == 2 && w.curves[2].area == 1 && w.curves[1].area == 1 &&
                    w.curves[0].area == 0;
         },
         [](PlotWindow& w) {
             // Three areas with one curve in each, curve 0 being in area 0 by default, so the
             // check can tell the moved curve from the ones left alone.
             w.area_heights = {1.0f, 1.0f, 1.0f};
             w.curves[1].area = 1;
             w.curves[2].area = 2;
         },
         {},
         false},
        {"Zones",
         "Égaliser les hauteurs",
         [](const PlotWindow& w, double) {
             return w.area_heights == std::vector<float>{1.0f, 1.0f};
         },
         [](PlotWindow& w) {
             // Unequal heights of 1 and 3 come back as 1 and 1: each is reset to the unit height,
             // not to their mean of 2.
             w.area_heights = {1.0f, 3.0f};
         },
         {},
         false},
        {"Zoom",
         "Zoom avant  (+)",
         [](const PlotWindow& w, double) {
             return w.zoom_undo.size() == 1 && w.x_range.second - w.x_range.first < 150.0;
         },
         {},
         {},
         true},
        {"Zoom",
         "Zoom arrière  (\u2212)",
         [](const PlotWindow& w, double) {
             // The start is 20 s wide, so anything wider shows that the view grew. One undo entry
             // means that the zoom was recorded and that applying the pending range beforehand was
             // not.
             return w.zoom_undo.size() == 1 && w.zoom_redo.empty() &&
                    w.x_range.second - w.x_range.first > 20.0;
         },
         [](PlotWindow& w) {
             // Starts from a narrow view, which leaves room to zoom out. The pending range is
             // taken up in the frames drawn before the menu opens.
             w.pending_x_range = Range{40.0, 60.0};
         },
         {},
         true},
        {"Zoom",
         "Annuler le zoom  (Ctrl+Z)",
         [](const PlotWindow& w, double) {
             // Undo brings back exactly the stored view and hands the one it left to redo, so the
             // single entry changes lists.
             return w.zoom_undo.empty() && w.zoom_redo.size() == 1 && w.x_range == Range{10.0, 20.0};
         },
         [](PlotWindow& w) {
             w.zoom_undo = {{10.0, 20.0}};
         },
         {},
         true},
        {"Zoom",
         "Rétablir le zoom  (Ctrl+Y)",
         [](const PlotWindow& w, double) { return w.zoom_undo.empty() && w.zoom_redo.empty(); },
         {},
         {},
         false},
        {"Zoom",
         "Annuler le zoom  (Ctrl+Z)",
         [](const PlotWindow& w, double) { return w.zoom_undo.empty() && w.zoom_redo.empty(); },
         {},
         {},
         false},
    };
    time_graph_rows(rows);
}

// One curve's submenu: scale modes, areas, reference lines, shift, band and calibration.
TEST(MenuRows, TimeGraphCurveSubmenu) {
    const sys::ScopedLanguage fr(sys::Lang::Fr);
    using M = CurveYMode::Kind;
    using L = RefLine::Kind;
    const std::string speed = "speed###tg_curve1", ax = "ax###tg_curve2";
    // Three levels in all: the context menu, the curve's submenu and the reference-line submenu
    // inside it.
    const std::string refs = speed + "\tLigne de référence";
    // Builds a setup that gives curve 1 the listed reference lines. The list is held by value,
    // because the setup runs after this call has returned.
    auto lines = [](std::vector<RefLine> l) { return [l](PlotWindow& w) { w.curves[1].ref_lines = l; }; };
    auto two_areas = [](PlotWindow& w) { w.area_heights = {1.0f, 1.0f}; };
    const Row rows[] = {
        {speed,
         "Auto (tout)",
         [](const PlotWindow& w, double) { return w.curves[1].y_mode.kind == M::AutoFull; },
         [](PlotWindow& w) { w.curves[1].y_mode.kind = M::AutoVisible; },
         {},
         false},
        // The filter entry says what it is beside its icon.
        {speed, "Filtre du signal", {}},
        // Fixed from the visible mode freezes the range of the values on screen (10 … 20 s: sin 1 … 1).
        {speed,
         "Fixe",
         [](const PlotWindow& w, double) {
             // In the view of 10 … 20 s the sine runs from sin 1 = 0.841 through its peak near
             // 15.7 s to sin 2 = 0.909, so the lowest value is at the left edge. The tolerance of
             // 0.01 covers one sample more or less at that edge, which changes the value by about
             // 0.005. The full range would give a minimum near -1.
             const CurveYMode& m = w.curves[1].y_mode;
             return m.kind == M::Fixed && std::abs(m.min - std::sin(1.0)) < 0.01 && m.max <= 1.0 &&
                    m.max > 0.999;
         },
         [](PlotWindow& w) {
             w.pending_x_range = Range{10.0, 20.0};
             // The curve must be in the visible mode beforehand, as the range to be frozen is the
             // one that mode shows.
             w.curves[1].y_mode.kind = M::AutoVisible;
         },
         {},
         false},
        {speed + "\tZone : 1###carea1",
         "Zone 2",
         [](const PlotWindow& w, double) { return w.curves[1].area == 1 && w.curves[0].area == 0; },
         two_areas,
         {},
         true},
        {refs,
         "Minimum",
         [](const PlotWindow& w, double) {
             return w.curves[1].ref_lines == std::vector<RefLine>{RefLine{L::Min}};
         },
         {},
         {},
         false},
        // Two Min lines read from a layout go with one click.
        {refs,
         "Minimum",
         [](const PlotWindow& w, double) {
             // Unticking removes each line of that kind and not just the first, while the Max line
             // between them stays.
             return w.curves[1].ref_lines == std::vector<RefLine>{RefLine{L::Max}};
         },
         lines({RefLine{L::Min}, RefLine{L::Max}, RefLine{L::Min}}),
         {},
         false},
        {refs,
         "Maximum",
         [](const PlotWindow& w, double) {
             return w.curves[1].ref_lines == std::vector<RefLine>{RefLine{L::Max}};
         },
         {},
         {},
         false},
        {refs,
         "Moyenne",
         [](const PlotWindow& w, double) {
             return w.curves[1].ref_lines == std::vector<RefLine>{RefLine{L::Avg}};
         },
         {},
         {},
         false},
        {refs,
         "valeur",
         [](const PlotWindow& w, double) {
             // Ticking the value row without typing adds a custom line at 0.
             return w.curves[1].ref_lines == std::vector<RefLine>{RefLine::custom(0.0)};
         },
         {},
         {},
         false},
        // Unticking removes the first custom line only.
        {refs,
         "valeur",
         [](const PlotWindow& w, double) {
             return w.curves[1].ref_lines == std::vector<RefLine>{RefLine::custom(2.5)};
         },
         lines({RefLine::custom(1.5), RefLine::custom(2.5)}),
         {},
         false},
        {refs, "1,5",
         [](const PlotWindow& w, double) {
             // The field of the first custom line is found by its value "1,5". The typed minus is
             // the typographic U+2212, which has to be read like an ordinary one. Only that line
             // changes, and the order of the two is kept.
             return w.curves[1].ref_lines ==
                    std::vector<RefLine>{RefLine::custom(-4.0), RefLine::custom(2.5)};
         },
         lines({RefLine::custom(1.5), RefLine::custom(2.5)}), "\u22124", false},
        {refs,
         "Tout effacer",
         [](const PlotWindow& w, double) { return w.curves[1].ref_lines.empty(); },
         lines({RefLine{L::Avg}, RefLine::custom(1.0)}),
         {},
         false},
        {speed,
         "0 s",
         [](const PlotWindow& w, double) { return w.curves[1].shift_x == -1.25; },
         {},
         "-1,25",
         false},
        // The band row: a bottom typed below the top + 2 % is raised to it.
        {speed, "100",
         [](const PlotWindow& w, double) {
             // The fields show percent and the window stores fractions. The typed 10 means 0.10,
             // which lies above the top at 0.5, so it is raised to 0.5 + 0.02 = 0.52. The
             // tolerance allows for rounding in the float sum.
             return std::abs(w.curves[1].man_bottom - 0.52f) < 1e-6f && w.curves[1].man_top == 0.5f;
         },
         [](PlotWindow& w) {
             // The band row exists only in the Manual layout, so without this the field would not
             // be found.
             w.y_layout = YLayout{YLayout::Kind::Manual};
             w.curves[1].man_top = 0.5f;
         },
         "10", false},
        {speed, "0",
         [](const PlotWindow& w, double) {
             // The same gap kept from the other side: a top typed as 99 % with the bottom at 100 %
             // is lowered to 1 - 0.02 = 0.98, and the bottom does not move.
             return w.curves[1].man_top == 0.98f && w.curves[1].man_bottom == 1.0f;
         },
         [](PlotWindow& w) { w.y_layout = YLayout{YLayout::Kind::Manual}; }, "99", false},
        // A calibrated channel offers the reset, which posts a reset request and closes the menu.
        {ax + "\tCalibration \u2714###ccal2",
         "Remettre en brut",
         [](const PlotWindow& w, double) {
             // The request pairs a channel with an optional calibration, and an empty one asks for
             // the reset. The menu only leaves the request in the window, so it is there to be
             // read.
             return w.calibration_request && w.calibration_request->first == 2 &&
                    !w.calibration_request->second;
         },
         {},
         {},
         true},
        // The slope of an uncalibrated channel: a Set request with the typed slope.
        {speed + "\tCalibration\u2026###ccal1",
         "1",
         [](const PlotWindow& w, double) {
             // The field is found by the neutral slope "1". The typed 2 changes the slope alone
             // and leaves the offset at 0.
             return w.calibration_request && w.calibration_request->first == 1 &&
                    w.calibration_request->second == ChannelCal{2.0, 0.0, ""};
         },
         {},
         "2",
         false},
    };
    time_graph_rows(rows);
}

// The X/Y window's axis and channel submenus, the points submenu's fields and the Y curve's fields.
TEST(MenuRows, XyAxisChannelsPointsAndFields) {
    const sys::ScopedLanguage fr(sys::Lang::Fr);
    // The expected series colours, copied into the effects that compare against them.
    const auto colours = series_colors();
    auto points = [](PlotWindow& w) { w.xy_points = true; };
    auto marker = [](MarkerShape m) { return [m](const PlotWindow& w, double) { return w.xy_marker == m; }; };
    // The field shows a diameter and the window stores a radius, so the expected value is half of
    // what is typed after clamping: "6,5" gives 3.25, "100" is cut to 40 and gives 20, "0,2" is
    // raised to 1 and gives 0.5. The untouched "4 px" stands for the default radius of 2.
    auto radius = [](float r) { return [r](const PlotWindow& w, double) { return w.xy_point_radius == r; }; };
    const std::string speed = "Canaux Y\t\u25cf speed###xy_y0";
    const Row rows[] = {
        // The X axis: another channel keeps the curve's colour.
        {"Axe X \u2014 rpm###xy_xaxis\tCanal \u2192",
         "ax",
         [](const PlotWindow& w, double) {
             // A maximum between 0.5 and 1 shows that the range was taken anew from ax; one left
             // over from rpm would be 1999.
             return w.xy_x_curves.size() == 1 && w.xy_x_curves[0].channel == 2 &&
                    w.xy_x_curves[0].color == Rgba8{200, 200, 0, 255} && w.xy_x_curves[0].full_max <= 1.0 &&
                    w.xy_x_curves[0].full_max > 0.5;
         },
         {},
         {},
         true},
        // A window without X curve picks one, in series colour 0.
        {"Axe X \u2014 choisir\u2026",
         "rpm",
         [colours](const PlotWindow& w, double) {
             return w.xy_x_curves.size() == 1 && w.xy_x_curves[0].channel == 0 &&
                    w.xy_x_curves[0].color == colours[0];
         },
         [](PlotWindow& w) {
             // Without an X curve the submenu carries the text that asks for one, and the label
             // with rpm is gone.
             w.xy_x_curves.clear();
             w.curves.resize(1);
         },
         {},
         true},
        // A third Y curve after one X and two Y curves takes series colour 3, even on a channel already
        // shown.
        {"Canaux Y\tAjouter un canal Y\u2026",
         "speed",
         [colours](const PlotWindow& w, double) {
             // The colour index is the number of curves already there, X included: 1 + 2 = 3. A
             // maximum above the minimum shows that the new curve was refreshed from the recording
             // and not just added.
             return w.curves.size() == 3 && w.curves[2].channel == 1 && w.curves[2].color == colours[3] &&
                    w.curves[2].full_max > w.curves[2].full_min;
         },
         {},
         {},
         true},
        {"Points", "\u2716 Croix", marker(MarkerShape::Cross), points, {}, false},
        {"Points", "+ Plus", marker(MarkerShape::Plus), points, {}, false},
        {"Points",
         "\u25cf Cercle",
         marker(MarkerShape::Circle),
         [](PlotWindow& w) { w.xy_points = true, w.xy_marker = MarkerShape::Square; },
         {},
         false},
        {"Points", "\u25a0 Carré", marker(MarkerShape::Square), points, {}, false},
        {"Points", "\u2666 Diamant", marker(MarkerShape::Diamond), points, {}, false},
        {"Points", "\u2733 Astérisque", marker(MarkerShape::Asterisk), points, {}, false},
        {"Points",
         "Plein",
         [](const PlotWindow& w, double) { return !w.xy_point_filled; },
         points,
         {},
         false},
        // Greyed while the points are off.
        {"Points", "Plein", [](const PlotWindow& w, double) { return w.xy_point_filled; }, {}, {}, false},
        // The diameter: typed values are brought into 1 … 40 px, NaN and infinities refused.
        {"Points", "4 px", radius(20.0f), points, "100", false},
        {"Points", "4 px", radius(0.5f), points, "0,2", false},
        {"Points", "4 px", radius(3.25f), points, "6,5", false},
        {"Points", "4 px", radius(2.0f), points, "nan", false},
        {"Points", "4 px", radius(2.0f), points, "inf", false},
        // A radius read from a layout beyond the field's range shows, and is drawn, clamped.
        {"Points",
         "40 px",
         radius(1e6f),
         [](PlotWindow& w) { w.xy_points = true, w.xy_point_radius = 1e6f; },
         {},
         false},
        // The degree: whole numbers 1 … 6, ignored while Best Fit is off.
        {speed, "\u00b0 2", [](const PlotWindow& w, double) { return w.curves[0].best_fit == 5u; },
         [](PlotWindow& w) { w.curves[0].best_fit = 2; }, "5", false},
        {speed, "\u00b0 2", [](const PlotWindow& w, double) { return w.curves[0].best_fit == 6u; },
         [](PlotWindow& w) { w.curves[0].best_fit = 2; }, "9", false},
        {speed,
         "\u00b0 2",
         [](const PlotWindow& w, double) { return !w.curves[0].best_fit; },
         {},
         "5",
         false},
        {speed,
         "Best Fit",
         [](const PlotWindow& w, double) { return !w.curves[0].best_fit; },
         [](PlotWindow& w) { w.curves[0].best_fit = 3; },
         {},
         false},
        // The linearisation entries of the Y curve and of the X axis leave a request in the window.
        {speed + "\tLinéarisation\u2026###linearization",
         "1",
         [](const PlotWindow& w, double) {
             // Curve 0 shows channel 1, and the request names the channel, not the curve's index.
             return w.calibration_request && w.calibration_request->first == 1 &&
                    w.calibration_request->second == ChannelCal{2.0, 0.0, ""};
         },
         {},
         "2",
         false},
        {"Axe X \u2014 rpm###xy_xaxis\tLinéarisation\u2026###linearization",
         "0",
         [](const PlotWindow& w, double) {
             // Here the field showing "0" is the offset. The typed -3,5 becomes -3.5 and the slope
             // stays at 1; the request is for channel 0, the X curve's.
             return w.calibration_request && w.calibration_request->first == 0 &&
                    w.calibration_request->second == ChannelCal{1.0, -3.5, ""};
         },
         {},
         "-3,5",
         false},
        // The band row in the Manual layout.
        {speed, "100",
         [](const PlotWindow& w, double) {
             // A bottom typed as 1 % with the top at 0 is raised to the smallest gap, 0.02.
             return w.curves[0].man_top == 0.0f && w.curves[0].man_bottom == 0.02f;
         },
         [](PlotWindow& w) { w.y_layout = YLayout{YLayout::Kind::Manual}; }, "1", false},
    };
    xy_rows(rows);
}

// The English rows not clicked above, each looked for by its exact text in its submenu.
TEST(MenuRows, EnglishRowsOfEverySubmenu) {
    // All rows here have an empty effect, so each is found and not clicked. A setup is given only
    // where the row needs a certain state to be shown or usable.
    const sys::ScopedLanguage en(sys::Lang::En);
    // The row that removes the reference time is shown only when there is one.
    auto datum = [](PlotWindow& w) { w.datum = 1.0; };
    auto two_areas = [](PlotWindow& w) { w.area_heights = {1.0f, 1.0f}; };
    // One line is enough for "Clear all" to appear. It is of the Average kind, so the other
    // entries are looked for beside a ticked one.
    auto refs = [](PlotWindow& w) { w.curves[1].ref_lines = {RefLine{RefLine::Kind::Avg}}; };
    const std::string speed = "speed###tg_curve1";
    std::vector<Row> tg;
    for (const char* t : {"Max & Min\u2026  (Ctrl+M)", "Fixed", "Overlay", "3D view (per-curve planes)"})
        tg.push_back({"", t, {}});
    for (const char* t : {"Vertical",
                          "Horizontal",
                          "Intersection",
                          "Multiple cross",
                          "Single cross",
                          "Right",
                          "Left",
                          "Follow cursor",
                          "Lap / sector bands",
                          "Delta re-zeroed when zooming",
                          "Current",
                          "Min",
                          "Max",
                          "Range",
                          "\u0394",
                          "Average",
                          "Snap to samples",
                          "X axis linked to space",
                          "Time",
                          "Distance",
                          "Position",
                          "Go to\u2026  (Ins)",
                          "Set datum  (D)",
                          "Place by click\u2026",
                          "10 ms"})
        tg.push_back({"Cursor", t, {}});
    tg.push_back({"Cursor", "Remove reference time  (Ctrl+D)", {}, datum});
    tg.push_back({"Areas", "Add area", {}});
    tg.push_back({"Areas", "Remove last area", {}, two_areas});
    // Like the removal above, this row needs at least two areas.
    tg.push_back({"Areas", "Equalize heights", {}, two_areas});
    tg.push_back({"Zoom", "Zoom out  (\u2212)", {}});
    tg.push_back({speed, "Auto (all)", {}});
    for (const char* t : {"Minimum", "Maximum", "Average", "value", "Clear all"})
        tg.push_back({speed + "\tReference line", t, {}, refs});
    tg.push_back({speed + "\tArea: 1###carea1", "Area 2", {}, two_areas});
    // Goes through ax because the reset is offered for a calibrated channel only.
    tg.push_back({"ax###tg_curve2\tCalibration \u2714###ccal2", "Reset to raw", {}});
    time_graph_rows(tg);

    auto points = [](PlotWindow& w) { w.xy_points = true; };
    std::vector<Row> xy = {
        {"X axis \u2014 rpm###xy_xaxis", "Channel \u2192", {}},
        {"X axis \u2014 pick\u2026",
         "rpm",
         {},
         [](PlotWindow& w) { w.xy_x_curves.clear(), w.curves.resize(1); }},
        {"Y channels", "Add a Y channel\u2026", {}},
        {"Y channels\t\u25cf speed###xy_y0", "\u00b0 2", {}},
    };
    for (const char* t : {"\u25cf Circle", "\u2716 Cross", "+ Plus", "Filled", "4 px"})
        xy.push_back({"Points", t, {}, points});
    // Since no row has an effect, xy_rows skips its extra checks for the whole table.
    xy_rows(xy);
}

// Rows shown only under a condition are absent without it.
TEST(MenuRows, ConditionalRowsAreAbsent) {
    const sys::ScopedLanguage fr(sys::Lang::Fr);
    const std::string speed = "speed###tg_curve1";
    // With ten areas the row that adds one is gone, while the one that removes the last stays.
    auto ten_areas = [](PlotWindow& w) { w.area_heights.assign(10, 1.0f); };
    // The seventh value marks the row as one that must not be found; the empty braces before it
    // leave the effect, setup, typed text and closing at their defaults. Most rows here use the
    // default state, which has one area, no reference time and no reference line.
    const Row tg[] = {
        {"Curseur", "Retirer le temps de référence  (Ctrl+D)", {}, {}, {}, {}, true},
        {"Zones", "Supprimer la dernière zone", {}, {}, {}, {}, true},
        {"Zones", "Égaliser les hauteurs", {}, {}, {}, {}, true},
        {"Zones", "Ajouter une zone", {}, ten_areas, {}, {}, true},
        {"Zones", "Supprimer la dernière zone", {}, ten_areas},  // … while the others stay
        {speed, "Zone : 1###carea1", {}, {}, {}, {}, true},
        {speed, "100", {}, {}, {}, {}, true},  // the band row outside the Manual layout
        {speed + "\tCalibration\u2026###ccal1", "Remettre en brut", {}, {}, {}, {}, true},
        {speed + "\tLigne de référence", "Tout effacer", {}, {}, {}, {}, true},
    };
    time_graph_rows(tg);
    // The Smooth mode takes away both the points and the zoom submenus; Percent, tried below,
    // takes away the zoom.
    auto smooth = [](PlotWindow& w) { w.xy_mode = XyMode::Smooth; };
    // A window with a single Y curve does not offer its removal, and the entry that picks an X
    // curve is absent while one is set.
    const Row xy[] = {
        {"", "Points", {}, smooth, {}, {}, true},
        {"", "Zoom", {}, smooth, {}, {}, true},
        {"", "Zoom", {}, [](PlotWindow& w) { w.xy_mode = XyMode::Percent; }, {}, {}, true},
        {"Canaux Y\t\u25cf speed###xy_y0",
         "Supprimer",
         {},
         [](PlotWindow& w) { w.curves.resize(1); },
         {},
         {},
         true},
        {"Canaux Y\t\u25cf speed###xy_y0", "100", {}, {}, {}, {}, true},
        {"", "Axe X \u2014 choisir\u2026", {}, {}, {}, {}, true},
        // A window with nothing to plot still opens its menu, without the zoom.
        {"", "Zoom", {}, [](PlotWindow& w) { w.xy_x_curves.clear(), w.curves.clear(); }, {}, {}, true},
    };
    xy_rows(xy);
}

// Which rows close the whole menu, and the rows that act again on a state they already hold.
TEST(MenuRows, ClosingRowsAndRepeatedChoices) {
    const sys::ScopedLanguage fr(sys::Lang::Fr);
    using K = YLayout::Kind;
    using M = CurveYMode::Kind;
    const std::string speed = "speed###tg_curve1";
    // Bounds of -5 … 5 lie well outside speed's own -1 … 1, so a range computed again from the
    // data could not be mistaken for the stored one.
    auto fixed_curve = [](PlotWindow& w) {
        w.curves[1].y_mode.kind = M::Fixed;
        w.curves[1].y_mode.min = -5.0;
        w.curves[1].y_mode.max = 5.0;
    };
    // Here each row also states whether the menu closes. The layout choices, the lap cut and the
    // removal of a curve close it; the on-graph Min/Max and 3D view toggles and the curve's scale
    // and hide rows keep it open, so several can be set in one visit.
    const Row tg[] = {
        {"",
         "Max & Min\u2026  (Ctrl+M)",
         [](const PlotWindow& w, double) { return w.maxmin_open; },
         {},
         {},
         true},
        {"",
         "Min/Max sur le tracé  (Maj+M)",
         [](const PlotWindow& w, double) { return w.show_minmax; },
         {},
         {},
         false},
        {"",
         "Auto (zone visible)",
         [](const PlotWindow& w, double) { return w.y_layout.kind == K::SharedAutoVisible; },
         {},
         {},
         true},
        {"",
         "Superposé",
         [](const PlotWindow& w, double) { return w.y_layout.kind == K::Overlay; },
         [](PlotWindow& w) { w.y_layout = YLayout{K::Lanes}; },
         {},
         true},
        {"",
         "Manuel",
         [](const PlotWindow& w, double) { return w.y_layout.kind == K::Manual; },
         {},
         {},
         true},
        // Choosing the fixed scale again replaces typed bounds by the curves' full range.
        {"",
         "Fixe",
         [](const PlotWindow& w, double) {
             // The setup's bounds of 3 and 4 must be gone and the full range of the curves, about
             // -1 … 1999, be in their place.
             return w.y_layout.kind == K::SharedFixed && w.y_layout.min < -0.99 && w.y_layout.max == 1999.0;
         },
         [](PlotWindow& w) { w.y_layout = YLayout::shared_fixed(3.0, 4.0); },
         {},
         true},
        {"", "Vue 3D (plans par courbe)", [](const PlotWindow& w, double) { return w.fx3d; }, {}, {}, false},
        {"",
         "Couper le lap au curseur",
         [](const PlotWindow& w, double) { return w.cut_request.has_value(); },
         {},
         {},
         true},
        // A curve already fixed keeps its stored range.
        {speed,
         "Fixe",
         [](const PlotWindow& w, double) {
             // Unlike the shared scale above, choosing Fixed again on a curve does not compute its
             // range anew: -5 and 5 must survive the click.
             const CurveYMode& m = w.curves[1].y_mode;
             return m.kind == M::Fixed && m.min == -5.0 && m.max == 5.0;
         },
         fixed_curve,
         {},
         false},
        {speed,
         "Auto (visible)",
         [](const PlotWindow& w, double) { return w.curves[1].y_mode.kind == M::AutoVisible; },
         fixed_curve,
         {},
         false},
        {speed,
         "Cacher la courbe  (H)",
         [](const PlotWindow& w, double) { return w.curves[1].hidden; },
         {},
         {},
         false},
        {speed,
         "Supprimer la courbe",
         [](const PlotWindow& w, double) { return w.curves.size() == 2 && w.curves[1].channel == 2; },
         {},
         {},
         true},
    };
    time_graph_rows(tg);
    const Row xy[] = {
        {"Mode",
         "Graphe",
         [](const PlotWindow& w, double) { return w.xy_mode == XyMode::Graph; },
         [](PlotWindow& w) { w.xy_mode = XyMode::Percent; },
         {},
         true},
        {"Disposition Y",
         "Manuel",
         [](const PlotWindow& w, double) { return w.y_layout.kind == K::Manual; },
         {},
         {},
         true},
        {"Points", "Nuage de points", [](const PlotWindow& w, double) { return w.xy_points; }, {}, {}, false},
        {"Zoom",
         "Tout afficher  (Début)",
         [](const PlotWindow& w, double) { return w.xy_undo.size() == 1; },
         {},
         {},
         true},
        {"",
         "Best Fit \u2014 coefficients\u2026",
         [](const PlotWindow& w, double) { return w.show_fit_window; },
         {},
         {},
         true},
        {"Canaux Y\t\u25cf speed###xy_y0",
         "Cacher  (H)",
         [](const PlotWindow& w, double) { return w.curves[0].hidden; },
         {},
         {},
         false},
        // Removing a curve clears the selection and the single-curve view.
        {"Canaux Y\t\u25cf ax###xy_y1",
         "Supprimer",
         [](const PlotWindow& w, double) {
             // The selected curve is index 0 while the removed one is index 1, so both settings
             // are cleared by any removal and not only when they point at the removed curve. An
             // index kept across a removal could end up naming another curve.
             return w.curves.size() == 1 && !w.selected_curve && !w.solo_curve;
         },
         [](PlotWindow& w) { w.selected_curve = 0, w.solo_curve = 0; },
         {},
         true},
    };
    xy_rows(xy);
}

// Every character of the menus' symbols is in the font the menus are drawn with.
TEST(MenuRows, EveryMenuSymbolHasAGlyph) {
    tarsk_test::Harness h;
    const char* texts[] = {"\u25cf Cercle",
                           "\u2666 Diamant",
                           "\u25a0 Carré",
                           "\u2716 Croix",
                           "+ Plus",
                           "\u2733 Astérisque",
                           "Calibration \u2714",
                           "Canal \u2192",
                           "pas \u2190/\u2192",
                           "Axe X \u2014 choisir\u2026",
                           "Zoom arrière  (\u2212)",
                           "\u0394",
                           "\u00b0 2",
                           "Échelle",
                           "Égaliser",
                           "À droite",
                           "Étendue"};
    std::vector<std::string> missing;
    // The current font can only be asked for while a frame is running, so the whole check sits
    // inside one.
    h.frame([&] {
        const ImFont* font = ImGui::GetFont();
        for (const char* t : texts)
            for (const char* p = t; *p;) {
                unsigned int c = 0;
                // Decodes one character and moves on by the bytes it took. The null end means that
                // the text stops at its terminating zero, and the loop test keeps the call from
                // being made there.
                p += ImTextCharFromUtf8(&c, p, nullptr);
                // The lookup without fallback returns null for a character the font lacks; the
                // ordinary one would return the replacement glyph and hide the gap. A text with
                // several such characters is listed once for each.
                if (!font->FindGlyphNoFallback(static_cast<ImWchar>(c))) missing.push_back(t);
            }
    });
    // The message is built only when the check fails, so front() is never called on an empty list.
    EXPECT_TRUE(missing.empty()) << missing.front();
}
