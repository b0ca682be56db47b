#include "plot_window/time_graph/time_graph_ui.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "draw/ui/mono_text.hpp"
#include "draw/ui/plot.hpp"
#include "imgui_internal.h"
#include "plot_window/corps.hpp"
#include "plot_window/frame.hpp"
#include "plot_window/plot_body.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"
#include "tarsk/harness.hpp"
#include "theme.hpp"

using namespace plot_window;

namespace {

Recording sine(std::size_t n = 10001, double dt = 0.01) {
    Recording r;
    Channel c;
    c.name = "speed";
    for (std::size_t i = 0; i < n; ++i) {
        r.time.push_back(static_cast<double>(i) * dt);
        c.values.push_back(std::sin(static_cast<double>(i) * 0.01));
    }
    r.channels.push_back(c);
    Channel d = c;
    d.name = "rpm";
    r.channels.push_back(d);
    return r;
}

PlotWindow window(std::uint64_t id, const Recording& rec) {
    PlotWindow w(id, "t", {Curve::make(0, {200, 0, 0, 255})}, YLayout{});
    w.curves[0].refresh(rec);
    return w;
}

// The windows stacked, 1000 × 300 each, the first at the top.
struct Scene {
    const Recording& rec;
    std::vector<PlotWindow> windows;
    double cursor = 10.0;
    void draw() {
        for (std::size_t i = 0; i < windows.size(); ++i) {
            ImGui::SetNextWindowPos({0, 300.0f * static_cast<float>(i)});
            ImGui::SetNextWindowSize({1000, 300});
            const std::string id = "##tg" + std::to_string(i);
            ImGui::Begin(id.c_str(), nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoScrollWithMouse);
            time_graph_ui(windows[i], rec, cursor);
            ImGui::End();
        }
    }
};

}  // namespace

TEST(TimeGraphUi, LinkedGraphsShareXAndTheWheelZoomsAboutTheCursor) {
    draw::plot::reset_state();
    const Recording rec = sine();
    tarsk_test::Harness h({}, {1000, 900});
    Scene s{rec, {window(1, rec), window(2, rec)}};
    s.windows[0].pending_x_range = std::pair{0.0, 100.0};
    auto f = [&] { s.draw(); };
    h.frames(2, f);
    EXPECT_EQ(s.windows[0].x_range, (std::pair{0.0, 100.0}));
    EXPECT_EQ(s.windows[1].x_range, (std::pair{0.0, 100.0}));
    EXPECT_GT(s.windows[0].plot_width, 900u);

    // Wheel over the first graph: zoom about the cursor, which then follows the pointer.
    h.mouse_move(500, 150);
    h.frame(f);
    const double c = s.cursor;
    ImGui::GetIO().MouseWheel = 2.0f;  // 100 points
    h.frame(f);
    const auto [a, b] = s.windows[0].x_range;
    EXPECT_NEAR(b - a, 100.0 * std::exp(-0.25), 1e-6);
    EXPECT_NEAR((c - a) / (b - a), c / 100.0, 1e-6);
    h.frame(f);
    EXPECT_EQ(s.windows[1].x_range, s.windows[0].x_range);  // the next frame
}

