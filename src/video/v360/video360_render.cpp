/*
 * Renders a 360° view to RGBA pixels on the processor, either from each pixel's ray or through a
 * table of sampling positions. render_eac_view and render_lrv_view build a ViewKey and rays, then
 * ask the cache: a first request only records the key, a repeated one builds a table, later ones
 * reuse it. Without a cached table, EAC views take the direct way and the light preview a
 * temporary table. Both ways hand a row worker to render_rows, which may split the picture among
 * threads. The caller's ViewCache is changed without a lock, so calls sharing one must not
 * overlap.
 */
#include "video/v360/video360_render.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "system/platform_threads.hpp"
#include "system/pool.hpp"

namespace video::v360 {

namespace {

// Components are compared one by one, so q and -q, though the same rotation, count as different
// views; that costs a second table, not a wrong picture.
bool same_quat(const std::optional<Quat>& a, const std::optional<Quat>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->w == b->w && a->x == b->x && a->y == b->y && a->z == b->z);
}

void put(std::uint8_t* p, const Colour& c) {
    p[0] = channel_byte(c[0]), p[1] = channel_byte(c[1]), p[2] = channel_byte(c[2]), p[3] = 255;
}

using brimo_proj::normalised;

// The colour of a pixel computed from its ray.
Colour per_frame(const EacLayout& l, const Frames& frames, const V3& ray,
                 const std::optional<video::stitch::SeamCorrection>& seam, int& hint) {
    if (seam) return video::stitch::sample_with_seam_blend(l, frames, normalised(ray), *seam);
    return sample_direction(l, frames, ray, hint);
}

unsigned threads_or_system(unsigned threads) {
    return threads ? std::min(threads, kMaxRenderThreads)
                   : render_threads(sys::platform::logical_processors());
}

ViewKey eac_key(const EacLayout& l, float yaw, float pitch, float fov, std::uint32_t w, std::uint32_t h,
                const std::optional<video::stitch::SeamCorrection>& seam, const std::optional<Quat>& level) {
    ViewKey k;
    k.base = level;
    if (seam && seam->seams) k.seam = *seam->seams;
    k.frame_width = l.frame_width, k.frame_height = l.frame_height, k.face_size = l.face_size;
    k.face_pitch = l.face_pitch, k.first_x = l.first_x;
    k.yaw = yaw, k.pitch = pitch, k.fov = fov, k.out_width = w, k.out_height = h;
    return k;
}

ViewTable build_lrv_table(const ViewKey& key, const ViewRays& rays, float W, float H) {
    ViewTable t{std::vector<RemapEntry>(std::size_t{key.out_width} * key.out_height), key, key.out_width,
                key.out_height, rays};
    for (std::uint32_t r = 0; r < t.height; ++r)
        for (std::uint32_t c = 0; c < t.width; ++c) {
            const auto [x, y] = lrv_pixel(rays.at(static_cast<float>(c), static_cast<float>(r)), W, H);
            // Code 0 makes every pixel sample the first stream, so rendering this table never
            // needs a layout.
            t.entries[std::size_t{r} * t.width + c] = {x, y, 0};
        }
    return t;
}

// The cache's answer for a key: the table to render through (moved to the front, or built when
// the key was recent), or none when the key is only recorded.
const ViewTable* cached(ViewCache& cache, const ViewKey& key, const std::function<ViewTable()>& build) {
    const auto it = std::find_if(cache.tables.begin(), cache.tables.end(),
                                 [&](const ViewTable& t) { return t.key == key; });
    if (it != cache.tables.end()) {
        std::rotate(cache.tables.begin(), it, it + 1);
        return &cache.tables.front();
    }
    const bool recent =
        std::any_of(cache.recent.begin(), cache.recent.end(), [&](const ViewKey& k) { return k == key; });
    if (recent) {
        // The key leaves the recent list as its table is built, so a view whose table later falls
        // off the end has to be asked for twice again.
        remove_view_key(cache.recent, key);
        cache.tables.insert(cache.tables.begin(), build());
        if (cache.tables.size() > kMaxTables) cache.tables.resize(kMaxTables);
        return &cache.tables.front();
    }
    // A key holding a NaN matches nothing, so it is recorded on every request, never earns a
    // table, and pushes older keys out.
    cache.recent.insert(cache.recent.begin(), key);
    if (cache.recent.size() > kMaxRecent) cache.recent.resize(kMaxRecent);
    return nullptr;
}

}  // namespace

unsigned render_threads(unsigned reported) {
    return reported == 0 ? 1 : std::min(reported, kMaxRenderThreads);
}

std::vector<RowChunk> cut_chunks(std::span<std::uint8_t> picture, std::size_t row_bytes) {
    std::vector<RowChunk> chunks;
    if (row_bytes == 0) return chunks;
    const std::size_t rows = picture.size() / row_bytes;
    // Ten rows give chunks starting at rows 0, 4 and 8, with 4, 4 and 2 rows. The spans do not
    // overlap, which lets threads write without a lock; bytes beyond the last whole row go into no
    // chunk.
    for (std::size_t r = 0; r < rows; r += kChunkRows) {
        const std::size_t n = std::min<std::size_t>(kChunkRows, rows - r);
        chunks.push_back({static_cast<std::uint32_t>(r), picture.subspan(r * row_bytes, n * row_bytes)});
    }
    return chunks;
}

