// What the graphics-card view is handed: the uniform block's layout and the upload decisions
// (textures made for an even size, one upload per frame time, a size change makes them again).
#include "video/v360/video360_gpu.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "cube_fixture.hpp"

using video::v360_gpu::Video360Globals;

TEST(Video360Gpu, UniformBlockLayout) {
    const auto cube = cube_fixture::flat(64, cube_fixture::kFaceColours);
    auto l = cube.layout;
    l.first_x = 8, l.frame_height = 80;
    const Video360Globals g = Video360Globals::from_layout(l);
    EXPECT_EQ(g.face_top, 8u);
    EXPECT_FALSE(g.lrv);
    const auto b = video::v360_gpu::uniform_block(g, {}, 90, 0, 100, 0.5f, true);
    static_assert(sizeof(b) == 352);
    // Orientation x, y, z, w: a yaw of 90° about y.
    EXPECT_NEAR(b[1], std::sin(0.785398f), 1e-6);
    EXPECT_NEAR(b[3], std::cos(0.785398f), 1e-6);
    EXPECT_NEAR(b[4], std::tan(50 * 0.017453292f), 1e-5);
    EXPECT_EQ(b[5], 0.5f);
    EXPECT_EQ(b[6], 0.0f);
    EXPECT_EQ(b[7], 1.0f);
    EXPECT_EQ((std::array<float, 8>{b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]}),
              (std::array<float, 8>{64, 64, 8, 8, 192, 80, 0, 0}));
    // Face 3: forward (0, −1, 0) on stream 1, right (0, 0, −1) in column 0, down (−1, 0, 0).
    const float* f3 = &b[16 + 12 * 3];
    EXPECT_EQ((std::array<float, 12>{f3[0], f3[1], f3[2], f3[3], f3[4], f3[5], f3[6], f3[7], f3[8], f3[9],
                                     f3[10], f3[11]}),
              (std::array<float, 12>{0, -1, 0, 1, 0, 0, -1, 0, -1, 0, 0, 0}));
    const auto light =
        video::v360_gpu::uniform_block(Video360Globals::light(1920, 960), {}, 0, 0, 90, 1, false);
    EXPECT_EQ(light[6], 1.0f);
    EXPECT_EQ(light[12], 1920.0f);
    // Geometry comparison: the faces as numbers, then the numbers and the flag.
    Video360Globals other = g;
    EXPECT_TRUE(g.same(other));
    other.first_x = 9;
    EXPECT_TRUE(g.eq(other));
    EXPECT_FALSE(g.same(other));
    other = g;
    other.faces[2].forward[0] = NAN;
    EXPECT_FALSE(other.eq(other));
    other = g;
    other.faces[2].forward[1] = -0.0f;
    EXPECT_TRUE(g.eq(other));
}

TEST(Video360Gpu, UploadPlans) {
    const auto cube = cube_fixture::flat(64, cube_fixture::kFaceColours);
    video::v360_gpu::UploadState s;
    auto plan = video::v360_gpu::plan_upload(s, cube.frames, 1.0);
    EXPECT_TRUE(plan.recreate);
    EXPECT_FALSE(plan.done);
    EXPECT_EQ(plan.size, (std::pair<std::uint32_t, std::uint32_t>{192, 64}));
    EXPECT_EQ(plan.layers, (std::array<bool, 2>{true, true}));
    plan = video::v360_gpu::plan_upload(s, cube.frames, 1.0);  // same time: already there
    EXPECT_FALSE(plan.recreate);
    EXPECT_TRUE(plan.done);
    // The second stream not decoded: only layer 0; a short buffer leaves its layer alone.
    auto frames = cube.frames;
    frames[1] = {};
    plan = video::v360_gpu::plan_upload(s, frames, 2.0);
    EXPECT_EQ(plan.layers, (std::array<bool, 2>{true, false}));
    frames[0].data.resize(192 * 64 * 3 / 2 - 1);
    plan = video::v360_gpu::plan_upload(s, frames, 3.0);
    EXPECT_FALSE(plan.done);
    EXPECT_EQ(plan.layers, (std::array<bool, 2>{false, false}));
    // An odd size keeps the textures there are; without any, nothing happens.
    auto odd = cube.frames;
    odd[0].width = odd[1].width = 191;
    plan = video::v360_gpu::plan_upload(s, odd, 4.0);
    EXPECT_FALSE(plan.recreate);
    EXPECT_EQ(plan.size.first, 192u);
    EXPECT_EQ(plan.layers, (std::array<bool, 2>{false, false}));
    video::v360_gpu::UploadState fresh;
    EXPECT_TRUE(video::v360_gpu::plan_upload(fresh, odd, 4.0).done);
    EXPECT_FALSE(fresh.texture_size);
    // Another size: new textures, and the same time is uploaded again.
    const auto bigger = cube_fixture::flat(32, cube_fixture::kFaceColours);
    plan = video::v360_gpu::plan_upload(s, bigger.frames, 4.0);
    EXPECT_TRUE(plan.recreate);
    EXPECT_FALSE(plan.done);
    EXPECT_EQ(plan.size, (std::pair<std::uint32_t, std::uint32_t>{96, 32}));
    // Nothing with a size at all: nothing.
    EXPECT_TRUE(video::v360_gpu::plan_upload(s, {}, 5.0).done);
}

TEST(Video360Gpu, TheSecondStreamAskedForWhilePausedIsUploadedAtTheSameTime) {
    // Turned while paused: the picture on show is decoded again with both streams, same time.
    const auto cube = cube_fixture::flat(64, cube_fixture::kFaceColours);
    video::v360_gpu::UploadState s;
    auto first = cube.frames;
    first[1] = {};
    auto plan = video::v360_gpu::plan_upload(s, first, 7.0);
    EXPECT_EQ(plan.layers, (std::array<bool, 2>{true, false}));
    plan = video::v360_gpu::plan_upload(s, cube.frames, 7.0);
    EXPECT_FALSE(plan.done) << "the second layer would stay empty";
    EXPECT_TRUE(plan.layers[1]);
    plan = video::v360_gpu::plan_upload(s, cube.frames, 7.0);
    EXPECT_TRUE(plan.done) << "both layers are there now";
    plan = video::v360_gpu::plan_upload(s, first, 7.0);
    EXPECT_TRUE(plan.done) << "a set with fewer streams brings nothing new";
}
