/*
 * Checks the rules of X/Y windows and time graphs, partly by calling the rule functions on small
 * hand-made data and partly by drawing a window in a test harness and feeding it keys and mouse
 * input. The drawing tests share one order of calls: clear the plot state, refresh the curves from
 * the recording, draw frames so the layout exists, move the pointer over the plot, then press a
 * key and draw again before looking at the window. A press has no effect until a frame is drawn,
 * and the window takes keys only while it is hovered. Results are read from the PlotWindow and the
 * cursor, which the drawing code changes in place.
 */
#include "plot_window/xy/xy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "draw/ui/plot.hpp"
#include "imgui_internal.h"
#include "keys.hpp"
#include "plot_window/plot_body.hpp"
#include "plot_window/time_graph/time_graph_menus.hpp"
#include "plot_window/time_graph/time_graph_ui.hpp"
#include "plot_window/xy/xy_window.hpp"
#include "system/lang.hpp"
#include "tarsk/harness.hpp"

using namespace plot_window;
using tarsk::input::Key;

namespace {

Recording pairs(std::size_t n = 1000) {
    Recording r;
    Channel x, y, flat;
    x.name = "rpm";
    y.name = "speed";
    flat.name = "flat";
    for (std::size_t i = 0; i < n; ++i) {
        r.time.push_back(static_cast<double>(i) * 0.1);
        x.values.push_back(static_cast<double>(i));
        y.values.push_back(std::sin(static_cast<double>(i) * 0.01));
        flat.values.push_back(7.0);
    }
    r.channels = {x, y, flat};
    return r;
}

// Channel 0 goes into the X slot and the Y curves alternate between channels 1 and 2: three curves
// get channels 1, 2, 1. All curves are refreshed here because their ranges come from the last
// refresh, not from the recording at drawing time.
PlotWindow xy_window(const Recording& rec, std::size_t y_curves = 2) {
    PlotWindow w(5, "X/Y", {}, YLayout{YLayout::Kind::Overlay});
    w.kind = WindowKind::Xy;
    w.xy_x_curves.push_back(Curve::make(0, {200, 200, 0, 255}));
    for (std::size_t i = 0; i < y_curves; ++i) w.curves.push_back(Curve::make(1 + i % 2, {0, 200, 0, 255}));
    for (Curve& c : w.curves) c.refresh(rec);
    w.xy_x_curves[0].refresh(rec);
    return w;
}

}  // namespace

TEST(XyRules, SlotBandsRangesAndCursor) {
    const Recording rec = pairs();
    PlotWindow w(1, "X/Y", {Curve::make(0, {}), Curve::make(1, {}), Curve::make(2, {})},
                 YLayout{YLayout::Kind::Lanes});
    // An index past the end of the three curves. One curve is about to move into the X slot, so a
    // solo index kept from before could no longer be relied on and has to be cleared.
    w.solo_curve = 5;
    ASSERT_TRUE(xy::normalise_x_slot(w));
    EXPECT_EQ(w.xy_x_curves.size(), 1u);
    EXPECT_EQ(w.curves.size(), 2u);
    EXPECT_FALSE(w.solo_curve);
    w.curves.push_back(Curve::make(1, {}));
    // Curve 0 takes the top third, starting at (2 + 0.06) / 3 ≈ 0.687, and the last curve the
    // bottom third, ending at 0.96 / 3 = 0.32. The fractions grow upwards.
    const auto lanes = xy::xy_bands(w);  // three lanes
    EXPECT_NEAR(lanes[0].first, 2.06 / 3, 1e-12);
    EXPECT_NEAR(lanes[2].second, 0.96 / 3, 1e-12);
    w.y_layout = YLayout{YLayout::Kind::Manual};
    // Manual edges are measured down from the top, so a bottom of 0.4 lies above a top of 0.5. The
    // band then keeps its top and gets a height of 0.02: 1 − 0.52 = 0.48 up to 1 − 0.5 = 0.5.
    w.curves[0].man_top = 0.5f;
    w.curves[0].man_bottom = 0.4f;
    EXPECT_NEAR(xy::xy_bands(w)[0].first, 0.48, 1e-6);
    EXPECT_NEAR(xy::xy_bands(w)[0].second, 0.5, 1e-6);
    // A constant channel is widened around its value: its points stay on screen.
    Curve flat = Curve::make(2, {});
    flat.refresh(rec);
    const auto r = xy::curve_range(flat, rec);
    EXPECT_LT(r.first, 7.0);
    EXPECT_GT(r.second, 7.0);
    // The constant lands in the middle of the band, (0.02 + 0.98) / 2 = 0.5, which holds only if
    // the range is widened equally on both sides.
    EXPECT_NEAR(xy::band_y(7.0, {0.02, 0.98}, r), 0.5, 1e-12);
    // Cursor index: nearest, the earlier on a tie.
    const std::vector<double> t{0.0, 1.0, 2.0};
    EXPECT_EQ(xy::cursor_index(t, 0.5), 0u);
    EXPECT_EQ(xy::cursor_index(t, 0.51), 1u);
    // Times outside the recording give the nearest end, and an empty time list gives no index at
    // all, so callers must test the result before using it.
    EXPECT_EQ(xy::cursor_index(t, 9.0), 2u);
    EXPECT_EQ(xy::cursor_index(t, -9.0), 0u);
    EXPECT_FALSE(xy::cursor_index({}, 1.0));
    // With a single curve the call reports false: moving it into the X slot would leave no Y
    // curve.
    PlotWindow empty(2, "e", {Curve::make(0, {})}, YLayout{});
    EXPECT_FALSE(xy::normalise_x_slot(empty));
}

