// The mesh and splat pipelines on the real GL 3.3 context (llvmpipe under the virtual X server):
// rendered into offscreen targets and read back, then painted through the UI's draw lists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>

#include "draw/gpu_switch.hpp"
#include "draw/ui/gl.hpp"
#include "gl_run.hpp"
#include "imgui.h"
#include "scene3d/splat_order.hpp"
#include "scene3d/splat_pack.hpp"
#include "scene3d/splat_tiles.hpp"
#include "scene3d/ui/mesh_gpu.hpp"
#include "scene3d/ui/splat_cpu_draw.hpp"
#include "scene3d/ui/splat_gpu.hpp"
#include "source_paths.hpp"
#include "stb/stb_image_write.h"
#include "tarsk.hpp"

namespace {

using tarsk::images::RgbaImage;

void with_gl(const std::function<void()>& body) {
    gui_test::with_gl("scene3d", body);
}

struct Pixel {
    int r, g, b, a;
};
Pixel at(const RgbaImage& img, int x, int y) {
    const std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}
int lit_pixels(const RgbaImage& img) {
    int n = 0;
    for (std::size_t i = 3; i < img.pixels.size(); i += 4) n += img.pixels[i] != 0;
    return n;
}

void save(const RgbaImage& img, const std::string& name) {
    gui_test::save_png(img, name);
}

scene3d::splat::SplatScene one_gaussian(std::array<std::uint8_t, 4> rgba, std::array<float, 6> cov = {}) {
    scene3d::splat::SplatScene s;
    s.positions = {{0, 10, 0}};
    s.covariances = {cov};
    s.colours = {rgba};
    s.file_count = 1;
    return s;
}

// A camera at the origin looking along +y (up +z) at a 64 × 64 pixel target whose width is
// `units` screen units, focal 100 units.
scene3d::splat_gpu::SplatCallback camera_callback(const std::shared_ptr<scene3d::splat_gpu::SplatPipeline>& p,
                                                  const scene3d::splat::SplatScene& s, float units,
                                                  std::uint64_t tag) {
    scene3d::splat_gpu::SplatCallback cb;
    cb.pipeline = p;
    cb.data = std::make_shared<const std::vector<float>>(scene3d::splat_gpu::pack_instances(s));
    std::vector<std::uint32_t> order(s.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    cb.order = std::make_shared<const std::vector<std::uint32_t>>(std::move(order));
    cb.data_tag = cb.order_tag = tag;
    cb.width = cb.height = units;
    cb.right = {1, 0, 0}, cb.up = {0, 0, 1}, cb.fwd = {0, 1, 0}, cb.campos = {0, 0, 0};
    cb.focal = 100;
    cb.size2 = 1;
    cb.instances = static_cast<std::int32_t>(s.size());
    return cb;
}

// Clears a 64 × 64 target to transparent, runs the pipeline into it and reads it back.
RgbaImage render_splats(draw::scene3d_gl::Offscreen& target, const scene3d::splat_gpu::SplatCallback& cb) {
    target.ensure(64, 64, false);
    draw::scene3d_gl::SavedTarget saved;
    glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
    glViewport(0, 0, 64, 64);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    scene3d::splat_gpu::upload_splats(cb);
    scene3d::splat_gpu::draw_splats(*cb.pipeline, cb.instances);
    return target.read_back();
}

TEST(SplatGl, PointGaussianIsADiscOfAboutOnePointSixteenUnits) {
    with_gl([] {
        std::string error;
        auto p = scene3d::splat_gpu::create_pipeline(&error);
        ASSERT_TRUE(p) << error;
        draw::scene3d_gl::Offscreen target;
        // 16 units over 64 pixels: a radius of 3·√0.15 ≈ 1.162 units is 4.65 pixels.
        const RgbaImage img =
            render_splats(target, camera_callback(p, one_gaussian({255, 0, 0, 255}), 16, 1));
        save(img, "scene3d-splat-point.png");
        // The pixel beside the centre is half a pixel off in x and y: 255·e^(−4.5·0.5/4.65²) ≈ 230.
        const Pixel centre = at(img, 32, 32);
        EXPECT_NEAR(centre.a, 230, 3);
        EXPECT_EQ(centre.r, centre.a);  // premultiplied red
        EXPECT_EQ(centre.g, 0);
        double far = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                if (at(img, x, y).a) far = std::max(far, std::hypot(x + 0.5 - 32, y + 0.5 - 32));
        const double units = far / 4;
        EXPECT_GT(units, 1.0) << "farthest lit pixel, in units";
        EXPECT_LE(units, 1.17);
        const double radius = std::sqrt(lit_pixels(img) / M_PI) / 4;
        EXPECT_NEAR(radius, 1.16, 0.1) << "radius of the lit area, in units";
        // Everything else stays transparent.
        for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 63}, {63, 63}, {32, 20}})
            EXPECT_EQ(at(img, x, y).a, 0);
    });
}

