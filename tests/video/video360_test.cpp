// The pinhole projection: points ahead land on the screen by their offsets over depth; nothing at
// or nearer than the near limit, nor behind the eye.
#include "video/video360.hpp"

#include <gtest/gtest.h>

#include <cmath>

TEST(Video360Projection, PointsAheadAndTheNearLimit) {
    video360::Camera cam;
    cam.eye = {0, 0, 0};
    cam.right = {1, 0, 0};
    cam.up = {0, 0, 1};
    cam.forward = {0, 1, 0};
    cam.focal = 500;
    cam.centre = {400, 300};
    struct Case {
        video360::Vec3 p;
        bool seen;
        float x, y;
        double depth;
    };
    const Case cases[] = {
        {{2, 4, 1}, true, 650, 175, 4},
        {{0, 10, 0}, true, 400, 300, 10},
        {{0, 0.06, 0}, true, 400, 300, 0.06},
        {{0, 0.05, 0}, false, 0, 0, 0},
        {{3, 0, 0}, false, 0, 0, 0},
        {{0, -5, 0}, false, 0, 0, 0},
        {{0, std::nan(""), 0}, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const auto got = video360::project_point(cam, c.p);
        ASSERT_EQ(got.has_value(), c.seen) << c.p[0] << "," << c.p[1] << "," << c.p[2];
        if (!got) continue;
        EXPECT_FLOAT_EQ(got->x, c.x);
        EXPECT_FLOAT_EQ(got->y, c.y);
        EXPECT_DOUBLE_EQ(got->depth, c.depth);
    }
    // A moved eye: offsets are taken from it.
    cam.eye = {10, 10, 10};
    const auto moved = video360::project_point(cam, {11, 12, 10});
    ASSERT_TRUE(moved);
    EXPECT_FLOAT_EQ(moved->x, 650);
    EXPECT_FLOAT_EQ(moved->y, 300);
    EXPECT_DOUBLE_EQ(moved->depth, 2);
}
