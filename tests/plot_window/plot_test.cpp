#include "plot_window/plot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "lang.hpp"
#include "tarsk/harness.hpp"

namespace plot = plot_window::plot;

namespace {

constexpr ImGuiWindowFlags window_flags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollWithMouse;

// Two plots stacked in one window, 800 × 200 each, with no axes (the plot starts at the window's
// content origin).
struct TwoPlots {
    plot::Bounds a, b;
    plot::Response ra;
    void draw(const char* group_a, const char* group_b) {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({900, 600});
        ImGui::Begin("##plots", nullptr, window_flags);
        plot::Flags f;
        f.x_axis = f.y_axis = false;
        {
            plot::Plot p("##a", {800, 200}, f);
            p.link_x(group_a);
            const double xs[] = {0, 10}, ys[] = {0, 1};
            p.line(xs, ys, 0xffffffff, 1.0f);
            p.finish();
            a = p.bounds();
            ra = p.response();
        }
        {
            plot::Plot p("##b", {800, 200}, f);
            p.link_x(group_b);
            p.finish();
            b = p.bounds();
        }
        ImGui::End();
    }
};

}  // namespace

TEST(PlotLayer, TicksAndTransforms) {
    double step = 0;
    const auto t = plot::nice_ticks(0.0, 1.0, 400.0f, 40.0f, &step);
    EXPECT_DOUBLE_EQ(step, 0.1);
    EXPECT_EQ(t.size(), 11u);
    EXPECT_TRUE(plot::nice_ticks(1.0, 1.0, 400.0f, 40.0f).empty());
    tarsk::ScopedLanguage fr(tarsk::Lang::Fr);
    EXPECT_EQ(plot::default_format(-0.5, 0.1), "\u22120,5");

    plot::reset_state();
    tarsk_test::Harness h;
    h.frame([] {
        ImGui::Begin("##t", nullptr, window_flags);
        plot::Flags f;
        f.x_axis = f.y_axis = false;
        plot::Plot p("##p", {400, 200}, f);
        p.set_x_bounds(10, 20);
        p.set_y_bounds(-1, 1);
        const ImVec2 s = p.to_screen(15, 0);
        EXPECT_FLOAT_EQ(s.x, p.min().x + 200);
        EXPECT_FLOAT_EQ(s.y, p.min().y + 100);
        const auto [x, y] = p.to_plot({p.min().x + 100, p.min().y});
        EXPECT_DOUBLE_EQ(x, 12.5);
        EXPECT_DOUBLE_EQ(y, 1.0);
        p.finish();
        ImGui::End();
    });
}

TEST(PlotLayer, LinkedPlotsShareXOnTheNextFrameOthersDoNot) {
    plot::reset_state();
    tarsk_test::Harness h;
    TwoPlots w;
    h.frame([&] { w.draw("g", "g"); });
    h.frame([&] { w.draw("g", "g"); });
    // Drag-pan the first plot by 80 px: a tenth of its width.
    const float y = 100;
    h.mouse_move(400, y);
    h.frame([&] { w.draw("g", "other"); });
    const plot::Bounds before = w.a;
    h.mouse_down(0);
    h.frame([&] { w.draw("g", "other"); });
    h.mouse_move(320, y);
    h.frame([&] { w.draw("g", "other"); });
    EXPECT_NEAR(w.a.x0 - before.x0, 0.1 * (before.x1 - before.x0), 1e-9);
    EXPECT_EQ(w.b.x0, before.x0);  // another group
    h.mouse_up(0);
    h.frame([&] { w.draw("g", "g"); });
    EXPECT_EQ(w.b.x0, w.a.x0);  // same group: follows
    EXPECT_EQ(w.b.x1, w.a.x1);
}