TEST(SplatGl, AlphaByteTwoIsRejectedThreeDrawsAndNearGaussiansNever) {
    with_gl([] {
        auto p = scene3d::splat_gpu::create_pipeline();
        ASSERT_TRUE(p);
        draw::scene3d_gl::Offscreen target;
        EXPECT_EQ(
            lit_pixels(render_splats(target, camera_callback(p, one_gaussian({255, 255, 255, 2}), 16, 1))),
            0);
        EXPECT_GT(
            lit_pixels(render_splats(target, camera_callback(p, one_gaussian({255, 255, 255, 3}), 16, 2))),
            0);
        scene3d::splat::SplatScene near = one_gaussian({255, 255, 255, 255});
        near.positions[0] = {0, 0.05f, 0};
        EXPECT_EQ(lit_pixels(render_splats(target, camera_callback(p, near, 16, 3))), 0);
        near.positions[0] = {0, -3, 0};
        EXPECT_EQ(lit_pixels(render_splats(target, camera_callback(p, near, 16, 4))), 0);
        // An instances value of −5 draws nothing.
        auto cb = camera_callback(p, one_gaussian({255, 255, 255, 255}), 16, 5);
        cb.instances = -5;
        EXPECT_EQ(lit_pixels(render_splats(target, cb)), 0);
    });
}

TEST(SplatGl, UploadsOnlyWhatTheTagsChange) {
    with_gl([] {
        auto p = scene3d::splat_gpu::create_pipeline();
        ASSERT_TRUE(p);
        draw::scene3d_gl::Offscreen target;
        scene3d::splat::SplatScene three = one_gaussian({0, 255, 0, 255});
        three.positions = {{-0.3f, 10, 0}, {0, 10, 0}, {0.3f, 10, 0}};
        three.covariances.assign(3, {});
        three.colours.assign(3, {0, 255, 0, 255});
        auto cb = camera_callback(p, three, 16, 7);
        const RgbaImage first = render_splats(target, cb);
        EXPECT_EQ(p->counts.data, 1);
        EXPECT_EQ(p->counts.order_made, 1);
        EXPECT_EQ(p->counts.bindings, 1);
        // The same tags: nothing uploaded again, the same picture.
        const RgbaImage second = render_splats(target, cb);
        EXPECT_EQ(p->counts.data, 1);
        EXPECT_EQ(p->counts.order_made, 1);
        EXPECT_EQ(p->counts.order_written, 0);
        EXPECT_EQ(first.pixels, second.pixels);
        // A shorter order goes into the existing buffer and only its length is drawn.
        cb.order = std::make_shared<const std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0});
        cb.order_tag = 8;
        const RgbaImage one = render_splats(target, cb);
        EXPECT_EQ(p->counts.order_made, 1);
        EXPECT_EQ(p->counts.order_written, 1);
        EXPECT_EQ(p->instance_count, 1u);
        EXPECT_GT(lit_pixels(one), 0);
        EXPECT_LT(lit_pixels(one), lit_pixels(first));
        // New data: one new buffer, bound again.
        cb.data_tag = 9;
        render_splats(target, cb);
        EXPECT_EQ(p->counts.data, 2);
        EXPECT_EQ(p->counts.bindings, 2);
    });
}

