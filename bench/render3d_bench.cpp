// The 3D Render view: the CPU splat path's frame (quads built, composited in tiles, the picture
// drawn offscreen, ended by glFinish; and the quads rendered by the UI's renderer instead) at budgets of 100
// k, 300 k and 1 M gaussians against one plain pass over the same centres; the GPU path's frame into an
// offscreen target ended by glFinish at the same budgets; the "3D ground" grid rebuilt from 2.5 M points
// against one pass binning them; and the recorder at 1280 × 720 (colour conversion and H.264 encoding)
// against the conversion alone.
#include <benchmark/benchmark.h>
#include <wels/codec_api.h>

#include <chrono>
#include <random>
#include <thread>

#include "draw/ui/gl.hpp"
#include "hidden_gl.hpp"
#include "imgui_internal.h"
#include "ratio.hpp"
#include "scene3d/ground.hpp"
#include "scene3d/recorder.hpp"
#include "scene3d/render_state.hpp"
#include "scene3d/splat_cpu.hpp"
#include "scene3d/splat_order.hpp"
#include "scene3d/splat_pack.hpp"
#include "scene3d/splat_tiles.hpp"
#include "scene3d/ui/splat_cpu_draw.hpp"
#include "scene3d/ui/splat_gpu.hpp"

namespace {

using namespace scene3d::splat_window;

const scene3d::splat::SplatScene& scene_1m() {
    static const scene3d::splat::SplatScene s = [] {
        scene3d::splat::SplatScene sc;
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(-150, 150), h(0, 3), c(0.05f, 0.6f);
        const std::size_t n = 1'000'000;
        sc.positions.resize(n);
        sc.covariances.resize(n);
        sc.colours.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            sc.positions[i] = {u(rng), u(rng), h(rng)};
            const float a = c(rng);
            sc.covariances[i] = {a * a, 0, 0, a * a, 0, a * a * 0.1f};
            sc.colours[i] = {120, 130, 140, 220};
        }
        sc.file_count = n;
        return sc;
    }();
    return s;
}

std::vector<std::uint32_t> stride_selection(std::size_t budget) {
    const std::size_t n = scene_1m().size();
    const std::size_t k = std::max<std::size_t>((n + budget - 1) / budget, 1);
    std::vector<std::uint32_t> sel;
    for (std::size_t i = 0; i < n; i += k) sel.push_back(static_cast<std::uint32_t>(i));
    return sel;
}

ViewCamera camera() {
    const Orbit o{.target = {0, 0, 0}, .yaw = 0.6, .pitch = 0.5, .distance = 220};
    return orbit_camera(o, {640, 360}, 720);
}

// Skips with an error when the centre of the target's picture is still the clear colour (r, g).
void expect_drawn(benchmark::State& state, draw::scene3d_gl::Offscreen& target, std::uint8_t r,
                  std::uint8_t g) {
    const auto img = target.read_back();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const std::size_t at = (static_cast<std::size_t>(img.height / 2) * img.width + img.width / 2) * 4;
    if (img.pixels.size() > at && img.pixels[at] == r && img.pixels[at + 1] == g)
        state.SkipWithError("nothing drawn");
}

// One UI draw list rendered into the 1280 × 720 offscreen target, ended by glFinish.
void render_offscreen(ImDrawList& list, const draw::scene3d_gl::Offscreen& target) {
    glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
    glViewport(0, 0, 1280, 720);
    draw::scene3d_gl::render_list(list, {ImVec2(0, 0), ImVec2(1280, 720)});
    glFinish();
}

std::size_t threads() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
}

