#pragma once
// The "3D ground" of the 3D Render view: a height grid over the track area holding the model's
// lowest surface in each cell, and height queries on it.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "scene3d/georef.hpp"
#include "scene3d/mesh.hpp"
#include "scene3d/splat.hpp"
#include "system/jobs.hpp"

namespace scene3d::splat_window {

struct GroundGrid {
    std::vector<float> heights;  // nx·ny, NaN where unknown; cell (i, j) at i + j·nx
    double x0 = 0, y0 = 0, cell = 2;
    std::size_t nx = 1, ny = 1;
};

struct GridExtent {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0, cell = 2;  // points count in [x0, x1) × [y0, y1)
    std::size_t nx = 1, ny = 1;
};

// The track's box (±150 m around `target` without track) enlarged by 60 m, cut in 2 m cells,
// widened by 1.5 until about 400000 cells.
GridExtent ground_extent(std::span<const Vec3d> track, const Vec3d& target);

// Model points already in the local frame; each point's cell keeps its eight lowest heights.
// Cells then get the second highest kept height (4 samples at least), and three passes fill
// gaps from their four neighbours.
GroundGrid build_ground_grid(const GridExtent& extent, std::span<const Vec3d> points);

// What the ground worker gets: the model shared read-only, its placement, the extent, and the
// georeference generation the grid is built for.
struct GroundRequest {
    std::shared_ptr<const scene3d::splat::SplatScene> scene;
    std::shared_ptr<const scene3d::mesh::MeshModel> mesh;
    Mat3d m{1, 0, 0, 0, 1, 0, 0, 0, 1};
    Vec3d t{};
    GridExtent extent;
    std::int64_t generation = 0;
};
struct GroundMessage {
    std::int64_t generation = 0;
    std::expected<GroundGrid, sys::Bilingual> grid;  // a failure in both languages
};

// The grid of a request's model (a mesh's vertices, else a scene's opaque enough centres);
// an empty grid when `cancel` was raised meanwhile.
GroundGrid build_model_ground(const GroundRequest& r, const std::atomic<bool>* cancel = nullptr);
// The same on a worker; its one message carries the grid or an error text. Nothing is sent once
// `cancel` is raised.
sys::jobs::Receiver<GroundMessage> start_ground_job(GroundRequest r,
                                                    std::shared_ptr<const std::atomic<bool>> cancel);

// Local-frame points of a model for the grid: a mesh's vertices, or a scene's centres whose
// alpha is at least 100, placed by (m, t).
std::vector<Vec3d> ground_samples_mesh(std::span<const std::array<float, 3>> positions, const Mat3d& m,
                                       const Vec3d& t);
std::vector<Vec3d> ground_samples_scene(std::span<const std::array<float, 3>> positions,
                                        std::span<const std::array<std::uint8_t, 4>> colours, const Mat3d& m,
                                        const Vec3d& t);

// The height at (east, north): bilinear between four known cells, their mean when some are
// missing, `fallback` when none is known or there is no grid.
double ground_height_at(const GroundGrid* grid, double east, double north, double fallback);

}  // namespace scene3d::splat_window
