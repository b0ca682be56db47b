/*
 * Builds a height grid of the ground under a track from a model's points and reads heights back
 * from it. ground_extent sizes the grid, bin_points sorts placed points into cells that keep their
 * lowest heights, and fill_gaps closes small holes before the grid is returned. start_ground_job
 * runs this in a background job and sends the result with its request's generation.
 * ground_height_at interpolates between cell centres. Cells without a height are non-finite, and
 * both the filling and the lookup depend on that.
 */
#include "scene3d/ground.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "scene3d/splat_cpu.hpp"

namespace scene3d::splat_window {

GridExtent ground_extent(std::span<const Vec3d> track, const Vec3d& target) {
    // Inverted bounds, so the first point sets both ends. The running bound comes first in min and
    // max, which makes a NaN coordinate leave it unchanged.
    double e0 = std::numeric_limits<double>::infinity(), e1 = -e0, n0 = e0, n1 = -e0;
    for (const Vec3d& p : track) {
        e0 = std::min(e0, p[0]), e1 = std::max(e1, p[0]);
        n0 = std::min(n0, p[1]), n1 = std::max(n1, p[1]);
    }
    // With no usable point, a 300 m square around the target takes the track's place; the margins
    // below make it 420 m, or 210 × 210 cells of 2 m.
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
    // Cells grow by half until about 400000 cover the extent. For 2000 × 2000 m, 2 m gives 1000000
    // and 3 m gives 444444, so the cell ends at 4.5 m with 445 cells a side.
    g.cell = 2;
    if ((w / 2) * (h / 2) > 400000)
        while ((w / g.cell) * (h / g.cell) > 400000) g.cell *= 1.5;
    g.nx = std::max<std::size_t>(static_cast<std::size_t>(std::ceil(w / g.cell)), 1);
    g.ny = std::max<std::size_t>(static_cast<std::size_t>(std::ceil(h / g.cell)), 1);
    return g;
}

namespace {

// A point inside the extent: its cell and its height.
struct Binned {
    std::uint32_t cell;
    float up;
};

// Each cell keeps its eight lowest heights in ascending order (+∞ until filled): a new height
// is compared with the highest and slid into place, which keeps the same set as replacing the
// highest each time.
void add_height(GroundCell& c, float up) {
    // Counts points too high to be kept as well, and stops at 65535 instead of wrapping round.
    if (c.count < 65535) ++c.count;
    std::array<float, 8>& s = c.samples;
    if (!(up < s[7])) return;  // not below the highest kept (NaN never enters)
    // Shifts higher values up and drops the last: 3.5 put into 1, 2, 3, 4, 5, 6, 7, 8 leaves 1, 2,
    // 3, 3.5, 4, 5, 6, 7.
    std::size_t k = 7;
    for (; k > 0 && s[k - 1] > up; --k) s[k] = s[k - 1];
    s[k] = up;
}

void fill_gaps(GroundGrid& g) {
    std::vector<float> copy;
    for (int pass = 0; pass < 3; ++pass) {
        // Neighbours are read from a snapshot, so heights spread one cell per pass whatever the
        // scan order; three passes reach at most three steps from a known cell.
        copy = g.heights;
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
                // Plain mean of the side neighbours that have a height: 10 and 12 give 11. With
                // none, the cell stays a gap for the next pass.
                if (n > 0) hgt = static_cast<float>(sum / n);
            }
    }
}

// Points of `count` from `point(k)` (none: left out) binned into the extent's cells. The points
// are first split by bands of rows small enough to stay in cache, then each band's cells are
// filled in turn, so the cells are not visited in the points' random order.
template <class Point>
GroundGrid bin_points(const GridExtent& ex, std::size_t count, Point&& point,
                      const std::atomic<bool>* cancel) {
    // About 16384 cells per band and at least one row: 445 columns give 36 rows, and 445 rows then
    // make 13 bands.
    const std::size_t rows_per_band = std::max<std::size_t>(16384 / std::max<std::size_t>(ex.nx, 1), 1);
    const std::size_t bands = (ex.ny + rows_per_band - 1) / rows_per_band;
    std::vector<std::uint16_t> band_of_row(ex.ny);
    for (std::size_t j = 0; j < ex.ny; ++j) band_of_row[j] = static_cast<std::uint16_t>(j / rows_per_band);
    std::vector<Binned> inside;
    std::vector<std::uint16_t> band;
    inside.reserve(count);
    band.reserve(count);
    std::vector<std::size_t> start(bands + 1, 0);
    for (std::size_t k = 0; k < count; ++k) {
        // Polled once per 65536 points to keep the check cheap. A cancelled run returns an empty
        // grid, so the caller has to look at the flag itself.
        if (cancel && (k & 0xFFFF) == 0 && cancel->load(std::memory_order_relaxed)) return {};
        const std::optional<Vec3d> p = point(k);
        if (!p) continue;
        const Vec3d& q = *p;
        // Half-open bounds, written as a negation so that NaN coordinates are dropped too.
        if (!(q[0] >= ex.x0 && q[0] < ex.x1 && q[1] >= ex.y0 && q[1] < ex.y1)) continue;
        const double fx = (q[0] - ex.x0) / ex.cell, fy = (q[1] - ex.y0) / ex.cell;
        if (!(fx >= 0) || !(fy >= 0)) continue;
        const auto i = static_cast<std::size_t>(fx), j = static_cast<std::size_t>(fy);
        // Division may round up onto the far edge; this keeps the indexes into band_of_row and
        // cells in range.
        if (i >= ex.nx || j >= ex.ny) continue;
        inside.push_back({static_cast<std::uint32_t>(i + j * ex.nx), static_cast<float>(q[2])});
        band.push_back(band_of_row[j]);
        // Counts go one place further on, so that the running sum below turns them into start
        // positions: counts 3, 0, 2 become 0, 3, 3, 5.
        ++start[band.back() + 1u];
    }
    for (std::size_t b = 0; b < bands; ++b) start[b + 1] += start[b];
    std::vector<Binned> by_band(inside.size());
    {
        // Write positions are a copy, because `start` must keep the limits of the bands for the
        // filling loop.
        std::vector<std::size_t> at(start.begin(), start.end() - 1);
        for (std::size_t k = 0; k < inside.size(); ++k) by_band[at[band[k]]++] = inside[k];
    }
    inside = {};
    band = {};
    GroundCell empty;
    // Infinity in the free places lets any finite height pass the comparison in add_height.
    empty.samples.fill(std::numeric_limits<float>::infinity());
    std::vector<GroundCell> cells(ex.nx * ex.ny, empty);
    for (std::size_t b = 0; b < bands; ++b) {
        if (cancel && cancel->load(std::memory_order_relaxed)) return {};
        for (std::size_t k = start[b]; k < start[b + 1]; ++k)
            add_height(cells[by_band[k].cell], by_band[k].up);
    }
    by_band = {};
    GroundGrid g;
    g.x0 = ex.x0, g.y0 = ex.y0, g.cell = ex.cell, g.nx = ex.nx, g.ny = ex.ny;
    g.heights = ground_cell_height(cells);
    cells = {};
    // Runs after the cell heights are known, since it fills from finite neighbours.
    fill_gaps(g);
    return g;
}

}  // namespace