// At 5 frames a second: a run of wheel notches, a drag pan and a later run each go on the undo
// list once, with the range they started from, and Ctrl+Z takes them back one by one.
TEST(TimeGraphUi, WheelRunsAndDragPansAreUndoneAtFiveFramesASecond) {
    draw::plot::reset_state();
    const Recording rec = sine();
    tarsk_test::Harness h({}, {1000, 900}, 0.2f);
    Scene s{rec, {window(1, rec)}};
    PlotWindow& w = s.windows[0];
    w.pending_x_range = std::pair{0.0, 100.0};
    auto f = [&] { s.draw(); };
    h.frames(2, f);
    h.mouse_move(500, 150);
    h.frame(f);
    for (int i = 0; i < 3; ++i) {
        ImGui::GetIO().MouseWheel = 1.0f;
        h.frame(f);
    }
    const auto zoomed = w.x_range;
    EXPECT_NEAR(zoomed.second - zoomed.first, 100.0 * std::exp(-0.0025 * 150.0), 1e-6);
    ASSERT_EQ(w.zoom_undo.size(), 1u);
    EXPECT_EQ(w.zoom_undo[0], (std::pair{0.0, 100.0}));

    h.frames(4, f);  // a pause ends the run
    h.mouse_down(0);
    h.frame(f);
    for (float x : {450.0f, 400.0f, 350.0f}) {
        h.mouse_move(x, 150);
        h.frame(f);
    }
    h.mouse_up(0);
    h.frame(f);
    const auto panned = w.x_range;
    EXPECT_GT(panned.first, zoomed.first + 1.0);  // dragged left: later times come into view
    EXPECT_NEAR(panned.second - panned.first, zoomed.second - zoomed.first, 1e-6);
    ASSERT_EQ(w.zoom_undo.size(), 2u);
    EXPECT_EQ(w.zoom_undo[1], zoomed);

    h.frames(4, f);
    ImGui::GetIO().MouseWheel = -1.0f;
    h.frame(f);
    ASSERT_EQ(w.zoom_undo.size(), 3u);
    EXPECT_EQ(w.zoom_undo[2], panned);

    const std::pair<double, double> back[] = {panned, zoomed, {0.0, 100.0}};
    for (const auto& want : back) {
        h.frames(4, f);
        h.key_press(tarsk::input::Key::Z, tarsk::input::CTRL);
        h.frames(2, f);
        EXPECT_NEAR(w.x_range.first, want.first, 1e-9);
        EXPECT_NEAR(w.x_range.second, want.second, 1e-9);
    }
    EXPECT_TRUE(w.zoom_undo.empty());
}

TEST(TimeGraphUi, ArrowKeysStepTheCursorWhileThePointerRests) {
    draw::plot::reset_state();
    const Recording rec = sine();
    tarsk_test::Harness h({}, {1000, 900});
    Scene s{rec, {window(1, rec)}};
    s.windows[0].pending_x_range = std::pair{0.0, 100.0};
    s.windows[0].step_ms = 500.0;
    auto f = [&] { s.draw(); };
    h.frames(2, f);
    h.mouse_move(500, 150);
    h.frame(f);
    const double at_pointer = s.cursor;
    h.key_press(tarsk::input::Key::Right);
    h.frame(f);
    EXPECT_NEAR(s.cursor, at_pointer + 0.5, 1e-9);
    h.frame(f);  // the pointer did not move: the cursor stays where the key put it
    EXPECT_NEAR(s.cursor, at_pointer + 0.5, 1e-9);
    h.mouse_move(501, 150);
    h.frame(f);
    EXPECT_NEAR(s.cursor, at_pointer + 0.1, 0.02);

    // Snap to the samples of the densest curve.
    s.windows[0].snap_auto = true;
    h.mouse_move(503, 150);
    h.frame(f);
    EXPECT_NEAR(std::round(s.cursor * 100.0), s.cursor * 100.0, 1e-6);
}

// A pointer that jumps and presses within one frame (no frame saw it on the way): the cursor
// takes the time under the press, as a pointer resting there gives it, and the view does not pan
// by the jump.
TEST(TimeGraphUi, AQuickMoveAndPressPutsTheCursorUnderThePress) {
    draw::plot::reset_state();
    const Recording rec = sine();
    tarsk_test::Harness h({}, {1000, 900});
    Scene s{rec, {window(1, rec)}};
    s.windows[0].pending_x_range = std::pair{20.0, 60.0};
    auto f = [&] { s.draw(); };
    h.frames(2, f);
    const auto range = s.windows[0].x_range;
    for (const float to : {850.0f, 120.0f}) {
        h.mouse_move(to, 150);
        h.frame(f);
        const double resting = s.cursor;
        h.mouse_move(to < 500 ? 900.0f : 80.0f, 150);
        h.frame(f);
        h.mouse_move(to, 150);
        h.mouse_down();
        h.frame(f);
        EXPECT_EQ(s.cursor, resting) << "pressed at " << to;
        EXPECT_EQ(s.windows[0].x_range, range) << "pressed at " << to;
        h.mouse_up();
        h.frame(f);
        EXPECT_GE(s.cursor, 0.0);
        EXPECT_LE(s.cursor, 100.0);
    }
}

