// The changed rectangles of a frame, found from its draw data alone.
#include "damage.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "imgui.h"
#include "tarsk/harness.hpp"

using tarsk::damage::Frame;
using tarsk::damage::Rect;
using tarsk::damage::Tracker;

namespace {

bool inside(const Rect& r, float x, float y) {
    return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
}

// Every pixel of `area` lies in one of the rectangles.
bool covers(const std::vector<Rect>& rects, const Rect& area) {
    for (int y = area.y0; y < area.y1; ++y)
        for (int x = area.x0; x < area.x1; ++x) {
            bool in = false;
            for (const Rect& r : rects) in = in || inside(r, x + 0.5f, y + 0.5f);
            if (!in) return false;
        }
    return true;
}

long area(const std::vector<Rect>& rects) {
    long n = 0;
    for (const Rect& r : rects) n += r.area();
    return n;
}

std::optional<std::uint64_t> all_fixed(ImTextureID) {
    return 1;
}

Frame track(Tracker& t) {
    return t.update(*ImGui::GetDrawData(), 1200, 800, IM_COL32(10, 10, 10, 255), all_fixed);
}

}  // namespace

// Tiles grouped into rectangles: every dirty tile covered, no more rectangles than allowed, and
// when nothing forces a join, nothing clean covered either.
TEST(Damage, GroupedTilesCoverTheDirtyOnes) {
    struct Case {
        const char* name;
        int cols, rows;
        std::vector<std::pair<int, int>> dirty;
        std::size_t max;
        bool exact;
    };
    const Case cases[] = {
        {"one", 10, 8, {{3, 4}}, 16, true},
        {"column", 10, 8, {{2, 1}, {2, 2}, {2, 3}, {2, 4}}, 16, true},
        {"L shape", 10, 8, {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {1, 3}}, 16, true},
        {"scattered", 10, 8, {{0, 0}, {9, 7}, {5, 3}, {0, 7}, {9, 0}}, 16, true},
        {"joined to two", 10, 8, {{0, 0}, {9, 7}, {5, 3}, {0, 7}, {9, 0}}, 2, false},
        {"checkerboard", 6, 6, {}, 4, false},
        // A column's two ends joined across the row between them.
        {"a joint across a third", 6, 4, {{0, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {0, 2}}, 2, false},
        {"a cursor's column over rows of text", 40, 30, {}, 16, false},
    };
    for (const Case& c : cases) {
        std::vector<bool> dirty(static_cast<std::size_t>(c.cols) * c.rows);
        for (auto [x, y] : c.dirty) dirty[static_cast<std::size_t>(y) * c.cols + x] = true;
        if (c.dirty.empty() && c.cols == 6)
            for (int i = 0; i < c.cols * c.rows; ++i) dirty[i] = ((i / c.cols) + (i % c.cols)) % 2 == 0;
        if (c.dirty.empty() && c.cols == 40)
            for (int y = 0; y < c.rows; ++y)
                for (int x = 0; x < c.cols; ++x)
                    dirty[static_cast<std::size_t>(y) * c.cols + x] =
                        x == 17 || (y % 4 == 1 && x >= 3 + y % 7 && x < 9 + y % 5) ||
                        (y % 6 == 2 && x > 30 - y % 3);
        const std::vector<Rect> rects = tarsk::damage::group_tiles(dirty, c.cols, c.rows, c.max);
        EXPECT_LE(rects.size(), c.max) << c.name;
        // Disjoint: each is cleared and drawn once, so what is translucent is blended once.
        for (std::size_t i = 0; i < rects.size(); ++i)
            for (std::size_t j = i + 1; j < rects.size(); ++j) {
                const Rect& a = rects[i];
                const Rect& b = rects[j];
                EXPECT_TRUE(a.x1 <= b.x0 || b.x1 <= a.x0 || a.y1 <= b.y0 || b.y1 <= a.y0)
                    << c.name << ": (" << a.x0 << " " << a.y0 << " " << a.x1 << " " << a.y1 << ") and ("
                    << b.x0 << " " << b.y0 << " " << b.x1 << " " << b.y1 << ")";
            }
        long dirty_count = 0;
        for (int y = 0; y < c.rows; ++y)
            for (int x = 0; x < c.cols; ++x) {
                if (!dirty[static_cast<std::size_t>(y) * c.cols + x]) continue;
                ++dirty_count;
                EXPECT_TRUE(covers(rects, {x, y, x + 1, y + 1})) << c.name << " tile " << x << "," << y;
            }
        if (c.exact) {
            EXPECT_EQ(area(rects), dirty_count) << c.name;
        }
    }
}

// The same frame twice changes nothing; a hovered button changes its own area only; the first
// frame, another clear colour and a draw callback redraw everything.
TEST(Damage, ChangesFollowWhatMoved) {
    tarsk_test::Harness h;
    Tracker t;
    ImVec2 button_min, button_max;
    auto body = [&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1200, 800});
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorPos({400, 300});
        ImGui::Button("hover me", {120, 30});
        button_min = ImGui::GetItemRectMin();
        button_max = ImGui::GetItemRectMax();
        ImGui::SetCursorPos({40, 700});
        ImGui::TextUnformatted("a line far away");
        ImGui::End();
    };
    h.mouse_move(10, 10);
    h.frames(3, body);
    EXPECT_TRUE(track(t).full) << "the first frame";
    h.frame(body);
    Frame same = track(t);
    EXPECT_FALSE(same.full);
    EXPECT_TRUE(same.rects.empty());

    h.mouse_move(450, 310);
    h.frame(body);
    const Frame hovered = track(t);
    ASSERT_FALSE(hovered.full);
    ASSERT_FALSE(hovered.rects.empty());
    const Rect button{static_cast<int>(button_min.x), static_cast<int>(button_min.y),
                      static_cast<int>(button_max.x), static_cast<int>(button_max.y)};
    EXPECT_TRUE(covers(hovered.rects, button));
    EXPECT_LT(area(hovered.rects), 1200L * 800 / 20) << "a small part of the display";
    for (const Rect& r : hovered.rects) EXPECT_FALSE(inside(r, 45, 705)) << "the far line is untouched";

    h.frame(body);
    EXPECT_TRUE(track(t).rects.empty()) << "hovered and still";

    h.frame(body);
    EXPECT_TRUE(t.update(*ImGui::GetDrawData(), 1000, 800, IM_COL32(20, 10, 10, 255), all_fixed).full)
        << "another clear colour is another picture everywhere";

    auto with_callback = [&] {
        body();
        ImGui::GetForegroundDrawList()->AddCallback([](const ImDrawList*, const ImDrawCmd*) {}, nullptr);
    };
    h.frame(with_callback);
    EXPECT_TRUE(track(t).full) << "another renderer's pixels";
    h.frame(body);
    EXPECT_TRUE(track(t).full) << "and the frame after them";
    h.frame(body);
    EXPECT_FALSE(track(t).full);
}

// A declared picture is one item over its rectangle: its triangles are not looked at, the same
// fingerprint changes nothing, another one redraws its rectangle and nothing else; one whose
// triangles are clipped outside its rectangle is looked at triangle by triangle.
TEST(Damage, ADeclaredPictureIsOneItemOverItsRectangle) {
    tarsk_test::Harness h;
    Tracker t;
    std::uint64_t fingerprint = 1;
    Rect declared{300, 200, 700, 500};
    float shift = 0;
    bool zigzag_drawn = true;
    auto body = [&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1200, 800});
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorPos({40, 700});
        ImGui::TextUnformatted("a line far away");
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->PushClipRect({300, 200}, {700, 500});
        const auto first = static_cast<unsigned>(dl->IdxBuffer.Size);
        std::vector<ImVec2> zigzag;
        for (int i = 0; i < 2000 && zigzag_drawn; ++i)
            zigzag.push_back({300 + i * 0.2f + shift, 250 + (i % 2) * 200.0f});
        dl->AddPolyline(zigzag.data(), static_cast<int>(zigzag.size()), IM_COL32(0, 120, 255, 255), 0, 2.5f);
        tarsk::damage::declare_picture(dl, first, static_cast<unsigned>(dl->IdxBuffer.Size), declared,
                                       fingerprint);
        dl->PopClipRect();
        ImGui::End();
    };
    // What the tracker looks at without the zigzag.
    zigzag_drawn = false;
    h.frames(3, body);
    (void)track(t);
    const std::size_t rest = t.triangles_walked();
    zigzag_drawn = true;
    h.frames(3, body);
    (void)track(t);
    h.frame(body);
    const Frame same = track(t);
    EXPECT_FALSE(same.full);
    EXPECT_TRUE(same.rects.empty());
    EXPECT_EQ(t.triangles_walked(), rest) << "the zigzag's 2 000 segments are not looked at";

    fingerprint = 2;
    shift = 3;
    h.frame(body);
    const Frame changed = track(t);
    ASSERT_FALSE(changed.full);
    EXPECT_TRUE(covers(changed.rects, declared));
    for (const Rect& r : changed.rects) {
        EXPECT_GE(r.x0, 288);
        EXPECT_LE(r.x1, 712);
        EXPECT_FALSE(inside(r, 45, 705)) << "the far line is untouched";
    }

    // Clipped wider than declared: the triangles themselves tell what changed.
    declared = {300, 200, 500, 500};
    h.frame(body);
    (void)track(t);
    h.frame(body);
    EXPECT_TRUE(track(t).rects.empty());
    EXPECT_GT(t.triangles_walked(), rest + 2000);
    shift = 4;
    h.frame(body);
    EXPECT_FALSE(track(t).rects.empty()) << "moved under the same fingerprint";
}

