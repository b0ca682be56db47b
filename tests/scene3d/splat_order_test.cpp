// The depth order, the CPU splat path, the ground heights, the loaders and the GPU packing.
#include "scene3d/splat_order.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "draw/gpu_switch.hpp"
#include "format_builders.hpp"
#include "scene3d/loaders.hpp"
#include "scene3d/splat_cpu.hpp"
#include "scene3d/splat_pack.hpp"
#include "support/scene_files.hpp"
#include "system/lang.hpp"

namespace {

using namespace scene3d::splat_window;

// Polls every 2 ms until a T arrives and moves it out. A worker that ends without sending, or 30
// seconds without a message, becomes an exception, so a broken worker fails the test instead of
// hanging the run.
template <class T>
T wait_for(sys::jobs::Receiver<T>& rx) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        auto m = rx.try_recv();
        if (auto* v = std::get_if<T>(&m)) return std::move(*v);
        if (std::holds_alternative<sys::jobs::Disconnected>(m))
            throw std::runtime_error("worker ended without a message");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    throw std::runtime_error("no message in time");
}

scene3d::splat::SplatScene scene_of(std::vector<std::array<float, 3>> pos,
                                    std::array<std::uint8_t, 4> colour = {200, 100, 50, 255}) {
    scene3d::splat::SplatScene s;
    s.positions = std::move(pos);
    s.covariances.assign(s.positions.size(), {0, 0, 0, 0, 0, 0});
    s.colours.assign(s.positions.size(), colour);
    s.file_count = s.positions.size();
    return s;
}

// The result holds places in the candidate list, not scene indices; depth is the dot product of
// centre and direction. Along (1, 1, 1) the list {4, 3, 0, 1, 2, 3} has depths NaN, 15, 1, 2, 3,
// 15. Places 1 and 5 tie at the front in list order, then come 4 and 3; the NaN at place 0
// precedes the depth 1 at place 2 because both are in the nearest bucket.
TEST(SplatDepthOrder, FarthestFirstStableAndNotANumberNearest) {
    const std::vector<std::array<float, 3>> pos = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {5, 5, 5}, {NAN, 0, 0}};
    const std::array<double, 3> dir{1, 1, 1};
    EXPECT_EQ(depth_permutation(pos, std::vector<std::uint32_t>{0, 1, 2}, dir),
              (std::vector<std::uint32_t>{2, 1, 0}));
    EXPECT_EQ(depth_permutation(pos, std::vector<std::uint32_t>{3}, dir), (std::vector<std::uint32_t>{0}));
    EXPECT_TRUE(depth_permutation(pos, std::vector<std::uint32_t>{}, dir).empty());
    // Equal depths keep the list's order; the NaN centre comes last with the nearest.
    const std::vector<std::uint32_t> cand = {4, 3, 0, 1, 2, 3};
    EXPECT_EQ(depth_permutation(pos, cand, {0, 0, 0}), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(depth_permutation(pos, cand, dir), (std::vector<std::uint32_t>{1, 5, 4, 3, 0, 2}));
    EXPECT_EQ(gather_indices(cand, std::vector<std::uint32_t>{1, 5, 4, 3, 0, 2}),
              (std::vector<std::uint32_t>{3, 3, 2, 1, 4, 0}));
    // 4,096 buckets over 0 … 8191: depths 0, 1 and 2 share the nearest bucket, 3 and 4 the next.
    std::vector<std::array<float, 3>> line;
    for (int i = 0; i < 8192; ++i) line.push_back({static_cast<float>(i), 0, 0});
    std::vector<std::uint32_t> all(8192);
    for (std::uint32_t i = 0; i < 8192; ++i) all[i] = i;
    const auto perm = depth_permutation(line, all, {1, 0, 0});
    // Depth 8191 has the farthest bucket to itself: had 8190 shared it, the stable order would
    // have put 8190 first. For the same reason 3 comes before 4, so the last four start with 4.
    EXPECT_EQ(perm.front(), 8191u);
    EXPECT_EQ(std::vector<std::uint32_t>(perm.end() - 4, perm.end()),
              (std::vector<std::uint32_t>{4, 0, 1, 2}));
}

