// The procedural car (face order, sizes, outward normals), the face painter's shading, culling
// and depth order, and a channel read at a time on the recording's or the channel's own times.
#include "scene3d/view3d_faces.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using scene3d::SceneFace;
using scene3d::Vec3;

const scene3d::Axes IDENTITY{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};

Vec3 normal_of(const SceneFace& f) {
    const Vec3& a = f.points[0];
    const Vec3& b = f.points[1];
    const Vec3& c = f.points[2];
    const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}
Vec3 centroid_of(const SceneFace& f) {
    Vec3 c{0, 0, 0};
    for (const Vec3& p : f.points)
        for (int k = 0; k < 3; ++k) c[k] += p[k] / static_cast<double>(f.points.size());
    return c;
}
double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

}  // namespace

TEST(View3dCar, FaceOrderSizesAndColours) {
    const auto faces = scene3d::build_car_mesh(IDENTITY);
    ASSERT_EQ(faces.size(), scene3d::CAR_FACES);
    // Sections 0, 1, 2 have 3 faces, sections 3, 4, 5 have 5 (split sides), section 6 has 3: 29 with the
    // ends.
    const std::size_t body_faces = 3 + 3 + 3 + 5 + 5 + 5 + 3 + 2;
    EXPECT_EQ(body_faces, 29u);
    // Windscreen (section 2 top) and rear window (section 4 top) are glass; section 3's top is the roof.
    EXPECT_EQ(faces[6].color, (scene3d::Colour{40, 51, 68, 255}));
    EXPECT_FLOAT_EQ(faces[6].specular, 0.9f);
    EXPECT_EQ(faces[9].color, (scene3d::Colour{216, 51, 48, 255}));
    EXPECT_FLOAT_EQ(faces[9].specular, 0.6f);
    EXPECT_EQ(faces[14].color, (scene3d::Colour{40, 51, 68, 255}));
    // Section 3's sides: lower panel body, then window glass.
    EXPECT_EQ(faces[10].color, (scene3d::Colour{216, 51, 48, 255}));
    EXPECT_EQ(faces[11].color, (scene3d::Colour{40, 51, 68, 255}));
    // Lights after the nose and tail, mirrors (trim) after them, rims last in each wheel.
    EXPECT_EQ(faces[29].color, (scene3d::Colour{242, 238, 210, 255}));
    EXPECT_EQ(faces[30].color, (scene3d::Colour{142, 24, 24, 255}));
    EXPECT_EQ(faces[33].color, (scene3d::Colour{29, 32, 38, 255}));
    for (int w = 0; w < 4; ++w) {
        EXPECT_EQ(faces[63 + 15 * w + 14].color, (scene3d::Colour{156, 164, 174, 255}));
        EXPECT_EQ(faces[63 + 15 * w + 14].points.size(), 12u);
        EXPECT_EQ(faces[63 + 15 * w].color, (scene3d::Colour{21, 23, 27, 255}));
    }
    for (const SceneFace& f : faces) {
        EXPECT_TRUE(f.solid);
        EXPECT_FALSE(f.outline);
        EXPECT_EQ(f.color[3], 255);
    }
    // Scaled: 4.0 long, the roof 1.36 high, the lowest wheel points on the ground.
    double min_x = 1e9, max_x = -1e9, min_z = 1e9, max_z = -1e9;
    for (std::size_t i = 0; i < 29; ++i)
        for (const Vec3& p : faces[i].points) {
            min_x = std::min(min_x, p[0]), max_x = std::max(max_x, p[0]);
            min_z = std::min(min_z, p[2]);
        }
    for (std::size_t i = 63; i < faces.size(); ++i)
        for (const Vec3& p : faces[i].points) max_z = std::max(max_z, p[2]);
    EXPECT_NEAR(min_x, -2.0, 1e-12);
    EXPECT_NEAR(max_x, 2.0, 1e-12);
    EXPECT_NEAR(min_z, -1.36, 1e-12);
    EXPECT_NEAR(max_z, 0.0, 1e-12);
    // The nose faces +x: its normal points forward.
    EXPECT_GT(normal_of(faces[27])[0], 0);
    // A mirror's outer face beyond the body: |y| = 0.95 × 1.9/1.8.
    double mirror_y = 0;
    for (std::size_t i = 33; i < 39; ++i)
        for (const Vec3& p : faces[i].points) mirror_y = std::min(mirror_y, p[1]);
    EXPECT_NEAR(mirror_y, -0.95 * 1.0555555555555556, 1e-12);
}