// A file closed, or a new window: a group none of whose plots is drawn any more holds no range,
// and a plot of another toolkit context starts afresh.
TEST(PlotLayer, GroupsAndPlotsForgetWhatNoPlotShowsAnyMore) {
    plot::reset_state();
    auto draw_zoomed = [](double x1) {
        ImGui::Begin("##z", nullptr, window_flags);
        plot::Plot p("##a", {400, 200}, {});
        p.set_x_bounds(0, x1);
        p.link_x("g");
        p.finish();
        ImGui::End();
    };
    {
        tarsk_test::Harness h;
        h.frame([&] { draw_zoomed(20); });
        h.frame([&] {
            ASSERT_TRUE(plot::group_x("g"));
            EXPECT_EQ(plot::group_x("g")->second, 20);
        });
        h.frame([] { EXPECT_FALSE(plot::group_x("g")) << "no plot of the group drawn last frame"; });
    }
    tarsk_test::Harness h;
    h.frame([] { EXPECT_FALSE(plot::group_x("g")); });
    h.frame([] {
        ImGui::Begin("##z", nullptr, window_flags);
        plot::Plot p("##a", {400, 200}, {});
        EXPECT_EQ(p.bounds(), plot::Bounds{}) << "the other context's zoom is not this plot's";
        p.finish();
        ImGui::End();
    });
}

TEST(PlotLayer, WheelZoomsAboutThePointerAndDoubleClickResets) {
    plot::reset_state();
    tarsk_test::Harness h;
    TwoPlots w;
    h.frame([&] { w.draw("g", "h"); });
    h.frame([&] { w.draw("g", "h"); });
    h.mouse_move(200, 100);
    h.frame([&] { w.draw("g", "h"); });
    const plot::Bounds before = w.a;
    const auto at = w.ra.at->first;
    ImGui::GetIO().MouseWheel = 1.0f;
    h.frame([&] { w.draw("g", "h"); });
    EXPECT_NEAR(w.a.x1 - w.a.x0, 0.9 * (before.x1 - before.x0), 1e-9);
    EXPECT_NEAR(w.ra.at->first, at, 1e-9);  // the point under the pointer stays
    EXPECT_TRUE(w.ra.hovered);

    h.click(200, 100, [&] { w.draw("g", "h"); });
    h.click(200, 100, [&] { w.draw("g", "h"); });
    h.frame([&] { w.draw("g", "h"); });
    EXPECT_DOUBLE_EQ(w.a.x0, 0.0);
    EXPECT_DOUBLE_EQ(w.a.x1, 10.0);
    EXPECT_LT(w.a.y0, 0.0);  // fitted with a margin
    EXPECT_GT(w.a.y1, 1.0);
}

TEST(PlotLayer, RightButtonBoxZoomsWhenWiderThanEightPixels) {
    plot::reset_state();
    tarsk_test::Harness h;
    plot::Bounds got;
    auto draw = [&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({900, 600});
        ImGui::Begin("##box", nullptr, window_flags);
        plot::Flags f;
        f.x_axis = f.y_axis = false;
        f.box_zoom = true;
        f.auto_fit_y = false;
        plot::Plot p("##p", {800, 400}, f);
        if (ImGui::GetFrameCount() < 3) p.set_x_bounds(0, 80), p.set_y_bounds(0, 40);
        p.finish();
        got = p.bounds();
        ImGui::End();
    };
    h.frames(3, draw);
    auto drag = [&](float x0, float x1) {
        h.mouse_move(x0, 100);
        h.frame(draw);
        h.mouse_down(1);
        h.frame(draw);
        h.mouse_move(x1, 200);
        h.frame(draw);
        h.mouse_up(1);
        h.frame(draw);
        h.frame(draw);
    };
    const plot::Bounds start = got;
    drag(100, 108);
    EXPECT_EQ(got, start);
    drag(100, 300);
    const double x_per_px = (start.x1 - start.x0) / 800.0;
    EXPECT_NEAR(got.x1 - got.x0, 200 * x_per_px, 1e-6);
    EXPECT_NEAR(got.y1 - got.y0, 100 * (start.y1 - start.y0) / 400.0, 1e-6);
}

