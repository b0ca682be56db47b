// Window shadows drawn only where no opaque window paints over them.
#include <gtest/gtest.h>

#include <vector>

#include "draw.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "tarsk/harness.hpp"

using tarsk::draw::ShadowRect;

namespace {

bool holds(const ShadowRect& r, float x, float y) {
    return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
}

bool meets(const ImVec4& clip, const ShadowRect& r) {
    return clip.x < r.x1 && clip.z > r.x0 && clip.y < r.y1 && clip.w > r.y0 && clip.z > clip.x &&
           clip.w > clip.y;
}

// The background list's commands that draw something: their clip rectangles.
std::vector<ImVec4> drawn_background_clips() {
    std::vector<ImVec4> out;
    const ImDrawData* dd = ImGui::GetDrawData();
    for (int n = 0; n < dd->CmdListsCount; ++n) {
        const ImDrawList* l = dd->CmdLists[n];
        if (l != ImGui::GetBackgroundDrawList()) continue;
        for (const ImDrawCmd& c : l->CmdBuffer)
            if (c.ElemCount > 0 && c.ClipRect.z > c.ClipRect.x && c.ClipRect.w > c.ClipRect.y)
                out.push_back(c.ClipRect);
    }
    return out;
}

}  // namespace

// Each pixel of the area lies in exactly one rectangle left when it lies under no cover: checked
// pixel by pixel against the covers themselves.
TEST(Shadows, UncoveredRectanglesTileWhatTheCoversLeave) {
    struct Case {
        const char* name;
        std::vector<ShadowRect> covers;
    };
    const ShadowRect area{0, 0, 40, 30};
    const Case cases[] = {
        {"no cover", {}},
        {"inside", {{10, 8, 20, 16}}},
        {"across the width", {{-5, 10, 50, 12}}},
        {"overlapping pair", {{5, 5, 25, 20}, {15, 10, 35, 28}}},
        {"outside", {{50, 50, 60, 60}}},
        {"whole area", {{0, 0, 40, 30}}},
        {"tiled panels", {{0, 0, 12, 30}, {12, 0, 40, 4}, {12, 26, 40, 30}, {12, 4, 40, 26}}},
        {"corners", {{0, 0, 3, 3}, {37, 27, 40, 30}, {37, 0, 40, 3}}},
    };
    for (const Case& c : cases) {
        const std::vector<ShadowRect> open = tarsk::draw::uncovered(area, c.covers);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const float px = x + 0.5f, py = y + 0.5f;
                bool covered = false;
                for (const ShadowRect& r : c.covers) covered = covered || holds(r, px, py);
                int in = 0;
                for (const ShadowRect& r : open) in += holds(r, px, py) ? 1 : 0;
                ASSERT_EQ(in, covered ? 0 : 1) << c.name << " at " << x << "," << y;
            }
    }
}

// An opaque window covering the display hides every shadow: nothing of them is filled beneath
// it, square, and only its faded rim when rounded. A shadow over bare background is still drawn.
TEST(Shadows, NothingFilledUnderAnOpaqueWindow) {
    tarsk_test::Harness h;
    auto body = [](float rounding, float width) {
        return [rounding, width] {
            ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, rounding);
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({width, 800});
            ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
            ImGui::End();
            ImGui::PopStyleVar();
            ImGui::SetNextWindowPos({300, 200});
            ImGui::SetNextWindowSize({400, 300});
            ImGui::Begin("floating");
            ImGui::TextUnformatted("over the host");
            ImGui::End();
        };
    };
    h.frames(3, body(0.0f, 1200.0f));
    EXPECT_TRUE(drawn_background_clips().empty());

    const float r = 8.0f;
    h.frames(3, body(r, 1200.0f));
    const ShadowRect interior{r + 1, r + 1, 1200 - r - 1, 800 - r - 1};
    for (const ImVec4& c : drawn_background_clips()) EXPECT_FALSE(meets(c, interior));

    // The host over the left part only: the floating window's shadow shows right of it.
    h.frames(3, body(0.0f, 500.0f));
    const std::vector<ImVec4> clips = drawn_background_clips();
    ASSERT_FALSE(clips.empty());
    bool floating_shadow = false;
    for (const ImVec4& c : clips) {
        EXPECT_FALSE(meets(c, {0, 0, 500, 800}));
        floating_shadow = floating_shadow || meets(c, {540, 200, 720, 540});
    }
    EXPECT_TRUE(floating_shadow);
}
