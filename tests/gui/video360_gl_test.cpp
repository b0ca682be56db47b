// The 360° view on the real GL 3.3 context (llvmpipe under the virtual X server), drawn into
// offscreen targets and read back: the face seen in each direction, the processor picture of the
// same view, and the uploads the textures receive.
#include "draw/ui/video360_gl.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "../video/v360/cube_fixture.hpp"
#include "draw/ui/gl.hpp"
#include "gl_run.hpp"
#include "imgui.h"
#include "source_paths.hpp"
#include "stb/stb_image_write.h"
#include "tarsk.hpp"
#include "video/v360/video360_render.hpp"

namespace {

using tarsk::images::RgbaImage;

// GL calls are valid only inside `body`, so GL objects must be made and released there.
void with_gl(const std::function<void()>& body) {
    gui_test::with_gl("video360", body);
}

void save(const RgbaImage& img, const std::string& name) {
    gui_test::save_png(img, name);
}

// Rows follow each other with four bytes per pixel; alpha is dropped. In a picture 96 wide, pixel
// (48, 32) starts at byte (32 × 96 + 48) × 4 = 12480. x and y must lie inside the picture.
std::array<int, 3> pixel(const RgbaImage& img, int x, int y) {
    const std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4];
    return {p[0], p[1], p[2]};
}

// The colour the processor sampler gives a face's flat YUV.
std::array<int, 3> expected(const cube_fixture::Yuv& c) {
    // The smallest NV12 picture, 2 × 2: four Y bytes, then one U and one V shared by all four
    // pixels. Being flat, it gives the same colour wherever it is sampled.
    const std::string bytes =
        std::string(4, static_cast<char>(c[0])) + static_cast<char>(c[1]) + static_cast<char>(c[2]);
    const video::v360::Frames one{{2, 2, bytes}};
    const auto rgb = video::v360::sample_nv12_bilinear(one, 0, 1, 1);
    return {video::v360::channel_byte(rgb[0]), video::v360::channel_byte(rgb[1]),
            video::v360::channel_byte(rgb[2])};
}

// Owns a pipeline and its offscreen target. Both the constructor and the destructor make GL calls,
// so it must live and die inside the body given to `with_gl`.
struct Gl360 {
    std::shared_ptr<draw::video360_gl::Pipeline> p = std::make_shared<draw::video360_gl::Pipeline>();
    draw::scene3d_gl::Offscreen target;
    bool ok = false;
    Gl360(const cube_fixture::Cube& cube, int w, int h) {
        target.ensure(w, h, false);
        ok = draw::video360_gl::ensure_program(*p);
        // Without a program nothing is uploaded; tests check `ok` before drawing and print the
        // pipeline's log.
        if (!ok) return;
        draw::video360_gl::set_globals(*p, video::v360_gpu::Video360Globals::from_layout(cube.layout));
        draw::video360_gl::upload_nv12(*p, cube.frames, 1.0);
    }
    ~Gl360() {
        p->release();
        target.release();
    }
    // `slot` picks the set of view uniforms to use. The last value given to the callback is height
    // over width, 64 / 96 for the first test. The method shares its name with the namespace, which
    // is harmless: a name before `::` is looked up only among namespaces, types and templates.
    RgbaImage draw(float yaw, float pitch, float fov, std::uint64_t slot = 0) {
        draw::video360_gl::Callback cb{
            p, {}, slot, yaw, pitch, fov, static_cast<float>(target.height) / target.width};
        draw::video360_gl::draw_offscreen(cb, target);
        return target.read_back();
    }
};

}  // namespace