// A value missing at the cursor (before a channel's first sample) reads "—", as elsewhere.
TEST(XyRules, ReadoutLinesWithAndWithoutAValue) {
    sys::ScopedLanguage en(sys::Lang::En);
    EXPECT_EQ(xy::readout_line("speed", 12.25, std::nullopt, false), "speed = 12.250");
    // The last argument puts the ▶ mark in front and the optional number is appended as the degree
    // in (BF°2). Both stay even when the value itself is missing.
    EXPECT_EQ(xy::readout_line("speed", std::nan(""), 2, true), "\u25b6 speed = \u2014  (BF\u00b02)");
    // Infinity is treated like NaN: a value that is not finite must not be printed as a number.
    EXPECT_EQ(xy::readout_line("speed", -INFINITY, std::nullopt, false), "speed = \u2014");
}

TEST(XyRules, DensityGridAndRamp) {
    const std::vector<double> x{0, 0.1, 0.2, std::nan(""), 1e300};
    const std::vector<double> y{0, 0.1, 0.2, 0.3, 1.0};
    const auto g = xy::density_grid(x, y, {0, 1}, {0, 1}, 12, 9);
    EXPECT_EQ(g.total, 4u);      // the NaN pair does not count
    // The column has to be limited before it becomes an integer, since converting a double as
    // large as 1e300 to an integer type is undefined. The y of 1.0 sits exactly on the upper end
    // and likewise belongs to the last row, 8, not to a row 9.
    EXPECT_EQ(g.at(11, 8), 1u);  // a huge x saturates into the last column
    // Only the first pair falls here: x = 0.1 is already at 0.1 × 12 = 1.2, in column 1.
    EXPECT_EQ(g.at(0, 0), 1u);
    const auto one =
        xy::density_grid(std::vector<double>{0.5, 0.5}, std::vector<double>{0.5, 0.5}, {0, 1}, {0, 1}, 12, 9);
    // Two equal pairs share a cell, and the peak is the count of the fullest cell.
    EXPECT_EQ(one.peak, 2u);
    EXPECT_EQ(xy::density_colour(1.0), (Rgba8{224, 58, 58, 190}));
    EXPECT_EQ(xy::density_colour(0.0), (Rgba8{24, 42, 74, 190}));
    EXPECT_EQ(xy::density_colour(0.4), (Rgba8{47, 182, 214, 190}));  // a stop takes the lower segment
}