// A unit quad in z = 0 facing +z, one material of pixel (200, 100, 50, 0).
std::shared_ptr<const scene3d::mesh::MeshModel> quad_model(std::size_t material = 0) {
    auto m = std::make_shared<scene3d::mesh::MeshModel>();
    m->vertices = {{{-0.5f, -0.5f, 0}, {0, 0, 1}, {0, 0}},
                   {{0.5f, -0.5f, 0}, {0, 0, 1}, {1, 0}},
                   {{0.5f, 0.5f, 0}, {0, 0, 1}, {1, 1}},
                   {{-0.5f, 0.5f, 0}, {0, 0, 1}, {0, 1}}};
    m->indices = {0, 1, 2, 0, 2, 3};
    m->parts = {{0, 6, material}};
    m->textures = {{1, 1, {200, 100, 50, 0}}};
    return m;
}

scene3d::mesh_gpu::MeshCallback mesh_callback(const std::shared_ptr<scene3d::mesh_gpu::MeshPipeline>& p,
                                              std::shared_ptr<const scene3d::mesh::MeshModel> m,
                                              std::uint64_t tag) {
    scene3d::mesh_gpu::MeshCallback cb;
    cb.pipeline = p;
    cb.model = std::move(m);
    cb.model_tag = tag;
    // An orthographic view of [−1, 1]²: clip = world.
    cb.view_projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1};
    cb.width = cb.height = 64;
    cb.light = {0, 0, -2};
    return cb;
}

// The offscreen image composited over a transparent 64 × 64 target.
RgbaImage composite(draw::scene3d_gl::Offscreen& target, scene3d::mesh_gpu::MeshPipeline& p) {
    target.ensure(64, 64, false);
    draw::scene3d_gl::SavedTarget saved;
    glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
    glViewport(0, 0, 64, 64);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    scene3d::mesh_gpu::paint_mesh(p);
    return target.read_back();
}