void render_chunks_in_parallel(unsigned threads, std::span<RowChunk> chunks, const RowWorker& worker) {
    std::atomic<std::size_t> next{0};
    std::mutex failed_m;
    std::vector<std::size_t> failed;
    sys::base::run_pooled_team(std::max(threads, 1u), [&](std::size_t, const auto&) {
        for (;;) {
            // fetch_add hands out each index once, so no two threads share a chunk. Threads that
            // find no work still push the counter past the chunk count, hence the min below.
            const std::size_t k = next.fetch_add(1);
            if (k >= chunks.size()) return;
            try {
                worker(chunks[k].first_row, chunks[k].bytes);
            } catch (...) {
                std::lock_guard lock(failed_m);
                failed.push_back(k);
                return;  // this thread stops; the others go on
            }
        }
    });
    // Chunks no thread finished: rendered here, so the picture is never shown half-written.
    for (std::size_t k = std::min(next.load(), chunks.size()); k < chunks.size(); ++k) failed.push_back(k);
    // With 10 chunks and two threads that throw on chunks 0 and 1, next stops at 2, so chunks 2 to
    // 9 join the two failed ones here. A worker that throws again at this point passes its
    // exception to the caller.
    for (std::size_t k : failed) worker(chunks[k].first_row, chunks[k].bytes);
}

void render_rows(std::vector<std::uint8_t>& picture, std::uint32_t width, unsigned threads,
                 const RowWorker& worker) {
    std::fill(picture.begin(), picture.end(), std::uint8_t{255});
    // A single thread gets the whole picture as one span from row 0, so a worker must accept any
    // number of rows, not just a chunk's. Its exception goes straight to the caller, with no
    // second try.
    if (threads <= 1) {
        worker(0, picture);
        return;
    }
    std::vector<RowChunk> chunks = cut_chunks(picture, std::size_t{width} * 4);
    render_chunks_in_parallel(threads, chunks, worker);
}

bool operator==(const ViewKey& a, const ViewKey& b) {
    if (!same_quat(a.base, b.base)) return false;
    if (a.seam.has_value() != b.seam.has_value() || (a.seam && !(*a.seam == *b.seam))) return false;
    return a.frame_width == b.frame_width && a.frame_height == b.frame_height && a.face_size == b.face_size &&
           a.face_pitch == b.face_pitch && a.first_x == b.first_x && a.yaw == b.yaw && a.pitch == b.pitch &&
           a.fov == b.fov && a.out_width == b.out_width && a.out_height == b.out_height;
}

void remove_view_key(std::vector<ViewKey>& list, const ViewKey& key) {
    std::erase_if(list, [&](const ViewKey& k) { return k == key; });
}

std::uint8_t channel_byte(float v) {
    // Written so that a NaN fails v > 0 and becomes 0; std::clamp alone would let it through to
    // the integer cast, which is undefined for it. Rounding then takes 0.5 to 127.5 + 0.5 = 128.
    const float c = v > 0 ? (v < 1 ? v : 1.0f) : 0.0f;
    return static_cast<std::uint8_t>(std::clamp(c * 255 + 0.5f, 0.0f, 255.0f));
}

