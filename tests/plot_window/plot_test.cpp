#include "draw/ui/plot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "system/lang.hpp"
#include "tarsk/harness.hpp"

namespace plot = draw::plot;

namespace {

constexpr ImGuiWindowFlags window_flags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollWithMouse;

// Two plots stacked in one window, 800 × 200 each, with no axes (the plot starts at the window's
// content origin).
struct TwoPlots {
    draw::plot::Bounds a, b;
    draw::plot::Response ra;
    void draw(const char* group_a, const char* group_b) {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({900, 600});
        ImGui::Begin("##plots", nullptr, window_flags);
        draw::plot::Flags f;
        f.x_axis = f.y_axis = false;
        {
            draw::plot::Plot p("##a", {800, 200}, f);
            p.link_x(group_a);
            const double xs[] = {0, 10}, ys[] = {0, 1};
            p.line(xs, ys, 0xffffffff, 1.0f);
            p.finish();
            a = p.bounds();
            ra = p.response();
        }
        {
            draw::plot::Plot p("##b", {800, 200}, f);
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
    const auto t = draw::plot::nice_ticks(0.0, 1.0, 400.0f, 40.0f, &step);
    EXPECT_DOUBLE_EQ(step, 0.1);
    EXPECT_EQ(t.size(), 11u);
    EXPECT_TRUE(draw::plot::nice_ticks(1.0, 1.0, 400.0f, 40.0f).empty());
    sys::ScopedLanguage fr(sys::Lang::Fr);
    EXPECT_EQ(draw::plot::default_format(-0.5, 0.1), "\u22120,5");

    draw::plot::reset_state();
    tarsk_test::Harness h;
    h.frame([] {
        ImGui::Begin("##t", nullptr, window_flags);
        draw::plot::Flags f;
        f.x_axis = f.y_axis = false;
        draw::plot::Plot p("##p", {400, 200}, f);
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
    draw::plot::reset_state();
    tarsk_test::Harness h;
    TwoPlots w;
    h.frame([&] { w.draw("g", "g"); });
    h.frame([&] { w.draw("g", "g"); });
    // Drag-pan the first plot by 80 px: a tenth of its width.
    const float y = 100;
    h.mouse_move(400, y);
    h.frame([&] { w.draw("g", "other"); });
    const draw::plot::Bounds before = w.a;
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
    draw::plot::reset_state();
    auto draw_zoomed = [](double x1) {
        ImGui::Begin("##z", nullptr, window_flags);
        draw::plot::Plot p("##a", {400, 200}, {});
        p.set_x_bounds(0, x1);
        p.link_x("g");
        p.finish();
        ImGui::End();
    };
    {
        tarsk_test::Harness h;
        h.frame([&] { draw_zoomed(20); });
        h.frame([&] {
            ASSERT_TRUE(draw::plot::group_x("g"));
            EXPECT_EQ(draw::plot::group_x("g")->second, 20);
        });
        h.frame([] { EXPECT_FALSE(draw::plot::group_x("g")) << "no plot of the group drawn last frame"; });
    }
    tarsk_test::Harness h;
    h.frame([] { EXPECT_FALSE(draw::plot::group_x("g")); });
    h.frame([] {
        ImGui::Begin("##z", nullptr, window_flags);
        draw::plot::Plot p("##a", {400, 200}, {});
        EXPECT_EQ(p.bounds(), draw::plot::Bounds{}) << "the other context's zoom is not this plot's";
        p.finish();
        ImGui::End();
    });
}

TEST(PlotLayer, WheelZoomsAboutThePointerAndDoubleClickResets) {
    draw::plot::reset_state();
    tarsk_test::Harness h;
    TwoPlots w;
    h.frame([&] { w.draw("g", "h"); });
    h.frame([&] { w.draw("g", "h"); });
    h.mouse_move(200, 100);
    h.frame([&] { w.draw("g", "h"); });
    const draw::plot::Bounds before = w.a;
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
    draw::plot::reset_state();
    tarsk_test::Harness h;
    draw::plot::Bounds got;
    auto draw = [&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({900, 600});
        ImGui::Begin("##box", nullptr, window_flags);
        draw::plot::Flags f;
        f.x_axis = f.y_axis = false;
        f.box_zoom = true;
        f.auto_fit_y = false;
        draw::plot::Plot p("##p", {800, 400}, f);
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
    const draw::plot::Bounds start = got;
    drag(100, 108);
    EXPECT_EQ(got, start);
    drag(100, 300);
    const double x_per_px = (start.x1 - start.x0) / 800.0;
    EXPECT_NEAR(got.x1 - got.x0, 200 * x_per_px, 1e-6);
    EXPECT_NEAR(got.y1 - got.y0, 100 * (start.y1 - start.y0) / 400.0, 1e-6);
}

namespace {

// A curve in a 900 × 600 plot at the window's content origin, without axes, grid or fit: data x
// and y are pixels from its left and bottom edges. Returns the plot's top-left corner.
ImVec2 draw_pixel_plot(tarsk_test::Harness& h, const std::vector<std::pair<double, double>>& pts, float width,
                       double x_span = 900) {
    ImVec2 origin;
    h.frame([&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1000, 700});
        ImGui::Begin("##line", nullptr, window_flags);
        draw::plot::Flags f;
        f.x_axis = f.y_axis = false;
        f.x_grid = f.y_grid = false;
        f.auto_fit_y = false;
        draw::plot::Plot p("##line", {900, 600}, f);
        p.set_x_bounds(0, x_span);
        p.set_y_bounds(0, 600);
        p.curve(pts, 0xffffffff, width);
        p.finish();
        origin = p.min();
        ImGui::End();
    });
    return origin;
}

// The white line's triangles in the last frame, with their vertices' opacity.
struct LineCover {
    struct Tri {
        ImVec2 p[3];
        float a[3];
    };
    std::vector<Tri> tris;
    std::size_t vertices = 0;  // white vertices
    std::size_t wrapped = 0;   // triangles wider than 20 px: an index that wrapped past 16 bits
    std::vector<std::vector<std::size_t>> by_column = std::vector<std::vector<std::size_t>>(1001);

    LineCover() {
        const ImDrawData* dd = ImGui::GetDrawData();
        if (!dd) return;
        for (int l = 0; l < dd->CmdListsCount; ++l) {
            const ImDrawList* dl = dd->CmdLists[l];
            for (const ImDrawVert& v : dl->VtxBuffer)
                vertices += (v.col | IM_COL32_A_MASK) == 0xffffffffu ? 1 : 0;
            std::size_t first = 0;
            for (const ImDrawCmd& cmd : dl->CmdBuffer) {
                for (unsigned e = 0; e + 2 < cmd.ElemCount; e += 3) {
                    Tri t{};
                    bool line = true;
                    for (int k = 0; k < 3; ++k) {
                        const unsigned at = cmd.VtxOffset + dl->IdxBuffer[static_cast<int>(first + e + k)];
                        const ImDrawVert& v = dl->VtxBuffer[static_cast<int>(at)];
                        t.p[k] = v.pos;
                        t.a[k] = static_cast<float>(v.col >> IM_COL32_A_SHIFT) / 255.0f;
                        line = line && (v.col | IM_COL32_A_MASK) == 0xffffffffu;
                    }
                    if (!line) continue;
                    const float w = std::max({std::abs(t.p[0].x - t.p[1].x), std::abs(t.p[1].x - t.p[2].x),
                                              std::abs(t.p[0].x - t.p[2].x)});
                    wrapped += w > 20.0f ? 1 : 0;
                    tris.push_back(t);
                }
                first += cmd.ElemCount;
            }
        }
        for (std::size_t i = 0; i < tris.size(); ++i) {
            const auto [lo, hi] = std::minmax({tris[i].p[0].x, tris[i].p[1].x, tris[i].p[2].x});
            for (int x = std::max(0, static_cast<int>(lo)); x <= std::min(hi, 1000.0f); ++x)
                by_column[static_cast<std::size_t>(x)].push_back(i);
        }
    }

    // The line's opacity at a point: the most that a triangle over it gives, interpolated.
    float at(float x, float y) const {
        float best = 0.0f;
        if (!(x >= 0.0f && x < 1001.0f)) return best;
        for (const std::size_t i : by_column[static_cast<std::size_t>(x)]) {
            const Tri& t = tris[i];
            const ImVec2 a = t.p[0], b = t.p[1], c = t.p[2];
            const float d = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
            if (std::abs(d) < 1e-9f) continue;
            const float u = ((b.y - c.y) * (x - c.x) + (c.x - b.x) * (y - c.y)) / d;
            const float v = ((c.y - a.y) * (x - c.x) + (a.x - c.x) * (y - c.y)) / d;
            const float w = 1.0f - u - v;
            if (u < -1e-4f || v < -1e-4f || w < -1e-4f) continue;
            best = std::max(best, u * t.a[0] + v * t.a[1] + w * t.a[2]);
        }
        return best;
    }
};

}  // namespace

// Distance from p to the polyline through pts (in increasing x), within 8 px of p along x.
float distance_to_line(ImVec2 p, const std::vector<ImVec2>& pts) {
    float best = 1e30f;
    const auto from =
        std::lower_bound(pts.begin(), pts.end(), p.x - 8.0f, [](ImVec2 q, float x) { return q.x < x; });
    const std::size_t start = from == pts.begin() ? 0 : static_cast<std::size_t>(from - pts.begin()) - 1;
    for (std::size_t i = start; i + 1 < pts.size() && pts[i].x < p.x + 8.0f; ++i) {
        const ImVec2 a = pts[i], b = pts[i + 1];
        const float dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
        const float t = l2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / l2, 0.0f, 1.0f) : 0.0f;
        best = std::min(best, std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy));
    }
    return best;
}

// A decimated curve holds a few points in every pixel column: drawn as one band, it takes four
// vertices a column, draws every point and each step to the next column at least half opaque
// in the column's middle, and nothing further from the line through its points than its width allows.
TEST(PlotLayer, DenseCurvesTakeFourVerticesAColumnAndCoverEveryPointAndStep) {
    struct Case {
        const char* name;
        int per_column;                  // points in each pixel column
        double (*y)(int column, int k);  // pixels from the bottom
    };
    const Case cases[] = {
        {"extremes inside each column", 4,
         [](int c, int k) {
             return 300.0 + ((k == 1) ? 100.0 : (k == 2) ? -100.0 : 0.0) + 50.0 * std::sin(c * 0.05);
         }},
        {"a step of 500 px between each column and the next", 1,
         [](int c, int) { return c % 2 ? 550.0 : 50.0; }},
        {"a slope of 3 px a column, one point each", 1, [](int c, int) { return 20.0 + 3.0 * (c % 180); }},
        {"a steep slope of 7 px a column, 4 points each", 4,
         [](int c, int k) { return 20.0 + 7.0 * (c % 70) + 1.75 * k; }},
        {"a slow sine, 9 points a column", 9,
         [](int c, int k) { return 300.0 + 250.0 * std::sin((c + k / 9.0) * 0.01); }},
    };
    for (const float width : {1.2f, 2.8f}) {
        for (const Case& cs : cases) {
            SCOPED_TRACE(cs.name);
            SCOPED_TRACE(width);
            constexpr int columns = 200;
            std::vector<std::pair<double, double>> pts;
            for (int c = 0; c < columns; ++c)
                for (int k = 0; k < cs.per_column; ++k)
                    pts.emplace_back(100 + c + (k + 0.5) / cs.per_column, cs.y(c, k));
            tarsk_test::Harness h({}, {1000, 700});
            const ImVec2 o = draw_pixel_plot(h, pts, width);
            const LineCover cover;
            EXPECT_LE(cover.vertices, 4u * columns + 8u);
            std::vector<ImVec2> screen;
            for (const auto& [x, y] : pts)
                screen.push_back({o.x + static_cast<float>(x), o.y + 600.0f - static_cast<float>(y)});
            auto screen_y = [&](double y) { return o.y + 600.0f - static_cast<float>(y); };
            std::size_t missed = 0, overdrawn = 0;
            for (int c = 0; c < columns; ++c) {
                const float x = o.x + 100.0f + static_cast<float>(c) + 0.5f;
                for (int k = 0; k < cs.per_column; ++k)
                    missed += cover.at(x, screen_y(cs.y(c, k))) < 0.5f ? 1 : 0;
                // The step to the next column: each height between the two is drawn in one of them.
                if (c + 1 < columns) {
                    const double a = cs.y(c, cs.per_column - 1), b = cs.y(c + 1, 0);
                    for (double y = std::min(a, b); y <= std::max(a, b); y += 1.0)
                        missed += std::max(cover.at(x, screen_y(y)), cover.at(x + 1.0f, screen_y(y))) < 0.5f
                                      ? 1
                                      : 0;
                }
                // Down the column's middle, ink only within the width (and the column's own
                // width, the band's resolution) of the line through the points.
                for (float y = o.y; y < o.y + 600.0f; y += 0.5f)
                    if (cover.at(x, y) > 0.0f &&
                        distance_to_line({x, y}, screen) > width * 0.5f + 1.0f + 1.0f)
                        ++overdrawn;
            }
            EXPECT_EQ(missed, 0u);
            EXPECT_EQ(overdrawn, 0u);
            // Across a steep stretch the edges stay soft, as a line's are, not stairs of pixel
            // columns: along a row the opacity takes about a pixel to fade on each side.
            if (cs.per_column == 4 && cs.y(1, 0) - cs.y(0, 0) > 5.0) {
                double soft = 0;
                int rows = 0;
                for (int c = 10; c < 60; c += 7, ++rows) {
                    const float y = screen_y(cs.y(c, 2));
                    const float x = o.x + 100.0f + static_cast<float>(c);
                    for (float dx = -3.0f; dx <= 4.0f; dx += 0.05f) {
                        const float a = cover.at(x + dx, y);
                        soft += a > 0.05f && a < 0.95f ? 0.05 : 0.0;
                    }
                }
                EXPECT_GT(soft / rows, 1.0) << "width of the soft edges along a row, in pixels";
            }
        }
    }
}

// Points further apart than a column are a polyline of the line's width: a steep segment keeps
// its width across, where a band's vertical spans would leave it a sliver.
TEST(PlotLayer, SparseLinesKeepTheirWidthOnSteepSegments) {
    std::vector<std::pair<double, double>> pts;
    for (int i = 0; i < 20; ++i) pts.emplace_back(100 + 7 * i, i % 2 ? 550.0 : 50.0);
    // Two neighbouring points, then a gap: the band would stop at them, the line goes on.
    pts.emplace_back(100 + 7 * 19 + 1, 300.0);
    pts.emplace_back(100 + 7 * 19 + 30, 320.0);
    tarsk_test::Harness h({}, {1000, 700});
    const ImVec2 o = draw_pixel_plot(h, pts, 2.0f);
    const LineCover cover;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        SCOPED_TRACE(i);
        const float xa = o.x + static_cast<float>(pts[i].first),
                    xb = o.x + static_cast<float>(pts[i + 1].first);
        const float ya = o.y + 600.0f - static_cast<float>(pts[i].second);
        const float yb = o.y + 600.0f - static_cast<float>(pts[i + 1].second);
        // Across the segment at its middle, perpendicular to it: opaque for the line's core.
        const float dx = xb - xa, dy = yb - ya, len = std::hypot(dx, dy);
        const float nx = dy / len, ny = -dx / len, mx = (xa + xb) / 2, my = (ya + yb) / 2;
        EXPECT_GE(cover.at(mx, my), 0.99f);
        EXPECT_GE(cover.at(mx + 0.4f * nx, my + 0.4f * ny), 0.5f);
        EXPECT_GE(cover.at(mx - 0.4f * nx, my - 0.4f * ny), 0.5f);
        EXPECT_EQ(cover.at(mx + 3.0f * nx, my + 3.0f * ny), 0.0f);
    }
}

TEST(PlotLayer, LongLinesStayWithinSixteenBitIndicesAndKeepTheirWidth) {
    // 60 000 points two pixels apart, zig-zagging: a polyline of several 16-bit ranges' worth.
    std::vector<std::pair<double, double>> pts;
    for (int i = 0; i < 60000; ++i) pts.emplace_back(2.0 * i, i % 2 == 0 ? 60.0 : 540.0);
    tarsk_test::Harness h({}, {1000, 700});
    draw_pixel_plot(h, pts, 1.2f);
    const LineCover cover;
    EXPECT_GT(cover.vertices, 200000u);
    EXPECT_GT(cover.tris.size(), 300000u);
    EXPECT_EQ(cover.wrapped, 0u);

    // Every point of the zig-zag keeps the line's width: the two fringe vertices of its vertex set
    // (transparent, opaque, opaque, transparent) lie at least the width apart.
    const ImDrawData* dd = ImGui::GetDrawData();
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
    draw::plot::reset_state();
    tarsk_test::Harness h;
    float right = 0, width = 0;
    h.frame([&] {
        width = tarsk::paint::measure({tarsk::fonts::FontId{tarsk::fonts::MONOSPACE, 11.0f}, "1100", {}}).x;
        ImGui::Begin("##t", nullptr, window_flags);
        draw::plot::Flags f;
        draw::plot::Plot p("##p", {400, 200}, f);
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