// The CPU path's own picture of a crowd of gaussians (its quads composited in tiles) against the
// GPU pipeline's picture of the same scene from the same camera: the same splats in the same
// places, within the sprite's texels and the byte blending of the card.
TEST(SplatGl, CompositedCpuPictureMatchesTheGpuPath) {
    with_gl([] {
        auto p = scene3d::splat_gpu::create_pipeline();
        ASSERT_TRUE(p);
        scene3d::splat::SplatScene s;
        std::mt19937 rng(61);
        std::uniform_real_distribution<float> x(-12, 12), y(6, 30), c(0.01f, 0.5f), f(-0.3f, 0.3f);
        std::uniform_int_distribution<int> col(0, 255), alpha(30, 255);
        for (int k = 0; k < 3000; ++k) {
            s.positions.push_back({x(rng), y(rng), x(rng) * 0.8f});
            const float a = c(rng), b = c(rng), off = f(rng) * std::min(a, b);
            s.covariances.push_back({a * a, off * a, 0, b * b, 0, a * b});
            s.colours.push_back({static_cast<std::uint8_t>(col(rng)), static_cast<std::uint8_t>(col(rng)),
                                 static_cast<std::uint8_t>(col(rng)), static_cast<std::uint8_t>(alpha(rng))});
        }
        s.file_count = s.size();
        constexpr int kSide = 256;
        std::vector<std::uint32_t> all(s.size());
        for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
        const auto perm = scene3d::splat_window::depth_permutation(s.positions, all, {0, 1, 0});
        // GPU: one unit a pixel, focal 100.
        auto cb = camera_callback(p, s, kSide, 1);
        cb.order = std::make_shared<const std::vector<std::uint32_t>>(
            scene3d::splat_window::gather_indices(all, perm));
        draw::scene3d_gl::Offscreen target;
        target.ensure(kSide, kSide, false);
        RgbaImage gpu;
        {
            draw::scene3d_gl::SavedTarget saved;
            glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
            glViewport(0, 0, kSide, kSide);
            glDisable(GL_SCISSOR_TEST);
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT);
            scene3d::splat_gpu::upload_splats(cb);
            scene3d::splat_gpu::draw_splats(*cb.pipeline, cb.instances);
            gpu = target.read_back();
        }
        // CPU: the same camera on a 256-point view, one pixel a point.
        const scene3d::splat_window::ViewCamera cam{.eye = {0, 0, 0},
                                                    .right = {1, 0, 0},
                                                    .up = {0, 0, 1},
                                                    .forward = {0, 1, 0},
                                                    .focal = 100,
                                                    .centre = {kSide / 2.0f, kSide / 2.0f}};
        const auto world =
            scene3d::splat_window::transform_to_world(s, all, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}, 3);
        const auto cpu = scene3d::splat_window::composite_splats({.permutation = perm,
                                                                  .world_centres = world.centres,
                                                                  .world_covariances = world.covariances,
                                                                  .candidates = all,
                                                                  .scene = &s,
                                                                  .camera = cam,
                                                                  .clip = {0, 0, kSide, kSide},
                                                                  .size = 1},
                                                                 1, kSide, kSide, 3);
        ASSERT_EQ(gpu.pixels.size(), cpu.rgba.size());
        save(gpu, "scene3d-crowd-gpu.png");
        save(RgbaImage{kSide, kSide, cpu.rgba}, "scene3d-crowd-cpu.png");
        double sum = 0;
        int lit = 0, far_off = 0, worst = 0;
        for (std::size_t i = 0; i < cpu.rgba.size(); ++i) {
            const int d = std::abs(int{cpu.rgba[i]} - int{gpu.pixels[i]});
            sum += d;
            worst = std::max(worst, d);
            far_off += d > 24;
            if (i % 4 == 3) lit += gpu.pixels[i] > 128;
        }
        std::printf(
            "CPU against GPU: mean difference %.3f levels, largest %d, %d bytes more than 24 apart, %d of %d "
            "pixels mostly covered\n",
            sum / static_cast<double>(cpu.rgba.size()), worst, far_off, lit, kSide * kSide);
        EXPECT_GT(lit, kSide * kSide / 4) << "the crowd covers the picture";
        // The sprite's texels are floored to whole levels where the card's falloff is exact: a
        // level or two darker through the layers.
        EXPECT_LT(sum / static_cast<double>(cpu.rgba.size()), 3.0) << "mean difference in levels";
        EXPECT_LT(far_off, static_cast<int>(cpu.rgba.size() / 200)) << "bytes more than 24 levels apart";
    });
}