// Key → effect on an X/Y window hovered in Graph mode, through the real input path.
TEST(XyUi, KeyTable) {
    // The plot state lives outside the window and outlasts a test, so a view left by an earlier
    // one would otherwise carry over.
    draw::plot::reset_state();
    const Recording rec = pairs();
    tarsk_test::Harness h({}, {1000, 700});
    PlotWindow w = xy_window(rec, 3);
    double cursor = 0.0;
    auto f = [&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1000, 600});
        ImGui::Begin("##xy", nullptr, ImGuiWindowFlags_NoDecoration);
        xy::xy_ui(w, rec, cursor);
        ImGui::End();
    };
    // The first frames lay the plot out; only then can the pointer be found over it, and the frame
    // after the move makes the window hovered before the first key.
    h.frames(2, f);
    h.mouse_move(600, 300);
    h.frame(f);
    struct Row {
        Key key;
        std::uint8_t mods;
        std::optional<std::size_t> solo, selected;
    };
    // The rows form one sequence on the same window, each starting from the state the previous one
    // left, so they cannot be reordered. Solo runs none, 0, 1, 2, none, and Left from none goes to
    // the last curve, 2. Tab moves the selection without touching the solo, and Esc clears both in
    // one press.
    const Row rows[] = {
        {Key::Right, 0, 0, std::nullopt},
        {Key::Right, 0, 1, std::nullopt},
        {Key::Right, 0, 2, std::nullopt},
        {Key::Right, 0, std::nullopt, std::nullopt},  // after the last: all curves
        {Key::Left, 0, 2, std::nullopt},
        {Key::Tab, 0, 2, 0},
        {Key::Tab, tarsk::input::SHIFT, 2, 1},  // Shift does not stop a plain key
        {Key::Tab, 0, 2, 2},
        {Key::Tab, 0, 2, 0},  // wraps
        {Key::Escape, 0, std::nullopt, std::nullopt},
    };
    for (const Row& r : rows) {
        h.key_press(r.key, r.mods);
        h.frame(f);
        EXPECT_EQ(w.solo_curve, r.solo) << static_cast<int>(r.key);
        EXPECT_EQ(w.selected_curve, r.selected) << static_cast<int>(r.key);
    }
    // H toggles the selected curve; Ctrl+H is not taken.
    h.key_press(Key::Tab);
    h.frame(f);
    // The table ended on Esc with nothing selected, so the Tab just pressed selects curve 0, and
    // that is the curve H hides.
    h.key_press(Key::H);
    h.frame(f);
    EXPECT_TRUE(w.curves[0].hidden);
    h.key_press(Key::H, tarsk::input::CTRL);
    h.frame(f);
    // Had Ctrl+H been taken as H, the toggle would have shown the curve again.
    EXPECT_TRUE(w.curves[0].hidden);
    // Home then Ctrl+Z then Ctrl+Y: the history moves one rectangle each way.
    h.key_press(Key::Home);
    h.frame(f);
    EXPECT_EQ(w.xy_undo.size(), 1u);
    // A frame without input between commands lets the new view be drawn before the next key acts
    // on it.
    h.frame(f);
    h.key_press(Key::Z, tarsk::input::CTRL);
    h.frame(f);
    EXPECT_TRUE(w.xy_undo.empty());
    // Undo does not discard the view it leaves: that rectangle goes onto the redo list, which is
    // why Ctrl+Y can bring it back below.
    EXPECT_EQ(w.xy_redo.size(), 1u);
    h.frame(f);
    h.key_press(Key::Y, tarsk::input::CTRL);
    h.frame(f);
    EXPECT_EQ(w.xy_undo.size(), 1u);
    EXPECT_TRUE(w.xy_redo.empty());
    // Zoom in about the centre by 0.6.
    h.frame(f);
    // The order is x low, x high, y low, y high. Setting the bounds explicitly gives the zoom a
    // known starting view.
    const xy::Rect before{0, 999, -0.02, 1.02};
    w.pending_bounds = before;
    h.frame(f);
    h.key_press(Key::Equals);
    h.frame(f);
    h.frame(f);
    ASSERT_FALSE(w.xy_undo.empty());
    // The history keeps the view that was left, so the width is the 999 of the earlier view and
    // not the 0.6 × 999 = 599.4 of the zoomed one.
    EXPECT_NEAR(w.xy_undo.back()[1] - w.xy_undo.back()[0], 999.0, 1e-9);
}

TEST(XyUi, EmptyWindowOpensTheMenu) {
    draw::plot::reset_state();
    const sys::ScopedLanguage fr(sys::Lang::Fr);
    const Recording rec = pairs();
    tarsk_test::Harness h({}, {1000, 700});
    PlotWindow empty(9, "X/Y", {}, YLayout{YLayout::Kind::Overlay});
    empty.kind = WindowKind::Xy;
    double cursor = 0.0;
    bool menu = false;
    auto f = [&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1000, 600});
        ImGui::Begin("##xy", nullptr, ImGuiWindowFlags_NoDecoration);
        xy::xy_ui(empty, rec, cursor);
        // ImGui builds a popup's id from the current window's id stack, so this must be asked
        // before End(). The 9 in the name is the window's id.
        menu = ImGui::IsPopupOpen("xy_ctx9");
        ImGui::End();
    };
    h.frames(2, f);
    h.mouse_move(500, 300);
    h.frame(f);
    // Press and release go into separate frames with the pointer still, so that the right button
    // counts as a click and not as a drag.
    h.mouse_down(1);
    h.frame(f);
    h.mouse_up(1);
    h.frames(2, f);
    EXPECT_TRUE(menu);
}