// A new display size keeps the picture from its top left corner: what lay wholly inside the last
// display and is drawn the same is left as it is, whatever lies outside it is drawn. The frame is
// a window of 1200 × 800 at the top left whatever the display's size, and a panel down the left
// side as high as the display, text at its top: a fill that only grows leaves the tiles it covered
// as they were.
TEST(Damage, ANewSizeDrawsOnlyWhatItChanges) {
    tarsk_test::Harness h({}, {1200, 900});
    int high = 800;
    auto body = [&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1200, 800});
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorPos({600, 300});
        ImGui::TextUnformatted("in the middle");
        ImGui::End();
        // Square and borderless: its background is one fill.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({300, static_cast<float>(high)});
        ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::TextUnformatted("a panel's first line");
        ImGui::End();
        ImGui::PopStyleVar(2);
    };
    const ImU32 clear = IM_COL32(10, 10, 10, 255);
    struct Case {
        const char* name;
        int w, h;
        Rect drawn;              // the tiles outside the last display, by hand; empty for none
        std::vector<Rect> kept;  // pixels no rectangle may hold
    };
    // From 1200 × 800 on, each case after the one before. Tiles are 16 px: 1000 ends inside the
    // one from 992, so after 1000 wide the columns from 992 on are drawn again at 1200. A taller
    // panel's shadow, a band 25 px wide along its right side, is drawn again.
    const Case cases[] = {
        {"shrunk", 1000, 800, {}, {{0, 0, 1000, 800}}},
        {"grown back", 1200, 800, {992, 0, 1200, 800}, {{0, 0, 992, 800}}},
        {"taller, the panel with it",
         1200,
         900,
         {0, 800, 1200, 900},
         {{0, 0, 288, 700}, {352, 0, 1200, 700}}},
        {"narrower and shorter", 1100, 850, {}, {{0, 0, 288, 700}, {352, 0, 1100, 700}}},
    };
    h.frames(3, body);
    Tracker t;
    h.frame(body);
    ASSERT_TRUE(t.update(*ImGui::GetDrawData(), 1200, 800, clear, all_fixed).full);
    for (const Case& c : cases) {
        high = c.h;
        h.frames(2, body);  // the panel settles at its new height
        const Frame f = t.update(*ImGui::GetDrawData(), c.w, c.h, clear, all_fixed);
        ASSERT_FALSE(f.full) << c.name;
        if (c.drawn.area() > 0) {
            EXPECT_TRUE(covers(f.rects, c.drawn)) << c.name;
        }
        for (const Rect& r : f.rects)
            for (const Rect& k : c.kept) {
                const Rect in{std::max(r.x0, k.x0), std::max(r.y0, k.y0), std::min(r.x1, k.x1),
                              std::min(r.y1, k.y1)};
                EXPECT_FALSE(in.x1 > in.x0 && in.y1 > in.y0)
                    << c.name << ": " << r.x0 << "," << r.y0 << " to " << r.x1 << "," << r.y1
                    << " drawn again";
            }
        // The same frame at the same size again: nothing.
        h.frame(body);
        EXPECT_TRUE(t.update(*ImGui::GetDrawData(), c.w, c.h, clear, all_fixed).rects.empty()) << c.name;
    }
}

// A plot's cursor, a line one pixel wide and 200 high, moved 3 px within one column of tiles:
// the pixels drawn again are that column's, 16 px wide, over the rows it spans, and no more (the
// curves under a cursor are drawn again over that width, each frame the pointer moves).
TEST(Damage, AThinCursorMovedRedrawsANarrowColumn) {
    tarsk_test::Harness h;
    Tracker t;
    float x = 100;
    auto body = [&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1200, 800});
        ImGui::Begin("plot", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::GetWindowDrawList()->AddRectFilled({x, 200}, {x + 1, 400}, IM_COL32(230, 60, 60, 255));
        ImGui::End();
    };
    h.frames(3, body);
    EXPECT_TRUE(track(t).full);
    x = 103;
    h.frame(body);
    const Frame moved = track(t);
    ASSERT_FALSE(moved.full);
    // Columns 100 and 103 lie in [96, 112); rows [200, 400), with a pixel's margin either side
    // for what may touch them, in [192, 416).
    EXPECT_TRUE(covers(moved.rects, {100, 200, 104, 400}));
    EXPECT_LE(area(moved.rects), 16L * (416 - 192));
}

// An image whose pixels may change in place is drawn again every frame, where it lies only; one
// made anew under the same name counts as changed.
TEST(Damage, ImagesThatMayChangeAreAlwaysDrawn) {
    tarsk_test::Harness h;
    Tracker t;
    const ImTextureID picture = reinterpret_cast<ImTextureID>(std::uintptr_t{77});
    std::optional<std::uint64_t> version;  // none: may change in place
    auto versions = [&](ImTextureID id) -> std::optional<std::uint64_t> {
        if (id == picture) return version;
        return 1;
    };
    auto body = [&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1200, 800});
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorPos({600, 100});
        ImGui::Image(picture, {200, 100});
        ImGui::End();
    };
    auto next = [&] {
        h.frame(body);
        return t.update(*ImGui::GetDrawData(), 1200, 800, IM_COL32(10, 10, 10, 255), versions);
    };
    next();
    next();  // the window's shadow joins from its second frame
    for (int i = 0; i < 3; ++i) {
        const Frame f = next();
        ASSERT_FALSE(f.full);
        EXPECT_TRUE(covers(f.rects, {600, 100, 800, 200}));
        EXPECT_LT(area(f.rects), 1200L * 800 / 8);
    }
    version = 5;
    next();
    EXPECT_TRUE(next().rects.empty()) << "a picture that keeps its pixels";
    version = 6;
    EXPECT_TRUE(covers(next().rects, {600, 100, 800, 200})) << "made anew";
}