// A CPU-path frame after a camera move, as the view draws it: the quads of every selected
// gaussian built far to near in chunks on up to eight threads and composited into a 1280 × 720
// picture in 16-pixel tiles on the same threads, written into a texture and drawn as one image
// into an offscreen target by the UI's renderer, ended by glFinish.
// The order comes from the depth-order worker and the world transform is kept between frames:
// both are made once, outside the frame. Under Xvfb the renderer is llvmpipe.
void cpu_splat_frame(benchmark::State& state, const ViewCamera& cam) {
    if (!bench::gl_context()) return state.SkipWithError("no GL context (no display)");
    const auto sel = stride_selection(static_cast<std::size_t>(state.range(0)));
    const auto& sc = scene_1m();
    const auto world = transform_to_world(sc, sel, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}, threads());
    std::vector<std::uint32_t> all(sel.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint32_t>(i);
    const auto perm = depth_permutation(world.centres, all, cam.forward);
    // Gathered into the order once, as the view does for each new order.
    std::vector<std::array<float, 3>> centres(perm.size());
    std::vector<std::array<float, 6>> covariances(perm.size());
    scene3d::splat::SplatScene colours;
    colours.colours.resize(perm.size());
    for (std::size_t k = 0; k < perm.size(); ++k) {
        centres[k] = world.centres[perm[k]];
        covariances[k] = world.covariances[perm[k]];
        colours.colours[k] = sc.colours[sel[perm[k]]];
    }
    ImDrawListSharedData shared;
    shared.InitialFlags = ImDrawListFlags_AllowVtxOffset;
    draw::scene3d_gl::Offscreen target;
    target.ensure(1280, 720, false);
    PictureTexture texture;
    SplatCompositor compositor;  // the view's buffers, kept from frame to frame
    double jitter = 0;
    std::uint64_t generation = 0;
    using Clock = std::chrono::steady_clock;
    double picture_s = 0, render_s = 0;  // the frame's two parts, summed
    std::size_t drawn = 0;
    const auto frame = [&] {
        const auto t0 = Clock::now();
        ViewCamera c = cam;
        c.eye[0] += (jitter += 0.03);
        const SplatPicture& picture = compositor.composite({.permutation = all,
                                                            .world_centres = centres,
                                                            .world_covariances = covariances,
                                                            .candidates = all,
                                                            .scene = &colours,
                                                            .camera = c,
                                                            .clip = {0, 0, 1280, 720},
                                                            .size = 1},
                                                           1, 1280, 720, threads());
        const auto t2 = Clock::now();
        ImDrawList list(&shared);
        list._ResetForNewFrame();
        list.PushClipRect({0, 0}, {1280, 720});
        list.PushTextureID(nullptr);
        list.AddRectFilled({0, 0}, {1280, 720}, IM_COL32(16, 18, 22, 255));
        draw_cpu_picture(&list, picture, texture.show(picture, ++generation), {0, 0}, 1);
        render_offscreen(list, target);
        const auto t3 = Clock::now();
        picture_s += std::chrono::duration<double>(t2 - t0).count();
        render_s += std::chrono::duration<double>(t3 - t2).count();
    };
    frame();  // the renderer's program and the texture readied once
    picture_s = render_s = 0;
    for (auto _ : state) frame();
    // How many of the selected gaussians the camera sees: their centres in front of it and on the
    // picture.
    for (const auto& c : centres)
        if (const auto q = project_point(cam, {c[0], c[1], c[2]}))
            drawn += (*q)[0] >= 0 && (*q)[0] < 1280 && (*q)[1] >= 0 && (*q)[1] < 720;
    const double per = 1e3 / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["picture_ms"] = picture_s * per;
    state.counters["render_ms"] = render_s * per;
    state.counters["seen"] =
        static_cast<double>(drawn) / static_cast<double>(std::max<std::size_t>(sel.size(), 1));
    expect_drawn(state, target, 16, 18);
    target.release();
    state.SetItemsProcessed(static_cast<std::int64_t>(sel.size()) * state.iterations());
    bench::budget(state, 1.0 / 30);
}

