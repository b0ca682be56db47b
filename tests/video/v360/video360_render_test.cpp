// Processor pictures of 360° views: chunks of rows on threads (a failing worker's rows redone),
// the table cache's sequence, byte conversion, and the same bytes on 1 and 8 threads and through
// a table and directly.
#include "video/v360/video360_render.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "cube_fixture.hpp"

namespace {

using video::v360::ViewCache;
using video::v360::ViewKey;

// Everything but the yaw is fixed, so two keys from here differ by the yaw alone.
ViewKey key(float yaw) {
    ViewKey k;
    k.yaw = yaw, k.fov = 100, k.out_width = 16, k.out_height = 16;
    return k;
}

}  // namespace

TEST(Video360Render, ChunksThreadsAndAFailingWorker) {
    // The count is kept between 1 and 8: 0 still gives one thread, and 16 gives 8.
    EXPECT_EQ(video::v360::render_threads(0), 1u);
    EXPECT_EQ(video::v360::render_threads(1), 1u);
    EXPECT_EQ(video::v360::render_threads(4), 4u);
    EXPECT_EQ(video::v360::render_threads(16), 8u);
    // Ten rows of 16 pixels at 4 bytes each are cut every 4 rows, so the last chunk holds the 2
    // rows left over.
    std::vector<std::uint8_t> picture(10 * 16 * 4);
    const auto chunks = video::v360::cut_chunks(picture, 16 * 4);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].first_row, 0u);
    EXPECT_EQ(chunks[1].first_row, 4u);
    EXPECT_EQ(chunks[2].first_row, 8u);
    EXPECT_EQ(chunks[2].bytes.size(), 2u * 16 * 4);
    std::vector<std::uint8_t> sixteen(16 * 16 * 4);
    // A multiple of 4 rows leaves no empty chunk at the end.
    EXPECT_EQ(video::v360::cut_chunks(sixteen, 16 * 4).size(), 4u);
    // Every row written by the row worker; one worker throws once, its rows are redone.
    std::vector<std::uint8_t> big(std::size_t{720} * 64 * 4, 0);
    // Counted atomically because the row worker runs on several threads at once.
    std::atomic<int> throws{0};
    const auto caller = std::this_thread::get_id();
    video::v360::render_rows(big, 64, 8, [&](std::uint32_t first, std::span<std::uint8_t> bytes) {
        // Only the first try on a thread other than the caller throws, so the redo of row 40's
        // chunk can succeed. If the caller takes that chunk itself nothing fails, and the picture
        // must come out the same.
        if (first == 40 && std::this_thread::get_id() != caller && throws.fetch_add(1) == 0)
            throw std::runtime_error("worker failed");
        // The value follows from the row in the whole picture, not in the chunk, so a wrong first
        // row would show: row 300 must hold 300 % 251 = 49.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>((first + i / (64 * 4)) % 251);
    });
    for (std::size_t r = 0; r < 720; ++r) ASSERT_EQ(big[r * 64 * 4 + 5], r % 251) << r;
    // One thread: the calling thread, once, from row 0.
    int calls = 0;
    video::v360::render_rows(big, 64, 1, [&](std::uint32_t first, std::span<std::uint8_t> bytes) {
        ++calls;
        EXPECT_EQ(first, 0u);
        EXPECT_EQ(bytes.size(), big.size());
        // Row 0 still held 0 from the run before, so 255 here can only come from render_rows
        // itself.
        EXPECT_EQ(bytes[0], 255);  // filled before the rows
    });
    EXPECT_EQ(calls, 1);
}