TEST(TimeGraphUi, RightButtonBoxZoomPushesUndo) {
    draw::plot::reset_state();
    const Recording rec = sine();
    tarsk_test::Harness h({}, {1000, 900});
    Scene s{rec, {window(1, rec)}};
    s.windows[0].pending_x_range = std::pair{0.0, 100.0};
    auto f = [&] { s.draw(); };
    h.frames(2, f);
    h.mouse_move(300, 100);
    h.frame(f);
    h.mouse_down(1);
    h.frame(f);
    EXPECT_TRUE(s.windows[0].box_zoom_start);
    h.mouse_move(600, 200);
    h.frame(f);
    {
        // The rectangle: the cursor colour (straight alpha) at alpha 16 over the box.
        const ImU32 cursor = tarsk::to_imgui(tarsk::theme::current_palette().colours[42]);
        const ImU32 fill = (cursor & ~IM_COL32_A_MASK) | (16u << IM_COL32_A_SHIFT);
        std::size_t found = 0;
        const ImDrawData* dd = ImGui::GetDrawData();
        ASSERT_NE(dd, nullptr);
        for (int l = 0; l < dd->CmdListsCount; ++l)
            for (const ImDrawVert& v : dd->CmdLists[l]->VtxBuffer)
                if (v.col == fill && v.pos.x >= 299.0f && v.pos.x <= 601.0f) ++found;
        EXPECT_GE(found, 4u);
    }
    h.mouse_up(1);
    h.frame(f);
    EXPECT_FALSE(s.windows[0].box_zoom_start);
    ASSERT_EQ(s.windows[0].zoom_undo.size(), 1u);
    EXPECT_EQ(s.windows[0].zoom_undo[0], (std::pair{0.0, 100.0}));
    h.frame(f);
    const auto [a, b] = s.windows[0].x_range;
    EXPECT_NEAR(b - a, 300.0 / static_cast<double>(s.windows[0].plot_width) * 100.0, 0.5);
}

TEST(PlotWindowFrame, DroppedChannelsByKind) {
    const Recording rec = sine(10);
    const std::array<Rgba8, 8> colours{{{0, 0, 0, 1},
                                        {1, 0, 0, 1},
                                        {2, 0, 0, 1},
                                        {3, 0, 0, 1},
                                        {4, 0, 0, 1},
                                        {5, 0, 0, 1},
                                        {6, 0, 0, 1},
                                        {7, 0, 0, 1}}};
    PlotWindow t = window(1, rec);
    EXPECT_FALSE(accept_dropped_channel(t, rec, 0, colours));  // already shown
    EXPECT_TRUE(accept_dropped_channel(t, rec, 1, colours));
    EXPECT_EQ(t.curves[1].color, colours[1]);

    PlotWindow xy(2, "xy", {}, YLayout{});
    xy.kind = WindowKind::Xy;
    accept_dropped_channel(xy, rec, 0, colours);
    ASSERT_EQ(xy.xy_x_curves.size(), 1u);
    EXPECT_TRUE(accept_dropped_channel(xy, rec, 0, colours));  // X channel again: a Y curve
    EXPECT_EQ(xy.curves.size(), 1u);
    EXPECT_EQ(xy.curves[0].color, colours[1]);  // the X curve counts in the cycle

    PlotWindow gg(3, "gg", {}, YLayout{});
    gg.kind = WindowKind::Gg;
    accept_dropped_channel(gg, rec, 0, colours);
    accept_dropped_channel(gg, rec, 1, colours);
    gg.curves[1].filter = dsp::Filter::moving_average(50);
    accept_dropped_channel(gg, rec, 5, colours);
    ASSERT_EQ(gg.curves.size(), 2u);
    EXPECT_EQ(gg.curves[1].channel, 5u);
    EXPECT_TRUE(gg.curves[1].filter.is_none());

    EXPECT_EQ(maximized_size({40, 20}, {16, 16}), (std::array<float, 2>{60, 30}));
    EXPECT_EQ(maximized_size({500, 300}, {16, 16}), (std::array<float, 2>{484, 284}));
}

