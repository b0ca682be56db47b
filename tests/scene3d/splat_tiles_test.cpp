// The CPU path's own compositing of its quads against a GL rasteriser's picture made by numpy.
#include "scene3d/splat_tiles.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "source_paths.hpp"

namespace {

using namespace scene3d::splat_window;

struct Reference {
    int width = 0, height = 0;
    std::array<float, 2> origin{};
    float scale = 1;
    UiMesh mesh;
    std::vector<std::uint8_t> picture;
};

// tests/fixtures/splat_tiles_reference.py: 120 quads, some larger than the picture's tiles,
// some reaching out of it, none near its right edge, drawn at 1.5 pixels a point into 100 × 70 pixels.
Reference reference() {
    std::ifstream in(std::string(VELKOR_SOURCE_DIR) + "/tests/fixtures/splat_tiles_reference.bin",
                     std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Reference r;
    std::int32_t head[3];
    if (b.size() < 24) return r;
    std::memcpy(head, b.data(), 12);
    std::memcpy(r.origin.data(), b.data() + 12, 8);
    std::memcpy(&r.scale, b.data() + 20, 4);
    r.width = head[0], r.height = head[1];
    std::size_t at = 24;
    for (int q = 0; q < head[2] * 4; ++q, at += 20) {
        UiVertex v;
        std::memcpy(&v.x, b.data() + at, 4);
        std::memcpy(&v.y, b.data() + at + 4, 4);
        std::memcpy(&v.u, b.data() + at + 8, 4);
        std::memcpy(&v.v, b.data() + at + 12, 4);
        std::memcpy(&v.colour, b.data() + at + 16, 4);
        r.mesh.vertices.push_back(v);
    }
    r.picture.assign(b.begin() + static_cast<std::ptrdiff_t>(at), b.end());
    return r;
}

// The largest and the mean difference of two pictures, over every byte.
std::pair<int, double> difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int worst = 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int d = std::abs(int{a[i]} - int{b[i]});
        worst = std::max(worst, d);
        sum += d;
    }
    return {worst, sum / static_cast<double>(a.size())};
}

// The sprite read at the pixel centre instead of bilinearly between its texels, and the blend in
// floats instead of bytes: a few levels at the discs' rims, a fraction of a level on average.
// Whatever the threads and however the tile lists are cut into bands, the same picture.
TEST(SplatTiles, QuadsCompositedAsAGlRasteriserDrawsThem) {
    const Reference r = reference();
    ASSERT_EQ(r.width, 100);
    ASSERT_EQ(r.mesh.vertices.size(), 480u);
    ASSERT_EQ(r.picture.size(), 100u * 70 * 4);
    std::vector<std::uint8_t> first;
    for (const auto& [threads, band] :
         {std::pair<std::size_t, std::uint64_t>{1, 1u << 24}, {3, 1u << 24}, {4, 40}, {2, 1}}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, bands of " << band);
        const SplatPicture p = composite_quads(r.mesh, r.origin, r.scale, r.width, r.height, threads, band);
        ASSERT_EQ(p.width, 100);
        ASSERT_EQ(p.height, 70);
        ASSERT_EQ(p.rgba.size(), r.picture.size());
        const auto [worst, mean] = difference(p.rgba, r.picture);
        std::printf("largest difference %d, mean %.3f levels\n", worst, mean);
        EXPECT_LE(worst, 4);
        EXPECT_LT(mean, 0.3);
        if (first.empty())
            first = p.rgba;
        else
            EXPECT_EQ(p.rgba, first);
    }
    // Something of every kind is there: covered and empty pixels, opaque ones.
    int empty = 0, opaque = 0;
    for (std::size_t i = 3; i < first.size(); i += 4) empty += first[i] == 0, opaque += first[i] == 255;
    EXPECT_GT(empty, 50);
    EXPECT_GT(opaque, 50);
}

TEST(SplatTiles, NothingToDraw) {
    const SplatPicture p = composite_quads({}, {0, 0}, 2, 33, 17, 4);
    ASSERT_EQ(p.rgba.size(), 33u * 17 * 4);
    EXPECT_TRUE(std::all_of(p.rgba.begin(), p.rgba.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(composite_quads({}, {0, 0}, 2, 0, 17, 4).rgba.empty());
}

}  // namespace
