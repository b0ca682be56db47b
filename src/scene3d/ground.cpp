#include "scene3d/ground.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "scene3d/splat_cpu.hpp"

namespace splat_window {

GridExtent ground_extent(std::span<const Vec3d> track, const Vec3d& target) {
    double e0 = std::numeric_limits<double>::infinity(), e1 = -e0, n0 = e0, n1 = -e0;
    for (const Vec3d& p : track) {
        e0 = std::min(e0, p[0]), e1 = std::max(e1, p[0]);
        n0 = std::min(n0, p[1]), n1 = std::max(n1, p[1]);
    }
    if (track.empty() || e0 > e1) {
        e0 = target[0] - 150, e1 = target[0] + 150;
        n0 = target[1] - 150, n1 = target[1] + 150;
    }
    GridExtent g;
    g.x0 = e0 - 60;
    g.y0 = n0 - 60;
    g.x1 = e1 + 60;
    g.y1 = n1 + 60;
    const double w = g.x1 - g.x0, h = g.y1 - g.y0;
    g.cell = 2;
    if ((w / 2) * (h / 2) > 400000)
        while ((w / g.cell) * (h / g.cell) > 400000) g.cell *= 1.5;
    g.nx = std::max<std::size_t>(static_cast<std::size_t>(std::ceil(w / g.cell)), 1);
    g.ny = std::max<std::size_t>(static_cast<std::size_t>(std::ceil(h / g.cell)), 1);
    return g;
}

GroundGrid build_ground_grid(const GridExtent& ex, std::span<const Vec3d> points) {
    const std::size_t cells = ex.nx * ex.ny;
    GroundCell empty;
    empty.samples.fill(std::numeric_limits<float>::infinity());
    std::vector<GroundCell> acc(cells, empty);
    for (const Vec3d& q : points) {
        if (!(q[0] >= ex.x0 && q[0] < ex.x1 && q[1] >= ex.y0 && q[1] < ex.y1)) continue;
        const double fx = (q[0] - ex.x0) / ex.cell, fy = (q[1] - ex.y0) / ex.cell;
        if (!(fx >= 0) || !(fy >= 0)) continue;
        const auto i = static_cast<std::size_t>(fx), j = static_cast<std::size_t>(fy);
        if (i >= ex.nx || j >= ex.ny) continue;
        GroundCell& c = acc[i + j * ex.nx];
        const float up = static_cast<float>(q[2]);
        auto top = std::max_element(c.samples.begin(), c.samples.end());  // first of equal largest
        if (*top > up) *top = up;
        if (c.count < 65535) ++c.count;
    }
    GroundGrid g;
    g.x0 = ex.x0, g.y0 = ex.y0, g.cell = ex.cell, g.nx = ex.nx, g.ny = ex.ny;
    g.heights = ground_cell_height(acc);
    acc = {};
    for (int pass = 0; pass < 3; ++pass) {
        const std::vector<float> copy = g.heights;
        for (std::size_t j = 0; j < g.ny; ++j)
            for (std::size_t i = 0; i < g.nx; ++i) {
                float& hgt = g.heights[i + j * g.nx];
                if (std::isfinite(hgt)) continue;
                double sum = 0;
                int n = 0;
                const auto take = [&](std::size_t ii, std::size_t jj) {
                    const float v = copy[ii + jj * g.nx];
                    if (std::isfinite(v)) sum += v, ++n;
                };
                if (i + 1 < g.nx) take(i + 1, j);
                if (i > 0) take(i - 1, j);
                if (j + 1 < g.ny) take(i, j + 1);
                if (j > 0) take(i, j - 1);
                if (n > 0) hgt = static_cast<float>(sum / n);
            }
    }
    return g;
}

std::vector<Vec3d> ground_samples_mesh(std::span<const std::array<float, 3>> positions, const Mat3d& m, const Vec3d& t) {
    std::vector<Vec3d> out;
    out.reserve(positions.size());
    for (const auto& p : positions) {
        const Vec3d q = transform_point(m, {p[0], p[1], p[2]});
        out.push_back({q[0] + t[0], q[1] + t[1], q[2] + t[2]});
    }
    return out;
}

std::vector<Vec3d> ground_samples_scene(std::span<const std::array<float, 3>> positions,
                                        std::span<const std::array<std::uint8_t, 4>> colours, const Mat3d& m,
                                        const Vec3d& t) {
    std::vector<Vec3d> out;
    const std::size_t n = std::min(positions.size(), colours.size());
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        if (colours[k][3] < 100) continue;
        const auto& p = positions[k];
        const Vec3d q = transform_point(m, {p[0], p[1], p[2]});
        out.push_back({q[0] + t[0], q[1] + t[1], q[2] + t[2]});
    }
    return out;
}

double ground_height_at(const GroundGrid* g, double east, double north, double fallback) {
    if (!g || g->heights.empty()) return fallback;
    const double gx = (east - g->x0) / g->cell - 0.5, gy = (north - g->y0) / g->cell - 0.5;
    if (!std::isfinite(gx) || !std::isfinite(gy)) return fallback;
    const double fi = std::floor(gx), fj = std::floor(gy);
    const double fx = gx - fi, fy = gy - fj;
    const auto at = [&](double i, double j) -> std::optional<double> {
        if (i < 0 || j < 0 || i >= static_cast<double>(g->nx) || j >= static_cast<double>(g->ny)) return std::nullopt;
        const float v = g->heights[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * g->nx];
        if (!std::isfinite(v)) return std::nullopt;
        return v;
    };
    const auto a = at(fi, fj), b = at(fi + 1, fj), c = at(fi, fj + 1), d = at(fi + 1, fj + 1);
    if (a && b && c && d)
        return *a * (1 - fx) * (1 - fy) + *b * fx * (1 - fy) + *c * (1 - fx) * fy + *d * fx * fy;
    double sum = 0;
    int n = 0;
    for (const auto& v : {a, b, c, d})
        if (v) sum += *v, ++n;
    return n > 0 ? sum / n : fallback;
}

}  // namespace splat_window