// Drawn inside a rectangle, every command is clipped to it in whole pixels, those outside it to
// nothing; the draw data is as before afterwards.
TEST(Damage, RenderInsideClipsEveryCommand) {
    tarsk_test::Harness h;
    h.frames(2, [] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({600, 800});
        ImGui::Begin("left", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::TextUnformatted("left");
        ImGui::End();
        ImGui::SetNextWindowPos({600.5f, 0});
        ImGui::SetNextWindowSize({599.5f, 800});
        ImGui::Begin("right", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::TextUnformatted("right");
        ImGui::End();
    });
    ImDrawData& dd = *ImGui::GetDrawData();
    std::vector<ImVec4> before;
    for (int n = 0; n < dd.CmdListsCount; ++n)
        for (const ImDrawCmd& c : dd.CmdLists[n]->CmdBuffer) before.push_back(c.ClipRect);
    const Rect r{640, 96, 704, 160};
    std::vector<std::string> lists;
    tarsk::damage::Inside inside(dd, {r}, 800);
    ASSERT_NE(inside.data(), nullptr);
    [&](ImDrawData& part) {
        for (int n = 0; n < part.CmdListsCount; ++n) lists.emplace_back(part.CmdLists[n]->_OwnerName);
        for (int n = 0; n < part.CmdListsCount; ++n)
            for (const ImDrawCmd& c : part.CmdLists[n]->CmdBuffer) {
                if (c.ClipRect.z <= c.ClipRect.x) continue;
                // The renderer's scissor of the new clip: inside `r`, and whole pixels.
                const Rect s = tarsk::damage::scissor_of(c.ClipRect, 800);
                EXPECT_GE(s.x0, r.x0);
                EXPECT_GE(s.y0, r.y0);
                EXPECT_LE(s.x1, r.x1);
                EXPECT_LE(s.y1, r.y1);
                EXPECT_EQ(c.ClipRect.x, static_cast<float>(s.x0));
                EXPECT_EQ(c.ClipRect.w, static_cast<float>(s.y1));
            }
    }(*inside.data());
    EXPECT_NE(std::find(lists.begin(), lists.end(), "right"), lists.end());
    std::size_t k = 0;
    for (int n = 0; n < dd.CmdListsCount; ++n)
        for (const ImDrawCmd& c : dd.CmdLists[n]->CmdBuffer) {
            const ImVec4& b = before[k++];
            EXPECT_TRUE(c.ClipRect.x == b.x && c.ClipRect.y == b.y && c.ClipRect.z == b.z &&
                        c.ClipRect.w == b.w);
        }
}

namespace {

// Draw lists made by hand over the harness's shared data: rectangles in one texture, in order.
struct Lists {
    std::vector<std::unique_ptr<ImDrawList>> lists;
    std::vector<ImDrawList*> ptrs;
    ImDrawData dd;

    ImDrawList& add() {
        lists.push_back(std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData()));
        ImDrawList& l = *lists.back();
        l._ResetForNewFrame();
        l.PushClipRect({0, 0}, {1200, 800});
        l.PushTextureID(ImGui::GetIO().Fonts->TexID);
        return l;
    }
    ImDrawData& data() {
        ptrs.clear();
        dd = ImDrawData();
        for (auto& l : lists) {
            l->_PopUnusedDrawCmd();
            ptrs.push_back(l.get());
            dd.TotalVtxCount += l->VtxBuffer.Size;
            dd.TotalIdxCount += l->IdxBuffer.Size;
        }
        dd.Valid = true;
        dd.CmdLists = ptrs.data();
        dd.CmdListsCount = static_cast<int>(ptrs.size());
        dd.DisplayPos = {0, 0};
        dd.DisplaySize = {1200, 800};
        dd.FramebufferScale = {1, 1};
        return dd;
    }
};

// A plain painter of axis-aligned rectangles, pictures among them painted in their colour as if
// every texel were white: a pixel is covered when its centre lies inside the rectangle and the
// scissor, and takes the colour blended over it by its alpha; `first` is painted before the lists.
void paint_onto(std::vector<ImVec4>& px, const ImDrawData& dd, int w, int h,
                const std::vector<tarsk::damage::FirstPaint>& first = {});

std::vector<ImVec4> paint(const ImDrawData& dd, int w, int h, ImVec4 clear,
                          const std::vector<tarsk::damage::FirstPaint>& first = {}) {
    std::vector<ImVec4> px(static_cast<std::size_t>(w) * h, clear);
    paint_onto(px, dd, w, h, first);
    return px;
}

// The same painter over the picture `px` holds already.
void paint_onto(std::vector<ImVec4>& px, const ImDrawData& dd, int w, int h,
                const std::vector<tarsk::damage::FirstPaint>& first) {
    // A picture is painted in its colour (every texel white), inside its corners.
    for (const tarsk::damage::FirstPaint& f : first) {
        Rect r = f.rect;
        if (f.texture)
            r = {std::max(r.x0, static_cast<int>(f.quad[0].pos.x)),
                 std::max(r.y0, static_cast<int>(f.quad[0].pos.y)),
                 std::min(r.x1, static_cast<int>(f.quad[2].pos.x)),
                 std::min(r.y1, static_cast<int>(f.quad[2].pos.y))};
        for (int y = std::max(r.y0, 0); y < std::min(r.y1, h); ++y)
            for (int x = std::max(r.x0, 0); x < std::min(r.x1, w); ++x)
                px[static_cast<std::size_t>(y) * w + x] =
                    ImGui::ColorConvertU32ToFloat4(f.texture ? f.quad[0].col : f.col);
    }
    for (int n = 0; n < dd.CmdListsCount; ++n) {
        const ImDrawList* l = dd.CmdLists[n];
        for (const ImDrawCmd& c : l->CmdBuffer) {
            for (unsigned i = 0; i + 2 < c.ElemCount; i += 3) {
                const ImDrawVert* t[3];
                for (int k = 0; k < 3; ++k)
                    t[k] = &l->VtxBuffer[c.VtxOffset + l->IdxBuffer[c.IdxOffset + i + k]];
                const float area = (t[1]->pos.x - t[0]->pos.x) * (t[2]->pos.y - t[0]->pos.y) -
                                   (t[2]->pos.x - t[0]->pos.x) * (t[1]->pos.y - t[0]->pos.y);
                if (area == 0) continue;
                // Both triangles of a rectangle: paint it once, with its first.
                if (i % 6 != 0) continue;
                const ImDrawVert* d = &l->VtxBuffer[c.VtxOffset + l->IdxBuffer[c.IdxOffset + i + 5]];
                const float x0 = std::min(t[0]->pos.x, t[2]->pos.x), x1 = std::max(t[0]->pos.x, t[2]->pos.x);
                const float y0 = std::min(t[0]->pos.y, d->pos.y), y1 = std::max(t[0]->pos.y, t[2]->pos.y);
                const ImVec4 col = ImGui::ColorConvertU32ToFloat4(t[0]->col);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const float cx = x + 0.5f, cy = y + 0.5f;
                        if (cx < x0 || cx >= x1 || cy < y0 || cy >= y1) continue;
                        const ImVec4& k = c.ClipRect;
                        if (cx < k.x || cx >= k.z || cy < k.y || cy >= k.w) continue;
                        ImVec4& p = px[static_cast<std::size_t>(y) * w + x];
                        p = ImVec4(col.x * col.w + p.x * (1 - col.w), col.y * col.w + p.y * (1 - col.w),
                                   col.z * col.w + p.z * (1 - col.w), 1);
                    }
            }
        }
    }
}

bool same_pixels(const std::vector<ImVec4>& a, const std::vector<ImVec4>& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].z != b[i].z) return false;
    return true;
}

// The rectangles a list draws, in order, as (x0, y0, x1, y1).
std::vector<ImVec4> quads(const ImDrawList& l) {
    std::vector<ImVec4> out;
    for (int i = 0; i + 5 < l.IdxBuffer.Size; i += 6) {
        const ImDrawVert& a = l.VtxBuffer[l.IdxBuffer[i]];
        const ImDrawVert& c = l.VtxBuffer[l.IdxBuffer[i + 2]];
        out.push_back({a.pos.x, a.pos.y, c.pos.x, c.pos.y});
    }
    return out;
}

std::string text(std::vector<ImVec4> rs, bool sorted = false) {
    if (sorted)
        std::sort(rs.begin(), rs.end(), [](const ImVec4& a, const ImVec4& b) {
            return std::tie(a.y, a.x, a.w, a.z) < std::tie(b.y, b.x, b.w, b.z);
        });
    std::string out;
    for (const ImVec4& r : rs) out += fmt::format("({} {} {} {})", r.x, r.y, r.z, r.w);
    return out;
}

}  // namespace

// Backgrounds of the clear colour on pixels still cleared are dropped, and cut to what was painted
// before them; fills that are not opaque, not of the clear colour, off whole pixels, or over
// another renderer's pixels stay; the draw data is as it was once restored.
TEST(Damage, ClearedFillsLeftOutWhereTheyChangeNothing) {
    tarsk_test::Harness h;
    h.frame([] {});
    const ImU32 clear = IM_COL32(12, 14, 20, 255);
    const ImU32 red = IM_COL32(200, 30, 30, 255);
    const tarsk::damage::SolidTexel solid{ImGui::GetIO().Fonts->TexID, ImGui::GetIO().Fonts->TexUvWhitePixel};
    Lists ls;
    ImDrawList& a = ls.add();
    a.AddRectFilled({0, 0}, {100, 100}, clear);  // 0: on the cleared display: dropped
    a.AddRectFilled({10.5f, 10}, {20, 30},
                    red);  // 1: off whole pixels (covers nothing), all under 2: left out
    ImDrawList& b = ls.add();
    b.AddRectFilled({0, 0}, {50, 50}, clear);     // 0: the fill 2 covers it: dropped
    b.AddRectFilled({60, 60}, {80, 80}, clear);   // 1: on cleared pixels: dropped
    b.AddRectFilled({0, 0}, {50, 50}, clear);     // 2: over the red left out, on cleared pixels: dropped
    b.AddRectFilled({25, 5}, {40, 40}, red);      // 3: painted
    b.AddRectFilled({0.5f, 0}, {60, 60}, clear);  // 4: off whole pixels: kept
    b.AddRectFilled({0, 0}, {60, 60}, IM_COL32(12, 14, 20, 200));  // 5: not opaque: kept
    b.AddRectFilled({300, 300}, {320, 310}, red);                  // 6: its left half under the fill 7: cut
    b.PushClipRect({0, 0}, {310, 800});
    b.AddRectFilled({290, 290}, {400, 400}, clear);  // 7: inside its clip, on cleared pixels: dropped
    b.PopClipRect();
    ImDrawList& c = ls.add();
    c.PushClipRect({500, 500}, {600, 600});
    c.AddRectFilled({500, 500}, {600, 600}, clear);  // 0: on cleared pixels: dropped
    c.AddCallback([](const ImDrawList*, const ImDrawCmd*) {}, nullptr);
    c.PopClipRect();
    c.AddRectFilled({550, 550}, {560, 560}, clear);  // 1: over another renderer's pixels: kept
    ImDrawData& dd = ls.data();
    const std::vector<ImDrawIdx> idx_before(b.IdxBuffer.begin(), b.IdxBuffer.end());
    std::vector<ImDrawVert> vtx_before(b.VtxBuffer.begin(), b.VtxBuffer.end());

    tarsk::damage::SkippedFills skipped = tarsk::damage::skip_unseen_fills(dd, 1200, 800, clear, solid);
    EXPECT_EQ(text(quads(a)), "");
    EXPECT_EQ(text(quads(b)), "(25 5 40 40)(0.5 0 60 60)(0 0 60 60)(310 300 320 310)");
    EXPECT_EQ(text(quads(c)), "(550 550 560 560)");
    // Fills dropped or cut off: 100², 50², 20², 50², 10 × 10, 20 × 110, 100².
    EXPECT_EQ(skipped.pixels(), 10000 + 2500 + 400 + 2500 + 100 + 2200 + 10000);
    skipped.restore();
    ASSERT_EQ(static_cast<std::size_t>(b.IdxBuffer.Size), idx_before.size());
    EXPECT_TRUE(std::equal(idx_before.begin(), idx_before.end(), b.IdxBuffer.begin()));
    for (int i = 0; i < b.VtxBuffer.Size; ++i) {
        EXPECT_EQ(b.VtxBuffer[i].pos.x, vtx_before[i].pos.x);
        EXPECT_EQ(b.VtxBuffer[i].pos.y, vtx_before[i].pos.y);
    }
}

