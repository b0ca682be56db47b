// The pinhole projection: points ahead land on the screen by their offsets over depth; nothing at
// or nearer than the near limit, nor behind the eye.
#include "video/v360/video360.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "brimo-proj/pinhole.hpp"

TEST(Video360Projection, PointsAheadAndTheNearLimit) {
    brimo_proj::pinhole::Camera cam;
    cam.eye = {0, 0, 0};
    cam.right = {1, 0, 0};
    cam.up = {0, 0, 1};
    cam.forward = {0, 1, 0};
    cam.focal = 500;
    cam.centre = {400, 300};
    struct Case {
        brimo_proj::pinhole::Vec3 p;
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
        const auto got = brimo_proj::pinhole::project_point(cam, c.p);
        ASSERT_EQ(got.has_value(), c.seen) << c.p[0] << "," << c.p[1] << "," << c.p[2];
        if (!got) continue;
        EXPECT_FLOAT_EQ(got->x, c.x);
        EXPECT_FLOAT_EQ(got->y, c.y);
        EXPECT_DOUBLE_EQ(got->depth, c.depth);
    }
    // A moved eye: offsets are taken from it.
    cam.eye = {10, 10, 10};
    const auto moved = brimo_proj::pinhole::project_point(cam, {11, 12, 10});
    ASSERT_TRUE(moved);
    EXPECT_FLOAT_EQ(moved->x, 650);
    EXPECT_FLOAT_EQ(moved->y, 300);
    EXPECT_DOUBLE_EQ(moved->depth, 2);
}

// ---- View geometry and sampling --------------------------------------------------------------

#include <array>
#include <limits>

#include "cube_fixture.hpp"

namespace {

using video::v360::Quat;
using video::v360::V3;

void expect_quat(const std::optional<Quat>& q, float w, float x, float y, float z) {
    ASSERT_TRUE(q);
    EXPECT_NEAR(q->w, w, 1e-6);
    EXPECT_NEAR(q->x, x, 1e-6);
    EXPECT_NEAR(q->y, y, 1e-6);
    EXPECT_NEAR(q->z, z, 1e-6);
}

std::array<std::uint8_t, 3> rgb_bytes(const video::v360::Colour& c) {
    return {static_cast<std::uint8_t>(std::lround(c[0] * 255)),
            static_cast<std::uint8_t>(std::lround(c[1] * 255)),
            static_cast<std::uint8_t>(std::lround(c[2] * 255))};
}

}  // namespace

TEST(Video360Geometry, OutputSizeFitsTheCapAndTheFloor) {
    struct Case {
        std::uint32_t w, h, ow, oh;
    };
    for (const Case& c : {Case{100, 50, 100, 50}, Case{2560, 1440, 1280, 720}, Case{10, 10, 16, 16},
                          Case{3000, 500, 1280, 213}, Case{0, 0, 16, 16}, Case{4000000000u, 20, 1280, 16}}) {
        const auto [w, h] = video::v360::output_size(c.w, c.h);
        EXPECT_EQ(w, c.ow) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.oh) << c.w << "x" << c.h;
    }
}

TEST(Video360Geometry, LevelRotationFromMountAndGravity) {
    EXPECT_FALSE(video::v360::level_rotation(0, std::nullopt));
    EXPECT_FALSE(video::v360::level_rotation(0.0005f, std::nullopt));
    expect_quat(video::v360::level_rotation(90, std::nullopt), std::cos(0.785398f), 0, 0,
                std::sin(0.785398f));
    expect_quat(video::v360::level_rotation(0, V3{0, 1, 0}), 1, 0, 0, 0);  // identity, not none
    EXPECT_FALSE(video::v360::level_rotation(0, V3{0, -1, 0}));
    EXPECT_FALSE(video::v360::level_rotation(0, V3{0, 0, 0}));
    // Turned by −90° about the forward axis, that gravity lies in the horizontal plane.
    const auto turned = video::v360::level_rotation(90, V3{0, -1, 0});
    ASSERT_TRUE(turned);
    // A gravity tilted towards +x: the levelled up axis is that gravity seen through the mount.
    const auto tilted = video::v360::level_rotation(0, V3{0.5f, 0.866f, 0});
    ASSERT_TRUE(tilted);
    const V3 up = tilted->rotate({0, 1, 0});
    EXPECT_NEAR(up[0], 0.5f, 1e-4);
    EXPECT_NEAR(up[1], 0.866f, 1e-4);
}