TEST(TimeGraphUi, ReadoutLinesSelectOnClickAndShowTheDatum) {
    draw::plot::reset_state();
    sys::ScopedLanguage en(sys::Lang::En);
    const Recording rec = sine();
    tarsk_test::Harness h({}, {1000, 900});
    Scene s{rec, {window(1, rec)}};
    s.windows[0].pending_x_range = std::pair{0.0, 100.0};
    s.windows[0].datum = 10.0;
    s.cursor = 12.5;
    auto f = [&] { s.draw(); };
    h.frames(2, f);
    EXPECT_NE(h.find_text("12.500 s  \u0394+2.500 s"), nullptr);
    const std::string line = "speed = " + sys::base::fixed(std::sin(12.5), 3) + "  \u0394" +
                             (std::sin(12.5) - std::sin(10.0) >= 0 ? "+" : "") +
                             sys::base::fixed(std::sin(12.5) - std::sin(10.0), 3);
    const auto* t = h.find_text(line);
    ASSERT_NE(t, nullptr) << line;
    const float x = t->x + 5, y = t->y + 5;
    h.click(x, y, f);
    EXPECT_EQ(s.windows[0].selected_curve, 0u);
    h.frame(f);
    const tarsk::paint::DrawnText* sel = nullptr;  // the click also moved the cursor
    for (const auto& d : h.texts())
        if (d.text.starts_with("\u25b6 speed = ")) sel = &d;
    ASSERT_NE(sel, nullptr);
    h.click(sel->x + 20, sel->y + 5, f);
    EXPECT_FALSE(s.windows[0].selected_curve);
}

TEST(TimeGraphUi, DraggingADividerResizesTheAreasWithoutPanning) {
    draw::plot::reset_state();
    const Recording rec = sine();
    tarsk_test::Harness h({}, {1000, 900});
    Scene s{rec, {window(1, rec)}};
    s.windows[0].area_heights = {1.0f, 1.0f};
    s.windows[0].pending_x_range = std::pair{0.0, 100.0};
    auto f = [&] { s.draw(); };
    h.frames(2, f);
    // The boundary between the two equal areas sits half-way down the plot.
    h.mouse_move(500, 140);
    h.frame(f);
    h.mouse_down(0);
    h.frame(f);
    h.mouse_move(500, 168);  // a tenth of the plot height down
    h.frame(f);
    h.mouse_up(0);
    h.frame(f);
    // 28 px over a plot of about 260 px (window padding aside) moves about a tenth of the weight.
    EXPECT_GT(s.windows[0].area_heights[0], 1.18f);
    EXPECT_LT(s.windows[0].area_heights[0], 1.25f);
    EXPECT_NEAR(s.windows[0].area_heights[0] + s.windows[0].area_heights[1], 2.0f, 1e-5f);
    EXPECT_EQ(s.windows[0].x_range, (std::pair{0.0, 100.0}));
}

TEST(TimeGraphUi, ADistanceGraphLinksWithNothingAndMapsItsCurves) {
    draw::plot::reset_state();
    sys::ScopedLanguage en(sys::Lang::En);
    Recording rec = sine();
    Channel d;
    d.name = "distance";
    for (double t : rec.time) d.values.push_back(20.0 * t);  // 20 m/s
    rec.channels.push_back(d);
    tarsk_test::Harness h({}, {1000, 900});
    Scene s{rec, {window(1, rec), window(2, rec), window(3, rec)}};
    s.windows[1].x_dist = true;
    s.cursor = 12.5;
    auto f = [&] { s.draw(); };
    h.frames(2, f);
    // The distance graph shows the whole run in metres and draws its curve at 20 m per second.
    EXPECT_EQ(s.windows[1].x_range, (std::pair{0.0, 2000.0}));
    ASSERT_TRUE(s.windows[1].x_time_range);
    EXPECT_NEAR(s.windows[1].x_time_range->second, 100.0, 1e-9);
    ASSERT_TRUE(s.windows[1].curves[0].decimated);
    EXPECT_EQ(s.windows[1].curves[0].decimated->key_x1, 100.0);
    EXPECT_FALSE(s.windows[1].decimation_stale(rec));
    EXPECT_NE(h.find_text("distance (m)"), nullptr);
    EXPECT_NE(h.find_text("250 m  12.500 s"), nullptr);

    // Zoom the first time graph by keys: the other time graph follows on the next frame, the
    // distance graph keeps its range.
    h.mouse_move(500, 150);
    h.frame(f);
    h.key_press(tarsk::input::Key::Home);
    h.frame(f);
    h.key_press(tarsk::input::Key::Plus);
    h.frame(f);
    h.frame(f);
    const auto zoomed = s.windows[0].x_range;
    EXPECT_NEAR(zoomed.second - zoomed.first, 60.0, 1e-6);
    h.frame(f);
    EXPECT_EQ(s.windows[2].x_range, zoomed);
    EXPECT_EQ(s.windows[1].x_range, (std::pair{0.0, 2000.0}));

    // Ctrl+Z brings the full range back, Ctrl+Y the zoom.
    h.key_press(tarsk::input::Key::Z, tarsk::input::CTRL);
    h.frame(f);
    h.frame(f);
    EXPECT_EQ(s.windows[0].x_range, (std::pair{0.0, 100.0}));
    h.key_press(tarsk::input::Key::Y, tarsk::input::CTRL);
    h.frame(f);
    h.frame(f);
    EXPECT_EQ(s.windows[0].x_range, zoomed);

    // The wheel over the distance graph zooms it about the cursor's distance, alone.
    h.mouse_move(500, 450);
    h.frame(f);
    const double cursor_m = 20.0 * s.cursor;
    ImGui::GetIO().MouseWheel = 2.0f;
    h.frame(f);
    const auto [a, b] = s.windows[1].x_range;
    EXPECT_NEAR(b - a, 2000.0 * std::exp(-0.25), 1e-6);
    EXPECT_NEAR((cursor_m - a) / (b - a), cursor_m / 2000.0, 1e-6);
    EXPECT_NEAR(s.windows[1].x_time_range->first, a / 20.0, 1e-9);
    h.frame(f);
    EXPECT_EQ(s.windows[0].x_range, zoomed);

    // Switching the first graph to the distance axis keeps the same stretch of the run, in metres.
    s.windows[0].x_dist = true;
    h.frame(f);
    h.frame(f);
    EXPECT_NEAR(s.windows[0].x_range.first, 20.0 * zoomed.first, 1e-6);
    EXPECT_NEAR(s.windows[0].x_range.second, 20.0 * zoomed.second, 1e-6);
}

