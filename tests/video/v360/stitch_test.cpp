// The lens seam: heading bins, the blend's four limits, the median combination of the faces'
// estimates, and the estimate of a seam placed at a known column with a known disparity.
#include "video/v360/stitch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "cube_fixture.hpp"

namespace {

using video::stitch::SeamParams;

}  // namespace

TEST(StitchSeam, HeadingBins) {
    EXPECT_EQ(video::stitch::heading_bin({0, 1, 0}, 1), 0u);
    EXPECT_EQ(video::stitch::heading_bin({1, 0, 0}, 1), 0u);
    struct Case {
        video::v360::V3 d;
        std::size_t bin;
    };
    const float n = 1 / std::sqrt(1 + 0.99f * 0.99f);
    for (const Case& c : {Case{{0, 1, 0}, 32}, Case{{-1, 0, 0}, 96}, Case{{0, -1, 0}, 160},
                          Case{{1, 0, 0}, 224}, Case{{n, 0.99f * n, 0}, 255}, Case{{NAN, 0, 0}, 0}})
        EXPECT_EQ(video::stitch::heading_bin(c.d, 256), c.bin) << c.d[0] << "," << c.d[1];
}

TEST(StitchSeam, CombinationAndCandidates) {
    const auto with = [](std::initializer_list<std::pair<int, float>> v) {
        SeamParams p;
        for (auto [f, x] : v) p.at[static_cast<std::size_t>(f)] = x;
        return p;
    };
    const SeamParams three = video::stitch::combine_estimates(with({{0, 660}, {2, 670}, {5, 700}}), 1344);
    for (int f : {0, 2, 5, 3}) EXPECT_EQ(three.at[f], 670.0f) << f;
    EXPECT_FALSE(three.at[1] || three.at[4]);
    const SeamParams two = video::stitch::combine_estimates(with({{0, 660}, {2, 670}}), 1344);
    for (int f : {0, 2, 5, 3}) EXPECT_EQ(two.at[f], 665.0f) << f;
    const SeamParams one = video::stitch::combine_estimates(with({{0, 660}}), 1344);
    EXPECT_EQ(one, with({{0, 660}}));
    EXPECT_EQ(video::stitch::valid_face_offsets({0, 2, 5, 3}, with({{5, 700}, {0, 660}}), 672),
              (std::vector<float>{-12, 28}));
    EXPECT_EQ(video::stitch::candidates_near_best({{10, 0.90f}, {11, 0.895f}, {12, 0.85f}}, 0.90f),
              (std::vector<float>{10, 11}));
    EXPECT_FALSE(SeamParams{}.is_set());
    EXPECT_TRUE(with({{4, 1}}).is_set());
    // NaN values never compare equal.
    EXPECT_FALSE(with({{0, NAN}}) == with({{0, NAN}}));
}

