// The changed rectangles of a frame, found from its draw data alone.
#include "damage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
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
    };
    for (const Case& c : cases) {
        std::vector<bool> dirty(static_cast<std::size_t>(c.cols) * c.rows);
        for (auto [x, y] : c.dirty) dirty[static_cast<std::size_t>(y) * c.cols + x] = true;
        if (c.dirty.empty())
            for (int i = 0; i < c.cols * c.rows; ++i) dirty[i] = ((i / c.cols) + (i % c.cols)) % 2 == 0;
        const std::vector<Rect> rects = tarsk::damage::group_tiles(dirty, c.cols, c.rows, c.max);
        EXPECT_LE(rects.size(), c.max) << c.name;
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
// frame, a new size and a draw callback redraw everything.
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
    EXPECT_TRUE(t.update(*ImGui::GetDrawData(), 1000, 800, IM_COL32(10, 10, 10, 255), all_fixed).full)
        << "a new size";
    h.frame(body);
    EXPECT_FALSE(t.update(*ImGui::GetDrawData(), 1000, 800, IM_COL32(10, 10, 10, 255), all_fixed).full);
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
    tarsk::damage::render_inside(dd, r, 800, [&](ImDrawData& part) {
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
    });
    EXPECT_NE(std::find(lists.begin(), lists.end(), "right"), lists.end());
    std::size_t k = 0;
    for (int n = 0; n < dd.CmdListsCount; ++n)
        for (const ImDrawCmd& c : dd.CmdLists[n]->CmdBuffer) {
            const ImVec4& b = before[k++];
            EXPECT_TRUE(c.ClipRect.x == b.x && c.ClipRect.y == b.y && c.ClipRect.z == b.z &&
                        c.ClipRect.w == b.w);
        }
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
            ImGui::GetWindowDrawList()->AddRectFilled({10.0f * i, 300}, {10.0f * i + 8, 310}, IM_COL32(i, 1, 2, 255));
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
    tarsk::damage::render_inside(dd, r, 800, [&](ImDrawData& part) {
        for (int n = 0; n < part.CmdListsCount; ++n) {
            const ImDrawList& l = *part.CmdLists[n];
            for (const ImDrawCmd& c : l.CmdBuffer) {
                if (c.UserCallback || c.ClipRect.z <= c.ClipRect.x || c.ClipRect.w <= c.ClipRect.y) continue;
                for (unsigned int i = 0; i < c.ElemCount; i += 3) {
                    ++triangles;
                    const ImDrawVert& v = l.VtxBuffer[c.VtxOffset + l.IdxBuffer[c.IdxOffset + i]];
                    const int red = static_cast<int>(v.col & 0xff), green = static_cast<int>((v.col >> 8) & 0xff),
                              blue = static_cast<int>((v.col >> 16) & 0xff);
                    if (green == 1 && blue == 2 && std::find(squares.begin(), squares.end(), red) == squares.end())
                        squares.push_back(red);
                    background_sent = background_sent || v.col == background;
                }
            }
        }
    });
    std::sort(squares.begin(), squares.end());
    EXPECT_EQ(squares, (std::vector<int>{20, 21, 22, 23}));
    EXPECT_TRUE(background_sent) << "the window's background under the rectangle";
    // Two triangles a square, two for the background, a few more of the window's frame at most.
    EXPECT_LE(triangles, 16u);
    for (int n = 0; n < dd.CmdListsCount; ++n)
        EXPECT_EQ(std::vector<ImDrawIdx>(dd.CmdLists[n]->IdxBuffer.begin(), dd.CmdLists[n]->IdxBuffer.end()),
                  indices_before[static_cast<std::size_t>(n)]);
}
