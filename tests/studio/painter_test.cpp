/*
 * Draws into a painter that keeps its calls as a list of ops instead of showing them, then reads
 * back that list and the box returned for a text. A second test pins down the edge rules of Rect.
 */
#include "studio/painter.hpp"

#include <gtest/gtest.h>

#include "system/lang.hpp"

namespace {

using studio::PaintOp;

TEST(StudioPainter, RecordsPrimitivesInOrderAndMeasuresTexts) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    studio::RecordingPainter p;
    const studio::Vec2 pts[] = {{0, 0}, {1, 1}, {2, 0}};
    p.push_clip({{0, 0}, {10, 10}});
    p.polyline(pts, 2.0f, {1, 2, 3, 4});
    p.polyline(std::span(pts, 1), 2.0f, {1, 2, 3, 4});  // one point: nothing
    p.circle_filled({5, 5}, 3, {9, 9, 9, 9});
    const auto r =
        p.text({100, 50}, draw::RIGHT_BOTTOM, "-3.2 g", studio::mono_font(10), {255, 255, 255, 255});
    const auto empty = p.text({7, 7}, draw::LEFT_TOP, "", studio::prop_font(10), {});
    p.pop_clip();

    // Seven calls leave five ops, because the one-point polyline and the empty text record
    // nothing.
    ASSERT_EQ(p.ops().size(), 5u);
    EXPECT_EQ(p.ops()[0].kind, PaintOp::Kind::PushClip);
    EXPECT_EQ(p.ops()[1].kind, PaintOp::Kind::Polyline);
    EXPECT_EQ(p.ops()[1].points.size(), 3u);
    EXPECT_EQ(p.ops()[2].radius, 3.0f);
    EXPECT_EQ(p.ops()[4].kind, PaintOp::Kind::PopClip);
    // French: comma and a true minus sign; six characters 0.6 × 10 wide each, anchored right-bottom.
    EXPECT_EQ(p.texts(), std::vector<std::string>{"\u22123,2 g"});
    // The width is 6 × 0.6 × 10 = 36, so x0 = 100 − 36 = 64; the height is 10, so y0 = 50 − 10 =
    // 40.
    EXPECT_FLOAT_EQ(r.x1, 100.0f);
    EXPECT_FLOAT_EQ(r.x0, 64.0f);
    EXPECT_FLOAT_EQ(r.y0, 40.0f);
    EXPECT_EQ(empty.width(), 0.0f);
    EXPECT_EQ(p.count(PaintOp::Kind::Text), 1u);
}

TEST(StudioPainter, RectIntersection) {
    const studio::Rect a{{0, 0}, {10, 10}};
    EXPECT_EQ(a.intersect({{5, -5}, {20, 5}}), (studio::Rect{{5, 0}, {10, 5}}));
    // Disjoint rectangles give a zero size, never a negative one.
    const auto none = a.intersect({{20, 20}, {30, 30}});
    EXPECT_EQ(none.width(), 0.0f);
    EXPECT_EQ(none.height(), 0.0f);
    EXPECT_TRUE(a.contains({10, 10}));
    EXPECT_FALSE(a.contains({10.01f, 5}));
}

}  // namespace