// The whole 300 m square in view.
void BM_CpuSplatFrameOffscreen(benchmark::State& state) {
    cpu_splat_frame(state, camera());
}
BENCHMARK(BM_CpuSplatFrameOffscreen)
    ->Arg(100000)
    ->Arg(300000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

// The view of the sample run's window test: 120 m behind and above a point of the square, 0.6 rad
// down, so that part of the scene is behind the camera or off the picture.
void BM_CpuSplatFrameOffscreenCloseView(benchmark::State& state) {
    const Orbit o{.target = {60, 40, 0}, .yaw = 0.6, .pitch = 0.6, .distance = 120};
    cpu_splat_frame(state, orbit_camera(o, {640, 360}, 720));
}
BENCHMARK(BM_CpuSplatFrameOffscreenCloseView)
    ->Arg(100000)
    ->Arg(300000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

// The same frame with the quads handed to the UI's renderer instead: put in a UI draw list with
// the Gaussian sprite and rendered into the 1280 × 720 offscreen target, ended by glFinish (the
// view's way without a GL renderer of its own, for comparison).
// The order comes from the depth-order worker and the world transform is kept between frames:
// both are made once, outside the frame. Under Xvfb the renderer is llvmpipe.
void BM_CpuSplatQuadsInDrawList(benchmark::State& state) {
    if (!bench::gl_context()) return state.SkipWithError("no GL context (no display)");
    const auto sel = stride_selection(static_cast<std::size_t>(state.range(0)));
    const auto& sc = scene_1m();
    const auto world = transform_to_world(sc, sel, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}, threads());
    const ViewCamera cam = camera();
    std::vector<std::uint32_t> all(sel.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint32_t>(i);
    const auto perm = depth_permutation(world.centres, all, cam.forward);
    GLuint sprite = 0;
    const auto px = gauss_sprite();
    draw::scene3d_gl::write_texture_2d(sprite, GL_RGBA8, GL_RGBA, kSpriteSide, kSpriteSide, px.data(), true);
    ImDrawListSharedData shared;
    shared.InitialFlags = ImDrawListFlags_AllowVtxOffset;  // as the UI's renderer allows
    draw::scene3d_gl::Offscreen target;
    target.ensure(1280, 720, false);
    double jitter = 0;
    using Clock = std::chrono::steady_clock;
    double quads_s = 0, list_s = 0, render_s = 0;  // the frame's three parts, summed
    const auto frame = [&] {
        const auto t0 = Clock::now();
        // A camera a few centimetres further each frame: every frame builds its quads anew.
        ViewCamera c = cam;
        c.eye[0] += (jitter += 0.03);
        const UiMesh mesh = build_cpu_mesh({.permutation = perm,
                                            .world_centres = world.centres,
                                            .world_covariances = world.covariances,
                                            .candidates = sel,
                                            .scene = &sc,
                                            .camera = c,
                                            .clip = {0, 0, 1280, 720},
                                            .size = 1},
                                           threads());
        const auto t1 = Clock::now();
        ImDrawList list(&shared);
        list._ResetForNewFrame();
        list.PushClipRect({0, 0}, {1280, 720});
        list.PushTextureID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(sprite)));
        list.AddRectFilled({0, 0}, {1280, 720}, IM_COL32(16, 18, 22, 255));
        draw_cpu_splats(&list, mesh, reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(sprite)));
        const auto t2 = Clock::now();
        render_offscreen(list, target);
        const auto t3 = Clock::now();
        quads_s += std::chrono::duration<double>(t1 - t0).count();
        list_s += std::chrono::duration<double>(t2 - t1).count();
        render_s += std::chrono::duration<double>(t3 - t2).count();
        return mesh.vertices.size() / 4;
    };
    std::size_t quads = frame();  // the renderer's program and buffers readied once
    quads_s = list_s = render_s = 0;
    for (auto _ : state) quads = frame();
    const double per = 1e3 / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["quads_ms"] = quads_s * per;
    state.counters["list_ms"] = list_s * per;
    state.counters["render_ms"] = render_s * per;
    // Something was drawn: the centre of the picture is not the background.
    expect_drawn(state, target, 16, 18);
    target.release();
    glDeleteTextures(1, &sprite);
    state.counters["quads"] = static_cast<double>(quads);
    state.SetItemsProcessed(static_cast<std::int64_t>(sel.size()) * state.iterations());
    bench::budget(state, 1.0 / 30);
}
BENCHMARK(BM_CpuSplatQuadsInDrawList)
    ->Arg(100000)
    ->Arg(300000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

// The plain reference: each selected centre projected once, on one thread.
void BM_ProjectOnly(benchmark::State& state) {
    const auto sel = stride_selection(static_cast<std::size_t>(state.range(0)));
    const auto& sc = scene_1m();
    const ViewCamera cam = camera();
    for (auto _ : state) {
        double sum = 0;
        for (std::uint32_t g : sel) {
            const auto& p = sc.positions[g];
            if (auto q = project_point(cam, {p[0], p[1], p[2]})) sum += (*q)[0];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(sel.size()) * state.iterations());
}
BENCHMARK(BM_ProjectOnly)->Arg(100000)->Arg(300000)->Arg(1000000)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_CpuSplatFrameOffscreen, BM_ProjectOnly);
VELKOR_RATIO(BM_CpuSplatFrameOffscreenCloseView, BM_ProjectOnly);
VELKOR_RATIO(BM_CpuSplatQuadsInDrawList, BM_ProjectOnly);

// The world transform of the CPU path, redone after a georeference change.
void BM_CpuWorldTransform(benchmark::State& state) {
    const auto sel = stride_selection(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto w = transform_to_world(scene_1m(), sel, {0, 1, 0, -1, 0, 0, 0, 0, 1}, {5, 6, 7}, threads());
        benchmark::DoNotOptimize(w.centres.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(sel.size()) * state.iterations());
}
BENCHMARK(BM_CpuWorldTransform)
    ->Arg(100000)
    ->Arg(300000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The plain reference: the selected centres and covariances gathered into fresh lists as they
// are, on one thread (what any transform must read and write).
void BM_WorldGatherOnly(benchmark::State& state) {
    const auto sel = stride_selection(static_cast<std::size_t>(state.range(0)));
    const auto& sc = scene_1m();
    for (auto _ : state) {
        std::vector<std::array<float, 3>> centres(sel.size());
        std::vector<std::array<float, 6>> covariances(sel.size());
        for (std::size_t k = 0; k < sel.size(); ++k) {
            centres[k] = sc.positions[sel[k]];
            covariances[k] = sc.covariances[sel[k]];
        }
        benchmark::DoNotOptimize(centres.data());
        benchmark::DoNotOptimize(covariances.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(sel.size()) * state.iterations());
}
BENCHMARK(BM_WorldGatherOnly)->Arg(100000)->Arg(300000)->Arg(1000000)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_CpuWorldTransform, BM_WorldGatherOnly);

// The GPU path's frame into a 1280 × 720 offscreen target, ended by glFinish: the new order
// uploaded (as after every camera move), the instanced quads drawn and blended. Under Xvfb the
// renderer is llvmpipe on this machine's cores.
void BM_GpuSplatFrameOffscreen(benchmark::State& state) {
    if (!bench::gl_context()) return state.SkipWithError("no GL context (no display)");
    std::string error;
    auto pipeline = scene3d::splat_gpu::create_pipeline(&error);
    if (!pipeline) return state.SkipWithError(error.c_str());
    const auto sel = stride_selection(static_cast<std::size_t>(state.range(0)));
    const auto& full = scene_1m();
    scene3d::splat::SplatScene sc;
    for (std::uint32_t g : sel) {
        sc.positions.push_back(full.positions[g]);
        sc.covariances.push_back(full.covariances[g]);
        sc.colours.push_back(full.colours[g]);
    }
    const ViewCamera cam = camera();
    std::vector<std::uint32_t> all(sc.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint32_t>(i);
    scene3d::splat_gpu::SplatCallback cb;
    cb.pipeline = pipeline;
    cb.data = std::make_shared<const std::vector<float>>(scene3d::splat_gpu::pack_instances(sc));
    cb.order =
        std::make_shared<const std::vector<std::uint32_t>>(depth_permutation(sc.positions, all, cam.forward));
    cb.data_tag = 1;
    cb.width = 1280, cb.height = 720;
    const auto f3 = [](const std::array<double, 3>& v) {
        return std::array<float, 3>{static_cast<float>(v[0]), static_cast<float>(v[1]),
                                    static_cast<float>(v[2])};
    };
    cb.right = f3(cam.right), cb.up = f3(cam.up), cb.fwd = f3(cam.forward), cb.campos = f3(cam.eye);
    cb.focal = static_cast<float>(cam.focal);
    cb.instances = static_cast<std::int32_t>(sc.size());
    draw::scene3d_gl::Offscreen target;
    target.ensure(1280, 720, false);
    std::uint64_t tag = 0;
    const auto frame = [&] {
        cb.order_tag = ++tag;
        glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
        glViewport(0, 0, 1280, 720);
        glClearColor(0.06f, 0.07f, 0.09f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        scene3d::splat_gpu::upload_splats(cb);
        scene3d::splat_gpu::draw_splats(*pipeline, cb.instances);
        glFinish();
    };
    frame();  // the data uploaded and the shaders readied once, as before the first frame shown
    for (auto _ : state) frame();
    // Something was drawn: the centre of the picture is not the clear colour.
    expect_drawn(state, target, 15, 18);
    target.release();
    state.SetItemsProcessed(static_cast<std::int64_t>(sc.size()) * state.iterations());
    bench::budget(state, 1.0 / 30);
}
BENCHMARK(BM_GpuSplatFrameOffscreen)
    ->Arg(100000)
    ->Arg(300000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);
VELKOR_RATIO(BM_GpuSplatFrameOffscreen, BM_ProjectOnly);

// The ground grid from 2.5 M model points over a 1 km × 600 m track (built on the ground worker,
// off the interface thread).
std::vector<Vec3d> ground_points() {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> e(-60, 1060), n(-60, 660), u(0, 2);
    std::vector<Vec3d> p(2'500'000);
    for (auto& q : p) q = {e(rng), n(rng), u(rng)};
    return p;
}

void BM_GroundGrid2_5M(benchmark::State& state) {
    static const auto pts = ground_points();
    const std::vector<Vec3d> track = {{0, 0, 0}, {1000, 600, 0}};
    for (auto _ : state) {
        auto g = build_ground_grid(ground_extent(track, {0, 0, 0}), pts);
        benchmark::DoNotOptimize(g.heights.data());
    }
    state.SetItemsProcessed(2'500'000 * state.iterations());
    bench::budget(state, 0.1);
}
BENCHMARK(BM_GroundGrid2_5M)->Unit(benchmark::kMillisecond);

// What the ground worker does: a scene of 2.5 M gaussians placed by its georeference and binned.
void BM_GroundModel2_5M(benchmark::State& state) {
    static const auto scene = [] {
        auto s = std::make_shared<scene3d::splat::SplatScene>();
        for (const Vec3d& q : ground_points()) {
            s->positions.push_back(
                {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])});
            s->colours.push_back({128, 128, 128, 255});
        }
        return std::shared_ptr<const scene3d::splat::SplatScene>(std::move(s));
    }();
    GroundRequest r;
    r.scene = scene;
    r.extent = ground_extent(std::vector<Vec3d>{{0, 0, 0}, {1000, 600, 0}}, {0, 0, 0});
    for (auto _ : state) {
        auto g = build_model_ground(r);
        benchmark::DoNotOptimize(g.heights.data());
    }
    state.SetItemsProcessed(2'500'000 * state.iterations());
}
BENCHMARK(BM_GroundModel2_5M)->Unit(benchmark::kMillisecond);

// The plain reference: each point's cell counted once.
void BM_GroundBinOnly2_5M(benchmark::State& state) {
    static const auto pts = ground_points();
    const GridExtent ex = ground_extent(std::vector<Vec3d>{{0, 0, 0}, {1000, 600, 0}}, {0, 0, 0});
    std::vector<std::uint32_t> count(ex.nx * ex.ny);
    for (auto _ : state) {
        std::fill(count.begin(), count.end(), 0);
        for (const Vec3d& q : pts) {
            const auto i = static_cast<std::size_t>((q[0] - ex.x0) / ex.cell),
                       j = static_cast<std::size_t>((q[1] - ex.y0) / ex.cell);
            if (i < ex.nx && j < ex.ny) ++count[i + j * ex.nx];
        }
        benchmark::DoNotOptimize(count.data());
    }
    state.SetItemsProcessed(2'500'000 * state.iterations());
}
BENCHMARK(BM_GroundBinOnly2_5M)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_GroundGrid2_5M, BM_GroundBinOnly2_5M);
VELKOR_RATIO(BM_GroundModel2_5M, BM_GroundBinOnly2_5M);

// The recorder at 1280 × 720: 60 frames through the worker's conversion, encoder and MP4 file.
scene3d::recorder::RecordedFrame hd_frame(int k) {
    scene3d::recorder::RecordedFrame f;
    f.width = 1280, f.height = 720;
    f.pixels.resize(1280 * 720 * 3);
    for (std::size_t i = 0; i < f.pixels.size(); ++i)
        f.pixels[i] = static_cast<std::uint8_t>((i / 3 + k * 7 + i % 3 * 50) & 0xFF);
    return f;
}

void BM_Recorder720p(benchmark::State& state) {
    static const auto frames = [] {
        std::vector<scene3d::recorder::RecordedFrame> v;
        for (int k = 0; k < 8; ++k) v.push_back(hd_frame(k));
        return v;
    }();
    const auto out = std::filesystem::temp_directory_path() / "velkor_bench_recorder.mp4";
    constexpr int kFrames = 60;
    for (auto _ : state) {
        scene3d::recorder::RecorderHandle h = scene3d::recorder::start_recording_thread(out, 30);
        for (int k = 0; k < kFrames; ++k) {
            scene3d::recorder::RecordedFrame f = frames[static_cast<std::size_t>(k) % frames.size()];
            f.captured_at = h.started_at + std::chrono::milliseconds(33 * k);
            while (true) {
                const auto dropped = h.frames_dropped;
                scene3d::recorder::send_frame(h, f);
                if (h.frames_dropped == dropped) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        auto r = scene3d::recorder::stop_recording_thread(h);
        if (!r || r->written != kFrames) state.SkipWithError(r ? "frames lost" : r.error().now().c_str());
    }
    std::filesystem::remove(out);
    state.SetItemsProcessed(kFrames * state.iterations());
    state.counters["fps"] =
        benchmark::Counter(kFrames * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Recorder720p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The plain reference: the colour conversion alone of as many frames.
void BM_I420Only720p(benchmark::State& state) {
    const auto f = hd_frame(0);
    for (auto _ : state)
        for (int k = 0; k < 60; ++k) {
            auto p = scene3d::recorder::rgb_to_i420(f.pixels, f.width, f.height);
            benchmark::DoNotOptimize(p.y().data());
        }
    state.SetItemsProcessed(60 * state.iterations());
}
BENCHMARK(BM_I420Only720p)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_Recorder720p, BM_I420Only720p);

// The tightest plain reference of the recorder: the same 60 frames converted and encoded on this
// thread by the same encoder at its defaults for camera video and the same bit rate, no queue,
// worker or file.
void BM_I420EncodeOnly720p(benchmark::State& state) {
    static const auto frames = [] {
        std::vector<scene3d::recorder::RecordedFrame> v;
        for (int k = 0; k < 8; ++k) v.push_back(hd_frame(k));
        return v;
    }();
    std::size_t bytes = 0;
    for (auto _ : state) {
        ISVCEncoder* enc = nullptr;
        if (WelsCreateSVCEncoder(&enc) != 0 || !enc) return state.SkipWithError("no encoder");
        SEncParamBase p{};
        p.iUsageType = CAMERA_VIDEO_REAL_TIME;
        p.iPicWidth = 1280;
        p.iPicHeight = 720;
        p.iTargetBitrate = scene3d::recorder::bit_rate_for(1280, 720, 30);
        p.fMaxFrameRate = 30;
        if (enc->Initialize(&p) != 0) {
            WelsDestroySVCEncoder(enc);
            return state.SkipWithError("the encoder did not start");
        }
        for (int k = 0; k < 60; ++k) {
            const auto& f = frames[static_cast<std::size_t>(k) % frames.size()];
            auto pic = scene3d::recorder::rgb_to_i420(f.pixels, f.width, f.height);
            SSourcePicture src{};
            src.iColorFormat = videoFormatI420;
            src.iPicWidth = 1280;
            src.iPicHeight = 720;
            src.iStride[0] = 1280;
            src.iStride[1] = src.iStride[2] = 640;
            src.pData[0] = pic.y().data();
            src.pData[1] = pic.u().data();
            src.pData[2] = pic.v().data();
            SFrameBSInfo info{};
            if (enc->EncodeFrame(&src, &info) != 0) state.SkipWithError("encoding failed");
            for (int l = 0; l < info.iLayerNum; ++l)
                for (int n = 0; n < info.sLayerInfo[l].iNalCount; ++n)
                    bytes += static_cast<std::size_t>(std::max(info.sLayerInfo[l].pNalLengthInByte[n], 0));
        }
        enc->Uninitialize();
        WelsDestroySVCEncoder(enc);
    }
    state.SetItemsProcessed(60 * state.iterations());
    state.counters["MB"] =
        benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_I420EncodeOnly720p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
VELKOR_RATIO(BM_Recorder720p, BM_I420EncodeOnly720p);

}  // namespace