// An opaque fill is cut to the parts no later opaque fill covers, or dropped when they cover it
// all; translucent fills, fills off whole pixels and other drawings cover nothing.
TEST(Damage, CoveredFillsLeftOut) {
    tarsk_test::Harness h;
    h.frame([] {});
    const ImU32 clear = IM_COL32(12, 14, 20, 255);
    const ImU32 red = IM_COL32(200, 30, 30, 255), blue = IM_COL32(30, 30, 200, 255);
    const tarsk::damage::SolidTexel solid{ImGui::GetIO().Fonts->TexID, ImGui::GetIO().Fonts->TexUvWhitePixel};
    Lists ls;
    ImDrawList& a = ls.add();
    a.AddRectFilled({0, 0}, {100, 100}, red);    // 0: the blue 1 covers it all: dropped
    a.AddRectFilled({200, 0}, {300, 100}, red);  // 1: the blue 2 covers its left 60: cut
    a.AddRectFilled({400, 0}, {500, 100}, red);  // 2: under translucent blue: kept
    a.AddRectFilled({600, 0}, {700, 100}, red);  // 3: under blue off whole pixels: kept
    a.AddRectFilled({800, 0}, {900, 100}, red);  // 4: the blue 4 covers its middle: cut around it
    ImDrawList& b = ls.add();
    b.AddRectFilled({0, 0}, {100, 100}, blue);                          // 0
    b.AddRectFilled({200, 0}, {260, 100}, blue);                        // 1
    b.AddRectFilled({400, 0}, {500, 100}, IM_COL32(30, 30, 200, 128));  // 2
    b.AddRectFilled({600.5f, 0}, {700, 100}, blue);                     // 3
    b.AddRectFilled({820, 20}, {880, 80}, blue);                        // 4
    b.PushClipRect({0, 0}, {50, 800});
    b.AddRectFilled({1000, 0}, {1100, 100}, blue);  // 5: clipped away: covers nothing
    b.PopClipRect();
    ImDrawData& dd = ls.data();
    tarsk::damage::SkippedFills skipped = tarsk::damage::skip_unseen_fills(dd, 1200, 800, clear, solid);
    const std::vector<ImVec4> drawn = quads(a);
    ASSERT_EQ(drawn.size(), 7u);
    EXPECT_EQ(text({drawn.begin(), drawn.begin() + 3}), "(260 0 300 100)(400 0 500 100)(600 0 700 100)");
    // Around the blue in its middle.
    EXPECT_EQ(text({drawn.begin() + 3, drawn.end()}, true),
              "(800 0 900 20)(800 20 820 80)(880 20 900 80)(800 80 900 100)");
    EXPECT_EQ(quads(b).size(), 6u);
    EXPECT_EQ(skipped.pixels(), 10000 + 6000 + 3600);
    skipped.restore();
    EXPECT_EQ(text(quads(a)), "(0 0 100 100)(200 0 300 100)(400 0 500 100)(600 0 700 100)(800 0 900 100)");
}

// A rectangle of a texture announced opaque, in an opaque colour on whole corners, hides the fills
// under it as an opaque fill does; one of another texture, in a translucent colour, off whole
// pixels or not a rectangle hides nothing, and the pictures themselves are drawn as they are.
TEST(Damage, OpaquePicturesCoverTheFillsUnderThem) {
    tarsk_test::Harness h;
    h.frame([] {});
    const ImU32 clear = IM_COL32(12, 14, 20, 255);
    const ImU32 red = IM_COL32(200, 30, 30, 255);
    const auto picture = reinterpret_cast<ImTextureID>(std::uintptr_t{7});
    const auto other = reinterpret_cast<ImTextureID>(std::uintptr_t{8});
    tarsk::damage::SolidTexel solid{ImGui::GetIO().Fonts->TexID, ImGui::GetIO().Fonts->TexUvWhitePixel,
                                    [](ImTextureID id) { return reinterpret_cast<std::uintptr_t>(id) == 7; }};
    Lists ls;
    ImDrawList& a = ls.add();
    for (float x : {0.0f, 200.0f, 400.0f, 600.0f, 800.0f, 1000.0f})
        a.AddRectFilled({x, 0}, {x + 100, 100}, red);
    ImDrawList& b = ls.add();
    b.AddImage(picture, {0, 0}, {100, 100});    // hides the red 0
    b.AddImage(picture, {200, 0}, {260, 100});  // the left 60 of the red 1
    b.AddImage(other, {400, 0}, {500, 100});    // not opaque
    b.AddImage(picture, {600, 0}, {700, 100}, {0, 0}, {1, 1}, IM_COL32(255, 255, 255, 128));  // translucent
    b.AddImage(picture, {800.5f, 0}, {900, 100});                             // off whole pixels
    b.AddImageQuad(picture, {1050, 0}, {1100, 50}, {1050, 100}, {1000, 50});  // a diamond
    ImDrawData& dd = ls.data();
    const std::size_t pictures = quads(b).size();
    tarsk::damage::SkippedFills skipped = tarsk::damage::skip_unseen_fills(dd, 1200, 800, clear, solid);
    EXPECT_EQ(text(quads(a)),
              "(260 0 300 100)(400 0 500 100)(600 0 700 100)(800 0 900 100)(1000 0 1100 100)");
    EXPECT_EQ(skipped.pixels(), 10000 + 6000);
    EXPECT_EQ(quads(b).size(), pictures);
    skipped.restore();
    EXPECT_EQ(quads(a).size(), 6u);
    // Without the announcement, no picture hides anything.
    solid.opaque = nullptr;
    EXPECT_EQ(tarsk::damage::skip_unseen_fills(dd, 1200, 800, clear, solid).pixels(), 0);
}