TEST(SplatDepthOrder, WorkerSendsOrderAndTag) {
    auto scene =
        std::make_shared<const scene3d::splat::SplatScene>(scene_of({{0, 0, 1}, {0, 0, 3}, {0, 0, 2}}));
    auto [tx, rx] = sys::jobs::channel<DepthOrderResult>();
    start_depth_sort({.reply = tx,
                      .scene = scene,
                      .candidates = std::make_shared<const std::vector<std::uint32_t>>(
                          std::vector<std::uint32_t>{2, 0, 1}),
                      .direction = {0, 0, 1},
                      .tag = {1.5, 2.5}});
    const DepthOrderResult r = wait_for(rx);
    // The candidates {2, 0, 1} have depths 2, 1 and 3, so from far to near the places are 2, 0, 1
    // and the scene indices 1, 2, 0.
    EXPECT_EQ(r.permutation, (std::vector<std::uint32_t>{2, 0, 1}));
    EXPECT_EQ(*r.order, (std::vector<std::uint32_t>{1, 2, 0}));
    EXPECT_EQ(r.tag, (std::vector<double>{1.5, 2.5}));
}

// A camera at the origin looking along +y, up +z, focal 100 points, centre (200, 100).
ViewCamera camera() {
    // A point (x, y, z) lands at (200 + 100·x/y, 100 − 100·z/y): y is the depth, and a larger z
    // gives a smaller screen y.
    return {.eye = {0, 0, 0},
            .right = {1, 0, 0},
            .up = {0, 0, 1},
            .forward = {0, 1, 0},
            .focal = 100,
            .centre = {200, 100}};
}

// Runs both stages of the CPU path, world transform then mesh. The transform and the permutation
// are identities, so world and scene coordinates agree and the quads follow scene order, not
// depth.
UiMesh mesh_of(const scene3d::splat::SplatScene& s, double size = 1) {
    std::vector<std::uint32_t> cand(s.size()), perm(s.size());
    for (std::uint32_t i = 0; i < s.size(); ++i) cand[i] = perm[i] = i;
    const WorldSplats w = transform_to_world(s, cand, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}, 2);
    return build_cpu_splat_mesh({.permutation = perm,
                                 .world_centres = w.centres,
                                 .world_covariances = w.covariances,
                                 .candidates = cand,
                                 .scene = &s,
                                 .camera = camera(),
                                 .clip = {0, 0, 400, 200},
                                 .size = size});
}

TEST(SplatCpuPath, QuadOfAPointGaussian) {
    const UiMesh m = mesh_of(scene_of({{0.5f, 10, -0.2f}}, {200, 100, 50, 128}));
    ASSERT_EQ(m.vertices.size(), 4u);
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    // Centre (200 + 100·0.5/10, 100 + 100·0.2/10); half-axes 3·√0.15 along x and y.
    const float e = static_cast<float>(3 * std::sqrt(0.15));
    const float sx = 205, sy = 102;
    const std::array<std::array<float, 4>, 4> want = {
        {{sx - e, sy - e, 0, 0}, {sx + e, sy - e, 1, 0}, {sx + e, sy + e, 1, 1}, {sx - e, sy + e, 0, 1}}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(m.vertices[i].x, want[i][0], 1e-4) << i;
        EXPECT_NEAR(m.vertices[i].y, want[i][1], 1e-4) << i;
        EXPECT_EQ(m.vertices[i].u, want[i][2]);
        EXPECT_EQ(m.vertices[i].v, want[i][3]);
        // The colour is multiplied by alpha before it is stored: 200·128/255 is 100.4, 100·128/255
        // is 50.2 and 50·128/255 is 25.1, cut to 100, 50 and 25.
        EXPECT_EQ(m.vertices[i].colour, 100u | 50u << 8 | 25u << 16 | 128u << 24);
    }
    EXPECT_EQ(premultiplied_colour({200, 100, 50, 255}), 200u | 100u << 8 | 50u << 16 | 255u << 24);
    EXPECT_EQ(premultiplied_colour({255, 255, 1, 0}), 0u);
}