TEST(Video360Render, KeysAndTheCacheSequence) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(key(1), key(1));
    ViewKey z = key(0), mz = key(-0.0f);
    EXPECT_EQ(z, mz);
    // A key with a NaN never equals even itself; the cache checks further down rest on this.
    EXPECT_FALSE(key(nan) == key(nan));
    ViewKey a = key(1), b = key(1);
    a.base = video::v360::Quat{};
    // An unset base and a default one are different keys, although a value was never chosen in
    // either.
    EXPECT_FALSE(a == b);
    b.base = video::v360::Quat{};
    EXPECT_EQ(a, b);
    b.seam = video::stitch::SeamParams{};
    EXPECT_FALSE(a == b);
    // Removal takes out every equal key, not just the first, and keeps the order of the rest; a
    // key that is not in the list changes nothing.
    std::vector<ViewKey> list{key(1), key(2), key(1), key(3)};
    video::v360::remove_view_key(list, key(9));
    EXPECT_EQ(list.size(), 4u);
    video::v360::remove_view_key(list, key(1));
    EXPECT_EQ(list, (std::vector<ViewKey>{key(2), key(3)}));

    const auto cube = cube_fixture::textured(32);
    const auto frames = video::v360::frames_of(cube.frames);
    ViewCache cache;
    // All calls share one cache, so the counts below depend on the order of the asks.
    const auto ask = [&](float yaw) {
        return video::v360::render_eac_view(cache, cube.layout, frames, yaw, 0, 90, 40, 20, std::nullopt,
                                            std::nullopt, 2);
    };
    // The first ask renders directly and only notes the key in recent. The second builds the table
    // and takes the key out of recent, and the third finds the table. The pixels must not tell
    // which way was taken.
    const auto first = ask(10);
    EXPECT_TRUE(cache.tables.empty());
    ASSERT_EQ(cache.recent.size(), 1u);
    const auto second = ask(10);
    ASSERT_EQ(cache.tables.size(), 1u);
    EXPECT_TRUE(cache.recent.empty());
    const auto third = ask(10);
    EXPECT_EQ(cache.tables.size(), 1u);
    EXPECT_EQ(first.pixels, second.pixels);
    EXPECT_EQ(second.pixels, third.pixels);
    EXPECT_EQ(first.width, 40u);
    EXPECT_EQ(first.height, 20u);
    // Five views asked twice in turn: the four most recent keep tables.
    for (float yaw : {20.f, 30.f, 40.f, 50.f, 60.f}) ask(yaw), ask(yaw);
    // Newest first: 60, 50, 40, 30. The tables for 10 and 20 were dropped to stay at four.
    ASSERT_EQ(cache.tables.size(), 4u);
    EXPECT_EQ(cache.tables[0].key.yaw, 60);
    EXPECT_EQ(cache.tables[3].key.yaw, 30);
    // A NaN angle is never found: rendered directly each time, recorded each time.
    ask(nan), ask(nan);
    // The second ask cannot match the first one's key, so it counts as new again: two entries in
    // recent and no table.
    EXPECT_EQ(cache.tables.size(), 4u);
    EXPECT_EQ(cache.recent.size(), 2u);
    // Nine views asked once: the last eight stay recent.
    for (int i = 0; i < 9; ++i) ask(100.0f + static_cast<float>(i));
    // Two NaN keys and nine new ones make eleven; the NaN keys and yaw 100 fall off the back,
    // leaving 108 down to 101.
    ASSERT_EQ(cache.recent.size(), 8u);
    EXPECT_EQ(cache.recent.front().yaw, 108);
    EXPECT_EQ(cache.recent.back().yaw, 101);
    // Another size or levelling is another key.
    video::v360::render_eac_view(cache, cube.layout, frames, 60, 0, 90, 41, 20, std::nullopt, std::nullopt,
                                 2);
    // Yaw 60 has a table for a width of 40, but at 41 the ask counts as a first one: it goes into
    // recent and leaves the tables as they were.
    EXPECT_EQ(cache.recent.front().out_width, 41u);
    EXPECT_EQ(cache.tables[0].key.yaw, 60);
}