RgbaPicture render_eac_direct(const EacLayout& l, const Frames& frames, const ViewRays& rays, std::uint32_t w,
                              std::uint32_t h, const std::optional<video::stitch::SeamCorrection>& seam,
                              unsigned threads) {
    RgbaPicture pic{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    render_rows(pic.pixels, w, threads, [&](std::uint32_t first, std::span<std::uint8_t> bytes) {
        const std::size_t rows = bytes.size() / (std::size_t{w} * 4);
        for (std::size_t i = 0; i < rows; ++i) {
            const float r = static_cast<float>(first + i);
            std::uint8_t* p = bytes.data() + i * w * 4;
            // The hint starts afresh on each row, so a row comes out the same however the rows
            // were split among threads.
            int hint = -1;
            for (std::uint32_t c = 0; c < w; ++c, p += 4)
                put(p, per_frame(l, frames, rays.at(static_cast<float>(c), r), seam, hint));
        }
    });
    return pic;
}

// Takes no frames: the positions depend on geometry and seams alone, so one table serves
// successive pictures of the same view. Pixels that cannot be settled in advance are marked
// kPerFrame and computed from their ray at each rendering.
ViewTable build_eac_table(const EacLayout& l, const ViewKey& key, const ViewRays& rays,
                          const std::optional<video::stitch::SeamParams>& seams) {
    ViewTable t{std::vector<RemapEntry>(std::size_t{key.out_width} * key.out_height), key, key.out_width,
                key.out_height, rays};
    const float S = static_cast<float>(l.face_size), overlap = S * 18.75f / 90.0f;
    for (std::uint32_t r = 0; r < t.height; ++r) {
        int hint = -1;
        for (std::uint32_t c = 0; c < t.width; ++c) {
            RemapEntry& e = t.entries[std::size_t{r} * t.width + c];
            const auto aim = aim_direction(l, rays.at(static_cast<float>(c), static_cast<float>(r)), hint);
            if (!aim) {
                e = {0, 0, kNoFace};
                continue;
            }
            const EacFace& f = l.faces[static_cast<std::size_t>(aim->face)];
            // Pixels within kEdgeBand of a face's border, where |eu| or |ev| nears 1, are left to
            // be computed from their ray.
            bool exact = 1 - std::max(std::fabs(aim->eu), std::fabs(aim->ev)) < kEdgeBand;
            if (seams && f.face < 6 && seams->at[f.face]) {
                const float v = *seams->at[f.face], dx = aim->px - aim->x0;
                // With S = 960, overlap is 200; for v = 100, offsets from -45 up to 301 are then
                // left per frame. The extra 1 widens the range by a pixel on both sides.
                exact = exact || (v - 0.15f * S - 1 <= dx && dx < v + overlap + 1);
            }
            // A stream number of 254 or more would be read back as one of the two special codes,
            // so such pixels are left per frame too; below that, the cast to a byte loses nothing.
            if (exact || f.stream >= kNoFace)
                e = {0, 0, kPerFrame};
            else
                e = {aim->px, aim->py, static_cast<std::uint8_t>(f.stream)};
        }
    }
    return t;
}

RgbaPicture render_through_table(const ViewTable& t, const EacLayout* l, const Frames& frames,
                                 const std::optional<video::stitch::SeamCorrection>& seam, unsigned threads) {
    const std::uint32_t w = t.width;
    RgbaPicture pic{w, t.height, std::vector<std::uint8_t>(std::size_t{w} * t.height * 4)};
    render_rows(pic.pixels, w, threads, [&](std::uint32_t first, std::span<std::uint8_t> bytes) {
        const std::size_t rows = bytes.size() / (std::size_t{w} * 4);
        for (std::size_t i = 0; i < rows; ++i) {
            const std::uint32_t r = first + static_cast<std::uint32_t>(i);
            const RemapEntry* e = t.entries.data() + std::size_t{r} * w;
            std::uint8_t* p = bytes.data() + i * w * 4;
            int hint = -1;
            for (std::uint32_t c = 0; c < w; ++c, p += 4, ++e) {
                if (e->code == kNoFace) {
                    put(p, {0, 0, 0});
                } else if (e->code == kPerFrame) {
                    // The ray comes from the table but the seam correction from this call; without
                    // a layout there is nothing to sample by, so the pixel is black.
                    put(p, l ? per_frame(*l, frames, t.rays.at(static_cast<float>(c), static_cast<float>(r)),
                                         seam, hint)
                             : Colour{0, 0, 0});
                } else {
                    put(p, sample_nv12_bilinear(frames, e->code, e->x, e->y));
                }
            }
        }
    });
    return pic;
}

RgbaPicture render_eac_view(ViewCache& cache, const EacLayout& l, const Frames& frames, float yaw,
                            float pitch, float fov, std::uint32_t width, std::uint32_t height,
                            const std::optional<video::stitch::SeamCorrection>& seam,
                            const std::optional<Quat>& level, unsigned threads) {
    const auto [w, h] = output_size(width, height);
    const unsigned n = threads_or_system(threads);
    const ViewKey key = eac_key(l, yaw, pitch, fov, w, h, seam, level);
    const ViewRays rays = view_rays(view_orientation(yaw, pitch, level), fov, w, h);
    // The table is built from key.seam, so the pixels marked per frame go with the same seam
    // parameters the key is compared by.
    const ViewTable* table = cached(cache, key, [&] { return build_eac_table(l, key, rays, key.seam); });
    if (table) return render_through_table(*table, &l, frames, seam, n);
    return render_eac_direct(l, frames, rays, w, h, seam, n);
}

std::optional<RgbaPicture> render_lrv_view(ViewCache& cache, const Frames& frames, float yaw, float pitch,
                                           float fov, std::uint32_t width, std::uint32_t height,
                                           const std::optional<Quat>& level, unsigned threads) {
    if (frames.empty() || frames[0].width == 0 || !frames[0].usable()) return std::nullopt;
    const auto [w, h] = output_size(width, height);
    ViewKey key;
    key.base = level;
    key.frame_width = frames[0].width, key.frame_height = frames[0].height;
    key.yaw = yaw, key.pitch = pitch, key.fov = fov, key.out_width = w, key.out_height = h;
    const ViewRays rays = view_rays(view_orientation(yaw, pitch, level), fov, w, h);
    const float W = static_cast<float>(frames[0].width), H = static_cast<float>(frames[0].height);
    const unsigned n = threads_or_system(threads);
    if (const ViewTable* table = cached(cache, key, [&] { return build_lrv_table(key, rays, W, H); }))
        return render_through_table(*table, nullptr, frames, std::nullopt, n);
    // On a first request the table is built for this picture alone and dropped afterwards; a
    // second request builds it again, this time to be kept.
    return render_through_table(build_lrv_table(key, rays, W, H), nullptr, frames, std::nullopt, n);
}

}  // namespace video::v360
