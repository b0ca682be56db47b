#include "scene3d/splat_tiles.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "system/base.hpp"

namespace scene3d::splat_window {
namespace {

// One quad as a pixel sees it: r² = (g1 · d)² + (g2 · d)² with d the pixel centre minus the
// quad's centre in pixels, r² < 1 inside the sprite's disc; its pixel box and colour.
struct Footprint {
    float cx = 0, cy = 0, g1x = 0, g1y = 0, g2x = 0, g2y = 0;
    std::uint32_t colour = 0;
    std::int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // pixels covered at most, inclusive
};

// A tile list entry: the chunk in the high bits, the footprint's position in it in the low ones.
constexpr unsigned kChunkShift = 20;
constexpr std::uint32_t kChunkMask = (1u << kChunkShift) - 1;

// The sprite's texels are centred 31.5 texels from its middle over 32 texels of quad half-width.
constexpr float kDisc = 32.0f / 31.5f;

// The footprint of the quad of centre s and half axes a1, a2 (in points).
Footprint footprint(float sx, float sy, double a1x, double a1y, double a2x, double a2y, std::uint32_t colour,
                    std::array<float, 2> origin, float scale, int width, int height) {
    Footprint f;
    const double det = a1x * a2y - a2x * a1y;
    if (!(std::abs(det) > 1e-12) || !std::isfinite(det)) return f;
    const double k = kDisc / (det * scale);
    f.cx = (sx - origin[0]) * scale;
    f.cy = (sy - origin[1]) * scale;
    f.g1x = static_cast<float>(a2y * k), f.g1y = static_cast<float>(-a2x * k);
    f.g2x = static_cast<float>(-a1y * k), f.g2y = static_cast<float>(a1x * k);
    f.colour = colour;
    // The disc's box: the columns of the quad's axes, shrunk to the disc.
    const double hx = scale / kDisc * std::sqrt(a1x * a1x + a2x * a2x);
    const double hy = scale / kDisc * std::sqrt(a1y * a1y + a2y * a2y);
    const double lx = std::ceil(f.cx - hx - 0.5), rx = std::floor(f.cx + hx - 0.5);
    const double ty = std::ceil(f.cy - hy - 0.5), by = std::floor(f.cy + hy - 0.5);
    if (!(lx <= rx && ty <= by) || rx < 0 || by < 0 || lx > width - 1 || ty > height - 1) return f;
    f.x0 = static_cast<std::int32_t>(std::max(lx, 0.0));
    f.x1 = static_cast<std::int32_t>(std::min(rx, width - 1.0));
    f.y0 = static_cast<std::int32_t>(std::max(ty, 0.0));
    f.y1 = static_cast<std::int32_t>(std::min(by, height - 1.0));
    return f;
}

// The footprint of four vertices s − a1 − a2, s + a1 − a2, s + a1 + a2, s − a1 + a2.
Footprint footprint(const UiVertex* q, std::array<float, 2> origin, float scale, int width, int height) {
    return footprint((q[0].x + q[2].x) / 2, (q[0].y + q[2].y) / 2, (q[1].x - q[0].x) / 2.0,
                     (q[1].y - q[0].y) / 2.0, (q[3].x - q[0].x) / 2.0, (q[3].y - q[0].y) / 2.0, q[0].colour,
                     origin, scale, width, height);
}

// The eight-lane helpers are inlined into the one function built for processors that have them.
#pragma GCC diagnostic ignored "-Wpsabi"

// L lanes of floats and of lane masks (all bits set where true); a scalar with a vector is
// taken in every lane.
template <int L>
struct Lanes {
    typedef float F __attribute__((vector_size(4 * L)));
    typedef std::int32_t I __attribute__((vector_size(4 * L)));
};

// e^x for x in [−7, 0], within a few parts in 10^6: 2^(x·log2 e) split into a whole power of
// two, made in the exponent's bits, and 2^f for |f| ≤ 1/2 by its series to f^5.
template <class F, class I>
[[gnu::always_inline]] inline F exp_lanes(F x) {
    const F y = x * 1.4426950408889634f;
    const F n = (y + 12582912.0f) - 12582912.0f;  // 1.5 · 2^23 added rounds to a whole number
    const F f = (y - n) * 0.6931471805599453f;
    F p = f * (1.0f / 120) + 1.0f / 24;
    p = p * f + 1.0f / 6;
    p = p * f + 0.5f;
    p = p * f + 1.0f;
    p = p * f + 1.0f;
    const I e = (__builtin_convertvector(n, I) + 127) << 23;  // the bits of 2^n
    return p * (F)e;
}

// Whether any lane of the mask is set.
template <class I, int L>
[[gnu::always_inline]] inline bool any_lane(I m) {
    std::int32_t r = 0;
    for (int i = 0; i < L; ++i) r |= m[i];
    return r != 0;
}

// The tile's pixels, its quads taken near to far: each adds what shows through the ones before
// it, and the tile stops once nothing more shows anywhere in it. Rows of L pixels at a time; the
// sprite's value is ⌊255·e^(−4.5 r²)⌋ / 255 at each pixel's centre, as its texels hold it.
template <int L>
[[gnu::always_inline]] inline void composite_tile_lanes(const Footprint* const* fps,
                                                        const std::uint32_t* list, std::size_t count, int tx,
                                                        int ty, SplatPicture& out) {
    using F = typename Lanes<L>::F;
    using I = typename Lanes<L>::I;
    constexpr int S = kTileSide, B = S / L;  // pixels a side, blocks of lanes a row
    const int px0 = tx * S, py0 = ty * S;
    const int pw = std::min(S, out.width - px0), ph = std::min(S, out.height - py0);
    // Pixels beyond the picture's edge let nothing through, so that they count as shut.
    alignas(32) float acc_r[S * S] = {}, acc_g[S * S] = {}, acc_b[S * S] = {}, through[S * S] = {};
    for (int y = 0; y < ph; ++y) std::fill_n(through + y * S, pw, 1.0f);
    constexpr float kShut = 1.0f / 1024;
    F lanes{};
    I lane_x{};
    for (int i = 0; i < L; ++i) lanes[i] = static_cast<float>(i) + 0.5f, lane_x[i] = i;
    int until_check = 16;
    for (std::size_t e = count; e-- > 0;) {
        // Every sixteen quads, whether anything still shows through.
        if (--until_check == 0) {
            until_check = 16;
            I open{};
            for (int i = 0; i < S * S; i += L) open |= *reinterpret_cast<const F*>(through + i) >= kShut;
            if (!any_lane<I, L>(open)) break;
        }
        // The footprints are scattered over the chunks: the one eight entries on is asked for now,
        // both cache lines it may straddle.
        if (e >= 8) {
            const std::uint32_t id = list[e - 8];
            const auto* ahead = reinterpret_cast<const char*>(&fps[id >> kChunkShift][id & kChunkMask]);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + sizeof(Footprint) - 1);
        }
        const Footprint& f = fps[list[e] >> kChunkShift][list[e] & kChunkMask];
        const int x0 = std::max(f.x0, px0) - px0, x1 = std::min(f.x1, px0 + pw - 1) - px0;
        const int y0 = std::max(f.y0, py0), y1 = std::min(f.y1, py0 + ph - 1);
        constexpr float kLevel = 1.0f / 255;
        const float cr = static_cast<float>(f.colour & 0xFF) * kLevel,
                    cg = static_cast<float>(f.colour >> 8 & 0xFF) * kLevel;
        const float cb = static_cast<float>(f.colour >> 16 & 0xFF) * kLevel,
                    ca = static_cast<float>(f.colour >> 24) * kLevel;
        // The blocks the box reaches, each with its columns' offsets and which of them are inside.
        const int b0 = x0 / L, b1 = x1 / L;
        F du[B], dv[B];
        I inside[B];
        for (int b = b0; b <= b1; ++b) {
            const F dx = lanes + (static_cast<float>(px0 + b * L) - f.cx);
            du[b] = dx * f.g1x, dv[b] = dx * f.g2x;
            const I col = lane_x + b * L;
            inside[b] = (col >= x0) & (col <= x1);
        }
        for (int y = y0; y <= y1; ++y) {
            const float dy = static_cast<float>(y) + 0.5f - f.cy;
            const float u0 = f.g1y * dy, v0 = f.g2y * dy;
            const int row = (y - py0) * S;
            for (int b = b0; b <= b1; ++b) {
                const F u = du[b] + u0, v = dv[b] + v0;
                const F r2 = u * u + v * v;
                F& t = *reinterpret_cast<F*>(through + row + b * L);
                const I on = inside[b] & (r2 < 1.0f) & (t >= kShut);
                if (!any_lane<I, L>(on)) continue;
                const F level = __builtin_convertvector(
                    __builtin_convertvector(exp_lanes<F, I>(r2 * -4.5f) * 255.0f, I), F);
                const F w = (F)(on & (I)(level * (1.0f / 255) * t));
                *reinterpret_cast<F*>(acc_r + row + b * L) += w * cr;
                *reinterpret_cast<F*>(acc_g + row + b * L) += w * cg;
                *reinterpret_cast<F*>(acc_b + row + b * L) += w * cb;
                t -= w * ca;
            }
        }
    }
    // Bytes rounded from [0, 1], L pixels at a time, R in the lowest byte of each pixel's word.
    const auto level = [](F v) {
        v = v > 1.0f ? F{} + 1.0f : v;
        v = v > 0.0f ? v : F{};
        return __builtin_convertvector(v * 255.0f + 0.5f, I);
    };
    for (int y = 0; y < ph; ++y) {
        std::uint8_t* dst = out.rgba.data() + (static_cast<std::size_t>(py0 + y) * out.width + px0) * 4;
        for (int x = 0; x < pw; x += L) {
            const int i = y * S + x;
            const F t = *reinterpret_cast<const F*>(through + i);
            const I r = level(*reinterpret_cast<const F*>(acc_r + i)),
                    g = level(*reinterpret_cast<const F*>(acc_g + i));
            const I b = level(*reinterpret_cast<const F*>(acc_b + i)), a = level(1.0f - t);
            const I px = r | g << 8 | b << 16 | a << 24;
            std::memcpy(dst + 4 * x, &px, 4 * static_cast<std::size_t>(std::min(L, pw - x)));
        }
    }
}

// Eight lanes where the processor has them, four otherwise; the same picture either way.
[[gnu::target("avx2")]] void composite_tile_8(const Footprint* const* fps, const std::uint32_t* list,
                                              std::size_t count, int tx, int ty, SplatPicture& out) {
    composite_tile_lanes<8>(fps, list, count, tx, ty, out);
}

void composite_tile_4(const Footprint* const* fps, const std::uint32_t* list, std::size_t count, int tx,
                      int ty, SplatPicture& out) {
    composite_tile_lanes<4>(fps, list, count, tx, ty, out);
}

void composite_tile(const Footprint* const* fps, const std::uint32_t* list, std::size_t count, int tx, int ty,
                    SplatPicture& out) {
    static const bool wide = __builtin_cpu_supports("avx2");
    (wide ? composite_tile_8 : composite_tile_4)(fps, list, count, tx, ty, out);
}

// The footprints of the quads of `q` (a run of whole quads) that reach the picture, in order.
void add_footprints(std::span<const UiVertex> q, std::array<float, 2> origin, float scale, int width,
                    int height, std::vector<Footprint>& out) {
    for (std::size_t k = 0; k + 4 <= q.size(); k += 4) {
        const Footprint f = footprint(q.data() + k, origin, scale, width, height);
        if (f.x0 <= f.x1) out.push_back(f);
    }
}

// The buffers of one picture's compositing: those of the chunks past the ones in use are kept too.
struct Scratch {
    std::vector<std::vector<CpuQuad>> quads;
    std::vector<std::vector<Footprint>> chunks;
    std::vector<const Footprint*> fps;
    std::vector<std::uint32_t> counts, list;
    std::vector<std::uint64_t> row_entries, start, at;
};

// Pictures the footprints of the first `n_chunks` chunks into `out`, chunk after chunk, each chunk in
// its own order (far to near). Every pixel of `out` is written.
void composite_chunks(Scratch& s, std::size_t n_chunks, int width, int height, std::size_t threads,
                      std::uint64_t band_entries, SplatPicture& out) {
    out.width = width, out.height = height;
    out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    const std::size_t t = std::max<std::size_t>(threads, 1);
    const auto& chunks = s.chunks;
    auto& fps = s.fps;
    fps.resize(n_chunks);
    for (std::size_t c = 0; c < n_chunks; ++c) fps[c] = chunks[c].data();
    const int tiles_x = (width + kTileSide - 1) / kTileSide, tiles_y = (height + kTileSide - 1) / kTileSide;
    const std::size_t tiles = static_cast<std::size_t>(tiles_x) * tiles_y;
    // Per chunk, how many footprints fall in each tile.
    auto& counts = s.counts;
    counts.assign(n_chunks * tiles, 0);
    sys::base::run_tasks(n_chunks, t, [&](std::size_t c) {
        std::uint32_t* cnt = counts.data() + c * tiles;
        for (const Footprint& f : chunks[c])
            for (int ty = f.y0 / kTileSide; ty <= f.y1 / kTileSide; ++ty)
                for (int tx = f.x0 / kTileSide; tx <= f.x1 / kTileSide; ++tx)
                    ++cnt[static_cast<std::size_t>(ty) * tiles_x + tx];
    });
    // Bands of tile rows whose lists stay within a bounded size, each binned then composited.
    auto& row_entries = s.row_entries;
    row_entries.assign(static_cast<std::size_t>(tiles_y), 0);
    for (std::size_t c = 0; c < n_chunks; ++c)
        for (std::size_t i = 0; i < tiles; ++i) row_entries[i / tiles_x] += counts[c * tiles + i];
    auto& list = s.list;
    auto& start = s.start;
    auto& at = s.at;
    for (int band0 = 0; band0 < tiles_y;) {
        int band1 = band0 + 1;
        std::uint64_t entries = row_entries[static_cast<std::size_t>(band0)];
        while (band1 < tiles_y && entries + row_entries[static_cast<std::size_t>(band1)] <= band_entries)
            entries += row_entries[static_cast<std::size_t>(band1++)];
        const std::size_t first = static_cast<std::size_t>(band0) * tiles_x,
                          last = static_cast<std::size_t>(band1) * tiles_x;
        const std::size_t span = last - first;
        // Each tile's list in quad order: chunk after chunk, each chunk in its own order.
        start.assign(span + 1, 0);
        at.assign(n_chunks * span, 0);
        std::uint64_t running = 0;
        for (std::size_t i = 0; i < span; ++i) {
            start[i] = running;
            for (std::size_t c = 0; c < n_chunks; ++c) {
                at[c * span + i] = running;
                running += counts[c * tiles + first + i];
            }
        }
        start[span] = running;
        list.resize(static_cast<std::size_t>(running));
        const int ty_min = band0, ty_max = band1 - 1;
        sys::base::run_tasks(n_chunks, t, [&](std::size_t c) {
            std::uint64_t* pos = at.data() + c * span;
            const auto& fc = chunks[c];
            for (std::size_t q = 0; q < fc.size(); ++q) {
                const Footprint& f = fc[q];
                const int y0 = std::max(f.y0 / kTileSide, ty_min), y1 = std::min(f.y1 / kTileSide, ty_max);
                const auto id = static_cast<std::uint32_t>(c << kChunkShift | q);
                for (int ty = y0; ty <= y1; ++ty)
                    for (int tx = f.x0 / kTileSide; tx <= f.x1 / kTileSide; ++tx)
                        list[pos[static_cast<std::size_t>(ty) * tiles_x + tx - first]++] = id;
            }
        });
        sys::base::run_tasks(span, t, [&](std::size_t i) {
            const std::size_t tile = first + i;
            composite_tile(fps.data(), list.data() + start[i],
                           static_cast<std::size_t>(start[i + 1] - start[i]),
                           static_cast<int>(tile % tiles_x), static_cast<int>(tile / tiles_x), out);
        });
        band0 = band1;
    }
}

// Chunks of at most 2^20 quads, at most 4096 of them, so that a chunk and a position fit 32 bits.
std::size_t chunk_count(std::size_t items, std::size_t threads) {
    const std::size_t wanted = std::min<std::size_t>(std::max<std::size_t>(items / 8192, 1), 4 * threads);
    return std::clamp<std::size_t>(std::max(wanted, (items >> kChunkShift) + 1), 1,
                                   std::size_t{1} << (32 - kChunkShift));
}

}  // namespace

