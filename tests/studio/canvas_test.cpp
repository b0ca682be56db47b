/*
 * Checks how the studio picture is laid out and how pointer input edits the elements on it. Frames
 * are stored as fractions of a 16:9 picture, and the tests convert them to points to hit, move and
 * resize them. canvas_interact carries elements, selection and drag in one shared state from input
 * to input, so a gesture has to arrive as a start, then moves, then a stop. Later entries in the
 * element list lie above earlier ones, which decides what a press takes.
 */
#include "studio/canvas.hpp"

#include <gtest/gtest.h>

namespace {

using namespace studio;

TEST(StudioCanvas, PictureFitsTheAreaAt16By9) {
    struct Case {
        Rect area, picture;
    };
    // The tighter side sets the size and the spare room is split evenly. In 1000 × 300 the height
    // rules: 300 × 16 / 9 = 533.33 wide, centred on x = 500. In the square the width rules, giving
    // 562.5 high. The last area is already 16:9, so it tests the offset alone.
    const Case cases[] = {
        {{{0, 0}, {1000, 300}}, {{1000 / 2.0f - 533.3333f / 2, 0}, {1000 / 2.0f + 533.3333f / 2, 300}}},
        {{{0, 0}, {1000, 1000}}, {{0, 500 - 562.5f / 2}, {1000, 500 + 562.5f / 2}}},
        {{{10, 20}, {170, 110}}, {{10, 20}, {170, 110}}},
    };
    for (const auto& c : cases) {
        const Rect r = picture_rect(c.area);
        EXPECT_NEAR(r.min.x, c.picture.min.x, 1e-3);
        EXPECT_NEAR(r.min.y, c.picture.min.y, 1e-3);
        EXPECT_NEAR(r.max.x, c.picture.max.x, 1e-3);
        EXPECT_NEAR(r.max.y, c.picture.max.y, 1e-3);
    }
    // A frame is x, y, width, height as fractions of the picture. Here the picture is 160 × 90, so
    // x = 100 + 0.5 × 160 = 180 and the width is 0.25 × 160 = 40.
    const Rect e = element_rect({{100, 50}, {260, 140}}, {0.5f, 0.5f, 0.25f, 0.5f});
    EXPECT_EQ(e, (Rect{{180, 95}, {220, 140}}));
}

class StudioCanvasDrag : public ::testing::Test {
  protected:
    // A 1600 × 900 picture: one point is 1/1600 of its width.
    const Rect pic{{0, 0}, {1600, 900}};
    StudioState s;
    void SetUp() override {
        // In points: the video fills the picture, the map covers (800, 450) to (1120, 630) and the
        // G-G (960, 540) to (1280, 720). The coordinates in the tests rely on the overlap of the
        // last two.
        s.elements = {
            {{0, 0, 1, 1}, records::studio::ContenuVideo{0, 0, 100}},
            {{0.5f, 0.5f, 0.2f, 0.2f}, records::studio::ContenuPlan{}},
            {{0.6f, 0.6f, 0.2f, 0.2f}, records::studio::ContenuGg{"a", "b", 1.5}},
        };
    }
    // Plays one gesture as three inputs. The pointer is already 3 points past press_origin at the
    // start, and the two deltas add up to the full way from press to release. press_origin and
    // secondary are set on the start alone, so the state has to remember what was grabbed and with
    // which button.
    void drag(Vec2 from, Vec2 to, bool secondary = false, bool is360 = false) {
        CanvasInput start;
        start.drag_started = true, start.press_origin = from, start.pointer = Vec2{from.x + 3, from.y},
        start.secondary = secondary;
        start.delta = {3, 0};
        canvas_interact(s, pic, is360, start);
        CanvasInput mid;
        mid.dragging = true, mid.pointer = to, mid.delta = {to.x - from.x - 3, to.y - from.y};
        canvas_interact(s, pic, is360, mid);
        CanvasInput stop;
        stop.drag_stopped = true, stop.pointer = to;
        canvas_interact(s, pic, is360, stop);
    }
};

TEST_F(StudioCanvasDrag, HitTestTakesTheTopmostEdgesIncluded) {
    EXPECT_EQ(topmost_at(s, pic, {1000, 560}), 2u);  // the G-G lies over the map
    EXPECT_EQ(topmost_at(s, pic, {900, 500}), 1u);
    EXPECT_EQ(topmost_at(s, pic, {800, 450}), 1u);  // the map's top-left corner
    EXPECT_EQ(topmost_at(s, pic, {100, 100}), 0u);
    // Without the full-picture video there is bare picture at this point, so no index can be
    // returned.
    s.elements.erase(s.elements.begin());
    EXPECT_EQ(topmost_at(s, pic, {100, 100}), std::nullopt);
}

TEST_F(StudioCanvasDrag, MoveFollowsThePointerAndStopsAtTheEdge) {
    drag({850, 460}, {850 + 160, 460 + 45});  // the map: +0.1, +0.05
    EXPECT_EQ(s.selection, 1u);
    EXPECT_NEAR(s.elements[1].cadre[0], 0.6f, 1e-6);
    EXPECT_NEAR(s.elements[1].cadre[1], 0.55f, 1e-6);
    EXPECT_EQ(s.drag.kind, DragKind::None);
    // The map now spans (960, 495) to (1280, 675). The press at y = 520 is above the G-G's top
    // edge at 540, so it still takes the map.
    drag({1000, 520}, {1600 + 500, 520});  // far past the right edge: x = 1 − w
    EXPECT_EQ(s.selection, 1u);
    EXPECT_FLOAT_EQ(s.elements[1].cadre[0], 0.8f);
}

TEST_F(StudioCanvasDrag, ResizeUsesTheSelectedHandleEvenUnderAnotherElement) {
    s.selection = 1;                        // the map; its corner (1120, 630) lies under the G-G
    // The press is 5 points inside the corner on both axes, so the handle has some reach. It is
    // also inside the G-G, which would be taken if the selected element's handle were not tried
    // first.
    drag({1115, 625}, {1115 - 1600, 625});  // far left: the width stops at 0.03
    EXPECT_EQ(s.selection, 1u);
    EXPECT_FLOAT_EQ(s.elements[1].cadre[2], 0.03f);
    EXPECT_FLOAT_EQ(s.elements[2].cadre[2], 0.2f);
    // The drag starts again from the frame at the press: back over the start, back to the size.
    CanvasInput start;
    // At width 0.03 the map is 48 points wide and its corner is at x = 848; this press at 843 is
    // again 5 points inside it.
    start.drag_started = true, start.press_origin = Vec2{1115 - 320 + 48, 625},
    start.pointer = start.press_origin;
    canvas_interact(s, pic, false, start);
    EXPECT_EQ(s.drag.kind, DragKind::Resize);
    CanvasInput far;
    far.dragging = true, far.pointer = Vec2{-2000, 625};
    canvas_interact(s, pic, false, far);
    EXPECT_FLOAT_EQ(s.elements[1].cadre[2], 0.03f);
    // 160 points right of the press add 0.1 to the 0.03 held at the press. The overshoot to −2000
    // must leave no trace, which a running sum of steps would not give.
    far.pointer = Vec2{start.press_origin->x + 160, 625};
    canvas_interact(s, pic, false, far);
    EXPECT_NEAR(s.elements[1].cadre[2], 0.13f, 1e-6);
}

TEST_F(StudioCanvasDrag, OrientWheelAndRightDragRules) {
    // Right-dragging a map or a flat video changes nothing and keeps the selection.
    s.selection = 2;
    const auto before = s.elements;
    drag({850, 460}, {1000, 460}, true, true);
    drag({100, 100}, {300, 100}, true, false);
    EXPECT_EQ(s.elements, before);
    EXPECT_EQ(s.selection, 2u);

    // A 360 view dragged right by its own width with champ 100 turns by −100°; down far: 89.
    drag({100, 100}, {100 + 1600, 100}, true, true);
    EXPECT_EQ(s.selection, 0u);
    EXPECT_NEAR(std::get<records::studio::ContenuVideo>(s.elements[0].contenu).lacet, -100.0f, 1e-3);
    drag({100, 100}, {100, 100 + 5000}, true, true);
    EXPECT_FLOAT_EQ(std::get<records::studio::ContenuVideo>(s.elements[0].contenu).tangage, 89.0f);
    // Turning further wraps into −180 … 180.
    drag({100, 100}, {100 + 1600, 100}, true, true);
    // −100° less another 100° is −200°, and one full turn added gives 160°.
    EXPECT_NEAR(std::get<records::studio::ContenuVideo>(s.elements[0].contenu).lacet, 160.0f, 1e-3);

    std::get<records::studio::ContenuVideo>(s.elements[0].contenu).champ = 35;
    CanvasInput wheel;
    // Scrolling up narrows the view and stops at 30; scrolling down widens it and stops at 130.
    wheel.hovered = true, wheel.pointer = Vec2{100, 100}, wheel.scroll_y = 200;
    canvas_interact(s, pic, true, wheel);
    EXPECT_FLOAT_EQ(std::get<records::studio::ContenuVideo>(s.elements[0].contenu).champ, 30.0f);
    wheel.scroll_y = -2000;
    canvas_interact(s, pic, false, wheel);  // flat video: nothing
    EXPECT_FLOAT_EQ(std::get<records::studio::ContenuVideo>(s.elements[0].contenu).champ, 30.0f);
    canvas_interact(s, pic, true, wheel);
    EXPECT_FLOAT_EQ(std::get<records::studio::ContenuVideo>(s.elements[0].contenu).champ, 130.0f);
}

TEST_F(StudioCanvasDrag, ClickSelectsAndDeleteRemovesOnlyWithoutTextFocus) {
    CanvasInput click;
    click.clicked = true, click.pointer = Vec2{1000, 560};
    canvas_interact(s, pic, false, click);
    EXPECT_EQ(s.selection, 2u);

    CanvasInput del;
    // The pointer is over the video while the G-G is selected: the key acts on the selection, not
    // on what lies under the pointer.
    del.delete_pressed = true, del.hovered = true, del.pointer = Vec2{10, 10}, del.text_focus = true;
    canvas_interact(s, pic, false, del);
    EXPECT_EQ(s.elements.size(), 3u) << "typing in a field";
    del.text_focus = false, del.hovered = false;
    canvas_interact(s, pic, false, del);
    EXPECT_EQ(s.elements.size(), 3u) << "pointer outside the canvas";
    del.hovered = true;
    canvas_interact(s, pic, false, del);
    ASSERT_EQ(s.elements.size(), 2u);
    // The selection is an index, so it has to be cleared with the removal; otherwise a repeated
    // key press would delete whatever moved into that place.
    EXPECT_FALSE(s.selection);
    EXPECT_TRUE(std::holds_alternative<records::studio::ContenuPlan>(s.elements[1].contenu));
    canvas_interact(s, pic, false, del);
    EXPECT_EQ(s.elements.size(), 2u) << "nothing selected";

    // A click on empty picture, or a press there, clears the selection.
    s.elements.erase(s.elements.begin());
    // With the video gone, index 0 is the map and the top-left of the picture is empty.
    s.selection = 0;
    click.pointer = Vec2{10, 10};
    canvas_interact(s, pic, false, click);
    EXPECT_FALSE(s.selection);
    s.selection = 0;
    drag({10, 10}, {50, 50});
    EXPECT_FALSE(s.selection);
    EXPECT_EQ(s.elements[0].cadre[0], 0.5f);
}

TEST(StudioCanvas, VideoOrdinalsAndViews) {
    const std::vector<records::studio::Element> els{{{}, records::studio::ContenuPlan{}},
                                                    {{}, records::studio::ContenuVideo{10, 1, 90}},
                                                    {{}, records::studio::ContenuGg{}},
                                                    {{}, records::studio::ContenuVideo{-90, 0, 120}}};
    // The ordinal counts videos only: element 3 is the second video, hence 1. It is also that
    // video's place in the list from video_views.
    EXPECT_EQ(video_ordinal(els, 1), 0u);
    EXPECT_EQ(video_ordinal(els, 3), 1u);
    EXPECT_EQ(video_views(els), (std::vector<std::array<float, 3>>{{10, 1, 90}, {-90, 0, 120}}));
}

}  // namespace