TEST(TimeGraphMenus, ZoomCommandsAndAreas) {
    PlotWindow w;
    // The arguments are the current view, the full range, the fixed point and the factor. About
    // 50, each side of 50 shrinks to 50 × 0.6 = 30, giving 20 … 80; the next call uses 1 / 0.6 and
    // returns to 0 … 100.
    tg_zoom(w, {0, 100}, {0, 1000}, 50, 0.6);
    EXPECT_EQ(w.pending_x_range, (Range{20, 80}));
    tg_zoom(w, {20, 80}, {0, 1000}, 50, 1.6666666666666667);
    EXPECT_NEAR(w.pending_x_range->first, 0.0, 1e-9);
    EXPECT_NEAR(w.pending_x_range->second, 100.0, 1e-9);
    // The point 150 is pulled to 100, which then stays in place: 100 − 100 × 0.6 = 40.
    tg_zoom(w, {0, 100}, {0, 1000}, 150, 0.6);  // cursor outside: the nearer edge
    EXPECT_EQ(w.pending_x_range, (Range{40, 100}));
    // Each side grows to 83.3, so the unclipped view would be −33.3 … 133.3. Only the start is
    // cut; the end is not shifted to keep the width.
    tg_zoom(w, {0, 100}, {0, 1000}, 50, 1.6666666666666667);  // clipped at the start
    EXPECT_EQ(w.pending_x_range->first, 0.0);
    EXPECT_NEAR(w.pending_x_range->second, 133.333333333, 1e-6);
    // Each call stores a different view, and the undo list stops at 50 entries however many are
    // added.
    for (int i = 0; i < 60; ++i) tg_show_all(w, {double(i), 100}, {0, 1000});
    EXPECT_EQ(w.zoom_undo.size(), 50u);
    // One undo more than there are entries: the last call meets an empty list and must leave
    // everything as it is.
    for (int i = 0; i < 51; ++i) tg_undo(w, {0, 1});
    EXPECT_TRUE(w.zoom_undo.empty());
    EXPECT_EQ(w.zoom_redo.size(), 50u);

    std::vector<float> h{1.0f, 3.0f};
    add_area(h);
    // A new area gets the mean height of the existing ones, (1 + 3) / 2 = 2.
    EXPECT_FLOAT_EQ(h.back(), 2.0f);
    std::vector<Curve> curves(3);
    curves[2].area = 2;
    curves[1].area = 1;
    // Three areas exist by now, so area 2 disappears. Its curve moves to the new last area, 1,
    // while a curve already there stays; no curve may point at an area that is gone.
    remove_last_area(curves, h);
    EXPECT_EQ(curves[2].area, 1u);
    EXPECT_EQ(curves[1].area, 1u);
    std::vector<float> tiny{0.01f};
    add_area(tiny);
    // The mean would be 0.01, so the lower limit of 0.1 applies.
    EXPECT_FLOAT_EQ(tiny.back(), 0.1f);

    EXPECT_EQ(shared_fixed_bounds({}), YLayout::shared_fixed(0, 1));
    // NaN falls back to the default of 10 ms, while finite steps are limited to 0.1 … 60000 ms.
    EXPECT_EQ(usable_step_ms(std::nan("")), 10.0);
    EXPECT_EQ(usable_step_ms(1e9), 60000.0);
    EXPECT_EQ(usable_step_ms(0.0), 0.1);
    Curve c;
    set_band(c, 98, 50);
    EXPECT_FLOAT_EQ(c.man_bottom, 1.0f);
    std::vector<RefLine> lines{RefLine{RefLine::Kind::Min}, RefLine{RefLine::Kind::Min}};
    // One toggle removes every line of the kind, including duplicates.
    toggle_ref_kind(lines, RefLine::Kind::Min);
    EXPECT_TRUE(lines.empty());
}

// Key → effect on a hovered time graph, through its own input path.
TEST(TimeGraphUi, SelectionAndPickKeys) {
    draw::plot::reset_state();
    Recording rec = pairs(2000);
    tarsk_test::Harness h({}, {1000, 700});
    PlotWindow w(3, "t", {Curve::make(0, {}), Curve::make(1, {}), Curve::make(2, {})}, YLayout{});
    for (Curve& c : w.curves) c.refresh(rec);
    w.step_ms = 10.0;
    double cursor = 50.0;
    bool menu = false;
    auto f = [&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1000, 400});
        ImGui::Begin("##tg", nullptr, ImGuiWindowFlags_NoDecoration);
        time_graph_ui(w, rec, cursor);
        menu = ImGui::IsPopupOpen("tg_ctx3");
        ImGui::End();
    };
    h.frames(2, f);
    h.mouse_move(500, 200);
    h.frame(f);
    // Moving the pointer over the plot may itself have moved the cursor, so the 10 ms step is
    // measured from here and not from 50.
    const double at = cursor;
    h.key_press(Key::Left);
    h.frame(f);
    EXPECT_NEAR(cursor, at - 0.01, 1e-9);
    // Starting on the last of three curves makes the next Tab wrap to the first.
    w.selected_curve = 2;
    h.key_press(Key::Tab);
    h.frame(f);
    EXPECT_EQ(w.selected_curve, 0u);
    h.key_press(Key::H);
    h.frame(f);
    EXPECT_TRUE(w.curves[0].hidden);
    w.datum_pick = true;
    h.key_press(Key::Escape);
    h.frame(f);
    EXPECT_FALSE(w.datum_pick);
    EXPECT_EQ(w.selected_curve, 0u);  // the first Esc only disarms the pick
    h.key_press(Key::Escape);
    h.frame(f);
    EXPECT_FALSE(w.selected_curve);
    // A secondary click without a drag opens the context menu.
    h.mouse_down(1);
    h.frame(f);
    h.mouse_up(1);
    h.frames(2, f);
    EXPECT_TRUE(menu);
}

