// The themed frame: a 2-point margin on every side, counted in the frame's own item.
#include "app/widgets/cadre.hpp"

#include <gtest/gtest.h>

#include "imgui.h"
#include "tarsk/harness.hpp"

// Draws a 100 by 20 item inside the frame and measures both. With 2 on each side the frame's item
// must be 104 by 24, and the callback's 7 must come back through themed_frame.
TEST(ThemedFrame, MarginsOnEverySideAndTheContentResult) {
    tarsk_test::Harness h;
    ImVec2 start, content_min, frame_min, frame_max, after;
    int result = 0;
    h.frame([&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::Begin("##frame_test", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        start = ImGui::GetCursorScreenPos();
        result = app::themed_frame([&] {
            ImGui::Dummy({100, 20});
            // Read inside the callback, while the Dummy is still the last item; after themed_frame
            // returns, the same call describes the frame.
            content_min = ImGui::GetItemRectMin();
            return 7;
        });
        frame_min = ImGui::GetItemRectMin();
        frame_max = ImGui::GetItemRectMax();
        after = ImGui::GetCursorScreenPos();
        ImGui::End();
    });
    EXPECT_EQ(result, 7);
    EXPECT_FLOAT_EQ(content_min.x, start.x + 2);
    EXPECT_FLOAT_EQ(content_min.y, start.y + 2);
    EXPECT_FLOAT_EQ(frame_min.x, start.x);
    EXPECT_FLOAT_EQ(frame_min.y, start.y);
    EXPECT_FLOAT_EQ(frame_max.x, start.x + 104);
    EXPECT_FLOAT_EQ(frame_max.y, start.y + 24);
    // An inequality, since the style's item spacing may push the cursor further down.
    EXPECT_GE(after.y, frame_max.y) << "what follows starts below the bottom margin";
}