// What lies all under later opaque pictures (a plot's grid lines under its picture) is left out
// where it is drawn, what reaches past them or lies under them across another renderer's drawing
// stays; an opaque picture is painted first with its own corners where nothing kept lies under it,
// cut to each rectangle drawn, and drawn in its list, cut to them, over what is kept; one after
// another renderer's drawing stays as it is.
TEST(Damage, DrawingsUnderOpaquePicturesLeftOutAndThePicturesPaintedFirst) {
    tarsk_test::Harness h;
    h.frame([] {});
    const ImU32 clear = IM_COL32(12, 14, 20, 255);
    const ImU32 grid = IM_COL32(90, 91, 92, 255), red = IM_COL32(200, 30, 30, 255);
    const auto picture = reinterpret_cast<ImTextureID>(std::uintptr_t{7});
    tarsk::damage::SolidTexel solid{ImGui::GetIO().Fonts->TexID, ImGui::GetIO().Fonts->TexUvWhitePixel,
                                    [](ImTextureID id) { return reinterpret_cast<std::uintptr_t>(id) == 7; }};
    Lists ls;
    ImDrawList& a = ls.add();
    a.AddRectFilled({0, 0}, {400, 100}, red);   // cut to what the pictures before the callback leave
    a.AddLine({50, 10}, {50, 90}, grid);        // all under picture 0
    a.AddLine({150, 10}, {150, 130}, grid);     // reaches past picture 1
    a.AddLine({350, 10}, {350, 90}, grid);      // under picture 2, across the callback
    a.AddImage(picture, {0, 0}, {100, 100});    // picture 0
    a.AddImage(picture, {100, 0}, {200, 100});  // picture 1
    a.AddCallback([](const ImDrawList*, const ImDrawCmd*) {}, nullptr);
    a.AddImage(picture, {300, 0}, {400, 100});  // picture 2
    ImDrawData& dd = ls.data();
    const int indices_before = a.IdxBuffer.Size;
    // The columns of the grid's lines still in the list.
    const auto lines = [&] {
        std::set<int> xs;
        for (const ImDrawCmd& c : a.CmdBuffer)
            for (unsigned i = 0; i < c.ElemCount; ++i) {
                const ImDrawVert& v = a.VtxBuffer[c.VtxOffset + a.IdxBuffer[c.IdxOffset + i]];
                if ((v.col & 0xffffff) == (grid & 0xffffff))
                    xs.insert(static_cast<int>(v.pos.x / 100) * 100 + 50);
            }
        std::string out;
        for (int x : xs) out += fmt::format("({})", x);
        return out;
    };
    struct Case {
        const char* name;
        std::vector<Rect> within;
        const char* first;
        const char* lines;
        const char* pictures_kept;  // the clips of the pictures left in the list
    };
    const Case cases[] = {
        {"whole",
         {},
         "(200 0 400 100 red)(0 0 100 100 picture 0-100)(100 0 200 10 picture 100-200)"
         "(100 10 148 100 picture 100-200)(153 10 200 100 picture 100-200)",
         "(150)(350)",
         "(148 10 153 100)(0 0 1200 800)"},
        // The line at 150 is seen only under picture 1 there: left out, and picture 1 painted first.
        {"in part",
         {{0, 0, 120, 50}, {120, 50, 400, 100}},
         "(200 50 400 100 red)(0 0 100 50 picture 0-100)(100 0 120 50 picture 100-200)(120 50 200 100 "
         "picture 100-200)",
         "(350)",
         "(0 0 1200 800)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarsk::damage::SkippedFills skipped =
            tarsk::damage::skip_unseen_fills(dd, 1200, 800, clear, solid, c.within, true);
        std::string first;
        for (const tarsk::damage::FirstPaint& f : skipped.first())
            first += fmt::format("({} {} {} {} {})", f.rect.x0, f.rect.y0, f.rect.x1, f.rect.y1,
                                 f.texture == picture
                                     ? fmt::format("picture {}-{}", f.quad[0].pos.x, f.quad[2].pos.x)
                                 : f.col == red ? std::string("red")
                                                : std::string("?"));
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(lines(), c.lines);
        std::string kept;
        for (const ImDrawCmd& cmd : a.CmdBuffer)
            if (cmd.TextureId == picture && cmd.ElemCount > 0)
                kept += fmt::format("({} {} {} {})", cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z,
                                    cmd.ClipRect.w);
        EXPECT_EQ(kept, c.pictures_kept);
        skipped.restore();
        EXPECT_EQ(lines(), "(50)(150)(350)");
        EXPECT_EQ(a.IdxBuffer.Size, indices_before);
    }
}

// Random stacks of rectangles (backgrounds of the clear colour, opaque and translucent ones of
// other colours, opaque pictures, whole and fractional corners, clipped) paint the same picture
// with what is left out as with all of them; and so they do with the fills and pictures painted
// first, before the lists.
TEST(Damage, ClearedFillsLeftOutPaintTheSamePicture) {
    tarsk_test::Harness h;
    h.frame([] {});
    const int w = 120, hgt = 80;
    const ImU32 clear = IM_COL32(12, 14, 20, 255);
    const ImVec4 clear_f = ImGui::ColorConvertU32ToFloat4(clear);
    const auto picture = reinterpret_cast<ImTextureID>(std::uintptr_t{7});
    const tarsk::damage::SolidTexel solid{
        ImGui::GetIO().Fonts->TexID, ImGui::GetIO().Fonts->TexUvWhitePixel,
        [](ImTextureID id) { return reinterpret_cast<std::uintptr_t>(id) == 7; }};
    for (const bool lift : {false, true}) {
        SCOPED_TRACE(lift ? "fills painted first" : "in place");
        std::mt19937 random(7);
        long left_out = 0, left_out_inside = 0, first = 0, first_inside = 0;
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE(round);
            Lists ls;
            for (int n = 0; n < 4; ++n) {
                ImDrawList& l = ls.add();
                const bool clipped = random() % 3 == 0;
                if (clipped)
                    l.PushClipRect(
                        {static_cast<float>(random() % 40), static_cast<float>(random() % 30)},
                        {static_cast<float>(60 + random() % 60), static_cast<float>(40 + random() % 40)});
                for (int k = 0; k < 6; ++k) {
                    const float x0 = static_cast<float>(random() % w),
                                y0 = static_cast<float>(random() % hgt);
                    ImVec2 p0{x0, y0}, p1{x0 + 1 + random() % 60, y0 + 1 + random() % 40};
                    if (random() % 5 == 0) p0.x += 0.25f, p1.y -= 0.5f;
                    const unsigned kind = random() % 5;
                    const ImU32 col = kind < 2    ? clear
                                      : kind == 2 ? IM_COL32(random() % 256, random() % 256, 90, 255)
                                      : kind == 3 ? IM_COL32(200, random() % 256, 40, 1 + random() % 254)
                                                  : IM_COL32(random() % 256, 40, 200, 255);
                    if (kind == 4)
                        l.AddImage(picture, p0, p1, {0, 0}, {1, 1}, col);
                    else
                        l.AddRectFilled(p0, p1, col);
                }
                if (clipped) l.PopClipRect();
            }
            ImDrawData& dd = ls.data();
            const std::vector<ImVec4> all = paint(dd, w, hgt, clear_f);
            tarsk::damage::SkippedFills skipped =
                tarsk::damage::skip_unseen_fills(dd, w, hgt, clear, solid, {}, lift);
            left_out += skipped.pixels();
            first += static_cast<long>(skipped.first().size());
            EXPECT_TRUE(same_pixels(paint(dd, w, hgt, clear_f, skipped.first()), all));
            skipped.restore();
            EXPECT_TRUE(same_pixels(paint(dd, w, hgt, clear_f), all));
            // Drawn in part: two rectangles side by side, the same pixels inside them.
            const int split = 1 + static_cast<int>(random() % (w - 2));
            const std::vector<Rect> within{
                {static_cast<int>(random() % split), static_cast<int>(random() % 40), split,
                 40 + static_cast<int>(random() % 40)},
                {split, static_cast<int>(random() % 40), w - static_cast<int>(random() % (w - split)),
                 40 + static_cast<int>(random() % 40)}};
            tarsk::damage::SkippedFills part =
                tarsk::damage::skip_unseen_fills(dd, w, hgt, clear, solid, within, lift);
            left_out_inside += part.pixels();
            first_inside += static_cast<long>(part.first().size());
            for (const tarsk::damage::FirstPaint& f : part.first()) {
                const bool in = std::any_of(within.begin(), within.end(), [&](const Rect& r) {
                    return f.rect.x0 >= r.x0 && f.rect.y0 >= r.y0 && f.rect.x1 <= r.x1 && f.rect.y1 <= r.y1;
                });
                EXPECT_TRUE(in) << "painted first outside the rectangles drawn";
            }
            const std::vector<ImVec4> drawn = paint(dd, w, hgt, clear_f, part.first());
            for (const Rect& r : within)
                for (int y = r.y0; y < r.y1; ++y)
                    for (int x = r.x0; x < r.x1; ++x) {
                        const std::size_t i = static_cast<std::size_t>(y) * w + x;
                        EXPECT_TRUE(drawn[i].x == all[i].x && drawn[i].y == all[i].y &&
                                    drawn[i].z == all[i].z)
                            << x << " " << y;
                    }
            part.restore();
            EXPECT_TRUE(same_pixels(paint(dd, w, hgt, clear_f), all));
        }
        EXPECT_GT(left_out, 0);
        EXPECT_GT(left_out_inside, 0);
        EXPECT_EQ(first > 0, lift);
        EXPECT_EQ(first_inside > 0, lift);
    }
}

