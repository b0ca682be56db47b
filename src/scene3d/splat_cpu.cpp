/*
 * Projects gaussians onto the screen as textured quads on the CPU, and reduces ground samples to
 * heights. The centres and covariances from transform_to_world are indexed by candidate position,
 * which is also what the permutation in CpuMeshInput holds. build_cpu_quads walks that permutation
 * and drops what is not drawn, build_cpu_splat_mesh expands the rest into vertices and indices,
 * and build_cpu_mesh does this in chunks across threads. The permutation's order must survive
 * every stage, because the quads are blended far to near.
 */
#include "scene3d/splat_cpu.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "system/base.hpp"

namespace scene3d::splat_window {
namespace {

using V3 = std::array<double, 3>;

double dot(const V3& a, const V3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The float's bits mapped so that unsigned order is the total order of floats.
std::uint32_t total_order_key(float f) {
    const auto b = std::bit_cast<std::uint32_t>(f);
    // Inverting a negative reverses its order, since a larger magnitude is a smaller number, and
    // clears the top bit that positives get set: −1.0 (0xBF800000) becomes 0x407FFFFF, 1.0
    // (0x3F800000) becomes 0xBF800000.
    return b & 0x80000000u ? ~b : b | 0x80000000u;
}

}  // namespace

void world_transform_worker(const WorldTransformJob& job) {
    const auto& m = job.m;
    for (std::size_t k = 0; k < job.candidates.size(); ++k) {
        const std::uint32_t g = job.candidates[k];
        const auto& p = job.scene->positions[g];
        const double x = p[0], y = p[1], z = p[2];
        job.centres[k] = {static_cast<float>(m[0] * x + m[3] * y + m[6] * z + job.t[0]),
                          static_cast<float>(m[1] * x + m[4] * y + m[7] * z + job.t[1]),
                          static_cast<float>(m[2] * x + m[5] * y + m[8] * z + job.t[2])};
        job.covariances[k] = scene3d::splat::transform_covariance(m, job.scene->covariances[g]);
    }
}

WorldSplats transform_to_world(const scene3d::splat::SplatScene& scene,
                               std::span<const std::uint32_t> candidates, const std::array<double, 9>& m,
                               const std::array<double, 3>& t, std::size_t threads) {
    WorldSplats w;
    // Sized before the tasks start: each writes through spans into its own range of these vectors,
    // so no lock is needed, but nothing may resize them meanwhile.
    w.centres.resize(candidates.size());
    w.covariances.resize(candidates.size());
    constexpr std::size_t kChunk = 1 << 15;
    // Rounded up: 70,000 candidates make 3 chunks, the last of 4,464; an empty list makes none.
    const std::size_t chunks = (candidates.size() + kChunk - 1) / kChunk;
    sys::base::run_tasks(chunks, std::max<std::size_t>(1, threads), [&](std::size_t c) {
        const std::size_t from = c * kChunk, len = std::min(kChunk, candidates.size() - from);
        world_transform_worker({.scene = &scene,
                                .candidates = candidates.subspan(from, len),
                                .centres = std::span(w.centres).subspan(from, len),
                                .covariances = std::span(w.covariances).subspan(from, len),
                                .m = m,
                                .t = t});
    });
    return w;
}

std::uint32_t premultiplied_colour(const std::array<std::uint8_t, 4>& c) {
    const std::uint32_t a = c[3];
    const auto scaled = [a](std::uint8_t v) {
        // The product cannot exceed 255, so the shifted bytes never overlap; 200 at alpha 128
        // gives 100.39, stored as 100.
        return a == 255 ? std::uint32_t{v} : static_cast<std::uint32_t>(std::round(v * (a / 255.0)));
    };
    return scaled(c[0]) | scaled(c[1]) << 8 | scaled(c[2]) << 16 | a << 24;
}

void build_cpu_quads(const CpuMeshInput& in, std::vector<CpuQuad>& out) {
    const ViewCamera& cam = in.camera;
    const double f = cam.focal, size2 = in.size * in.size;
    const V3 eye = cam.eye, right = cam.right, up = cam.up, fwd = cam.forward;
    for (const std::uint32_t k : in.permutation) {
        const auto& wc = in.world_centres[k];
        const V3 rel{wc[0] - eye[0], wc[1] - eye[1], wc[2] - eye[2]};
        const double z = dot(rel, fwd);
        // Written negated so that a NaN depth is dropped too; z is a positive divisor from here
        // on.
        if (!(z > 0.1)) continue;
        const double x = dot(rel, right), y = dot(rel, up);
        const float sx = static_cast<float>(cam.centre[0] + f * x / z);
        const float sy = static_cast<float>(cam.centre[1] - f * y / z);
        // The 120-point margin keeps splats whose centre lies just outside the clip but whose body
        // reaches into it; NaN coordinates fail the test.
        if (!(sx >= in.clip[0] - 120 && sy >= in.clip[1] - 120 && sx <= in.clip[2] + 120 &&
              sy <= in.clip[3] + 120))
            continue;
        // k indexes the world arrays directly, but the scene's own arrays need the gaussian's
        // index, candidates[k].
        const auto& rgba = in.scene->colours[in.candidates[k]];
        if (rgba[3] < 2) continue;
        const double xz = x / z, yz = y / z, fz = f / z;
        V3 j1, j2;
        for (int i = 0; i < 3; ++i) {
            // j1 and j2 are the gradients of f·x/z and f·y/z by world position, so JΣJᵀ is the
            // covariance on the screen. Here y still points up, unlike sy.
            j1[i] = (right[i] - fwd[i] * xz) * fz;
            j2[i] = (up[i] - fwd[i] * yz) * fz;
        }
        // Σ·J1 and Σ·J2 of the symmetric covariance, then the 2D covariance's three terms.
        const auto& c = in.world_covariances[k];
        const double s00 = c[0], s01 = c[1], s02 = c[2], s11 = c[3], s12 = c[4], s22 = c[5];
        const V3 sj1{s00 * j1[0] + s01 * j1[1] + s02 * j1[2], s01 * j1[0] + s11 * j1[1] + s12 * j1[2],
                     s02 * j1[0] + s12 * j1[1] + s22 * j1[2]};
        const V3 sj2{s00 * j2[0] + s01 * j2[1] + s02 * j2[2], s01 * j2[0] + s11 * j2[1] + s12 * j2[2],
                     s02 * j2[0] + s12 * j2[1] + s22 * j2[2]};
        // Scaling lengths by size scales the covariance by its square. The 0.15 widens each
        // diagonal term, so that a tiny or edge-on gaussian still covers about a pixel-sized area
        // in points.
        const double a = dot(j1, sj1) * size2 + 0.15, b = dot(j1, sj2) * size2,
                     d = dot(j2, sj2) * size2 + 0.15;
        // Eigenvalues of the 2×2 matrix [a b; b d]. With a = 5, b = 2, d = 2: mid = 3.5, half =
        // 1.5, sd = 2.5, hence l1 = 6 and l2 = 1, giving half axes of three standard deviations,
        // 7.35 and 3.
        const double mid = (a + d) / 2, half = (a - d) / 2, sd = std::sqrt(half * half + b * b);
        const double l1 = std::max(mid + sd, 1e-8), l2 = std::max(mid - sd, 1e-8);
        const double e1 = 3 * std::sqrt(l1), e2 = 3 * std::sqrt(l2);
        // e1 is the longer half axis, so this bounds both. A NaN passes through std::max above and
        // is dropped here.
        if (!(e1 <= 500)) continue;
        // (b, l1 − a) solves the first row of the eigenvector equation; in the example it is (2,
        // 1). It vanishes when b = 0 and a ≥ d, where the long axis is horizontal.
        double vx = b, vy = l1 - a;
        const double len = std::sqrt(vx * vx + vy * vy);
        if (len < 1e-12)
            vx = 1, vy = 0;
        else
            vx /= len, vy /= len;
        // The axes turn from y up to y down here: (vx, vy) becomes (vx, −vy), and its
        // perpendicular (vy, −vx) becomes (vy, vx).
        out.push_back({.sx = sx,
                       .sy = sy,
                       .a1x = static_cast<float>(e1 * vx),
                       .a1y = static_cast<float>(-e1 * vy),
                       .a2x = static_cast<float>(e2 * vy),
                       .a2y = static_cast<float>(e2 * vx),
                       .colour = premultiplied_colour(rgba)});
    }
}

UiMesh build_cpu_splat_mesh(const CpuMeshInput& in) {
    std::vector<CpuQuad> quads;
    quads.reserve(in.permutation.size());
    build_cpu_quads(in, quads);
    UiMesh mesh;
    mesh.vertices.resize(4 * quads.size());
    mesh.indices.resize(6 * quads.size());
    for (std::size_t q = 0; q < quads.size(); ++q) {
        const CpuQuad& c = quads[q];
        UiVertex* v = mesh.vertices.data() + 4 * q;
        v[0] = {c.sx - c.a1x - c.a2x, c.sy - c.a1y - c.a2y, 0, 0, c.colour};
        v[1] = {c.sx + c.a1x - c.a2x, c.sy + c.a1y - c.a2y, 1, 0, c.colour};
        v[2] = {c.sx + c.a1x + c.a2x, c.sy + c.a1y + c.a2y, 1, 1, c.colour};
        v[3] = {c.sx - c.a1x + c.a2x, c.sy - c.a1y + c.a2y, 0, 1, c.colour};
        const auto n = static_cast<std::uint32_t>(4 * q);
        std::uint32_t* i = mesh.indices.data() + 6 * q;
        // Two triangles sharing the diagonal from corner 0 to corner 2.
        i[0] = n, i[1] = n + 1, i[2] = n + 2, i[3] = n, i[4] = n + 2, i[5] = n + 3;
    }
    return mesh;
}

UiMesh build_cpu_mesh(const CpuMeshInput& in, std::size_t threads) {
    const std::size_t l = in.permutation.size();
    const std::size_t t = std::max<std::size_t>(threads, 1);
    // Ten gaussians on 4 threads give chunks of 3, 3, 3 and 1. The minimum of 1 keeps the division
    // below valid for an empty permutation, which yields no parts.
    const std::size_t chunk = std::max<std::size_t>((l + t - 1) / t, 1);
    std::vector<UiMesh> parts((l + chunk - 1) / chunk);
    sys::base::run_tasks(parts.size(), t, [&](std::size_t c) {
        CpuMeshInput part = in;
        part.permutation = in.permutation.subspan(c * chunk, std::min(chunk, l - c * chunk));
        parts[c] = build_cpu_splat_mesh(part);
    });
    // Where each chunk goes, then the chunks copied there side by side.
    std::vector<std::size_t> vertex_at(parts.size() + 1, 0), index_at(parts.size() + 1, 0);
    // Running sums are needed because culling makes each part's size unknown until it is built.
    for (std::size_t c = 0; c < parts.size(); ++c) {
        vertex_at[c + 1] = vertex_at[c] + parts[c].vertices.size();
        index_at[c + 1] = index_at[c] + parts[c].indices.size();
    }
    UiMesh mesh;
    mesh.vertices.resize(vertex_at.back());
    mesh.indices.resize(index_at.back());
    sys::base::run_tasks(parts.size(), t, [&](std::size_t c) {
        std::copy(parts[c].vertices.begin(), parts[c].vertices.end(),
                  mesh.vertices.begin() + static_cast<std::ptrdiff_t>(vertex_at[c]));
        const auto base = static_cast<std::uint32_t>(vertex_at[c]);
        std::uint32_t* out = mesh.indices.data() + index_at[c];
        // A part numbers its vertices from 0, so after 12 earlier vertices its index 0 becomes 12.
        for (std::uint32_t i : parts[c].indices) *out++ = base + i;
    });
    return mesh;
}

std::vector<std::uint8_t> gauss_sprite() {
    std::vector<std::uint8_t> px(kSpriteSide * kSpriteSide * 4, 0);
    for (int y = 0; y < kSpriteSide; ++y)
        for (int x = 0; x < kSpriteSide; ++x) {
            // 31.5 is the middle of texels 0 to 63, so the outermost rows and columns have r2 ≥ 1
            // and stay transparent.
            const float dx = (static_cast<float>(x) - 31.5f) / 31.5f,
                        dy = (static_cast<float>(y) - 31.5f) / 31.5f;
            const float r2 = dx * dx + dy * dy;
            if (r2 >= 1.0f) continue;
            // −4.5·r2 equals −(3r)²/2: the rim lies at three standard deviations, matching the
            // factor 3 in build_cpu_quads.
            const auto v = static_cast<std::uint8_t>(
                std::floor(std::clamp(255.0f * std::exp(-4.5f * r2), 0.0f, 255.0f)));
            std::fill_n(px.begin() + (y * kSpriteSide + x) * 4, 4, v);
        }
    return px;
}

std::vector<float> ground_cell_height(std::span<const GroundCell> cells) {
    std::vector<float> out(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (cells[i].count < 4) {
            out[i] = NAN;
            continue;
        }
        std::array<float, 8> s = cells[i].samples;
        // A plain < is no valid sort order once a NaN is present; the key gives every bit pattern
        // a place, with +∞ after the finite values.
        std::sort(s.begin(), s.end(),
                  [](float a, float b) { return total_order_key(a) < total_order_key(b); });
        const auto n = static_cast<std::size_t>(
            std::count_if(s.begin(), s.end(), [](float v) { return std::isfinite(v); }));
        // Samples 1, 2, 3, 9 and four +∞ give n = 4 and height 3, so one stray high sample is
        // ignored. With fewer than two finite values the first sorted one is taken, possibly
        // infinite.
        out[i] = n >= 2 ? s[n - 2] : s[0];
    }
    return out;
}

}  // namespace scene3d::splat_window