// Each face has one flat colour, so the centre pixel alone tells which face the view looks at.
TEST(Video360GlGui, EachDirectionShowsItsFace) {
    with_gl([] {
        const auto cube = cube_fixture::flat(64, cube_fixture::kFaceColours);
        Gl360 gl(cube, 96, 64);
        ASSERT_TRUE(gl.ok) << gl.p->log;
        struct Case {
            float yaw, pitch;
            std::uint8_t face;
        };
        // Yaw 0 the front face (1), yaw 90 the face along +x (2); a positive pitch looks down (−y, 3).
        for (const Case& c : {Case{0, 0, 1}, Case{90, 0, 2}, Case{-90, 0, 0}, Case{180, 0, 4},
                              Case{0, 89.9f, 3}, Case{0, -89.9f, 5}}) {
            const RgbaImage img = gl.draw(c.yaw, c.pitch, 60);
            // The wanted colour comes from the processor sampler, so this also compares the two
            // YUV conversions, within 2 levels per channel.
            const auto got = pixel(img, 48, 32), want = expected(cube_fixture::kFaceColours[c.face]);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(got[i], want[i], 2) << "yaw " << c.yaw << " pitch " << c.pitch;
            if (c.yaw == 90) save(img, "video360-gl-yaw90.png");
        }
        // Views keep their own uniforms, past sixteen of them.
        gl.draw(0, 0, 60, 0);
        const RgbaImage twenty = gl.draw(90, 0, 60, 20);
        // The views above all used slot 0 and this one slot 20: entries are made per slot used,
        // not up to the highest number.
        EXPECT_EQ(gl.p->slots.size(), 2u);
        draw::video360_gl::Callback again{gl.p, {}, 0, 0, 0, 60, 64.0f / 96};
        {
            draw::scene3d_gl::SavedTarget saved;
            // `paint` is given no target, unlike `draw_offscreen`, so the framebuffer and the
            // viewport are set by hand.
            glBindFramebuffer(GL_FRAMEBUFFER, gl.target.fbo);
            glViewport(0, 0, 96, 64);
            draw::video360_gl::paint(again);  // slot 0 keeps its block: still the front face
        }
        const auto front = pixel(gl.target.read_back(), 48, 32),
                   want = expected(cube_fixture::kFaceColours[1]);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(front[i], want[i], 2);
        // Had both views shared one set of uniforms, the two pictures would show the same face.
        EXPECT_NE(pixel(twenty, 48, 32), front);
    });
}

// Draws the same views with the shader and with the processor renderer, then averages the
// difference per colour channel over the pixels well inside a face.
TEST(Video360GlGui, GraphicsCardAndProcessorAgreeAwayFromEdges) {
    with_gl([] {
        const auto cube = cube_fixture::textured(128);
        const int w = 320, h = 180;
        Gl360 gl(cube, w, h);
        ASSERT_TRUE(gl.ok) << gl.p->log;
        const auto frames = video::v360::frames_of(cube.frames);
        struct View {
            float yaw, pitch, fov;
        };
        for (const View& v : {View{0, 0, 100}, View{35, -20, 110}, View{200, 50, 80}}) {
            const RgbaImage gpu = gl.draw(v.yaw, v.pitch, v.fov);
            const auto q = video::v360::view_orientation(v.yaw, v.pitch, std::nullopt);
            const auto rays = video::v360::view_rays(q, v.fov, w, h);
            const auto cpu = video::v360::render_eac_direct(cube.layout, frames, rays, w, h, std::nullopt, 4);
            double sum = 0;
            std::size_t n = 0;
            for (int r = 0; r < h; ++r) {
                // Starts again at −1 on each row and is then passed along the pixels of that row.
                int hint = -1;
                for (int c = 0; c < w; ++c) {
                    const auto aim = video::v360::aim_direction(cube.layout, rays.at(c, r), hint);
                    // Skips pixels without a direction and those near a face's edge, where the two
                    // renderers may differ. With eu = 0.95 the margin is 0.05 and the pixel is
                    // left out; with eu = 0.5 and ev = −0.9 it is 0.1 and the pixel counts.
                    if (!aim || 1 - std::max(std::fabs(aim->eu), std::fabs(aim->ev)) < 0.06f) continue;
                    for (int i = 0; i < 3; ++i)
                        sum += std::abs(int(gpu.pixels[(std::size_t(r) * w + c) * 4 + i]) -
                                        int(cpu.pixels[(std::size_t(r) * w + c) * 4 + i]));
                    n += 3;
                }
            }
            // `n` counts channels, three per pixel compared, against 320 × 180 = 57600. It also
            // keeps the division below from a zero count.
            ASSERT_GT(n, std::size_t(w) * h);  // most of the picture is away from the edges
            // A mean, in levels out of 255: single pixels may differ by more.
            EXPECT_LT(sum / n, 2.0) << "yaw " << v.yaw;
            if (v.yaw == 35) {
                save(gpu, "video360-gl-textured.png");
                RgbaImage c{w, h, cpu.pixels};
                save(c, "video360-cpu-textured.png");
            }
        }
    });
}