// Painted first: an opaque fill under which the lists keep nothing, or the part of one that
// nothing kept before it reaches (the rest drawn in its place), never a fill after another
// renderer's drawing, a translucent one, or one whose kept part would not be one rectangle; by
// hand: the draw data holds only what is left, and the pixels are as before.
TEST(Damage, FillsUnderWhichNothingIsLeftArePaintedFirst) {
    tarsk_test::Harness h;
    h.frame([] {});
    const ImU32 clear = IM_COL32(12, 14, 20, 255);
    const ImU32 red = IM_COL32(200, 30, 30, 255), blue = IM_COL32(30, 30, 200, 255);
    const ImU32 see_through = IM_COL32(30, 200, 30, 128);
    const tarsk::damage::SolidTexel solid{ImGui::GetIO().Fonts->TexID, ImGui::GetIO().Fonts->TexUvWhitePixel};
    Lists ls;
    ImDrawList& a = ls.add();
    a.AddRectFilled({0, 0}, {100, 100}, red);     // 0: first, but the quarter 2 covers (left out)
    a.AddRectFilled({90.5f, 0}, {120, 60}, red);  // 1: off whole pixels: kept, bounds [90, 120) × [0, 60)
    a.AddRectFilled({50, 0}, {200, 50}, blue);    // 2: first but [90, 120) × [0, 50), kept in place
    a.AddRectFilled({300, 0}, {400, 50}, see_through);  // 3: translucent: kept
    a.AddRectFilled({300, 40}, {400, 70}, blue);        // 4: kept where 3 lies, first below it
    a.AddRectFilled({300.5f, 180}, {350, 220}, red);    // 5, 6: kept, two bounds apart
    a.AddRectFilled({380.5f, 210}, {420, 260}, red);
    a.AddRectFilled({290, 190}, {430, 250}, blue);  // 7: over 5 and 6, not one rectangle: kept
    ImDrawList& b = ls.add();
    b.AddRectFilled({500, 0}, {600, 100}, blue);  // 0: first
    b.AddCallback([](const ImDrawList*, const ImDrawCmd*) {}, nullptr);
    b.AddRectFilled({700, 0}, {800, 100}, blue);  // 1: after another renderer's drawing: kept
    ImDrawData& dd = ls.data();
    const ImVec4 clear_f = ImGui::ColorConvertU32ToFloat4(clear);
    const std::vector<ImVec4> all = paint(dd, 1200, 800, clear_f);
    tarsk::damage::SkippedFills skipped =
        tarsk::damage::skip_unseen_fills(dd, 1200, 800, clear, solid, {}, true);
    std::string first;
    for (const tarsk::damage::FirstPaint& f : skipped.first())
        first += fmt::format("({} {} {} {} {})", f.rect.x0, f.rect.y0, f.rect.x1, f.rect.y1,
                             f.col == red    ? "red"
                             : f.col == blue ? "blue"
                                             : "?");
    EXPECT_EQ(first,
              "(0 0 50 50 red)(0 50 100 100 red)(50 0 90 50 blue)(120 0 200 50 blue)(300 50 400 70 blue)"
              "(500 0 600 100 blue)");
    EXPECT_EQ(text(quads(a)),
              "(90.5 0 120 60)(90 0 120 50)(300 0 400 50)(300 40 400 50)(300.5 180 350 220)"
              "(380.5 210 420 260)(290 190 430 250)");
    EXPECT_EQ(text(quads(b)), "(700 0 800 100)");
    EXPECT_EQ(skipped.pixels(), 2500);
    EXPECT_TRUE(same_pixels(paint(dd, 1200, 800, clear_f, skipped.first()), all));
    skipped.restore();
    EXPECT_EQ(text(quads(a)),
              "(0 0 100 100)(90.5 0 120 60)(50 0 200 50)(300 0 400 50)(300 40 400 70)"
              "(300.5 180 350 220)(380.5 210 420 260)(290 190 430 250)");
    EXPECT_EQ(text(quads(b)), "(500 0 600 100)(700 0 800 100)");
}

// Drawn inside a narrow rectangle, a command spanning the whole window sends only the triangles
// that may touch it: of a row of 100 squares 10 px apart, the four under the rectangle and the
// window's background, and the draw data is as before afterwards.
TEST(Damage, RenderInsideSendsOnlyTheTrianglesThatReachIt) {
    tarsk_test::Harness h;
    h.frames(2, [] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1200, 800});
        ImGui::Begin("row", nullptr, ImGuiWindowFlags_NoDecoration);
        // Square i covers columns [10 i, 10 i + 8), rows [300, 310); its red is i.
        for (int i = 0; i < 100; ++i)
            ImGui::GetWindowDrawList()->AddRectFilled({10.0f * i, 300}, {10.0f * i + 8, 310},
                                                      IM_COL32(i, 1, 2, 255));
        ImGui::End();
    });
    ImDrawData& dd = *ImGui::GetDrawData();
    std::vector<std::vector<ImDrawIdx>> indices_before;
    for (int n = 0; n < dd.CmdListsCount; ++n)
        indices_before.emplace_back(dd.CmdLists[n]->IdxBuffer.begin(), dd.CmdLists[n]->IdxBuffer.end());
    const ImU32 background = ImGui::GetColorU32(ImGuiCol_WindowBg);
    // Columns [200, 232): squares 20 (200–208) to 23 (230–238); 19 ends at 198, 24 starts at 240.
    const Rect r{200, 296, 232, 320};
    std::vector<int> squares;
    bool background_sent = false;
    std::size_t triangles = 0;
    tarsk::damage::Inside inside(dd, {r}, 800);
    ASSERT_NE(inside.data(), nullptr);
    [&](ImDrawData& part) {
        for (int n = 0; n < part.CmdListsCount; ++n) {
            const ImDrawList& l = *part.CmdLists[n];
            for (const ImDrawCmd& c : l.CmdBuffer) {
                if (c.UserCallback || c.ClipRect.z <= c.ClipRect.x || c.ClipRect.w <= c.ClipRect.y) continue;
                for (unsigned int i = 0; i < c.ElemCount; i += 3) {
                    ++triangles;
                    const ImDrawVert& v = l.VtxBuffer[c.VtxOffset + l.IdxBuffer[c.IdxOffset + i]];
                    const int red = static_cast<int>(v.col & 0xff),
                              green = static_cast<int>((v.col >> 8) & 0xff),
                              blue = static_cast<int>((v.col >> 16) & 0xff);
                    if (green == 1 && blue == 2 &&
                        std::find(squares.begin(), squares.end(), red) == squares.end())
                        squares.push_back(red);
                    background_sent = background_sent || v.col == background;
                }
            }
        }
    }(*inside.data());
    std::sort(squares.begin(), squares.end());
    EXPECT_EQ(squares, (std::vector<int>{20, 21, 22, 23}));
    EXPECT_TRUE(background_sent) << "the window's background under the rectangle";
    // Two triangles a square, two for the background, a few more of the window's frame at most.
    EXPECT_LE(triangles, 16u);
    for (int n = 0; n < dd.CmdListsCount; ++n)
        EXPECT_EQ(std::vector<ImDrawIdx>(dd.CmdLists[n]->IdxBuffer.begin(), dd.CmdLists[n]->IdxBuffer.end()),
                  indices_before[static_cast<std::size_t>(n)]);
}

// Several rectangles are drawn in one pass: one draw data for all, each command of it
// clipped inside one rectangle and holds what reaches that one: of a row of 100 squares 10 px
// apart and a background behind them, the squares under each rectangle and the background under
// all three, in one draw a rectangle (one texture, the same clip once cut); the draw lists are as
// before afterwards.
TEST(Damage, RenderInsideDrawsEveryRectangleInOnePass) {
    tarsk_test::Harness h;
    h.frame([] {});
    const ImU32 background = IM_COL32(40, 41, 42, 255);
    Lists ls;
    ImDrawList& l = ls.add();
    l.AddRectFilled({0, 0}, {1200, 800}, background);
    // Square i covers columns [10 i, 10 i + 8), rows [300, 310); its red is i.
    for (int i = 0; i < 100; ++i)
        l.AddRectFilled({10.0f * i, 300}, {10.0f * i + 8, 310}, IM_COL32(i, 1, 2, 255));
    l.PushClipRect({0, 0}, {600, 800});
    l.AddRectFilled({0, 0}, {1200, 800}, IM_COL32(9, 9, 9, 255));  // clipped to the left half
    l.PopClipRect();
    ImDrawData& dd = ls.data();
    const std::vector<ImDrawIdx> indices_before(l.IdxBuffer.begin(), l.IdxBuffer.end());
    std::vector<std::tuple<float, float, float, float, unsigned, unsigned>> cmds_before;
    for (const ImDrawCmd& c : l.CmdBuffer)
        cmds_before.emplace_back(c.ClipRect.x, c.ClipRect.y, c.ClipRect.z, c.ClipRect.w, c.IdxOffset,
                                 c.ElemCount);
    // Squares 20–23 (200–238), 50–51 (500–518), none (900–1000, rows 0–100).
    const std::vector<Rect> rects{{200, 296, 232, 320}, {500, 296, 516, 320}, {900, 0, 1000, 100}};
    struct Seen {
        std::vector<int> squares;
        bool background = false, left_half = false;
    };
    std::vector<Seen> seen(rects.size());
    int draws = 0;
    tarsk::damage::Inside inside(dd, rects, 800);
    ASSERT_NE(inside.data(), nullptr);
    [&](ImDrawData& part) {
        ASSERT_EQ(part.CmdListsCount, 1);
        const ImDrawList& p = *part.CmdLists[0];
        for (const ImDrawCmd& c : p.CmdBuffer) {
            if (c.ElemCount == 0) continue;
            ++draws;
            const Rect s = tarsk::damage::scissor_of(c.ClipRect, 800);
            const auto in = std::find_if(rects.begin(), rects.end(), [&](const Rect& r) {
                return s.x0 >= r.x0 && s.y0 >= r.y0 && s.x1 <= r.x1 && s.y1 <= r.y1;
            });
            ASSERT_NE(in, rects.end()) << s.x0 << " " << s.y0 << " " << s.x1 << " " << s.y1;
            Seen& into = seen[static_cast<std::size_t>(in - rects.begin())];
            for (unsigned i = 0; i < c.ElemCount; ++i) {
                const ImU32 col = p.VtxBuffer[c.VtxOffset + p.IdxBuffer[c.IdxOffset + i]].col;
                const int red = static_cast<int>(col & 0xff);
                if ((col >> 8 & 0xffff) == 0x0201 &&
                    std::find(into.squares.begin(), into.squares.end(), red) == into.squares.end())
                    into.squares.push_back(red);
                into.background = into.background || col == background;
                into.left_half = into.left_half || col == IM_COL32(9, 9, 9, 255);
            }
        }
    }(*inside.data());
    EXPECT_EQ(draws, 3);
    const std::vector<std::vector<int>> squares{{20, 21, 22, 23}, {50, 51}, {}};
    const bool left_half[] = {true, true, false};
    for (std::size_t k = 0; k < rects.size(); ++k) {
        SCOPED_TRACE(k);
        std::sort(seen[k].squares.begin(), seen[k].squares.end());
        EXPECT_EQ(seen[k].squares, squares[k]);
        EXPECT_TRUE(seen[k].background);
        EXPECT_EQ(seen[k].left_half, left_half[k]);
    }
    EXPECT_EQ(std::vector<ImDrawIdx>(l.IdxBuffer.begin(), l.IdxBuffer.end()), indices_before);
    std::vector<std::tuple<float, float, float, float, unsigned, unsigned>> cmds_after;
    for (const ImDrawCmd& c : l.CmdBuffer)
        cmds_after.emplace_back(c.ClipRect.x, c.ClipRect.y, c.ClipRect.z, c.ClipRect.w, c.IdxOffset,
                                c.ElemCount);
    EXPECT_EQ(cmds_after, cmds_before);
}