TEST(TimeGraphMenus, DroppedCurveWidensAFixedScale) {
    const Recording rec = pairs();
    PlotWindow w(4, "t", {Curve::make(1, {})}, YLayout::shared_fixed(-1.0, 1.0));
    w.curves[0].refresh(rec);
    ASSERT_TRUE(accept_dropped_channel(w, rec, 0, {}));  // 0 … 999
    // The scale grows to the union of −1 … 1 and 0 … 999. It is not replaced by the new curve's
    // range, so the curves already shown still fit.
    EXPECT_EQ(w.y_layout, YLayout::shared_fixed(-1.0, 999.0));
}

// Thinning at one pixel: a line keeps each pixel change and its last pair, markers one pair per
// pixel of the plot and its margin; gaps and infinities are left out.
TEST(XyRules, ScreenPairsThinAtOnePixel) {
    // View 0..100 × 0..1 on 100 × 100 px: one x unit a pixel.
    const xy::Rect view{0, 100, 0, 1};
    const std::array<float, 4> screen{10, 20, 110, 120};
    std::vector<double> xs, ys;
    for (int i = 0; i < 1000; ++i) xs.push_back(i * 0.01), ys.push_back(0.5);  // 0 … 9.99: ten pixels
    xs.push_back(NAN), ys.push_back(0.5);
    xs.push_back(50), ys.push_back(INFINITY);
    // A line has to keep this pair although it is not visible, because the segment leading to it
    // crosses the plot.
    xs.push_back(500), ys.push_back(0.5);  // far right, off screen
    // The two {0, 1} pairs are the curve's range and its band; being equal they leave y unchanged.
    // The flag chooses markers instead of a line, and the last argument is the marker margin in
    // pixels.
    const auto line = xy::screen_pairs(xs, ys, {0, 1}, {0, 1}, view, screen, false, 0);
    ASSERT_EQ(line.size(), 11u);  // one per pixel, then the off-screen pair
    // A hundred pairs share each pixel and the first one represents it, so the second kept pair is
    // row 100, x = 1.
    EXPECT_DOUBLE_EQ(line[1].first, 1.0);
    EXPECT_DOUBLE_EQ(line.back().first, 500.0);
    xs.resize(1000), ys.resize(1000);
    const auto line_end = xy::screen_pairs(xs, ys, {0, 1}, {0, 1}, view, screen, false, 0);
    EXPECT_DOUBLE_EQ(line_end.back().first, 9.99);  // the line still ends where the data ends
    xs.push_back(-3), ys.push_back(0.5);            // inside the 4 px margin
    xs.push_back(-30), ys.push_back(0.5);           // outside it
    xs.push_back(0.005), ys.push_back(0.5);         // a pixel already taken
    const auto marks = xy::screen_pairs(xs, ys, {0, 1}, {0, 1}, view, screen, true, 4);
    // Ten pixels from the ramp plus the marker at −3 make 11. The same input as a line would also
    // keep the jumps out to −30 and back.
    EXPECT_EQ(marks.size(), 11u);
    // An empty view gives every finite pair.
    EXPECT_EQ(xy::screen_pairs(xs, ys, {0, 1}, {0, 1}, {0, 0, 0, 1}, screen, true, 4).size(), xs.size());
}