TEST(TimeGraphUi, LapAndSectorBandsWithTheirLabels) {
    draw::plot::reset_state();
    const Recording rec = sine();
    tarsk_test::Harness h({}, {1000, 900});
    Scene s{rec, {window(1, rec)}};
    PlotWindow& w = s.windows[0];
    w.laps = {{1, 0, 30, false}, {2, 30, 60, false}, {3, 60, 100, false}};
    w.lap_count = 3;
    w.lap_sectors = {{10, 20}, {15, 15}, {20, 20}};
    auto f = [&] { s.draw(); };
    h.frames(2, f);
    auto count = [&](std::string_view text) {
        std::size_t n = 0;
        for (const auto& d : h.texts()) n += d.text == text ? 1 : 0;
        return n;
    };
    EXPECT_EQ(count("OUT"), 1u);
    EXPECT_EQ(count("S1"), 3u);
    EXPECT_EQ(count("S2"), 3u);
    EXPECT_EQ(count("1"), 2u);  // band and lap line
    EXPECT_EQ(count("IN"), 2u);
    // Bands off: the lap lines keep their labels.
    w.lap_bands = false;
    h.frame(f);
    EXPECT_EQ(count("S1"), 0u);
    EXPECT_EQ(count("OUT"), 0u);
    EXPECT_EQ(count("IN"), 1u);
}

TEST(TimeGraphUi, InsertOpensGoToAndEnterMovesTheCursor) {
    draw::plot::reset_state();
    const Recording rec = sine();
    tarsk_test::Harness h({}, {1000, 900});
    Scene s{rec, {window(1, rec)}};
    auto f = [&] { s.draw(); };
    h.frames(2, f);
    h.mouse_move(500, 150);
    h.frame(f);
    h.key_press(tarsk::input::Key::Insert);
    h.frame(f);
    ASSERT_TRUE(s.windows[0].goto_open);
    h.mouse_move(990, 890);  // off the plot, so the pointer no longer moves the cursor
    h.frame(f);
    s.windows[0].goto_text.clear();
    h.frame(f);
    h.type_text("12,5");
    h.frame(f);
    h.key_press(tarsk::input::Key::Enter);
    h.frame(f);
    EXPECT_FALSE(s.windows[0].goto_open);
    EXPECT_EQ(s.cursor, 12.5);

    // Ctrl+M opens the Max & Min window, whose rows follow the visible range.
    h.mouse_move(500, 150);
    h.frame(f);
    h.key_press(tarsk::input::Key::M, tarsk::input::CTRL);
    h.frame(f);
    h.frame(f);
    ASSERT_TRUE(s.windows[0].maxmin_open);
    ASSERT_TRUE(s.windows[0].maxmin_cache);
    EXPECT_EQ(s.windows[0].maxmin_cache->t2, s.windows[0].x_range.second);
    EXPECT_EQ(s.windows[0].maxmin_cache->rows.size(), 1u);
}