// With the rectangles a frame drawn in part draws, fills count only inside them: one outside them
// all is left as it is, one across one of them is cut to its part inside (dropped there when it
// changes nothing), and only those pixels are counted.
TEST(Damage, FillsLeftOutOnlyInsideTheRectanglesDrawn) {
    tarsk_test::Harness h;
    h.frame([] {});
    const ImU32 clear = IM_COL32(12, 14, 20, 255);
    const ImU32 red = IM_COL32(200, 30, 30, 255);
    const tarsk::damage::SolidTexel solid{ImGui::GetIO().Fonts->TexID, ImGui::GetIO().Fonts->TexUvWhitePixel};
    Lists ls;
    ImDrawList& a = ls.add();
    a.AddRectFilled({0, 0}, {100, 100}, clear);  // outside the rectangles: as it is
    ImDrawList& b = ls.add();
    b.AddRectFilled({300, 300}, {400, 400}, clear);   // 0: its corner [350, 400)² on cleared pixels: dropped
    b.AddRectFilled({600.5f, 300}, {700, 400}, red);  // 1: painted (off whole pixels)
    b.AddRectFilled({0, 500}, {100, 600}, clear);     // 2: outside: as it is
    b.AddRectFilled({660, 340}, {760, 460}, clear);   // 3: inside, cut to the red's [660, 700) × [350, 400)
    ImDrawData& dd = ls.data();
    const std::vector<Rect> within{{350, 350, 450, 450}, {650, 350, 750, 450}};
    tarsk::damage::SkippedFills skipped =
        tarsk::damage::skip_unseen_fills(dd, 1200, 800, clear, solid, within);
    EXPECT_EQ(text(quads(a)), "(0 0 100 100)");
    EXPECT_EQ(text(quads(b)), "(600.5 300 700 400)(0 500 100 600)(660 350 700 400)");
    EXPECT_EQ(skipped.lists(), 1u);
    // 50² of the first, 90 × 100 but 40 × 50 of the last.
    EXPECT_EQ(skipped.pixels(), 2500 + 7000);
    skipped.restore();
    EXPECT_EQ(text(quads(b)), "(300 300 400 400)(600.5 300 700 400)(0 500 100 600)(660 340 760 460)");
}

// The copies that show a frame's rectangles: neighbours joined while the pixels a joint copy adds
// stay under one copy's cost for each copy saved, never two copies over one pixel, every
// rectangle covered.
TEST(Damage, CopiesJoinNeighboursAndStayDisjoint) {
    using tarsk::damage::copies_of;
    const auto text = [](const std::vector<Rect>& rects) {
        std::string s;
        for (const Rect& r : rects) s += fmt::format("({} {} {} {})", r.x0, r.y0, r.x1, r.y1);
        return s;
    };
    struct Case {
        const char* what;
        std::vector<Rect> rects;
        long copy_pixels;
        const char* copies;
    };
    const Case cases[] = {
        // A cursor across three stacked graphs: 640 pixels more save two copies.
        {"column",
         {{400, 100, 416, 300}, {400, 320, 416, 520}, {400, 540, 416, 740}},
         65536,
         "(400 100 416 740)"},
        {"far apart", {{0, 0, 16, 16}, {1000, 700, 1016, 716}}, 65536, "(0 0 16 16)(1000 700 1016 716)"},
        // The box of the two bars holds the square: all three or none (7,600 pixels more for two copies).
        {"closure joined", {{0, 0, 100, 10}, {0, 90, 100, 100}, {40, 40, 60, 60}}, 5000, "(0 0 100 100)"},
        {"closure kept",
         {{0, 0, 100, 10}, {0, 90, 100, 100}, {40, 40, 60, 60}},
         3000,
         "(0 0 100 10)(40 40 60 60)(0 90 100 100)"},
        {"none", {}, 65536, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Rect> got = copies_of(c.rects, c.copy_pixels);
        std::sort(got.begin(), got.end(),
                  [](const Rect& a, const Rect& b) { return std::tie(a.y0, a.x0) < std::tie(b.y0, b.x0); });
        EXPECT_EQ(text(got), c.copies);
    }
    // Random disjoint rectangles on a 16-pixel grid.
    std::mt19937 random(11);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        std::vector<bool> taken(40 * 25, false);
        std::vector<Rect> rects;
        for (int n = 0; n < 12; ++n) {
            const int x = random() % 36, y = random() % 22, w = 1 + random() % 4, h = 1 + random() % 3;
            bool free = true;
            for (int j = y; j < y + h; ++j)
                for (int i = x; i < x + w; ++i) free = free && !taken[j * 40 + i];
            if (!free) continue;
            for (int j = y; j < y + h; ++j)
                for (int i = x; i < x + w; ++i) taken[j * 40 + i] = true;
            rects.push_back({x * 16, y * 16, (x + w) * 16, (y + h) * 16});
        }
        const long copy_pixels = 256L * (1 + random() % 64);
        const std::vector<Rect> got = copies_of(rects, copy_pixels);
        ASSERT_LE(got.size(), rects.size());
        for (const Rect& r : rects) EXPECT_TRUE(covers(got, r));
        std::vector<int> hits(640 * 400, 0);
        for (const Rect& r : got)
            for (int y = r.y0; y < r.y1; ++y)
                for (int x = r.x0; x < r.x1; ++x) ++hits[y * 640 + x];
        EXPECT_EQ(std::count_if(hits.begin(), hits.end(), [](int n) { return n > 1; }), 0);
        EXPECT_LE(area(got) - area(rects), copy_pixels * static_cast<long>(rects.size() - got.size()));
    }
    // Near rectangles do join: twelve 16-pixel squares in a row 16 pixels apart make one copy.
    std::vector<Rect> row;
    for (int i = 0; i < 12; ++i) row.push_back({i * 32, 0, i * 32 + 16, 16});
    EXPECT_EQ(text(copies_of(row, 4096)), "(0 0 368 16)");
}

