/*
 * Drives a localized drag field with simulated mouse and keyboard input, and checks both the value
 * it leaves and the frames on which it reports a commit. Field draws the widget at a fixed place
 * and logs the value at each commit. The first frames come before any click, as the centre to
 * click on is known only once the field has been drawn.
 */
#include "drag_value.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "imgui.h"
#include "system/lang.hpp"
#include "tarsk/harness.hpp"

namespace {

struct Field {
    double value = 0.0;
    tarsk::DragValue how{.speed = 0.0005, .min = 0.0, .max = 1e9};
    tarsk::DragResult last;
    ImVec2 centre;
    std::vector<double> committed;  // the value at each counted change

    void draw() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 200));
        ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetNextItemWidth(200);
        last = tarsk::localized_drag_value("##field", value, how);
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        centre = ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2);
        if (last.committed) committed.push_back(value);
        ImGui::End();
    }
};

}  // namespace

TEST(TarskDragValue, TypedTextCountsAtEveryEditWithinTheBounds) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    tarsk_test::Harness h;
    Field f;
    auto body = [&] { f.draw(); };
    h.frames(2, body);
    // A double-click turns the field into a text field.
    h.click(f.centre.x, f.centre.y, body);
    h.click(f.centre.x, f.centre.y, body);
    h.frames(2, body);
    // One character a frame, so that each edit commits by itself: 3, 36, 360, 3600. The "x"
    // changes neither the value nor the list.
    for (const char* c : {"3", "6", "0", "0", "x"}) {
        h.type_text(c);
        h.frame(body);
    }
    EXPECT_EQ(f.value, 3600.0);
    EXPECT_EQ(f.committed, (std::vector<double>{3, 36, 360, 3600}));
    // Enter leaves the text field; a typed negative number would have given the lower bound.
    h.key_press(tarsk::input::Key::Enter);
    h.frames(30, body);  // past the double-click time
    f.committed.clear();
    h.click(f.centre.x, f.centre.y, body);
    h.click(f.centre.x, f.centre.y, body);
    h.frames(2, body);
    h.type_text("-2,5");
    h.frames(2, body);
    EXPECT_EQ(f.value, 0.0);
}

TEST(TarskDragValue, ADragCountsOnceWhenReleased) {
    tarsk_test::Harness h;
    Field f;
    // The pointer travels 10 × 10 = 100 pixels against a range of 50, so the upper bound comes
    // into play.
    f.how = {.speed = 1.0, .min = 0.0, .max = 50.0};
    auto body = [&] { f.draw(); };
    h.frames(2, body);
    h.mouse_move(f.centre.x, f.centre.y);
    h.frame(body);
    h.mouse_down();
    h.frame(body);
    for (int i = 1; i <= 10; ++i) {
        h.mouse_move(f.centre.x + 10.0f * static_cast<float>(i), f.centre.y);
        h.frame(body);
    }
    EXPECT_GT(f.value, 20.0);
    EXPECT_LE(f.value, 50.0);  // held within the bounds
    EXPECT_TRUE(f.committed.empty());
    h.mouse_up();
    // The first frame sees the release; the second would show a commit repeated.
    h.frames(2, body);
    EXPECT_EQ(f.committed.size(), 1u);
}
