// The orbit camera of the 3D Render view: its frame, the mouse, the projection and the ruler ray.
#include "scene3d/orbit.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace scene3d::splat_window;

TEST(SplatOrbit, DefaultCameraAndFocalLength) {
    const Orbit o;
    const ViewCamera c = orbit_camera(o, {300, 300}, 600);
    EXPECT_NEAR(c.eye[0], 59.46, 0.01);
    EXPECT_NEAR(c.eye[1], 86.92, 0.01);
    EXPECT_NEAR(c.eye[2], 57.53, 0.01);
    EXPECT_NEAR(c.focal, 576.3, 0.05);
    // Unit, orthogonal basis with right horizontal.
    EXPECT_NEAR(c.right[2], 0, 1e-12);
    EXPECT_NEAR(c.right[0] * c.forward[0] + c.right[1] * c.forward[1] + c.right[2] * c.forward[2], 0, 1e-12);
    EXPECT_GT(c.up[2], 0);
    // The target is drawn at the centre.
    const auto p = project_point(c, o.target);
    ASSERT_TRUE(p);
    EXPECT_NEAR((*p)[0], 300, 1e-3);
    EXPECT_NEAR((*p)[1], 300, 1e-3);
}

TEST(SplatOrbit, DragScrollAndPan) {
    Orbit o;
    orbit_turn(o, 0, 100);
    EXPECT_NEAR(o.pitch, 1.1, 1e-12);
    orbit_turn(o, 0, 100);
    EXPECT_EQ(o.pitch, 1.45);
    orbit_turn(o, 10, -1000);
    EXPECT_EQ(o.pitch, -1.45);
    EXPECT_NEAR(o.yaw, 0.68, 1e-12);
    Orbit z;
    orbit_zoom(z, 1000);
    EXPECT_NEAR(z.distance, 16.24, 0.01);
    orbit_zoom(z, 10000);
    EXPECT_EQ(z.distance, 2);
    orbit_zoom(z, -100000);
    EXPECT_EQ(z.distance, 5000);
    Orbit p{.target = {0, 0, 3}, .yaw = 0, .pitch = 0.5, .distance = 100};
    orbit_pan(p, 100, 0);
    EXPECT_NEAR(p.target[0], -15, 1e-12);
    EXPECT_NEAR(p.target[1], 0, 1e-12);
    EXPECT_EQ(p.target[2], 3);
    // Following: a far car pulls the target and asks for more frames.
    Orbit f;
    EXPECT_TRUE(orbit_follow(f, {10, 0, 0}, 0.1));
    EXPECT_NEAR(f.target[0], 10 * (1 - std::exp(-0.8)), 1e-12);
    Orbit g;
    EXPECT_FALSE(orbit_follow(g, {0.01, 0, 0}, 0.1));
}

TEST(SplatOrbit, ProjectionNearPlaneAndClipMatrix) {
    ViewCamera c;  // at the origin looking north
    c.focal = 100;
    c.centre = {50, 50};
    EXPECT_FALSE(project_point(c, {0, 0.05, 0}));
    EXPECT_TRUE(project_point(c, {0, 0.0501, 0}));
    const auto p = project_point(c, {1, 10, 2});
    ASSERT_TRUE(p);
    EXPECT_FLOAT_EQ((*p)[0], 60);
    EXPECT_FLOAT_EQ((*p)[1], 30);
    const std::vector<std::array<double, 3>> pts = {{0, -1, 0}, {1, 10, 2}, {0, 0.01, 0}};
    EXPECT_EQ(project_points(pts, c).size(), 1u);
    const auto m = view_projection(c, 200, 100);
    const auto depth = [&](double y) {
        const double z = m[2] * 0 + m[6] * y + m[10] * 0 + m[14];
        const double w = m[3] * 0 + m[7] * y + m[11] * 0 + m[15];
        return z / w;
    };
    EXPECT_NEAR(depth(0.2), 0, 1e-6);
    EXPECT_NEAR(depth(20000), 1, 1e-6);
    // x clip of a point at the right edge is w.
    EXPECT_NEAR((m[0] * 1 + m[4] * 1 + m[12]) / (m[7] * 1 + m[15]), 1.0, 1e-6);
}

TEST(SplatOrbit, RulerRayMeetsTheTrackPlane) {
    const Orbit o{.target = {0, 0, 5}, .yaw = 0, .pitch = 0.5, .distance = 50};
    const ViewCamera c = orbit_camera(o, {200, 150}, 300);
    const std::vector<std::array<double, 3>> track = {{100, 100, 40}, {0, 1, 5}};
    // At the centre the ray reaches the target's plane at the target.
    const auto hit = ruler_pick(c, 200, 150, track, o.target);
    ASSERT_TRUE(hit);
    EXPECT_NEAR((*hit)[0], 0, 1e-9);
    EXPECT_NEAR((*hit)[1], 0, 1e-9);
    EXPECT_NEAR((*hit)[2], 5, 1e-9);
    // Without track the plane is 0.
    const auto low = ruler_pick(c, 200, 150, {}, o.target);
    ASSERT_TRUE(low);
    EXPECT_NEAR((*low)[2], 0, 1e-9);
    // Above the horizon: nothing.
    EXPECT_FALSE(ruler_pick(c, 200, -2000, track, o.target));
}

}  // namespace