TEST(SplatCpuPath, RejectionsNearOffScreenHugeAndTransparent) {
    // Several cases close in on a limit from both sides. At x = 31.9 and depth 10 the centre is at
    // 200 + 319 = 519, 119 points past the clip edge, and is drawn; at 32.1 it is at 521 and is
    // dropped. A variance of 277.7 gives 3·√27770.15 ≈ 499.93 and is drawn, while 277.8 gives
    // 500.02 and is dropped.
    struct Case {
        const char* what;
        std::array<float, 3> p;
        std::uint8_t alpha;
        float cov;
        bool drawn;
    };
    // Clip (0, 0)–(400, 200); at depth 10 one unit of x is 10 points.
    const Case cases[] = {
        {"just behind the near limit", {0, 0.0999f, 0}, 255, 0, false},
        {"behind the camera", {0, -5, 0}, 255, 0, false},
        {"in front", {0, 10, 0}, 255, 0, true},
        {"alpha 1", {0, 10, 0}, 1, 0, false},
        {"alpha 2", {0, 10, 0}, 2, 0, true},
        {"119 points right of the clip", {31.9f, 10, 0}, 255, 0, true},
        {"121 points right of the clip", {32.1f, 10, 0}, 255, 0, false},
        {"121 points above the clip", {0, 10, 22.1f}, 255, 0, false},
        {"footprint e1 = 3·√(100·σ²+0.15) just under 500", {0, 10, 0}, 255, 277.7f, true},
        {"footprint above 500", {0, 10, 0}, 255, 277.8f, false},
    };
    for (const Case& c : cases) {
        scene3d::splat::SplatScene s = scene_of({c.p}, {10, 20, 30, c.alpha});
        s.covariances[0] = {c.cov, 0, 0, 0, 0, 0};
        const bool drawn = !mesh_of(s).vertices.empty();
        EXPECT_EQ(drawn, c.drawn) << c.what;
    }
    // A centre exactly 0.1 in front of the eye (0.25 − 0.15 is 0.1 in doubles) is skipped.
    scene3d::splat::SplatScene s = scene_of({{0, 0.25f, 0}});
    std::vector<std::uint32_t> one = {0};
    std::array<float, 3> wc{0, 0.25f, 0};
    std::array<float, 6> cov{};
    ViewCamera cam = camera();
    cam.eye = {0, 0.15, 0};
    // The case depends on this difference rounding to exactly 0.1; otherwise the check below would
    // test a nearby depth and not the limit itself.
    ASSERT_EQ(0.25 - 0.15, 0.1);
    CpuMeshInput in{.permutation = one,
                    .world_centres = {&wc, 1},
                    .world_covariances = {&cov, 1},
                    .candidates = one,
                    .scene = &s,
                    .camera = cam,
                    .clip = {0, 0, 400, 200},
                    .size = 1};
    EXPECT_TRUE(build_cpu_splat_mesh(in).vertices.empty());
    in.camera.eye = {0, 0.1499, 0};
    EXPECT_EQ(build_cpu_splat_mesh(in).vertices.size(), 4u);
}