// Pieces joined down to a few: each pixel of every piece stays covered (a plain loop over the
// pixels), no more rectangles than allowed (nor fewer than needed), and up to 128 pieces the joints
// those of the plain greedy search over every pair (least area added, first pair in order on a
// tie), on random pieces, apart or overlapping, few or many.
TEST(Damage, JoinedPiecesAreTheGreedyJoints) {
    const auto bounds = [](const Rect& a, const Rect& b) {
        return Rect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
    };
    const auto greedy = [&](std::vector<Rect> rs, std::size_t most) {
        while (rs.size() > most) {
            std::size_t bi = 0, bj = 1;
            long best = std::numeric_limits<long>::max();
            for (std::size_t i = 0; i < rs.size(); ++i)
                for (std::size_t j = i + 1; j < rs.size(); ++j) {
                    const long add =
                        static_cast<long>(bounds(rs[i], rs[j]).area()) - rs[i].area() - rs[j].area();
                    if (add < best) best = add, bi = i, bj = j;
                }
            rs[bi] = bounds(rs[bi], rs[bj]);
            rs.erase(rs.begin() + static_cast<std::ptrdiff_t>(bj));
        }
        return rs;
    };
    struct Case {
        const char* name;
        int pieces;
        std::size_t most;
        int size;  // of the largest piece
        int span;  // of the display
    };
    const Case cases[] = {
        {"a few, none joined", 5, 8, 20, 200},   {"a few into two", 9, 2, 20, 200},
        {"many small into 16", 120, 16, 6, 300}, {"many large, overlapping", 80, 8, 60, 120},
        {"runs of a row", 64, 8, 1, 64},         {"all into one", 40, 1, 30, 150},
        {"tiny grid, many ties", 60, 5, 2, 12},  {"just past the greedy's", 129, 16, 3, 200},
        {"thousands of runs", 3000, 16, 4, 400}, {"thousands into 200", 2500, 200, 4, 300},
    };
    std::mt19937 rng(88);
    for (const Case& c : cases)
        for (int round = 0; round < 6; ++round) {
            std::vector<Rect> in;
            std::uniform_int_distribution<int> at(0, c.span - 1), len(1, c.size);
            for (int k = 0; k < c.pieces; ++k) {
                const int x = at(rng), y = at(rng);
                in.push_back({x, y, x + len(rng), y + len(rng)});
            }
            std::vector<Rect> out = in;
            tarsk::damage::join_until(out, c.most);
            EXPECT_EQ(out.size(), std::min<std::size_t>(in.size(), c.most)) << c.name;
            for (const Rect& piece : in) EXPECT_TRUE(covers(out, piece)) << c.name << " round " << round;
            if (in.size() > 128) {
                // Joined by neighbours first: still no wider than the bounds of all.
                Rect all = in[0];
                for (const Rect& r : in) all = bounds(all, r);
                for (const Rect& r : out) EXPECT_EQ(bounds(all, r), all) << c.name;
            } else if (c.most > 1) {
                EXPECT_EQ(out, greedy(in, c.most)) << c.name << " round " << round;
            } else {
                Rect all = in[0];
                for (const Rect& r : in) all = bounds(all, r);
                EXPECT_EQ(out, std::vector<Rect>{all}) << c.name;
            }
        }
}

// A frame drawn in part over the picture the frame before left: its rectangles cleared, then
// what reaches them drawn, translucent bands and lines among it. Each pixel is the one a whole
// redraw paints, however many places changed (rectangles joined to stay few), and is blended once.
TEST(Damage, AFrameDrawnInPartPaintsTheWholeRedrawsPicture) {
    tarsk_test::Harness h;
    h.frame([] {});
    const int w = 320, hgt = 240;
    const ImU32 clear = IM_COL32(12, 14, 20, 255);
    const ImVec4 clear_f = ImGui::ColorConvertU32ToFloat4(clear);
    std::mt19937 random(86);
    long drawn_in_part = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        // A plot on the cleared display (its background of the clear colour left out, as the
        // software path does): translucent band rows across it, a cursor's column and labels; the
        // cursor and a few labels move between the two frames.
        struct Mark {
            float x, y, wd, ht;
            ImU32 col;
        };
        std::vector<Mark> marks;
        for (int k = 0; k < 30; ++k)
            marks.push_back({static_cast<float>(random() % (w - 20)),
                             static_cast<float>(random() % (hgt - 10)), static_cast<float>(4 + random() % 30),
                             static_cast<float>(2 + random() % 9),
                             IM_COL32(60 + random() % 190, 200, 90, 60 + random() % 190)});
        const auto scene = [&](Lists& ls, float cursor, int moved) {
            ImDrawList& l = ls.add();
            for (int row = 0; row < 4; ++row)
                l.AddRectFilled({0, 20.0f + 18 * row}, {static_cast<float>(w), 34.0f + 18 * row},
                                IM_COL32(200, 180, 40, 70));
            l.AddRectFilled({cursor, 0}, {cursor + 1, static_cast<float>(hgt)}, IM_COL32(255, 255, 255, 150));
            for (int k = 0; k < static_cast<int>(marks.size()); ++k) {
                const Mark& m = marks[k];
                const float dx = k < moved ? cursor * 0.1f : 0.0f;
                l.AddRectFilled({m.x + dx, m.y}, {m.x + dx + m.wd, m.y + m.ht}, m.col);
            }
            return &ls.data();
        };
        Tracker t;
        const float from = static_cast<float>(40 + random() % 100),
                    to = from + static_cast<float>(30 + random() % 120);
        const int moved = static_cast<int>(10 + random() % 20);
        Lists before;
        ImDrawData* a = scene(before, from, moved);
        ASSERT_TRUE(t.update(*a, w, hgt, clear, all_fixed).full);
        std::vector<ImVec4> picture = paint(*a, w, hgt, clear_f);
        Lists after;
        ImDrawData* b = scene(after, to, moved);
        const Frame f = t.update(*b, w, hgt, clear, all_fixed);
        if (f.full || f.rects.empty()) continue;
        for (const Rect& r : f.rects) {
            drawn_in_part += r.area();
            for (int y = r.y0; y < r.y1; ++y)
                for (int x = r.x0; x < r.x1; ++x) picture[static_cast<std::size_t>(y) * w + x] = clear_f;
        }
        tarsk::damage::Inside inside(*b, f.rects, hgt);
        if (ImDrawData* part = inside.data()) paint_onto(picture, *part, w, hgt);
        const std::vector<ImVec4> whole = paint(*b, w, hgt, clear_f);
        long differ = 0;
        for (std::size_t i = 0; i < whole.size(); ++i)
            differ += picture[i].x != whole[i].x || picture[i].y != whole[i].y || picture[i].z != whole[i].z;
        EXPECT_EQ(differ, 0) << "pixels unlike the whole redraw, over " << f.rects.size() << " rectangles";
    }
    EXPECT_GT(drawn_in_part, 0) << "frames drawn in part";
}

// A plot's clipped drawing drawn in part: translucent rectangles inside its clip, across its
// edges and wholly beyond it, over a backdrop of the whole display. Cleared inside the rectangles
// and drawn again from what reaches them, each pixel is the one a whole redraw paints, whether one
// rectangle holds all of the clip, several share it, or one cuts through it.
TEST(Damage, AClippedPlotDrawnInPartPaintsTheWholeRedrawsPicture) {
    tarsk_test::Harness h;
    h.frame([] {});
    const int w = 320, hgt = 240;
    const ImVec4 clear = ImGui::ColorConvertU32ToFloat4(IM_COL32(12, 14, 20, 255));
    std::mt19937 random(88);
    Lists lists;
    ImDrawList& back = lists.add();
    for (int k = 0; k < 20; ++k) {
        const float x = static_cast<float>(random() % w), y = static_cast<float>(random() % hgt);
        back.AddRectFilled({x, y}, {x + 25, y + 12}, IM_COL32(200, 60 + random() % 190, 40, 120));
    }
    ImDrawList& plot = lists.add();
    plot.PushClipRect({60, 50}, {200, 160});
    for (int k = 0; k < 60; ++k) {
        const float x = static_cast<float>(40 + random() % 180), y = static_cast<float>(30 + random() % 150);
        plot.AddRectFilled(
            {x, y},
            {x + 1.0f + static_cast<float>(random() % 12), y + 3.0f + static_cast<float>(random() % 40)},
            IM_COL32(60 + random() % 190, 200, 90, 60 + random() % 190));
    }
    plot.PopClipRect();
    ImDrawData& dd = lists.data();
    const std::vector<ImVec4> whole = paint(dd, w, hgt, clear);
    const std::vector<std::vector<Rect>> cases = {
        {{40, 40, 220, 170}, {250, 10, 300, 60}},   // all of the clip in the first
        {{60, 50, 200, 160}},                       // the clip itself
        {{40, 40, 130, 170}, {130, 40, 220, 170}},  // halves
        {{100, 0, 150, 240}},                       // a column across it
    };
    for (const std::vector<Rect>& rects : cases) {
        SCOPED_TRACE(rects.size());
        std::vector<ImVec4> picture = whole;
        for (const Rect& r : rects)
            for (int y = r.y0; y < r.y1; ++y)
                for (int x = r.x0; x < r.x1; ++x) picture[static_cast<std::size_t>(y) * w + x] = clear;
        tarsk::damage::Inside inside(dd, rects, hgt);
        ASSERT_NE(inside.data(), nullptr);
        paint_onto(picture, *inside.data(), w, hgt);
        long differ = 0;
        for (std::size_t i = 0; i < whole.size(); ++i)
            differ += picture[i].x != whole[i].x || picture[i].y != whole[i].y || picture[i].z != whole[i].z;
        EXPECT_EQ(differ, 0) << "pixels unlike the whole redraw";
    }
}