TEST(View3dCar, NormalsPointOutOfTheirParts) {
    const auto faces = scene3d::build_car_mesh(IDENTITY);
    const double sx = 0.9756097560975611, sy = 1.0555555555555556;
    const Vec3 body_ref{-0.05 * sx, 0, -0.72};
    for (std::size_t i = 0; i < 33; ++i) {
        const Vec3 c = centroid_of(faces[i]);
        EXPECT_GT(dot(normal_of(faces[i]), Vec3{c[0] - body_ref[0], c[1] - body_ref[1], c[2] - body_ref[2]}),
                  0)
            << i;
    }
    const double wheel_x[4] = {1.3325, 1.3325, -1.3325, -1.3325}, wheel_y[4] = {0.8, -0.8, 0.8, -0.8};
    for (int w = 0; w < 4; ++w) {
        const Vec3 centre{wheel_x[w] * sx, wheel_y[w] * sy, -0.31};
        for (int k = 0; k < 15; ++k) {
            const SceneFace& f = faces[63 + 15 * w + k];
            const Vec3 c = centroid_of(f);
            EXPECT_GT(dot(normal_of(f), Vec3{c[0] - centre[0], c[1] - centre[1], c[2] - centre[2]}), 0)
                << w << "/" << k;
        }
        // The outer wall of a wheel faces away from the car.
        EXPECT_EQ(normal_of(faces[63 + 15 * w + 12])[1] > 0, wheel_y[w] > 0);
    }
    // A box's faces point out of it, whatever corners come first.
    for (const SceneFace& f : scene3d::box_faces({1, 1, 1}, {0, 0, 0}, 0.3f)) {
        const Vec3 c = centroid_of(f);
        EXPECT_GT(dot(normal_of(f), Vec3{c[0] - 0.5, c[1] - 0.5, c[2] - 0.5}), 0);
    }
    // Fewer than three points: as given.
    const SceneFace two = scene3d::oriented_face({{0, 0, 0}, {1, 0, 0}}, {0, 0, 0}, {1, 2, 3, 255}, 0.1f);
    EXPECT_EQ(two.points.size(), 2u);
    EXPECT_TRUE(two.solid);
}

TEST(View3dCar, TurnedByTheAxes) {
    // Heading east: the model's x becomes east, z stays down (−up in the local frame).
    const scene3d::Axes east{Vec3{1, 0, 0}, Vec3{0, -1, 0}, Vec3{0, 0, -1}};
    const auto faces = scene3d::build_car_mesh(east);
    double max_up = -1e9;
    for (const SceneFace& f : faces)
        for (const Vec3& p : f.points) max_up = std::max(max_up, p[2]);
    EXPECT_NEAR(max_up, 1.36, 1e-12);
    // Orientation survives a proper rotation: the nose still faces forward (+x here).
    EXPECT_GT(normal_of(faces[27])[0], 0);
}

namespace {

brimo_proj::pinhole::Camera looking_north() {
    brimo_proj::pinhole::Camera cam;
    cam.eye = {0, -10, 0};
    cam.right = {1, 0, 0};
    cam.up = {0, 0, 1};
    cam.forward = {0, 1, 0};
    cam.focal = 100;
    cam.centre = {200, 200};
    return cam;
}

// A square in the plane y = `y`, its normal toward −y (the camera) or +y.
SceneFace square(double y, bool facing_camera, bool solid, scene3d::Colour c = {216, 51, 48, 255},
                 float spec = 0) {
    SceneFace f;
    f.points = {{-1, y, -1}, {-1, y, 1}, {1, y, 1}, {1, y, -1}};
    if (facing_camera) std::reverse(f.points.begin(), f.points.end());
    f.color = c;
    f.specular = spec;
    f.solid = solid;
    return f;
}

}  // namespace

TEST(View3dPainter, ShadingTable) {
    const Vec3 L = scene3d::LIGHT;
    SceneFace body;
    body.color = {216, 51, 48, 255};
    body.specular = 0.55f;
    body.solid = true;
    // Lit head-on and seen along its normal: k = 1 and m = 0.44.
    const Vec3 eye{L[0] * 10, L[1] * 10, L[2] * 10};
    EXPECT_EQ(scene3d::shade_face(body, L, {0, 0, 0}, eye), (scene3d::Colour{233, 140, 139, 255}));
    // Facing away from the light but toward the eye: 42 %, no highlight.
    const Vec3 away{-L[0], -L[1], -L[2]};
    body.specular = 0;
    EXPECT_EQ(scene3d::shade_face(body, away, {0, 0, 0}, {away[0] * 5, away[1] * 5, away[2] * 5}),
              (scene3d::Colour{90, 21, 20, 255}));
    // Seen from behind: culled.
    EXPECT_FALSE(scene3d::shade_face(body, L, {0, 0, 0}, {-eye[0], -eye[1], -eye[2]}));
    // Two-sided, parallel to the light: 55 %, either side, and the alpha is always 255.
    SceneFace wall;
    wall.color = {100, 200, 50, 10};
    const Vec3 perp = [&] {
        Vec3 n{L[1], -L[0], 0};  // n · L = 0
        const double l = std::hypot(n[0], n[1]);
        return Vec3{n[0] / l, n[1] / l, 0};
    }();
    EXPECT_EQ(scene3d::shade_face(wall, perp, {0, 0, 0}, {0, 0, 5}), (scene3d::Colour{55, 110, 27, 255}));
    EXPECT_EQ(scene3d::shade_face(wall, Vec3{-perp[0], -perp[1], 0}, {0, 0, 0}, {0, 0, 5}),
              (scene3d::Colour{55, 110, 27, 255}));
}