TEST(SplatCpuPath, WorldTransformAndSizeMultiplier) {
    scene3d::splat::SplatScene s = scene_of({{1, 2, 3}, {0, 0, 0}});
    s.covariances[0] = {1, 0.5f, 0, 2, 0, 3};
    // The nine numbers go column by column: x maps to (0, 2, 0), y to (−2, 0, 0), z to (0, 0, 2).
    // So (1, 2, 3) becomes (−4, 2, 6), and the offset makes it (6, 22, 36).
    const std::array<double, 9> m = {0, 2, 0, -2, 0, 0, 0, 0, 2};  // 90° about z, scale 2
    // Gaussian 0 is listed twice: the output has one entry for each candidate, in list order.
    const std::vector<std::uint32_t> cand = {0, 0, 1};
    const WorldSplats w = transform_to_world(s, cand, m, {10, 20, 30}, 3);
    ASSERT_EQ(w.centres.size(), 3u);
    EXPECT_EQ(w.centres[0], (std::array<float, 3>{6, 22, 36}));
    EXPECT_EQ(w.centres[1], w.centres[0]);
    EXPECT_EQ(w.centres[2], (std::array<float, 3>{10, 20, 30}));
    EXPECT_EQ(w.covariances[0], scene3d::splat::transform_covariance(m, s.covariances[0]));
    // The terms are xx, xy, xz, yy, yz, zz. The new x is −2 times the old y and the new y twice
    // the old x, so xx = 4·2 = 8, xy = −4·0.5 = −2 and yy = 4·1 = 4.
    EXPECT_EQ(w.covariances[0], (std::array<float, 6>{8, -2, 0, 4, 0, 12}));
    // The size multiplier scales the footprint, not the centre.
    scene3d::splat::SplatScene big = scene_of({{0, 10, 0}});
    big.covariances[0] = {1, 0, 0, 1, 0, 1};
    const UiMesh one = mesh_of(big, 1), two = mesh_of(big, 2);
    ASSERT_EQ(one.vertices.size(), 4u);
    ASSERT_EQ(two.vertices.size(), 4u);
    // Vertex 2 is the bottom right corner, so its distance from x = 200 is the half-axis. Doubling
    // the size multiplies the variance by 4 but leaves the 0.15 alone: 3·√400.15 is 60.011,
    // whereas scaling both would give 60.045, outside the tolerance.
    const float h1 = one.vertices[2].x - 200, h2 = two.vertices[2].x - 200;
    EXPECT_NEAR(h1, 3 * std::sqrt(100 + 0.15), 1e-3);
    EXPECT_NEAR(h2, 3 * std::sqrt(400 + 0.15), 1e-3);
}

TEST(SplatCpuPath, SpriteTexels) {
    const auto sprite = gauss_sprite();
    ASSERT_EQ(sprite.size(), 64u * 64 * 4);
    const auto texel = [&](int x, int y) {
        const std::uint8_t* p = &sprite[(y * 64 + x) * 4];
        EXPECT_TRUE(p[0] == p[1] && p[1] == p[2] && p[2] == p[3]) << x << "," << y;
        return p[3];
    };
    struct Case {
        int x, y;
        std::uint8_t v;
    };
    // r² = ((x − 31.5)² + (y − 31.5)²) / 31.5²; v = ⌊255·e^(−4.5 r²)⌋.
    const Case cases[] = {{31, 31, 254}, {32, 32, 254}, {0, 0, 0},    {63, 31, 0},   {0, 31, 0},
                          {1, 31, 3},    {47, 31, 85},  {31, 47, 85}, {40, 31, 183}, {63, 63, 0}};
    // Outside the circle a texel is 0 whatever the formula says: at (0, 31) r² is 992.5/992.25,
    // just above 1, where the exponential would still give 2. At (1, 31) r² is 0.938 and 3.7 is
    // cut to 3.
    for (const Case& c : cases) EXPECT_EQ(texel(c.x, c.y), c.v) << c.x << "," << c.y;
}

TEST(GroundCells, SecondHighestKeptSample) {
    const float inf = INFINITY;
    // Each cell has its kept samples, padded with infinity, and a count that can exceed the eight
    // kept. A count of 3 gives NaN even with three finite samples; 4 gives a height. The values
    // fit one rule: sort the samples, then take the one at the number of finite samples minus 2,
    // or the first if that is negative. For {1, 2, 3, 4} that is place 2, the 3.
    const std::vector<GroundCell> cells = {
        {{1, 2, 3, inf, inf, inf, inf, inf}, 3}, {{1, 2, 3, 4, inf, inf, inf, inf}, 4},
        {{8, 7, 6, 5, 4, 3, 2, 1}, 10},          {{5, inf, inf, inf, inf, inf, inf, inf}, 65535},
        {{NAN, 1, 2, 3, 4, inf, inf, inf}, 5},   {{-inf, 4, inf, inf, inf, inf, inf, inf}, 6},
    };
    const auto h = ground_cell_height(cells);
    ASSERT_EQ(h.size(), cells.size());
    EXPECT_TRUE(std::isnan(h[0]));
    EXPECT_EQ(h[1], 3);
    EXPECT_EQ(h[2], 7);
    EXPECT_EQ(h[3], 5);     // one finite sample: the first
    EXPECT_EQ(h[4], 3);     // +NaN sorts last
    EXPECT_EQ(h[5], -inf);  // one finite sample: the first in order, −∞
}