// Follows the pipeline's counters: the constructor's upload at time 1.0 makes the textures once
// and writes one layer for each of the two streams.
TEST(Video360GlGui, UploadsOncePerTimeAndRemakesTexturesOnANewSize) {
    with_gl([] {
        const auto cube = cube_fixture::flat(64, cube_fixture::kFaceColours);
        Gl360 gl(cube, 64, 64);
        ASSERT_TRUE(gl.ok) << gl.p->log;
        EXPECT_EQ(gl.p->layer_writes, 2u);
        EXPECT_EQ(gl.p->texture_builds, 1u);
        gl.draw(0, 0, 90);
        draw::video360_gl::upload_nv12(*gl.p, cube.frames, 1.0);
        EXPECT_EQ(gl.p->layer_writes, 2u);  // that time is on the card already
        // A new time at the same size writes both layers again but keeps the textures.
        draw::video360_gl::upload_nv12(*gl.p, cube.frames, 1.04);
        EXPECT_EQ(gl.p->layer_writes, 4u);
        EXPECT_EQ(gl.p->slots.size(), 1u);
        // A smaller video: textures made again, view uniforms dropped, its face shown.
        const auto small = cube_fixture::flat(32, {{{30, 128, 128},
                                                    {200, 128, 128},
                                                    {30, 128, 128},
                                                    {30, 128, 128},
                                                    {30, 128, 128},
                                                    {30, 128, 128}}});
        // The layout goes in before the frames, as in the constructor.
        draw::video360_gl::set_globals(*gl.p, video::v360_gpu::Video360Globals::from_layout(small.layout));
        // Same time as the previous upload, 1.04, yet the frames must be written again because the
        // size changed: 4 + 2 = 6 layer writes.
        draw::video360_gl::upload_nv12(*gl.p, small.frames, 1.04);
        EXPECT_EQ(gl.p->texture_builds, 2u);
        EXPECT_EQ(gl.p->layer_writes, 6u);
        EXPECT_TRUE(gl.p->slots.empty());
        // Limited range (untagged pictures): Y 200 shows as (200 − 16) × 255 / 219.
        EXPECT_NEAR(pixel(gl.draw(0, 0, 60), 32, 32)[1], (200 - 16) * 255.0 / 219.0, 2);
    });
}

// The light preview draws from a single stream instead of two. Yaw 0 must land in its dark part
// and yaw 180 in its bright part.
TEST(Video360GlGui, LightPreviewFrontOnTheLeftBackOnTheRight) {
    with_gl([] {
        // One stream of 192 × 64: its left part dark, its right part bright.
        const auto cube =
            cube_fixture::make(64, [](std::uint8_t id, std::uint32_t, std::uint32_t) -> cube_fixture::Yuv {
                // Faces 0 and 1 are dark, the others bright. U and V at 128 mean no colour, so
                // checking the red channel is enough.
                return {id < 2 ? std::uint8_t(30) : std::uint8_t(220), 128, 128};
            });
        auto p = std::make_shared<draw::video360_gl::Pipeline>();
        draw::scene3d_gl::Offscreen target;
        target.ensure(32, 16, false);
        ASSERT_TRUE(draw::video360_gl::ensure_program(*p)) << p->log;
        draw::video360_gl::set_globals(*p, video::v360_gpu::Video360Globals::light(192, 64));
        // Only the first stream is given, hence a single layer write.
        draw::video360_gl::upload_nv12(*p, {cube.frames[0]}, 2.0);
        EXPECT_EQ(p->layer_writes, 1u);
        // Always slot 0, with 0.5 as the target's height over width, 16 / 32.
        const auto draw = [&](float yaw) {
            draw::video360_gl::draw_offscreen({p, {}, 0, yaw, 0, 40, 0.5f}, target);
            return target.read_back();
        };
        // Limited range: Y shows as (Y − 16) × 255 / 219.
        EXPECT_NEAR(pixel(draw(0), 16, 8)[0], (30 - 16) * 255.0 / 219.0, 2);
        // The dark part comes out near 16.3 and the bright one near 237.5, far beyond the
        // tolerance of 2.
        EXPECT_NEAR(pixel(draw(180), 16, 8)[0], (220 - 16) * 255.0 / 219.0, 2);
        // Released by hand, as no Gl360 owns them here, and before the body ends, while the
        // context is still there.
        p->release();
        target.release();
    });
}