TEST(Video360Geometry, RaysAimAndHints) {
    const auto cube = cube_fixture::flat(64, cube_fixture::kFaceColours);
    const auto& l = cube.layout;
    // Yaw 0 looks along +z, a positive yaw towards +x, a positive pitch towards −y.
    const auto centre = [](float yaw, float pitch) {
        const auto r =
            video::v360::view_rays(video::v360::view_orientation(yaw, pitch, std::nullopt), 90, 2, 2);
        return r.at(0.5f, 0.5f);
    };
    struct Case {
        float yaw, pitch;
        std::uint8_t face;
    };
    for (const Case& c :
         {Case{0, 0, 1}, Case{90, 0, 2}, Case{-90, 0, 0}, Case{180, 0, 4}, Case{0, 90, 3}, Case{0, -90, 5}}) {
        int hint = -1;
        const auto aim = video::v360::aim_direction(l, centre(c.yaw, c.pitch), hint);
        ASSERT_TRUE(aim) << c.yaw << " " << c.pitch;
        EXPECT_EQ(l.faces[aim->face].face, c.face) << c.yaw << " " << c.pitch;
        EXPECT_EQ(hint, aim->face);
        EXPECT_NEAR(aim->eu, 0, 1e-4);
        EXPECT_NEAR(aim->px, aim->x0 + 32, 1e-2);
    }
    // Pixel centres, square pixels: the first and last columns of a 4 × 2 picture at 90°.
    const auto rays = video::v360::view_rays({}, 90, 4, 2);
    EXPECT_NEAR(rays.origin[0], -0.75f, 1e-6);
    EXPECT_NEAR(rays.origin[1], 0.25f, 1e-6);
    EXPECT_NEAR(rays.column[0], 0.5f, 1e-6);
    EXPECT_NEAR(rays.row[1], -0.5f, 1e-6);
    // A tie between two faces goes to the later face without hint; the zero direction to none.
    int hint = -1;
    const auto tie = video::v360::aim_direction(l, {1, 0, 1}, hint);
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->face, 2);
    hint = 3;
    EXPECT_FALSE(video::v360::aim_direction(l, {0, 0, 0}, hint));
    EXPECT_EQ(hint, 3);  // unchanged
    // A valid hint skips the search and gives the same aim; an off-face hint is replaced.
    hint = -1;
    const V3 d{0.2f, -0.3f, 1};
    const auto searched = video::v360::aim_direction(l, d, hint);
    int kept = 1;
    const auto hinted = video::v360::aim_direction(l, d, kept);
    ASSERT_TRUE(searched && hinted);
    EXPECT_EQ(kept, 1);
    EXPECT_FLOAT_EQ(searched->px, hinted->px);
    EXPECT_FLOAT_EQ(searched->py, hinted->py);
    int wrong = 4;
    ASSERT_TRUE(video::v360::aim_direction(l, d, wrong));
    EXPECT_EQ(wrong, 1);
    // The polynomial arctangent stays within a hundredth of a pixel of the library's on a 1344 face.
    for (float t = -1; t <= 1; t += 0.01f) {
        int h = 1;
        const auto a = video::v360::aim_direction(l, {t, 0, 1}, h);
        ASSERT_TRUE(a);
        EXPECT_NEAR(a->eu, std::atan(t) * 4 / 3.14159265f, 0.01f / 672);
    }
}