TEST(ModelLoaders, ResultsPassThroughAndFailuresBecomeAMessage) {
    fmtb::TempDir dir;
    {
        auto rx = start_splat_loader(
            dir.write("one.splat",
                      scene_files::splat_record({1, 2, 3}, {1, 1, 1}, {1, 2, 3, 4}, {255, 128, 128, 128})));
        const SceneMessage m = wait_for(rx);
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(m->positions[0], (std::array<float, 3>{1, 2, 3}));
    }
    {
        sys::ScopedLanguage l(sys::Lang::En);
        auto rx = start_splat_loader(dir.write("bad.splat", "xyz"));
        const SceneMessage m = wait_for(rx);
        ASSERT_FALSE(m);
        // The reader's refusal in both languages, whichever the load ran in.
        EXPECT_EQ(m.error(), (sys::Bilingual{"Fichier .splat invalide (taille non multiple de 32).",
                                             "Invalid .splat file (size not a multiple of 32)."}));
        auto orx = start_obj_loader(dir.write("t.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
        const MeshMessage o = wait_for(orx);
        ASSERT_TRUE(o) << o.error();
        EXPECT_EQ(o->indices.size(), 3u);
    }
    for (auto lang : {sys::Lang::Fr, sys::Lang::En}) {
        sys::ScopedLanguage l(lang);
        auto [tx, rx] = sys::jobs::channel<MeshMessage>();
        // The reader passed in ignores its path and throws, so x.obj needn't exist. The
        // exception's own text doesn't reach the message, which is the same bilingual one
        // whichever language is set.
        LoaderJob<MeshMessage> job{"x.obj", tx};
        run_loader(job,
                   [](const std::filesystem::path&,
                      const std::atomic<bool>*) -> std::expected<scene3d::mesh::MeshModel, std::string> {
                       throw std::out_of_range("corrupt");
                   });
        const MeshMessage m = wait_for(rx);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error(), (sys::Bilingual{"Échec du chargement (fichier corrompu ou format inattendu).",
                                             "Load failed (corrupt file or unexpected format)."}));
    }
    // Nobody listening: the message is dropped.
    auto [tx, rx] = sys::jobs::channel<SceneMessage>();
    { auto gone = std::move(rx); }
    // The receiver is already destroyed. The file is the valid one written in the first block, so
    // it is the send that meets a closed channel, and the thread function has to return normally:
    // an exception would fail the test here.
    LoaderJob<SceneMessage> job{dir.path / "one.splat", tx};
    splat_loader_thread(std::move(job));
}

TEST(SplatPacking, TwelveWordsPerGaussian) {
    scene3d::splat::SplatScene s = scene_of({{1, 2, 3}, {4, 5, 6}}, {255, 0, 0, 128});
    s.covariances[1] = {11, 12, 13, 14, 15, 16};
    const auto w = scene3d::splat_gpu::pack_instances(s);
    ASSERT_EQ(w.size(), 24u);
    std::uint32_t colour;
    std::memcpy(&colour, &w[3], 4);
    // The colour's four bytes sit in the place of a float, red lowest and alpha highest. They
    // aren't premultiplied: red stays 0xFF at alpha 0x80.
    EXPECT_EQ(colour, 0x800000FFu);
    const std::vector<float> second(w.begin() + 12, w.end());
    std::vector<float> want = {4, 5, 6, 0, 11, 12, 13, 14, 15, 16, 0, 0};
    std::memcpy(&want[3], &w[15], 4);
    // Bytes are compared, not floats, because the colour word is a bit pattern; if it happened to
    // be a NaN, it would differ from itself.
    EXPECT_EQ(std::memcmp(second.data(), want.data(), 48), 0);
    EXPECT_TRUE(scene3d::splat_gpu::pack_instances(scene3d::splat::SplatScene{}).empty());
}

TEST(GpuSwitch, SplatPathFollowsCapsAndTheNoGpuSwitch) {
    using draw::SplatPath;
    // The buffer limit counts texels: twelve floats fill three texels of four, so 10 gaussians
    // need 30 and 29 are too few. 2,500,000 gaussians need 7,500,000, far above 65,536.
    struct Case {
        draw::GpuCaps caps;
        std::size_t n;
        SplatPath path;
    };
    const Case cases[] = {{{false, 1 << 27}, 10, SplatPath::Cpu}, {{true, 0}, 10, SplatPath::Cpu},
                          {{true, 30}, 10, SplatPath::Gpu},       {{true, 29}, 10, SplatPath::Cpu},
                          {{true, 1 << 27}, 0, SplatPath::Gpu},   {{true, 65536}, 2'500'000, SplatPath::Cpu}};
    // The switch outlives the test, so it is set to a known state first and turned off again at
    // the end. The checks between are EXPECTs, which carry on after a failure and so reach that
    // reset.
    draw::simulate_no_gpu(false);
    for (const Case& c : cases)
        EXPECT_EQ(draw::choose_splat_path(c.caps, c.n), c.path) << c.caps.max_texture_buffer << " " << c.n;
    draw::simulate_no_gpu(true);
    EXPECT_TRUE(draw::no_gpu_simulated());
    EXPECT_EQ(draw::choose_splat_path({true, 1 << 27}, 10), SplatPath::Cpu);
    EXPECT_FALSE(draw::effective_caps({true, 1 << 27}).renderer);
    draw::simulate_no_gpu(false);
    EXPECT_EQ(draw::choose_splat_path({true, 1 << 27}, 10), SplatPath::Gpu);
}

// Renderer texts of the kinds Mesa and the card drivers give: those drawing on the processor have a splat
// pipeline slower than the CPU path, which they then take (unless a test asks for the GPU path).
TEST(GpuSwitch, SoftwareRenderersTakeTheCpuPath) {
    using draw::SplatPath;
    // The match ignores case and finds the name anywhere in the text. The AMD text mentions LLVM
    // although the card does the drawing, so LLVM alone mustn't count as software.
    const std::pair<const char*, bool> names[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"LLVMPIPE (LLVM 11.0.1, 128 bits)", true},
        {"softpipe", true},
        {"Mesa X11 swrast", true},
        {"Gallium 0.4 on llvmpipe (LLVM 3.4, 256 bits)", true},
        {"AMD Radeon RX 6800 XT (navi21, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"", false},
    };
    for (const auto& [name, software] : names) {
        EXPECT_EQ(draw::software_renderer(name), software) << name;
        const draw::GpuCaps caps{
            .renderer = true, .max_texture_buffer = 1 << 27, .software = draw::software_renderer(name)};
        EXPECT_EQ(draw::choose_splat_path(caps, 1000), software ? SplatPath::Cpu : SplatPath::Gpu) << name;
    }
    // The override lifts the software rule and nothing else: 10 gaussians still need 30 texels, so
    // a buffer of 29 means the CPU path. It stays in force until cleared, which the last check
    // depends on.
    draw::allow_software_gpu_path(true);
    EXPECT_EQ(draw::choose_splat_path({true, 1 << 27, true}, 1000), SplatPath::Gpu);
    EXPECT_EQ(draw::choose_splat_path({true, 29, true}, 10), SplatPath::Cpu)
        << "too small a texture buffer still";
    draw::allow_software_gpu_path(false);
    EXPECT_EQ(draw::choose_splat_path({true, 1 << 27, true}, 1000), SplatPath::Cpu);
}

}  // namespace