// Key → effect on a hovered time graph, one fresh window a row: plain keys fire with Shift or Alt but
// never with Ctrl, Ctrl keys fire with Shift too, Shift+M needs Shift without Ctrl.
TEST(TimeGraphUi, KeyTable) {
    const sys::ScopedLanguage fr(sys::Lang::Fr);
    using tarsk::input::ALT;
    using tarsk::input::CTRL;
    using tarsk::input::SHIFT;
    const Recording rec = pairs(1000);  // 0 … 99.9 s
    using Setup = std::function<void(PlotWindow&)>;
    using Effect = std::function<bool(const PlotWindow&, double before, double after)>;
    // The effect receives the window after the key and the cursor before and after it. Setup is
    // optional and runs before the first frame, so what it sets is in place when the key arrives.
    struct Row {
        const char* what;
        Key key;
        std::uint8_t mods;
        Effect effect;
        Setup setup = {};
    };
    // A shift of 0 is how a row states that the key was not taken.
    auto moved = [](double by) {
        return [by](const PlotWindow&, double b, double a) { return std::abs(a - (b + by)) < 1e-9; };
    };
    auto width = [](const PlotWindow& w) { return w.x_range.second - w.x_range.first; };
    // A known view 20 s wide: zooming in must give 20 × 0.6 = 12 and zooming out 20 / 0.6 ≈ 33.3,
    // and the history entry must read 40 … 60.
    auto zoomed = [](PlotWindow& w) { w.pending_x_range = Range{40.0, 60.0}; };
    // Lists the effects that the other M and Home rows could have, so a key wrongly taken as one
    // of them is noticed.
    auto untouched = [](const PlotWindow& w, double b, double a) {
        return a == b && !w.datum && !w.maxmin_open && !w.show_minmax && w.zoom_undo.empty() && !w.goto_open;
    };
    const Row rows[] = {
        {"← steps 10 ms back", Key::Left, 0, moved(-0.01)},
        {"← with Shift", Key::Left, SHIFT, moved(-0.01)},
        {"← with Ctrl is not taken", Key::Left, CTRL, moved(0.0)},
        {"→ with Alt", Key::Right, ALT, moved(0.01)},
        {"a 0.05 ms step is used as 0.1 ms", Key::Left, 0, moved(-0.0001),
         [](PlotWindow& w) { w.step_ms = 0.05; }},
        {"a step read as infinity is the default", Key::Right, 0, moved(0.01),
         [](PlotWindow& w) { w.step_ms = INFINITY; }},
        {"the cursor stops at the first time", Key::Left, 0,
         [](const PlotWindow&, double, double a) { return a == 0.0; },
         [](PlotWindow& w) { w.step_ms = 60000.0; }},
        {"D sets the datum", Key::D, 0, [](const PlotWindow& w, double b, double) { return w.datum == b; }},
        {"Ctrl+D clears it", Key::D, CTRL, [](const PlotWindow& w, double, double) { return !w.datum; },
         [](PlotWindow& w) { w.datum = 1.0; }},
        {"Ctrl+M", Key::M, CTRL,
         [](const PlotWindow& w, double, double) { return w.maxmin_open && !w.show_minmax; }},
        {"Ctrl+Shift+M is Ctrl+M", Key::M, CTRL | SHIFT,
         [](const PlotWindow& w, double, double) { return w.maxmin_open && !w.show_minmax; }},
        {"Shift+M", Key::M, SHIFT,
         [](const PlotWindow& w, double, double) { return w.show_minmax && !w.maxmin_open; }},
        {"M alone", Key::M, 0, untouched},
        {"Insert opens Go to", Key::Insert, 0,
         [](const PlotWindow& w, double b, double) { return w.goto_open && w.goto_text == goto_text_of(b); }},
        {"Home", Key::Home, 0,
         [](const PlotWindow& w, double, double) {
             // The view left by Home goes into the history, and the new view is the whole
             // recording, which ends at row 999 × 0.1 s = 99.9 s.
             return w.zoom_undo == std::vector<Range>{{40.0, 60.0}} && w.x_range == Range{0.0, 99.9};
         },
         zoomed},
        {"Ctrl+Home is not taken", Key::Home, CTRL, untouched, zoomed},
        {"+", Key::Plus, 0,
         [width](const PlotWindow& w, double, double) {
             return std::abs(width(w) - 12.0) < 1e-9 && w.zoom_undo.size() == 1;
         },
         zoomed},
        {"=", Key::Equals, 0,
         [width](const PlotWindow& w, double, double) { return std::abs(width(w) - 12.0) < 1e-9; }, zoomed},
        {"−", Key::Minus, 0,
         [width](const PlotWindow& w, double, double) { return std::abs(width(w) - 20.0 / 0.6) < 1e-9; },
         zoomed},
        {"Ctrl+Z", Key::Z, CTRL,
         [](const PlotWindow& w, double, double) {
             return w.x_range == Range{10.0, 20.0} && w.zoom_redo.size() == 1;
         },
         [](PlotWindow& w) {
             w.zoom_undo = {{10.0, 20.0}};
         }},
        {"Ctrl+Shift+Z", Key::Z, CTRL | SHIFT,
         [](const PlotWindow& w, double, double) {
             return w.x_range == Range{10.0, 20.0};
         },
         [](PlotWindow& w) {
             w.zoom_undo = {{10.0, 20.0}};
         }},
        {"Z alone", Key::Z, 0, [](const PlotWindow& w, double, double) { return w.zoom_undo.size() == 1; },
         [](PlotWindow& w) {
             w.zoom_undo = {{10.0, 20.0}};
         }},
        {"Ctrl+Y", Key::Y, CTRL,
         [](const PlotWindow& w, double, double) {
             // Redo is the mirror of undo: its entry becomes the view and the view it replaces
             // goes onto the undo list.
             return w.x_range == Range{10.0, 20.0} && w.zoom_redo.empty() && w.zoom_undo.size() == 1;
         },
         [](PlotWindow& w) {
             w.zoom_redo = {{10.0, 20.0}};
         }},
        {"Tab selects the first", Key::Tab, 0,
         [](const PlotWindow& w, double, double) { return w.selected_curve == 0u; }},
        {"Tab wraps", Key::Tab, 0, [](const PlotWindow& w, double, double) { return w.selected_curve == 0u; },
         [](PlotWindow& w) { w.selected_curve = 2; }},
        {"Tab steps", Key::Tab, SHIFT,
         [](const PlotWindow& w, double, double) { return w.selected_curve == 1u; },
         [](PlotWindow& w) { w.selected_curve = 0; }},
        {"H hides the selected curve", Key::H, 0,
         [](const PlotWindow& w, double, double) {
             return w.curves[1].hidden && !w.curves[0].hidden && !w.curves[2].hidden;
         },
         [](PlotWindow& w) { w.selected_curve = 1; }},
        {"H without selection", Key::H, 0,
         [](const PlotWindow& w, double, double) {
             return std::none_of(w.curves.begin(), w.curves.end(), [](const Curve& c) { return c.hidden; });
         }},
        {"Esc disarms the pick first", Key::Escape, 0,
         [](const PlotWindow& w, double, double) { return !w.datum_pick && w.selected_curve == 1u; },
         [](PlotWindow& w) { w.datum_pick = true, w.selected_curve = 1; }},
        {"then clears the selection", Key::Escape, 0,
         [](const PlotWindow& w, double, double) { return !w.selected_curve; },
         [](PlotWindow& w) { w.selected_curve = 1; }},
    };
    for (const Row& r : rows) {
        // All rows use the same window id, so the plot state has to be cleared for each of them or
        // one row's view would reach the next.
        draw::plot::reset_state();
        tarsk_test::Harness h({}, {1000, 700});
        PlotWindow w(3, "t", {Curve::make(0, {}), Curve::make(1, {}), Curve::make(2, {})}, YLayout{});
        for (Curve& c : w.curves) c.refresh(rec);
        double cursor = 50.0;
        auto f = [&] { plot_test::draw_body(w, rec, cursor, {1000, 400}); };
        // The test is required because calling an empty std::function throws.
        if (r.setup) r.setup(w);
        h.frames(2, f);
        h.mouse_move(500, 200);
        h.frames(2, f);
        const double before = cursor;
        h.key_press(r.key, r.mods);
        // Zoom and history commands only leave a pending range, and x_range follows when it is
        // drawn, hence a second frame. The key still counts once: the arrow rows expect exactly
        // one step.
        h.frames(2, f);
        EXPECT_TRUE(r.effect(w, before, cursor)) << r.what;
    }
}