TEST(StitchSeam, BlendLimits) {
    // Face 0's luma grows by one per column, so a sample's luma tells where it was read.
    auto cube =
        cube_fixture::make(100, [](std::uint8_t, std::uint32_t x, std::uint32_t) -> cube_fixture::Yuv {
            return {static_cast<std::uint8_t>(50 + x), 128, 128};
        });
    for (auto& f : cube.frames) f.colour.full_range = true;  // luma bytes read as levels
    const auto frames = video::v360::frames_of(cube.frames);
    const auto& l = cube.layout;
    SeamParams seams;
    seams.at[0] = 50;
    const std::string disparity(1, '\x08');  // 8 px everywhere: half 4, band 4
    const video::stitch::SeamCorrection c{&seams, disparity, 1.0f};
    // The direction of face 0's column lx (row 50).
    const auto at_column = [&](float lx) { return *brimo_proj::eac::pixel_to_direction(l, 0, lx, 50.5f); };
    const auto luma = [&](float lx) {
        return video::stitch::sample_with_seam_blend(l, frames, at_column(lx), c)[0] * 255 - 50;
    };
    const auto plain = [&](float lx) {
        int hint = -1;
        return video::v360::sample_direction(l, frames, at_column(lx), hint)[0] * 255 - 50;
    };
    const float W = 100 * 18.75f / 90;
    // dd = lx − 46: at −band the plain sample, at 0 shifted by the whole disparity, at W plain again.
    EXPECT_NEAR(luma(42), plain(42), 0.05);
    EXPECT_NEAR(luma(46), 46 + 8 - 0.5, 0.05);
    EXPECT_NEAR(luma(46 + W / 2), 46 + W / 2 + 4 - 0.5, 0.05);
    EXPECT_NEAR(luma(46 + W), plain(46 + W), 0.05);
    EXPECT_NEAR(luma(30), plain(30), 1e-4);  // outside the band
    // Scale 0: no shift, so the cross-fade mixes equal samples.
    const video::stitch::SeamCorrection none{&seams, disparity, 0.0f};
    EXPECT_NEAR(video::stitch::sample_with_seam_blend(l, frames, at_column(49.7f), none)[0] * 255 - 50,
                plain(49.7f), 1e-3);
    // A face without a value samples plainly; so does a missing seam table.
    int hint = -1;
    EXPECT_EQ(video::stitch::sample_with_seam_blend(l, frames, {0, 0, 1}, c),
              video::v360::sample_direction(l, frames, {0, 0, 1}, hint));
    EXPECT_EQ(video::stitch::sample_with_seam_blend(l, frames, {0, 0, 0}, c), (video::v360::Colour{0, 0, 0}));
}

TEST(StitchSeam, EstimateFindsAKnownSeamWithinAPixel) {
    // Right of the seam each face repeats, shifted by the disparity, the random texture left of it.
    constexpr int kDisparity = 12, kSeam = 53;
    std::mt19937 rng(7);
    std::array<std::array<std::uint8_t, 100>, 100> texture{};
    for (auto& row : texture)
        for (auto& v : row) v = static_cast<std::uint8_t>(40 + rng() % 170);
    const auto cube =
        cube_fixture::make(100, [&](std::uint8_t, std::uint32_t x, std::uint32_t y) -> cube_fixture::Yuv {
            const int src =
                static_cast<int>(x) >= kSeam ? static_cast<int>(x) - kDisparity : static_cast<int>(x);
            return {texture[y][static_cast<std::size_t>(src)], 128, 128};
        });
    const auto frames = video::v360::frames_of(cube.frames);
    const std::string disparity(4, static_cast<char>(kDisparity));
    const SeamParams found = video::stitch::estimate_seam_offsets(cube.layout, frames, disparity, 1.0f);
    for (int f : {0, 2, 5, 3}) {
        ASSERT_TRUE(found.at[f]) << f;
        EXPECT_NEAR(*found.at[f], kSeam, 1.0) << f;
    }
    EXPECT_FALSE(found.at[1] || found.at[4]);
    // Half the disparity in bytes at a scale of 2: the same distance in pixels.
    const SeamParams scaled =
        video::stitch::estimate_seam_offsets(cube.layout, frames, std::string(4, kDisparity / 2), 2.0f);
    ASSERT_TRUE(scaled.at[0]);
    EXPECT_NEAR(*scaled.at[0], kSeam, 1.0);
    // Nothing to vote with: no disparity, scale 0, a flat picture, or frames that are not there.
    EXPECT_FALSE(video::stitch::estimate_seam_offsets(cube.layout, frames, "", 1.0f).is_set());
    EXPECT_FALSE(video::stitch::estimate_seam_offsets(cube.layout, frames, disparity, 0.0f).is_set());
    const auto flat = cube_fixture::flat(100, cube_fixture::kFaceColours);
    EXPECT_FALSE(video::stitch::estimate_seam_offsets(flat.layout, video::v360::frames_of(flat.frames),
                                                      disparity, 1.0f)
                     .is_set());
    EXPECT_FALSE(video::stitch::estimate_seam_offsets(cube.layout, {}, disparity, 1.0f).is_set());
}