TEST(View3dPainter, CullingDepthOrderAndNearDrop) {
    const brimo_proj::pinhole::Camera cam = looking_north();
    const SceneFace far = square(10, true, false, {10, 10, 10, 255});
    const SceneFace near_back =
        square(0, false, true, {20, 20, 20, 255});  // solid, turned away: never painted
    const SceneFace near = square(2, true, true, {30, 30, 30, 255});
    const auto painted = scene3d::paint_order(cam, std::vector<SceneFace>{near, near_back, far});
    ASSERT_EQ(painted.size(), 2u);
    EXPECT_DOUBLE_EQ(painted[0].depth, 20);  // the far face first
    EXPECT_DOUBLE_EQ(painted[1].depth, 12);
    // Projection of a corner: (1, 10, −1) from the eye 20 m away lands 5 px right and 5 px down.
    EXPECT_FLOAT_EQ(painted[0].points[0][0], 205);
    EXPECT_FLOAT_EQ(painted[0].points[0][1], 205);

    // Equal depths keep the list order; more than twenty faces take the same rule.
    std::vector<SceneFace> same;
    for (int i = 0; i < 30; ++i)
        same.push_back(square(5, true, false, {static_cast<std::uint8_t>(8 * i), 0, 0, 255}));
    const auto kept = scene3d::paint_order(cam, same);
    ASSERT_EQ(kept.size(), 30u);
    for (int i = 1; i < 30; ++i) EXPECT_GT(kept[i].color[0], kept[i - 1].color[0]) << i;

    // One point 0.05 m or less in front of the eye drops the whole face; degenerate and short faces too.
    SceneFace crossing = square(5, true, false);
    crossing.points[0] = {-1, -9.96, -1};
    SceneFace flat;
    flat.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    SceneFace two;
    two.points = {{0, 0, 0}, {1, 0, 0}};
    SceneFace outlined = square(5, true, false);
    outlined.outline = true;
    const auto rest = scene3d::paint_order(cam, std::vector<SceneFace>{crossing, flat, two, outlined});
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_TRUE(rest[0].outline);
}

TEST(View3dValueAt, NearestSampleOnItsOwnTimes) {
    Recording rec;
    rec.time = {0, 1, 2, 3};
    rec.channels.push_back({.name = "speed", .values = {10, 11, 12, 13}});
    rec.channels.push_back({.name = "short", .values = {1, 2}});
    // A channel logged sparsely: a missing value is read from the nearest one less than 1.5 s away.
    rec.channels.push_back(
        {.name = "holes", .values = {1, std::nan(""), std::numeric_limits<double>::infinity(), 4}});
    rec.channels.push_back({.name = "gap", .values = {1, std::nan(""), std::nan(""), std::nan("")}});
    // A 10 Hz channel of its own beside the 1 Hz base: read on its own times.
    Channel own{.name = "gps_course"};
    own.times = std::vector<double>{0, 0.5, 1, 1.5, 2, 2.5};
    own.values = {0, 10, 20, 30, 40, 50, 60};  // one value more than times: ignored
    rec.channels.push_back(own);
    rec.channels.push_back({.name = "GoPro:speed", .values = {99, 99, 99, 99}});
    struct Case {
        const char* name;
        double t;
        std::optional<double> want;
    };
    const Case cases[] = {
        {"speed", -5, 10},
        {"speed", 10, 13},
        {"speed", 1.5, 11},
        {"speed", 1.5000001, 12},
        {"speed", 2.2, 12},
        {"short", 0.4, 1},
        {"short", 2.9, std::nullopt},
        {"holes", 1, 1},
        {"holes", 2, 4},
        {"holes", 3, 4},
        {"gap", 2, std::nullopt},
        {"gap", 0.4, 1},
        {"gap", 1.4, 1},
        {"gps_course", 0.75, 10},
        {"gps_course", 0.76, 20},
        {"gps_course", 9, 50},
        {"missing", 0, std::nullopt},
        {"GoPro", 0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(recording::value_at(rec, c.name, c.t), c.want) << c.name << " @" << c.t;
    // Fewer than two times: absent.
    Recording one;
    one.time = {0};
    one.channels.push_back({.name = "speed", .values = {5}});
    EXPECT_EQ(recording::value_at(one, "speed", 0), std::nullopt);
}