// The fixture's pictures marked full range.
template <class Cube>
void full_range(Cube& cube) {
    for (auto& f : cube.frames) f.colour.full_range = true;
}

TEST(Video360Sampling, BilinearClampsAndRefusesShortPictures) {
    auto cube = cube_fixture::make(4, [](std::uint8_t, std::uint32_t x, std::uint32_t) -> cube_fixture::Yuv {
        return {static_cast<std::uint8_t>(40 * x), 128, 128};
    });
    full_range(cube);  // luma bytes read as levels
    const video::v360::Frames frames = video::v360::frames_of(cube.frames);
    // Inside: the blend of two columns; left of the first texel centre and past the last: clamped.
    EXPECT_NEAR(video::v360::sample_nv12_bilinear(frames, 0, 2.0f, 2)[0], 60 / 255.0f, 1e-6);
    EXPECT_NEAR(video::v360::sample_nv12_bilinear(frames, 0, 0.2f, 2)[0], 0, 1e-6);
    EXPECT_NEAR(video::v360::sample_nv12_bilinear(frames, 0, 11.9f, 2)[0], 120 / 255.0f, 1e-6);
    // Direct reads and the clamping sampler agree.
    for (float x = 0; x < 12; x += 0.37f)
        for (float y = 0; y < 4; y += 0.41f) {
            const auto a = video::v360::sample_nv12_bilinear(frames, 0, x, y);
            const auto b = brimo_video::nv12::sample_bilinear(frames[0], x, y);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-5);
        }
    // Stream 5 of two samples stream 0; an empty list, an empty frame or short bytes give black.
    EXPECT_EQ(video::v360::sample_nv12_bilinear(frames, 5, 2, 2),
              video::v360::sample_nv12_bilinear(frames, 0, 2, 2));
    EXPECT_EQ(video::v360::sample_nv12_bilinear({}, 0, 2, 2), (video::v360::Colour{0, 0, 0}));
    video::v360::Frames broken = frames;
    broken[0].data = broken[0].data.substr(0, broken[0].data.size() - 1);
    broken[1] = {};
    EXPECT_EQ(video::v360::sample_nv12_bilinear(broken, 0, 2, 2), (video::v360::Colour{0, 0, 0}));
    EXPECT_EQ(video::v360::sample_nv12_bilinear(broken, 1, 2, 2), (video::v360::Colour{0, 0, 0}));
    int hint = -1;
    EXPECT_EQ(video::v360::sample_direction(cube.layout, broken, {0, 0, 1}, hint),
              (video::v360::Colour{0, 0, 0}));
}