TEST(TimeGraphUi, FollowedPeriodTicksAndANarrowBody) {
    draw::plot::reset_state();
    const Recording rec = sine(20001, 0.01);  // 0 … 200 s
    tarsk_test::Harness h({}, {1000, 900});
    Scene s{rec, {window(1, rec)}};
    s.windows[0].followed_period = std::pair{100.0, 160.0};
    auto f = [&] { s.draw(); };
    h.frames(2, f);
    EXPECT_EQ(s.windows[0].x_range, (std::pair{100.0, 160.0}));
    for (const char* tick : {"0", "10", "20", "30", "40", "50", "60"})
        EXPECT_NE(h.find_text(tick), nullptr) << tick;
    EXPECT_EQ(h.find_text("100"), nullptr);

    // A body 50 px wide: the plot starts at its left edge and is never narrower than 64 px.
    h.frame([&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({50 + 2 * ImGui::GetStyle().WindowPadding.x, 300});
        ImGui::Begin("##narrow", nullptr, ImGuiWindowFlags_NoDecoration);
        time_graph_ui(s.windows[0], rec, s.cursor);
        ImGui::End();
    });
    EXPECT_EQ(s.windows[0].plot_width, 64u);
}

TEST(TimeGraphUi, CursorLabelAndReadoutStayApartAndInsideThePlot) {
    draw::plot::reset_state();
    sys::ScopedLanguage en(sys::Lang::En);
    Recording rec = sine();
    rec.channels[0].name = std::string(200, 'x');  // a readout line wider than the plot
    tarsk_test::Harness h({}, {1000, 900});
    Scene s{rec, {window(1, rec)}};
    PlotWindow& w = s.windows[0];
    w.pending_x_range = std::pair{0.0, 50.0};
    s.cursor = 20.0;
    auto f = [&] { s.draw(); };
    auto readout = [&]() -> const tarsk::paint::DrawnText* {
        for (const auto& t : h.texts())
            if (t.text.starts_with(rec.channels[0].name.substr(0, 20))) return &t;
        return nullptr;
    };
    for (ValueMode mode : {ValueMode::Right, ValueMode::Follow, ValueMode::Left}) {
        w.value_mode = mode;
        h.frames(2, f);
        const auto* label = h.find_text("20.000 s");
        const auto* line = readout();
        const auto* hint = h.find_text("right-click: cursor · zoom · layout — box: right-drag");
        ASSERT_TRUE(label && line && hint);
        const float plot_left = hint->x - 8.0f;
        // The label's box ends 2 px below its 12.5 px text; the readout starts below it.
        EXPECT_GE(line->y, label->y + 12.5f + 2.0f) << static_cast<int>(mode);
        EXPECT_GE(line->x, plot_left) << static_cast<int>(mode);
        // Cut with an ellipsis in its name, its value kept, its end inside the window.
        EXPECT_NE(line->text.find("\u2026 = "), std::string::npos) << line->text;
        EXPECT_LE(line->x + draw::measure(line->text, 12.5f).x, 1000.0f) << static_cast<int>(mode);
    }

    // A cursor outside the visible range has no label at the edge; the readout moves up.
    w.value_mode = ValueMode::Right;
    const float line_y = readout()->y;
    s.cursor = 80.0;
    h.frames(2, f);
    EXPECT_EQ(w.x_range, (std::pair{0.0, 50.0}));
    for (const auto& t : h.texts()) EXPECT_FALSE(t.text.ends_with(" s")) << t.text;
    ASSERT_TRUE(readout());
    EXPECT_LT(readout()->y, line_y);
}