// A key the hovered window takes is gone for every later handler of the frame; with the pointer
// elsewhere the window takes nothing.
TEST(PlotKeys, AHandledKeyIsInvisibleToASecondHandler) {
    const Recording rec = pairs(1000);
    enum class Body { Time, Xy, XySmooth };
    for (const Body body : {Body::Time, Body::Xy, Body::XySmooth}) {
        draw::plot::reset_state();
        tarsk_test::Harness h({}, {1000, 700});
        const bool xy = body != Body::Time;
        PlotWindow w = xy ? xy_window(rec, 2) : PlotWindow(3, "t", {Curve::make(1, {})}, YLayout{});
        if (!xy) w.curves[0].refresh(rec);
        if (body == Body::XySmooth) w.xy_mode = XyMode::Smooth;
        double cursor = 50.0;
        bool second = false;
        auto f = [&] {
            plot_test::draw_body(w, rec, cursor, {1000, 400});
            // Stands for a later handler in the same frame. It gets the key only if the window
            // body, drawn just before, left it unconsumed.
            second = tarsk::input::consume_key(tarsk::input::NONE, Key::Left);
        };
        const int what = static_cast<int>(body);
        h.frames(2, f);
        h.mouse_move(500, 200);
        h.frames(2, f);
        const double before = cursor;
        h.key_press(Key::Left);
        h.frame(f);
        if (body == Body::Time) {
            EXPECT_NEAR(cursor, before - 0.01, 1e-9);
        }
        if (body == Body::Xy) {
            // With no solo set, Left goes to the last of the two curves.
            EXPECT_EQ(w.solo_curve, 1u);
        }
        // The density modes take no keys.
        EXPECT_EQ(second, body == Body::XySmooth) << what;
        if (body == Body::XySmooth) {
            EXPECT_FALSE(w.solo_curve);
        }
        // The pointer leaves the 400 px high window, so from here on the later handler must
        // receive the key whichever body is drawn, and neither solo nor cursor may change.
        h.mouse_move(500, 600);  // below the window
        h.frames(2, f);
        const auto solo = w.solo_curve;
        const double at = cursor;
        h.key_press(Key::Left);
        h.frame(f);
        EXPECT_TRUE(second) << what;
        EXPECT_EQ(w.solo_curve, solo);
        EXPECT_EQ(cursor, at);
    }
}