TEST(MeshGl, DepthLightingAndATransparentBackground) {
    with_gl([] {
        std::string error;
        auto p = scene3d::mesh_gpu::create_pipelines(&error);
        ASSERT_TRUE(p) << error;
        draw::scene3d_gl::Offscreen out;
        scene3d::mesh_gpu::draw_offscreen(mesh_callback(p, quad_model(), 1));
        const RgbaImage img = composite(out, *p);
        save(img, "scene3d-mesh-quad.png");
        // Light (0, 0, −2) on the normal (0, 0, 1): brightness 1.05; the texel's alpha 0 is ignored.
        const Pixel c = at(img, 32, 32);
        EXPECT_NEAR(c.r, 210, 1);
        EXPECT_NEAR(c.g, 105, 1);
        EXPECT_NEAR(c.b, 52, 1);
        EXPECT_EQ(c.a, 255);
        // Outside the quad (it spans the middle half) the background stays transparent.
        for (auto [x, y] : {std::pair{2, 2}, {61, 2}, {2, 61}, {61, 61}}) {
            const Pixel b = at(img, x, y);
            EXPECT_EQ(b.a + b.r + b.g + b.b, 0) << x << "," << y;
        }
        // The nearer of two overlapping quads wins whatever the drawing order.
        auto two = std::make_shared<scene3d::mesh::MeshModel>(*quad_model());
        two->textures.push_back({1, 1, {0, 0, 255, 255}});
        for (std::uint32_t i = 0; i < 4; ++i) {
            scene3d::mesh::MeshVertex v = two->vertices[i];
            v.position[2] = 0.5f;  // farther: depth grows with z here
            two->vertices.push_back(v);
        }
        for (std::uint32_t i : {4u, 5u, 6u, 4u, 6u, 7u}) two->indices.push_back(i);
        two->parts = {{0, 6, 0}, {6, 6, 1}};
        scene3d::mesh_gpu::draw_offscreen(mesh_callback(p, two, 2));
        EXPECT_NEAR(at(composite(out, *p), 32, 32).r, 210, 1);
    });
}

TEST(MeshGl, TargetsSizesTagsAndMissingMaterials) {
    with_gl([] {
        auto p = scene3d::mesh_gpu::create_pipelines();
        ASSERT_TRUE(p);
        auto cb = mesh_callback(p, quad_model(), 5);
        cb.width = 10;
        cb.height = 300;
        scene3d::mesh_gpu::draw_offscreen(cb);
        EXPECT_EQ(p->target.width, 16);
        EXPECT_EQ(p->target.height, 300);
        scene3d::mesh_gpu::draw_offscreen(cb);
        EXPECT_EQ(p->counts.models, 1);
        EXPECT_EQ(p->counts.targets, 1);
        EXPECT_EQ(p->counts.passes, 2);
        cb.model_tag = 6;
        scene3d::mesh_gpu::draw_offscreen(cb);
        EXPECT_EQ(p->counts.models, 2);
        // A part whose material is past the images is not drawn.
        draw::scene3d_gl::Offscreen out;
        scene3d::mesh_gpu::draw_offscreen(mesh_callback(p, quad_model(1), 7));
        EXPECT_EQ(lit_pixels(composite(out, *p)), 0);
    });
}