SplatPicture composite_quads(const UiMesh& mesh, std::array<float, 2> origin, float scale, int width,
                             int height, std::size_t threads, std::uint64_t band_entries) {
    if (width < 1 || height < 1 || !(scale > 0)) return {};
    const std::size_t quads = mesh.vertices.size() / 4;
    const std::size_t t = std::max<std::size_t>(threads, 1);
    const std::size_t n = chunk_count(quads, t), per = (quads + n - 1) / n;
    Scratch s;
    s.chunks.resize(n);
    sys::base::run_tasks(n, t, [&](std::size_t c) {
        const std::size_t from = std::min(quads, c * per), to = std::min(quads, (c + 1) * per);
        s.chunks[c].reserve(to - from);
        add_footprints(std::span(mesh.vertices).subspan(4 * from, 4 * (to - from)), origin, scale, width,
                       height, s.chunks[c]);
    });
    SplatPicture out;
    composite_chunks(s, n, width, height, t, band_entries, out);
    return out;
}

struct SplatCompositor::Buffers {
    Scratch scratch;
    SplatPicture picture;
};

SplatCompositor::SplatCompositor() : b_(std::make_unique<Buffers>()) {}
SplatCompositor::~SplatCompositor() = default;
SplatCompositor::SplatCompositor(SplatCompositor&&) noexcept = default;
SplatCompositor& SplatCompositor::operator=(SplatCompositor&&) noexcept = default;