// At four frames per second through the input queue: a context-menu choice made over the graph
// leaves the cursor where the pointer had put it before the menu opened.
TEST(TimeGraphUi, AMenuChoiceOverTheGraphLeavesTheCursorAtFourFramesPerSecond) {
    draw::plot::reset_state();
    sys::ScopedLanguage en(sys::Lang::En);
    const Recording rec = sine();
    tarsk_test::Harness h({}, {1000, 900}, 0.25f);
    Scene s{rec, {window(1, rec), window(2, rec)}};
    s.windows[0].pending_x_range = std::pair{0.0, 100.0};
    auto f = [&] { s.draw(); };
    h.frames(2, f);
    double t = h.now();
    auto click = [&](float x, float y, int button) {
        h.queue().mouse_move(x, y, t);
        h.queue().mouse_button(button, true, t + 0.01);
        h.queue().mouse_button(button, false, t + 0.05);
        t += 0.6;
        ASSERT_TRUE(h.run_queue(f));
        h.frames(2, f);
    };
    click(300, 150, 1);
    const double before = s.cursor;
    EXPECT_GT(before, 20.0) << "the pointer moved the cursor";
    const auto* entry = h.find_text("Split lap at cursor");
    ASSERT_NE(entry, nullptr) << "the context menu is open";
    const ImVec2 at{entry->x + 5, entry->y + 5};
    // The entry lies over a graph (the first or the second, which shares the cursor), away from
    // where the menu was opened.
    ASSERT_GT(at.y, 150.0f);
    ASSERT_LT(at.y, 580.0f);
    click(at.x, at.y, 0);
    EXPECT_EQ(s.windows[0].cut_request, std::optional<double>(before)) << "the entry was chosen";
    EXPECT_EQ(h.find_text("Split lap at cursor"), nullptr);
    EXPECT_EQ(s.cursor, before);
    // Once the pointer moves over the graph, the cursor follows it again.
    h.queue().mouse_move(at.x + 40, at.y, t);
    ASSERT_TRUE(h.run_queue(f));
    EXPECT_NE(s.cursor, before);
}

// The hint line shows only where it meets neither a lap label nor the axis title: hidden in a
// narrow pane, shown clear of the title in a wide one.
TEST(TimeGraphUi, TheHintHidesWhereItDoesNotFit) {
    using plot_window::hint_fits;
    using Spans = std::vector<std::pair<float, float>>;
    EXPECT_TRUE(hint_fits(10, 100, 200, Spans{}));
    EXPECT_FALSE(hint_fits(10, 100, 105, Spans{}));
    EXPECT_FALSE(hint_fits(10, 100, 200, Spans{{112, 140}})) << "a lap label just past its end";
    EXPECT_TRUE(hint_fits(10, 100, 200, Spans{{120, 140}}));
    EXPECT_FALSE(hint_fits(10, 100, 200, Spans{{0, 12}}));

    draw::plot::reset_state();
    sys::ScopedLanguage en(sys::Lang::En);
    const Recording rec = sine();
    const char* hint = "right-click: cursor · zoom · layout — box: right-drag";
    for (const float width : {1000.0f, 330.0f}) {
        tarsk_test::Harness h({}, {1000, 900});
        PlotWindow w = window(1, rec);
        w.pending_x_range = std::pair{0.0, 100.0};
        double cursor = 10.0;
        h.frames(2, [&] { plot_test::draw_body(w, rec, cursor, {width, 300}); });
        const auto* shown = h.find_text(hint);
        const auto* title = h.find_text(plot_window::x_axis_label(false));
        ASSERT_NE(title, nullptr) << width;
        if (width < 500) {
            EXPECT_EQ(shown, nullptr) << "no room in a narrow pane";
        } else {
            ASSERT_NE(shown, nullptr);
            EXPECT_LT(shown->x, title->x);
        }
    }
}

// A body's hint is wrapped to its width (in a window away from the screen's left edge) and shown
// whole, or not at all where it cannot fit.
TEST(PlotWindowFrame, AHintShowsWholeOrNotAtAll) {
    const char* hint = "Déposez 2 canaux : latéral (X) puis longitudinal (Y) — ex. acc_y, acc_x.";
    struct Case {
        ImVec2 size;
        bool shown;
    };
    for (const Case c : {Case{{300, 300}, true}, Case{{300, 24}, false}, Case{{30, 300}, false}}) {
        tarsk_test::Harness h({}, {1000, 900});
        h.frames(2, [&] {
            ImGui::SetNextWindowPos({400, 100});
            ImGui::SetNextWindowSize(c.size);
            ImGui::Begin("##hint_body", nullptr, ImGuiWindowFlags_NoDecoration);
            plot_window::centered_hint(hint);
            ImGui::End();
        });
        bool any = false;
        for (const auto& t : h.texts()) any = any || t.text == hint;
        EXPECT_EQ(any, c.shown) << c.size.x << " × " << c.size.y;
        const ImGuiWindow* win = ImGui::FindWindowByName("##hint_body");
        ASSERT_TRUE(win);
        float right = 0;
        for (const ImDrawVert& v : win->DrawList->VtxBuffer) right = std::max(right, v.pos.x);
        EXPECT_LE(right, win->Pos.x + win->Size.x + 2)
            << "the hint's glyphs stay inside its window (and its border)";
    }
}