TEST(PlotLayer, LongLinesStayWithinSixteenBitIndicesAndKeepTheirWidth) {
    tarsk_test::Harness h({}, {1000, 700});
    // 60 000 points zig-zagging inside pixel columns, as a decimated curve does.
    std::vector<std::pair<double, double>> pts;
    for (int i = 0; i < 60000; ++i) pts.emplace_back(i / 60.0, i % 2 == 0 ? 0.1 : 0.9);
    h.frame([&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1000, 700});
        ImGui::Begin("##long", nullptr, window_flags);
        plot::Flags f;
        f.x_axis = f.y_axis = false;
        f.x_grid = f.y_grid = false;
        f.auto_fit_y = false;
        plot::Plot p("##long", {900, 600}, f);
        p.set_x_bounds(0, 1000);
        p.set_y_bounds(0, 1);
        p.line(pts, 0xffffffff, 1.2f);
        p.finish();
        ImGui::End();
    });
    const ImDrawData* dd = ImGui::GetDrawData();
    ASSERT_NE(dd, nullptr);
    std::size_t vertices = 0, long_edges = 0, triangles = 0;
    float widest = 0.0f;
    for (int l = 0; l < dd->CmdListsCount; ++l) {
        const ImDrawList* dl = dd->CmdLists[l];
        vertices += static_cast<std::size_t>(dl->VtxBuffer.Size);
        std::size_t first = 0;
        for (const ImDrawCmd& cmd : dl->CmdBuffer) {
            for (unsigned e = 0; e + 2 < cmd.ElemCount; e += 3) {
                ImVec2 v[3];
                bool line = true;  // white, opaque or transparent: the line's own vertices
                for (int k = 0; k < 3; ++k) {
                    const unsigned at = cmd.VtxOffset + dl->IdxBuffer[static_cast<int>(first + e + k)];
                    ASSERT_LT(at, static_cast<unsigned>(dl->VtxBuffer.Size));
                    v[k] = dl->VtxBuffer[static_cast<int>(at)].pos;
                    line = line && (dl->VtxBuffer[static_cast<int>(at)].col | IM_COL32_A_MASK) == 0xffffffffu;
                }
                if (!line) continue;
                // A wrapped index would join vertices of far-apart segments.
                const float w = std::max(
                    {std::abs(v[0].x - v[1].x), std::abs(v[1].x - v[2].x), std::abs(v[0].x - v[2].x)});
                long_edges += w > 20.0f ? 1 : 0;
                widest = std::max(widest, w);
                ++triangles;
            }
            first += cmd.ElemCount;
        }
    }
    EXPECT_GT(vertices, 200000u);  // several 16-bit ranges' worth
    EXPECT_GT(triangles, 300000u);
    EXPECT_EQ(long_edges, 0u) << widest;

    // Every point of the zig-zag keeps the line's width: the two fringe vertices of its vertex set
    // (transparent, opaque, opaque, transparent) lie at least the width apart.
    std::size_t thin = 0, sets = 0;
    for (int l = 0; l < dd->CmdListsCount; ++l) {
        const auto& vb = dd->CmdLists[l]->VtxBuffer;
        int i = 0;
        while (i + 3 < vb.Size && !(vb[i].col == 0x00ffffffu && vb[i + 1].col == 0xffffffffu)) ++i;
        for (; i + 3 < vb.Size && vb[i].col == 0x00ffffffu && vb[i + 3].col == 0x00ffffffu; i += 4) {
            ++sets;
            const float d = std::hypot(vb[i].pos.x - vb[i + 3].pos.x, vb[i].pos.y - vb[i + 3].pos.y);
            thin += d < 2.0f ? 1 : 0;
        }
    }
    EXPECT_GT(sets, 50000u);
    EXPECT_EQ(thin, 0u);
}

TEST(PlotLayer, TheLastTickLabelEndsInsideThePlot) {
    plot::reset_state();
    tarsk_test::Harness h;
    float right = 0, width = 0;
    h.frame([&] {
        width = tarsk::paint::measure({tarsk::fonts::FontId{tarsk::fonts::MONOSPACE, 11.0f}, "1100", {}}).x;
        ImGui::Begin("##t", nullptr, window_flags);
        plot::Flags f;
        plot::Plot p("##p", {400, 200}, f);
        p.set_x_bounds(1000, 1100);
        p.set_y_bounds(-1, 1);
        right = p.max().x;
        p.finish();
        ImGui::End();
    });
    // 1100 sits on the right edge: centred there, half of it would be cut by the window.
    const tarsk::paint::DrawnText* last = h.find_text("1100");
    ASSERT_NE(last, nullptr);
    ASSERT_GT(width, 0.0f);
    EXPECT_LE(last->x + width, right + 0.5f);
}