TEST(Video360Sampling, ColoursMatchedAcrossFaceEdges) {
    // Every face grey 100: at the edge the sample is that grey, nothing corrected. Full range:
    // luma bytes read as levels.
    auto same = cube_fixture::flat(64, {{{100, 128, 128},
                                         {100, 128, 128},
                                         {100, 128, 128},
                                         {100, 128, 128},
                                         {100, 128, 128},
                                         {100, 128, 128}}});
    full_range(same);
    const auto same_frames = video::v360::frames_of(same.frames);
    // The front face (1) dark, its right neighbour (2) bright: at the very edge both move half-way.
    auto split = cube_fixture::flat(64, {{{100, 128, 128},
                                          {40, 128, 128},
                                          {200, 128, 128},
                                          {100, 128, 128},
                                          {100, 128, 128},
                                          {100, 128, 128}}});
    full_range(split);
    const auto split_frames = video::v360::frames_of(split.frames);
    const float just_inside = std::tan(0.999f * 0.785398f);  // eu ≈ 0.999 on face 1, towards face 2
    int hint = -1;
    EXPECT_EQ(rgb_bytes(video::v360::sample_direction(same.layout, same_frames, {just_inside, 0, 1}, hint)),
              (std::array<std::uint8_t, 3>{100, 100, 100}));
    // 0.02 from the edge on either side: each face moves towards the other by the difference × 0.5
    // × (1 − 0.02 / 0.03).
    const float near = std::tan(0.98f * 0.785398f);
    hint = -1;
    EXPECT_NEAR(video::v360::sample_direction(split.layout, split_frames, {near, 0, 1}, hint)[0] * 255,
                40 + 160 / 6.0, 1.0);
    hint = -1;
    EXPECT_NEAR(video::v360::sample_direction(split.layout, split_frames, {1, 0, near}, hint)[0] * 255,
                200 - 160 / 6.0, 1.0);
    // At the edge itself the bilinear taps reach across and the correction adds to them.
    hint = -1;
    const float edge =
        video::v360::sample_direction(split.layout, split_frames, {just_inside, 0, 1}, hint)[0] * 255;
    EXPECT_GT(edge, 150);
    EXPECT_LE(edge, 200);
    // Far from the edge: the face's own colour.
    hint = -1;
    EXPECT_EQ(rgb_bytes(video::v360::sample_direction(split.layout, split_frames, {0.5f, 0, 1}, hint))[0],
              40);
    // A difference smaller than the faces' local variation is left alone: the edge values spread.
    auto ramp =
        cube_fixture::make(64, [](std::uint8_t id, std::uint32_t x, std::uint32_t) -> cube_fixture::Yuv {
            return {static_cast<std::uint8_t>(id == 1 ? 60 + 2 * x : 190 - 2 * x), 128, 128};
        });
    full_range(ramp);
    const auto ramp_frames = video::v360::frames_of(ramp.frames);
    const auto A = video::v360::edge_colour(ramp.layout, ramp_frames, ramp.layout.faces[1], {1, 0, 1});
    const auto B = video::v360::edge_colour(ramp.layout, ramp_frames, ramp.layout.faces[2], {1, 0, 1});
    ASSERT_TRUE(A && B);
    EXPECT_NEAR(A->value[0] * 255, 60 + 2 * 63.5, 0.5);  // extrapolated to the edge
    EXPECT_NEAR(A->spread[0] * 255, 2, 0.05);
    EXPECT_FALSE(video::v360::edge_colour(ramp.layout, ramp_frames, ramp.layout.faces[1], {0, 0, -1}));
}

TEST(Video360Geometry, LightPreviewAndStreamsOfAView) {
    const float W = 1920, H = 960;
    const auto front = video::v360::lrv_pixel({0, 0, 1}, W, H);
    EXPECT_FLOAT_EQ(front[0], H / 2);
    EXPECT_FLOAT_EQ(front[1], H / 2);
    const auto back = video::v360::lrv_pixel({0, 0, -1}, W, H);
    EXPECT_FLOAT_EQ(back[0], W - H / 2);
    const auto side = video::v360::lrv_pixel({1, 0, 0}, W, H);
    EXPECT_NEAR(side[0], H / 2 + 0.4932f * H, 0.05f);
    EXPECT_NEAR(side[1], H / 2, 1e-3);
    const auto up = video::v360::lrv_pixel({0, 1, 1}, W, H);
    EXPECT_LT(up[1], H / 2);  // up is towards the top of the picture

    const auto cube = cube_fixture::flat(64, cube_fixture::kFaceColours);
    using Need = std::array<bool, 2>;
    EXPECT_EQ(video::v360::tracks_for_view(cube.layout, 0, 0, 60, 640, 360, std::nullopt),
              (Need{true, false}));
    EXPECT_EQ(video::v360::tracks_for_view(cube.layout, 180, 0, 60, 640, 360, std::nullopt),
              (Need{false, true}));
    EXPECT_EQ(video::v360::tracks_for_view(cube.layout, 0, 40, 100, 640, 360, std::nullopt),
              (Need{true, true}));
    auto other = cube.layout;
    for (auto& f : other.faces) f.stream += 2;
    EXPECT_EQ(video::v360::tracks_for_view(other, 0, 0, 60, 640, 360, std::nullopt), (Need{true, true}));
}