// Channel names used as menu labels are drawn whole: the toolkit's id marks inside them are broken up.
TEST(TimeGraphMenus, OutsideTextIsDrawnWholeAsALabel) {
    for (const char* name : {"oil##temp", "a###b", "####", "#", "100%s %n", "plain"}) {
        const std::string s = safe_label(name);
        // ImGui stops drawing a label at the first "##", and this function returns that point. It
        // must be the end of the string, or part of the name would vanish from the menu.
        EXPECT_EQ(ImGui::FindRenderedTextEnd(s.c_str()), s.c_str() + s.size()) << name;
        std::string back = s;  // nothing but the breaks added
        // The break is a zero-width space, invisible on screen and three bytes long in UTF-8,
        // hence the 3. Removing all of them must give back the exact name.
        for (std::size_t p; (p = back.find("\u200b")) != std::string::npos;) back.erase(p, 3);
        EXPECT_EQ(back, name);
    }
    // A curve on a channel the recording lacks has a bare row.
    EXPECT_EQ(curve_row_label(pairs(10), Curve::make(99, {})), "\u25cf ");
}

// The fixed shared scale over the curves' full ranges: NaN skipped, hidden curves counted, and 0 … 1
// when there is no usable range.
TEST(TimeGraphMenus, SharedFixedBounds) {
    // Sets the full range directly, without a recording or a refresh, so that NaN bounds can be
    // tried one at a time.
    auto curve = [](double lo, double hi, bool hidden = false) {
        Curve c;
        c.full_min = lo, c.full_max = hi, c.hidden = hidden;
        return c;
    };
    struct Case {
        const char* what;
        std::vector<Curve> curves;
        YLayout want;
    };
    // Each bound is judged alone: {NaN, 4} and {−1, NaN} together give −1 … 4. A single constant
    // curve leaves a range of zero height, which counts as unusable and gives 0 … 1 instead of
    // being widened around 7.
    const Case cases[] = {
        {"no curve", {}, YLayout::shared_fixed(0, 1)},
        {"one constant curve", {curve(7, 7)}, YLayout::shared_fixed(0, 1)},
        {"two curves, one hidden", {curve(-2, 3), curve(1, 9, true)}, YLayout::shared_fixed(-2, 9)},
        {"NaN bounds skipped", {curve(NAN, 4), curve(-1, NAN)}, YLayout::shared_fixed(-1, 4)},
        {"only NaN", {curve(NAN, NAN)}, YLayout::shared_fixed(0, 1)},
    };
    for (const Case& c : cases) EXPECT_EQ(shared_fixed_bounds(c.curves), c.want) << c.what;
}

// A curve's Y range comes from its last refresh: a 0/1 channel is not read again every frame.
TEST(XyRange, ComesFromTheRefreshNotFromTheValuesEachFrame) {
    Recording rec;
    Channel flag{.name = "flag"}, flat{.name = "flat"}, empty{.name = "empty"};
    for (int i = 0; i < 10; ++i) {
        rec.time.push_back(i);
        flag.values.push_back(i % 2);
        flat.values.push_back(4.0);
        empty.values.push_back(std::nan(""));
    }
    rec.channels = {flag, flat, empty};
    struct Case {
        std::size_t channel;
        std::pair<double, double> range;
    };
    // The constant channel gets the widened range and the channel holding only NaN falls back to 0
    // … 1, so the range never has zero height here.
    for (const Case& c : {Case{0, {0.0, 1.0}}, Case{1, widen_flat(4.0, 4.0)}, Case{2, {0.0, 1.0}}}) {
        Curve k = Curve::make(c.channel, {1, 2, 3, 255});
        k.refresh(rec);
        EXPECT_EQ(xy::curve_range(k, rec), c.range) << c.channel;
        // Values changed behind the curve's back are not read: the refresh holds until the next.
        Recording changed = rec;
        // The values 50 and 60 lie outside all three earlier ranges, so reading the changed
        // recording too early could not go unnoticed.
        for (double& v : changed.channels[c.channel].values) v = 50.0;
        changed.channels[c.channel].values[3] = 60.0;
        EXPECT_EQ(xy::curve_range(k, changed), c.range) << c.channel;
        k.refresh(changed);
        // Only the new refresh picks up the change, so whoever alters a channel's values has to
        // refresh its curves before the next drawing.
        EXPECT_EQ(xy::curve_range(k, changed), (std::pair{50.0, 60.0})) << c.channel;
    }
}