TEST(Video360Render, BytesAndEqualPicturesByEveryRoad) {
    // Out-of-range values are clamped, NaN becomes 0, and half a level rounds up to 1.
    EXPECT_EQ(video::v360::channel_byte(1.2f), 255);
    EXPECT_EQ(video::v360::channel_byte(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(video::v360::channel_byte(0.5f / 255), 1);
    EXPECT_EQ(video::v360::channel_byte(-3), 0);

    const auto cube = cube_fixture::textured(96);
    const auto frames = video::v360::frames_of(cube.frames);
    // Both roads get the same rays, so a difference in the pictures can only come from the
    // rendering.
    const auto rays =
        video::v360::view_rays(video::v360::view_orientation(35, -20, std::nullopt), 110, 320, 180);
    const auto one = video::v360::render_eac_direct(cube.layout, frames, rays, 320, 180, std::nullopt, 1);
    const auto eight = video::v360::render_eac_direct(cube.layout, frames, rays, 320, 180, std::nullopt, 8);
    EXPECT_EQ(one.pixels, eight.pixels);
    // The key's angles stay at their defaults although the view is turned by 35 and −20: the
    // directions in the table come from the rays.
    ViewKey k;
    k.out_width = 320, k.out_height = 180;
    const auto table = video::v360::build_eac_table(cube.layout, k, rays, std::nullopt);
    std::size_t per_frame = 0;
    for (const auto& e : table.entries) per_frame += e.code == video::v360::kPerFrame;
    EXPECT_GT(per_frame, 0u);  // the face edges in view
    // Fewer than 5760 of the 57600 pixels may be left to work out per frame, or the table would
    // save little.
    EXPECT_LT(per_frame, table.entries.size() / 10);
    const auto tabled1 = video::v360::render_through_table(table, &cube.layout, frames, std::nullopt, 1);
    const auto tabled8 = video::v360::render_through_table(table, &cube.layout, frames, std::nullopt, 8);
    EXPECT_EQ(tabled1.pixels, one.pixels);
    EXPECT_EQ(tabled8.pixels, one.pixels);
    for (std::size_t i = 3; i < one.pixels.size(); i += 4) ASSERT_EQ(one.pixels[i], 255);

    // With a seam: the band's pixels are per frame and coloured by the blend.
    video::stitch::SeamParams seams;
    // Column 48 is the middle of a 96-pixel face, and the single disparity byte, 6, serves every
    // heading.
    for (int f : {0, 2, 5, 3}) seams.at[f] = 48;
    const std::string disparity(1, '\x06');
    const video::stitch::SeamCorrection seam{&seams, disparity, 1.0f};
    const auto side = video::v360::view_rays(video::v360::view_orientation(90, 0, std::nullopt), 60, 64, 32);
    k.out_width = 64, k.out_height = 32;
    const auto seam_table = video::v360::build_eac_table(cube.layout, k, side, seams);
    // Row 16, column 32 is the centre of the view and lies on the seam; column 2 of the same row
    // is far enough from it to keep a fixed entry.
    EXPECT_EQ(seam_table.entries[16 * 64 + 32].code, video::v360::kPerFrame);  // the middle of face 2
    EXPECT_NE(seam_table.entries[16 * 64 + 2].code, video::v360::kPerFrame);
    const auto blended = video::v360::render_through_table(seam_table, &cube.layout, frames, seam, 2);
    const auto direct = video::v360::render_eac_direct(cube.layout, frames, side, 64, 32, seam, 2);
    // One level of difference per byte is allowed here, while the pictures without a seam had to
    // match exactly.
    for (std::size_t i = 0; i < blended.pixels.size(); ++i)
        ASSERT_NEAR(blended.pixels[i], direct.pixels[i], 1) << i;
}

TEST(Video360Render, LightPreviewView) {
    ViewCache cache;
    // Without a usable frame there is no picture, and the key must not be noted either, or the
    // next ask would count as the second.
    EXPECT_FALSE(video::v360::render_lrv_view(cache, {}, 0, 0, 100, 64, 32, std::nullopt));
    video::v360::Frames empty(1);
    EXPECT_FALSE(video::v360::render_lrv_view(cache, empty, 0, 0, 100, 64, 32, std::nullopt));
    EXPECT_TRUE(cache.recent.empty() && cache.tables.empty());
    // A preview whose left half is dark and right half bright: the front view dark, the back bright.
    auto cube =
        cube_fixture::make(64, [](std::uint8_t id, std::uint32_t, std::uint32_t) -> cube_fixture::Yuv {
            return {id < 2 ? std::uint8_t(30) : std::uint8_t(220), 128, 128};
        });
    for (auto& f : cube.frames) f.colour.full_range = true;                     // luma bytes read as levels
    const video::v360::Frames preview{video::v360::frames_of(cube.frames)[0]};  // 192 × 64, faces 0, 1 | 2
    const auto front = video::v360::render_lrv_view(cache, preview, 0, 0, 40, 32, 16, std::nullopt, 2);
    ASSERT_TRUE(front);
    // The first channel of the pixel at row 8, column 16, near the middle. U and V of 128 carry no
    // colour, so in full range it equals the luma, 30.
    EXPECT_EQ(front->pixels[(8 * 32 + 16) * 4], 30);
    const auto back = video::v360::render_lrv_view(cache, preview, 180, 0, 40, 32, 16, std::nullopt, 2);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixels[(8 * 32 + 16) * 4], 220);
    // Two yaws asked once each: both are only noted, and the failed calls above added nothing.
    EXPECT_EQ(cache.recent.size(), 2u);
    EXPECT_EQ(cache.recent.front().frame_width, 192u);
    EXPECT_EQ(cache.recent.front().face_size, 0u);
}
