// The "3D ground": grid extent, cell heights from the model's lowest points, gap filling and
// height queries.
#include "scene3d/ground.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

using namespace scene3d::splat_window;

TEST(SplatGround, ExtentAndCellSize) {
    const std::vector<Vec3d> track = {{0, 0, 0}, {1000, 500, 0}};
    const GridExtent a = ground_extent(track, {0, 0, 0});
    EXPECT_EQ(a.cell, 2);
    EXPECT_EQ(a.nx, 560u);
    EXPECT_EQ(a.ny, 310u);
    EXPECT_EQ(a.x0, -60);
    const std::vector<Vec3d> big = {{0, 0, 0}, {3000, 3000, 0}};
    const GridExtent b = ground_extent(big, {0, 0, 0});
    EXPECT_DOUBLE_EQ(b.cell, 6.75);
    EXPECT_EQ(b.nx, 463u);
    EXPECT_EQ(b.ny, 463u);
    // Without track: ±150 m around the target, enlarged by 60 m.
    const GridExtent c = ground_extent({}, {10, 20, 0});
    EXPECT_EQ(c.x0, -200);
    EXPECT_EQ(c.y0, -190);
    EXPECT_EQ(c.nx, 210u);
}

TEST(SplatGround, LowestSurfaceGapsAndQueries) {
    GridExtent ex;
    ex.x0 = 0, ex.y0 = 0, ex.x1 = 10, ex.y1 = 2, ex.cell = 2, ex.nx = 5, ex.ny = 1;
    std::vector<Vec3d> pts;
    // Cell 0: ten samples, heights 0..9: the eight lowest kept are 0..7, the second highest 6.
    for (int k = 9; k >= 0; --k) pts.push_back({1, 1, static_cast<double>(k)});
    // Cell 1: three samples only. Cell 2: four at 2 m. Cells 3 and 4 empty.
    for (int k = 0; k < 3; ++k) pts.push_back({3, 1, 50});
    for (int k = 0; k < 4; ++k) pts.push_back({5, 1, 2});
    // Outside the extent: ignored.
    pts.push_back({-0.1, 1, -100});
    pts.push_back({10, 1, -100});
    const GroundGrid g = build_ground_grid(ex, pts);
    ASSERT_EQ(g.heights.size(), 5u);
    EXPECT_EQ(g.heights[0], 6);
    EXPECT_EQ(g.heights[1], 4);  // filled from its neighbours (6 and 2), not its own three samples
    EXPECT_EQ(g.heights[2], 2);
    EXPECT_EQ(g.heights[3], 2);
    EXPECT_EQ(g.heights[4], 2);
    // At the edge (the row above lies outside) the mean of the known cells, not an interpolation.
    EXPECT_FLOAT_EQ(static_cast<float>(ground_height_at(&g, 1, 1, -1)), (6 + 4) / 2.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(ground_height_at(&g, 1.6, 1.5, -1)), (6 + 4) / 2.0f);
    EXPECT_EQ(ground_height_at(nullptr, 1, 1, -1), -1);
    EXPECT_EQ(ground_height_at(&g, 500, 500, -1), -1);

    // Far gaps stay unknown: nothing inside the extent, every query falls back.
    GridExtent wide;
    wide.x0 = 0, wide.y0 = 0, wide.x1 = 40, wide.y1 = 40, wide.cell = 2, wide.nx = 20, wide.ny = 20;
    const GroundGrid none = build_ground_grid(wide, std::vector<Vec3d>{{100, 100, 0}});
    for (float h : none.heights) EXPECT_TRUE(std::isnan(h));
    EXPECT_EQ(ground_height_at(&none, 5, 5, 7.5), 7.5);
}

TEST(SplatGround, BilinearInsideFourKnownCells) {
    GroundGrid g;
    g.x0 = 0, g.y0 = 0, g.cell = 1, g.nx = 2, g.ny = 2;
    g.heights = {0, 1, 2, 3};
    EXPECT_DOUBLE_EQ(ground_height_at(&g, 0.5, 0.5, -1), 0);  // the centre of cell (0, 0)
    EXPECT_DOUBLE_EQ(ground_height_at(&g, 1.0, 1.0, -1), 1.5);
    EXPECT_DOUBLE_EQ(ground_height_at(&g, 0.75, 0.5, -1), 0.25);
    // Samples: faint gaussians are left out, the rest placed by the georeference.
    const std::vector<std::array<float, 3>> pos = {{1, 2, 3}, {4, 5, 6}};
    const std::vector<std::array<std::uint8_t, 4>> col = {{0, 0, 0, 99}, {0, 0, 0, 100}};
    const auto s = ground_samples_scene(pos, col, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {10, 0, 0});
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0], (Vec3d{14, 5, 6}));
}

}  // namespace

namespace {

using namespace scene3d::splat_window;

// Random heights per cell against the rule worked out directly: the eight lowest of a cell's
// samples, then the second highest of them; and the model's own points binned straight from the
// scene give the same grid as its placed samples.
TEST(SplatGround, EightLowestOfManyAndTheModelRoute) {
    GridExtent ex;
    ex.x0 = 0, ex.y0 = 0, ex.x1 = 40, ex.y1 = 40, ex.cell = 2, ex.nx = 20, ex.ny = 20;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> pos(0, 40), up(-5, 5);
    std::uniform_int_distribution<int> alpha(60, 255);
    scene3d::splat::SplatScene scene;
    std::vector<std::vector<float>> per_cell(400);
    for (int k = 0; k < 12000; ++k) {
        const double e = pos(rng), n = pos(rng), u = up(rng);
        const auto a = static_cast<std::uint8_t>(alpha(rng));
        scene.positions.push_back({static_cast<float>(e), static_cast<float>(n), static_cast<float>(u)});
        scene.colours.push_back({0, 0, 0, a});
        if (a >= 100)
            per_cell[static_cast<std::size_t>(static_cast<float>(e) / 2) +
                     20 * static_cast<std::size_t>(static_cast<float>(n) / 2)]
                .push_back(static_cast<float>(u));
    }
    const Mat3d id{1, 0, 0, 0, 1, 0, 0, 0, 1};
    const GroundGrid g =
        build_ground_grid(ex, ground_samples_scene(scene.positions, scene.colours, id, {0, 0, 0}));
    for (std::size_t c = 0; c < per_cell.size(); ++c) {
        std::vector<float> v = per_cell[c];
        std::sort(v.begin(), v.end());
        ASSERT_GE(v.size(), 8u) << "every cell well sampled";
        EXPECT_EQ(g.heights[c], v[6]) << c;
    }
    GroundRequest r;
    r.scene = std::make_shared<const scene3d::splat::SplatScene>(std::move(scene));
    r.extent = ex;
    const GroundGrid direct = build_model_ground(r);
    EXPECT_EQ(direct.heights, g.heights);
    // A cancelled build gives nothing.
    const std::atomic<bool> cancel{true};
    EXPECT_TRUE(build_model_ground(r, &cancel).heights.empty());
}

}  // namespace