GroundGrid build_ground_grid(const GridExtent& ex, std::span<const Vec3d> points) {
    return bin_points(
        ex, points.size(), [&](std::size_t k) { return std::optional<Vec3d>(points[k]); }, nullptr);
}

namespace {

Vec3d placed(const Mat3d& m, const Vec3d& t, const std::array<float, 3>& p) {
    const Vec3d q = transform_point(m, {p[0], p[1], p[2]});
    return {q[0] + t[0], q[1] + t[1], q[2] + t[2]};
}

// A scene's gaussian as a ground sample: none when too faint.
std::optional<Vec3d> scene_sample(const scene3d::splat::SplatScene& s, std::size_t k, const Mat3d& m,
                                  const Vec3d& t) {
    // Opacity 99 is left out and 100 kept. ground_samples_scene applies the same limit, and the
    // two must agree to give the same ground.
    if (s.colours[k][3] < 100) return std::nullopt;
    return placed(m, t, s.positions[k]);
}

}  // namespace

std::vector<Vec3d> ground_samples_mesh(std::span<const std::array<float, 3>> positions, const Mat3d& m,
                                       const Vec3d& t) {
    std::vector<Vec3d> out;
    out.reserve(positions.size());
    for (const auto& p : positions) out.push_back(placed(m, t, p));
    return out;
}

