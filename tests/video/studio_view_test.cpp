/*
 * Checks how a picture is cropped to fill a rectangle, as a table of texture ranges compared
 * within 1e-6, and how an index maps to a slot, counted down from 15 and held at 0.
 */
#include "video/studio_view.hpp"

#include <gtest/gtest.h>

namespace {

TEST(StudioVideoElement, CoverRangeAndSlots) {
    struct Case {
        float tw, th, rw, rh;
        video::window::TexRange r;
    };
    // In a square, 16:9 keeps 1080 / 1920 = 0.5625 of its width, centred: 0.5 ± 0.28125 gives
    // 0.21875 to 0.78125.
    const Case cases[] = {
        {1920, 1080, 300, 300, {0.21875f, 0.78125f, 0, 1}},  // 16:9 in a square
        {1440, 1080, 1600, 900, {0, 1, 0.125f, 0.875f}},     // 4:3 in 16:9
        {1920, 1080, 1600, 900, {0, 1, 0, 1}},
        {1920, 1080, 0, 0, {0.5f, 0.5f, 0, 1}},  // a rectangle of no width: no column
    };
    for (const auto& c : cases) {
        const auto r = video::window::cover_range(c.tw, c.th, c.rw, c.rh);
        EXPECT_NEAR(r.u0, c.r.u0, 1e-6) << c.tw << "×" << c.th << " in " << c.rw << "×" << c.rh;
        EXPECT_NEAR(r.u1, c.r.u1, 1e-6);
        EXPECT_NEAR(r.v0, c.r.v0, 1e-6);
        EXPECT_NEAR(r.v1, c.r.v1, 1e-6);
    }
    EXPECT_EQ(video::window::studio_slot(0), 15u);
    EXPECT_EQ(video::window::studio_slot(1), 14u);
    EXPECT_EQ(video::window::studio_slot(14), 1u);
    EXPECT_EQ(video::window::studio_slot(15), 0u);
    EXPECT_EQ(video::window::studio_slot(40), 0u);
}

}  // namespace
