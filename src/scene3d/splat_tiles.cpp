#include "scene3d/splat_tiles.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "system/base.hpp"

namespace splat_window {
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

constexpr int kLut = 2048;
// The sprite's value (a multiple of 1/255, as its texels hold it) over r² in [0, 1).
const std::array<float, kLut + 1>& falloff() {
    static const std::array<float, kLut + 1> t = [] {
        std::array<float, kLut + 1> v{};
        for (int i = 0; i < kLut; ++i) {
            const float r2 = (static_cast<float>(i) + 0.5f) / kLut;
            v[static_cast<std::size_t>(i)] = std::floor(std::clamp(255.0f * std::exp(-4.5f * r2), 0.0f, 255.0f)) / 255.0f;
        }
        v[kLut] = 0;
        return v;
    }();
    return t;
}

Footprint footprint(const UiVertex* q, std::array<float, 2> origin, float scale, int width, int height) {
    Footprint f;
    const float sx = (q[0].x + q[2].x) / 2, sy = (q[0].y + q[2].y) / 2;
    const double a1x = (q[1].x - q[0].x) / 2.0, a1y = (q[1].y - q[0].y) / 2.0;
    const double a2x = (q[3].x - q[0].x) / 2.0, a2y = (q[3].y - q[0].y) / 2.0;
    const double det = a1x * a2y - a2x * a1y;
    if (!(std::abs(det) > 1e-12) || !std::isfinite(det)) return f;
    const double k = kDisc / (det * scale);
    f.cx = (sx - origin[0]) * scale;
    f.cy = (sy - origin[1]) * scale;
    f.g1x = static_cast<float>(a2y * k), f.g1y = static_cast<float>(-a2x * k);
    f.g2x = static_cast<float>(-a1y * k), f.g2y = static_cast<float>(a1x * k);
    f.colour = q[0].colour;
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

// The tile's pixels, its quads taken near to far: each adds what shows through the ones before
// it, and the tile stops once nothing more shows anywhere in it.
void composite_tile(const Footprint* const* fps, const std::uint32_t* list, std::size_t count, int tx, int ty,
                    SplatPicture& out) {
    constexpr int S = kTileSide;
    float acc[S * S][3] = {};
    float through[S * S];
    std::fill_n(through, S * S, 1.0f);
    const int px0 = tx * S, py0 = ty * S;
    const int pw = std::min(S, out.width - px0), ph = std::min(S, out.height - py0);
    int open = pw * ph;  // pixels still letting light through
    constexpr float kShut = 1.0f / 1024;
    const auto& lut = falloff();
    for (std::size_t e = count; e-- > 0 && open > 0;) {
        const Footprint& f = fps[list[e] >> kChunkShift][list[e] & kChunkMask];
        const int x0 = std::max(f.x0, px0), x1 = std::min(f.x1, px0 + pw - 1);
        const int y0 = std::max(f.y0, py0), y1 = std::min(f.y1, py0 + ph - 1);
        const float cr = static_cast<float>(f.colour & 0xFF) / 255, cg = static_cast<float>(f.colour >> 8 & 0xFF) / 255;
        const float cb = static_cast<float>(f.colour >> 16 & 0xFF) / 255, ca = static_cast<float>(f.colour >> 24) / 255;
        for (int y = y0; y <= y1; ++y) {
            const float dy = static_cast<float>(y) + 0.5f - f.cy;
            const float u0 = f.g1y * dy, v0 = f.g2y * dy;
            float* row_t = through + (y - py0) * S;
            float(*row_a)[3] = acc + (y - py0) * S;
            for (int x = x0; x <= x1; ++x) {
                const float dx = static_cast<float>(x) + 0.5f - f.cx;
                const float u = f.g1x * dx + u0, v = f.g2x * dx + v0;
                const float r2 = u * u + v * v;
                if (!(r2 < 1.0f)) continue;
                float& t = row_t[x - px0];
                if (t < kShut) continue;
                const float w = lut[static_cast<std::size_t>(r2 * kLut)] * t;
                auto& a = row_a[x - px0];
                a[0] += cr * w, a[1] += cg * w, a[2] += cb * w;
                t -= ca * w;
                if (t < kShut) --open;
            }
        }
    }
    const auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    for (int y = 0; y < ph; ++y) {
        std::uint8_t* dst = out.rgba.data() + (static_cast<std::size_t>(py0 + y) * out.width + px0) * 4;
        for (int x = 0; x < pw; ++x) {
            const int i = y * S + x;
            dst[4 * x] = byte(acc[i][0]);
            dst[4 * x + 1] = byte(acc[i][1]);
            dst[4 * x + 2] = byte(acc[i][2]);
            dst[4 * x + 3] = byte(1.0f - through[i]);
        }
    }
}

// The footprints of the quads of `q` (a run of whole quads) that reach the picture, in order.
void add_footprints(std::span<const UiVertex> q, std::array<float, 2> origin, float scale, int width, int height,
                    std::vector<Footprint>& out) {
    for (std::size_t k = 0; k + 4 <= q.size(); k += 4) {
        const Footprint f = footprint(q.data() + k, origin, scale, width, height);
        if (f.x0 <= f.x1) out.push_back(f);
    }
}

// Pictures the footprints, chunk after chunk, each chunk in its own order (far to near).
SplatPicture composite(const std::vector<std::vector<Footprint>>& chunks, int width, int height, std::size_t threads,
                       std::uint64_t band_entries) {
    SplatPicture out;
    out.width = width, out.height = height;
    out.rgba.assign(static_cast<std::size_t>(width) * height * 4, 0);
    const std::size_t t = std::max<std::size_t>(threads, 1);
    const std::size_t n_chunks = chunks.size();
    std::vector<const Footprint*> fps(n_chunks);
    for (std::size_t c = 0; c < n_chunks; ++c) fps[c] = chunks[c].data();
    const int tiles_x = (width + kTileSide - 1) / kTileSide, tiles_y = (height + kTileSide - 1) / kTileSide;
    const std::size_t tiles = static_cast<std::size_t>(tiles_x) * tiles_y;
    // Per chunk, how many footprints fall in each tile.
    std::vector<std::uint32_t> counts(n_chunks * tiles, 0);
    base::run_tasks(n_chunks, t, [&](std::size_t c) {
        std::uint32_t* cnt = counts.data() + c * tiles;
        for (const Footprint& f : chunks[c])
            for (int ty = f.y0 / kTileSide; ty <= f.y1 / kTileSide; ++ty)
                for (int tx = f.x0 / kTileSide; tx <= f.x1 / kTileSide; ++tx) ++cnt[static_cast<std::size_t>(ty) * tiles_x + tx];
    });
    // Bands of tile rows whose lists stay within a bounded size, each binned then composited.
    std::vector<std::uint64_t> row_entries(static_cast<std::size_t>(tiles_y), 0);
    for (std::size_t c = 0; c < n_chunks; ++c)
        for (std::size_t i = 0; i < tiles; ++i) row_entries[i / tiles_x] += counts[c * tiles + i];
    std::vector<std::uint32_t> list;
    std::vector<std::uint64_t> start, at;
    for (int band0 = 0; band0 < tiles_y;) {
        int band1 = band0 + 1;
        std::uint64_t entries = row_entries[static_cast<std::size_t>(band0)];
        while (band1 < tiles_y && entries + row_entries[static_cast<std::size_t>(band1)] <= band_entries)
            entries += row_entries[static_cast<std::size_t>(band1++)];
        const std::size_t first = static_cast<std::size_t>(band0) * tiles_x, last = static_cast<std::size_t>(band1) * tiles_x;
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
        base::run_tasks(n_chunks, t, [&](std::size_t c) {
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
        base::run_tasks(span, t, [&](std::size_t i) {
            const std::size_t tile = first + i;
            composite_tile(fps.data(), list.data() + start[i], static_cast<std::size_t>(start[i + 1] - start[i]),
                           static_cast<int>(tile % tiles_x), static_cast<int>(tile / tiles_x), out);
        });
        band0 = band1;
    }
    return out;
}

// Chunks of at most 2^20 quads, at most 4096 of them, so that a chunk and a position fit 32 bits.
std::size_t chunk_count(std::size_t items, std::size_t threads) {
    const std::size_t wanted = std::min<std::size_t>(std::max<std::size_t>(items / 8192, 1), 4 * threads);
    return std::clamp<std::size_t>(std::max(wanted, (items >> kChunkShift) + 1), 1, std::size_t{1} << (32 - kChunkShift));
}

}  // namespace

SplatPicture composite_quads(const UiMesh& mesh, std::array<float, 2> origin, float scale, int width, int height,
                             std::size_t threads, std::uint64_t band_entries) {
    if (width < 1 || height < 1 || !(scale > 0)) return {};
    const std::size_t quads = mesh.vertices.size() / 4;
    const std::size_t t = std::max<std::size_t>(threads, 1);
    const std::size_t n = chunk_count(quads, t), per = (quads + n - 1) / n;
    std::vector<std::vector<Footprint>> chunks(n);
    base::run_tasks(n, t, [&](std::size_t c) {
        const std::size_t from = std::min(quads, c * per), to = std::min(quads, (c + 1) * per);
        chunks[c].reserve(to - from);
        add_footprints(std::span(mesh.vertices).subspan(4 * from, 4 * (to - from)), origin, scale, width, height, chunks[c]);
    });
    return composite(chunks, width, height, t, band_entries);
}

SplatPicture composite_splats(const CpuMeshInput& in, float scale, int width, int height, std::size_t threads) {
    if (width < 1 || height < 1 || !(scale > 0)) return {};
    const std::size_t l = in.permutation.size();
    const std::size_t t = std::max<std::size_t>(threads, 1);
    const std::size_t n = chunk_count(l, t), per = (l + n - 1) / n;
    std::vector<std::vector<Footprint>> chunks(n);
    const std::array<float, 2> origin{in.clip[0], in.clip[1]};
    base::run_tasks(n, t, [&](std::size_t c) {
        CpuMeshInput part = in;
        const std::size_t from = std::min(l, c * per), to = std::min(l, (c + 1) * per);
        part.permutation = in.permutation.subspan(from, to - from);
        const UiMesh mesh = build_cpu_splat_mesh(part);
        chunks[c].reserve(mesh.vertices.size() / 4);
        add_footprints(mesh.vertices, origin, scale, width, height, chunks[c]);
    });
    return composite(chunks, width, height, t, std::uint64_t{1} << 24);
}

}  // namespace splat_window