const SplatPicture& SplatCompositor::picture() const {
    return b_->picture;
}

const SplatPicture& SplatCompositor::composite(const CpuMeshInput& in, float scale, int width, int height,
                                               std::size_t threads) {
    SplatPicture& out = b_->picture;
    if (width < 1 || height < 1 || !(scale > 0)) {
        out.width = out.height = 0;
        out.rgba.clear();
        return out;
    }
    Scratch& s = b_->scratch;
    const std::size_t l = in.permutation.size();
    const std::size_t t = std::max<std::size_t>(threads, 1);
    const std::size_t n = chunk_count(l, t), per = (l + n - 1) / n;
    if (s.chunks.size() < n) s.chunks.resize(n), s.quads.resize(n);
    const std::array<float, 2> origin{in.clip[0], in.clip[1]};
    sys::base::run_tasks(n, t, [&](std::size_t c) {
        CpuMeshInput part = in;
        const std::size_t from = std::min(l, c * per), to = std::min(l, (c + 1) * per);
        part.permutation = in.permutation.subspan(from, to - from);
        // The kept buffers filled through vectors of this thread's own, so that the threads do not
        // write side by side into the chunks' neighbouring vector headers.
        std::vector<CpuQuad> quads = std::move(s.quads[c]);
        quads.clear();
        quads.reserve(part.permutation.size());
        build_cpu_quads(part, quads);
        std::vector<Footprint> fc = std::move(s.chunks[c]);
        fc.clear();
        fc.reserve(quads.size());
        for (const CpuQuad& q : quads) {
            const Footprint f =
                footprint(q.sx, q.sy, q.a1x, q.a1y, q.a2x, q.a2y, q.colour, origin, scale, width, height);
            if (f.x0 <= f.x1) fc.push_back(f);
        }
        s.quads[c] = std::move(quads);
        s.chunks[c] = std::move(fc);
    });
    composite_chunks(s, n, width, height, t, std::uint64_t{1} << 24, out);
    return out;
}

SplatPicture composite_splats(const CpuMeshInput& in, float scale, int width, int height,
                              std::size_t threads) {
    SplatCompositor c;
    return c.composite(in, scale, width, height, threads);
}

}  // namespace scene3d::splat_window