std::vector<Vec3d> ground_samples_scene(std::span<const std::array<float, 3>> positions,
                                        std::span<const std::array<std::uint8_t, 4>> colours, const Mat3d& m,
                                        const Vec3d& t) {
    std::vector<Vec3d> out;
    // The shorter list sets the count, so both indexes stay valid.
    const std::size_t n = std::min(positions.size(), colours.size());
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k)
        if (colours[k][3] >= 100) out.push_back(placed(m, t, positions[k]));
    return out;
}

// A mesh takes precedence over a scene. Points are placed one at a time during binning, without an
// intermediate list.
GroundGrid build_model_ground(const GroundRequest& r, const std::atomic<bool>* cancel) {
    if (r.mesh) {
        const auto& v = r.mesh->vertices;
        return bin_points(
            r.extent, v.size(), [&](std::size_t k) { return std::optional(placed(r.m, r.t, v[k].position)); },
            cancel);
    }
    if (r.scene) {
        const scene3d::splat::SplatScene& s = *r.scene;
        const std::size_t n = std::min(s.positions.size(), s.colours.size());
        return bin_points(
            r.extent, n, [&](std::size_t k) { return scene_sample(s, k, r.m, r.t); }, cancel);
    }
    // Neither model is present: no points are binned, but the grid still takes the extent's size.
    return bin_points(
        r.extent, 0, [](std::size_t) { return std::optional<Vec3d>(); }, cancel);
}

sys::jobs::Receiver<GroundMessage> start_ground_job(GroundRequest r,
                                                    std::shared_ptr<const std::atomic<bool>> cancel) {
    // Copied before r is moved into the job, because the failure message needs it too.
    const std::int64_t generation = r.generation;
    return sys::jobs::spawn<GroundMessage>(
        [r = std::move(r), cancel = std::move(cancel)](const sys::jobs::Sender<GroundMessage>& tx) {
            GroundGrid g = build_model_ground(r, cancel.get());
            // Must follow the build: a cancelled build gives an empty grid, which would otherwise
            // be sent as a result.
            if (cancel && cancel->load()) return;
            tx.send(GroundMessage{r.generation, std::move(g)});
        },
        [generation](sys::Bilingual text) {
            return GroundMessage{generation, std::unexpected(std::move(text))};
        });
}

double ground_height_at(const GroundGrid* g, double east, double north, double fallback) {
    if (!g || g->heights.empty()) return fallback;
    // The half cell shifts the origin to cell centres. With x0 = 0 and 2 m cells, east 3 gives
    // 1.0, the centre of cell 1, and east 4 gives 1.5, midway to cell 2.
    const double gx = (east - g->x0) / g->cell - 0.5, gy = (north - g->y0) / g->cell - 0.5;
    if (!std::isfinite(gx) || !std::isfinite(gy)) return fallback;
    const double fi = std::floor(gx), fj = std::floor(gy);
    const double fx = gx - fi, fy = gy - fj;
    const auto at = [&](double i, double j) -> std::optional<double> {
        // Tested as doubles before the conversion, since casting a negative or too large double to
        // size_t is undefined.
        if (i < 0 || j < 0 || i >= static_cast<double>(g->nx) || j >= static_cast<double>(g->ny))
            return std::nullopt;
        const float v = g->heights[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * g->nx];
        if (!std::isfinite(v)) return std::nullopt;
        return v;
    };
    const auto a = at(fi, fj), b = at(fi + 1, fj), c = at(fi, fj + 1), d = at(fi + 1, fj + 1);
    // Bilinear weights need four known corners; at the grid's edge or beside a gap, the known ones
    // are averaged without weights, so 10, 11 and 12 give 11.
    if (a && b && c && d)
        return *a * (1 - fx) * (1 - fy) + *b * fx * (1 - fy) + *c * (1 - fx) * fy + *d * fx * fy;
    double sum = 0;
    int n = 0;
    for (const auto& v : {a, b, c, d})
        if (v) sum += *v, ++n;
    return n > 0 ? sum / n : fallback;
}

}  // namespace scene3d::splat_window