// A real frame: the splat, the mesh and the CPU path painted through the draw lists, with UI
// drawn after each of them.
TEST(Scene3dPaint, CallbacksInsideTheUiFrame) {
    tarsk::NativeOptions options;
    options.title = "scene3d paint";
    options.inner_size[0] = 480;
    options.inner_size[1] = 200;
    options.vsync = false;
    tarsk::RunControl control;
    control.max_frames = 3;
    RgbaImage shot;
    control.after_render = [&](int) { shot = tarsk::read_framebuffer(); };
    std::shared_ptr<scene3d::splat_gpu::SplatPipeline> sp;
    std::shared_ptr<scene3d::mesh_gpu::MeshPipeline> mp;
    scene3d::splat_window::GaussSprite sprite;
    draw::GpuCaps caps;
    std::string renderer;
    const scene3d::splat::SplatScene big =
        one_gaussian({255, 0, 0, 255}, {1, 0, 0, 1, 0, 1});  // 30 points across at 3σ
    auto r = tarsk::run_native(
        options,
        [&](ImGuiContext*) -> tarsk::FrameFn {
            sp = scene3d::splat_gpu::create_pipeline();
            mp = scene3d::mesh_gpu::create_pipelines();
            caps = draw::scene3d_gl::query_caps();
            if (const GLubyte* name = glGetString(GL_RENDERER))
                renderer = reinterpret_cast<const char*>(name);
            return [&](ImGuiContext*) {
                ImDrawList* dl = ImGui::GetBackgroundDrawList();
                dl->AddRectFilled(ImVec2(0, 0), ImVec2(480, 200), IM_COL32(0, 0, 80, 255));
                // Left: the GPU splat in a 160 × 160 rectangle of points.
                auto cb = camera_callback(sp, big, 160, 1);
                scene3d::splat_gpu::add_splat_callback(dl, ImVec2(10, 20), ImVec2(170, 180), cb);
                dl->AddRectFilled(ImVec2(85, 95), ImVec2(95, 105),
                                  IM_COL32(255, 255, 0, 255));  // drawn after
                // Middle: the mesh.
                scene3d::mesh_gpu::add_mesh_callback(dl, ImVec2(170, 20), ImVec2(330, 180),
                                                     mesh_callback(mp, quad_model(), 1));
                // Right: the CPU path of the same gaussian.
                scene3d::splat_window::ViewCamera cam{.eye = {0, 0, 0},
                                                      .right = {1, 0, 0},
                                                      .up = {0, 0, 1},
                                                      .forward = {0, 1, 0},
                                                      .focal = 100,
                                                      .centre = {410, 100}};
                std::vector<std::uint32_t> one = {0};
                const auto world = scene3d::splat_window::transform_to_world(
                    big, one, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}, 1);
                const auto mesh =
                    scene3d::splat_window::build_cpu_splat_mesh({.permutation = one,
                                                                 .world_centres = world.centres,
                                                                 .world_covariances = world.covariances,
                                                                 .candidates = one,
                                                                 .scene = &big,
                                                                 .camera = cam,
                                                                 .clip = {330, 20, 490, 180},
                                                                 .size = 1});
                if (auto id = sprite.get()) scene3d::splat_window::draw_cpu_splats(dl, mesh, *id);
                dl->AddText(ImVec2(340, 170), IM_COL32(255, 255, 255, 255), "CPU");
            };
        },
        control);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_TRUE(sp && mp);
    EXPECT_TRUE(caps.renderer);
    EXPECT_GE(caps.max_texture_buffer, 65536);
    // Under Xvfb the renderer is Mesa's llvmpipe, drawing on the processor.
    EXPECT_TRUE(caps.software) << renderer;
    draw::allow_software_gpu_path(true);
    draw::simulate_no_gpu(true);
    EXPECT_EQ(draw::choose_splat_path(caps, 1000), draw::SplatPath::Cpu);
    draw::simulate_no_gpu(false);
    EXPECT_EQ(draw::choose_splat_path(caps, 1000), draw::SplatPath::Gpu);
    draw::allow_software_gpu_path(false);
    EXPECT_EQ(draw::choose_splat_path(caps, 1000), draw::SplatPath::Cpu);
    ASSERT_EQ(shot.width, 480);
    save(shot, "scene3d-paint.png");
    // The splat's red around its centre (90, 100), the square drawn after it on top.
    const Pixel splat_side = at(shot, 90, 92);
    EXPECT_GT(splat_side.r, 150);
    EXPECT_LT(splat_side.g, 40);
    const Pixel square = at(shot, 90, 100);
    EXPECT_EQ(square.r, 255);
    EXPECT_EQ(square.g, 255);
    // The mesh quad spans the middle half of its rectangle; the background shows around it.
    EXPECT_NEAR(at(shot, 250, 100).r, 210, 2);
    const Pixel around = at(shot, 180, 30);
    EXPECT_EQ(around.b, 80);
    EXPECT_EQ(around.r, 0);
    // The CPU path's gaussian: red over the blue, the same size as the GPU one.
    const Pixel cpu = at(shot, 410, 100);
    EXPECT_GT(cpu.r, 200);
    EXPECT_LT(cpu.b, 40);
    const Pixel cpu_side = at(shot, 410, 92);
    EXPECT_NEAR(cpu_side.r, splat_side.r, 40);
    // Beyond the callbacks, the UI drew as usual.
    EXPECT_EQ(at(shot, 5, 5).b, 80);
}

}  // namespace
