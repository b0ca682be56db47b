#pragma once
// The splat renderer without a GPU pipeline: gaussians brought into the world frame on scoped
// workers, then one quad per visible gaussian in a textured UI mesh, far to near; and the
// reduction of the ground grid's height samples.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "scene3d/splat.hpp"

namespace scene3d::splat_window {

// The view's camera: eye, unit basis (world frame), focal length and centre in UI points.
struct ViewCamera {
    std::array<double, 3> eye{}, right{1, 0, 0}, up{0, 0, 1}, forward{0, 1, 0};
    double focal = 1;
    std::array<float, 2> centre{};
};

// One chunk of the world transform: the candidates [first, first + count) and their outputs.
struct WorldTransformJob {
    const scene3d::splat::SplatScene* scene = nullptr;
    std::span<const std::uint32_t> candidates;
    std::span<std::array<float, 3>> centres;             // by candidate position, same length
    std::span<std::array<float, 6>> covariances;         // likewise
    std::array<double, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};  // model to world, column by column
    std::array<double, 3> t{};
};

// World centre M·p + t and covariance M·Σ·Mᵀ of each candidate of the chunk.
void world_transform_worker(const WorldTransformJob& job);

struct WorldSplats {
    std::vector<std::array<float, 3>> centres;
    std::vector<std::array<float, 6>> covariances;
};
// Every candidate transformed, in chunks on up to `threads` scoped threads joined before return.
WorldSplats transform_to_world(const scene3d::splat::SplatScene& scene,
                               std::span<const std::uint32_t> candidates, const std::array<double, 9>& m,
                               const std::array<double, 3>& t, std::size_t threads);

// A vertex of a UI mesh: position in points, texture coordinate, premultiplied RGBA (R in the
// lowest byte).
struct UiVertex {
    float x = 0, y = 0, u = 0, v = 0;
    std::uint32_t colour = 0;
};
struct UiMesh {
    std::vector<UiVertex> vertices;
    std::vector<std::uint32_t> indices;
};

struct CpuMeshInput {
    std::span<const std::uint32_t> permutation;  // a chunk of candidate positions, far to near
    std::span<const std::array<float, 3>> world_centres;
    std::span<const std::array<float, 6>> world_covariances;
    std::span<const std::uint32_t> candidates;
    const scene3d::splat::SplatScene* scene = nullptr;
    ViewCamera camera;
    std::array<float, 4> clip{};  // min x, min y, max x, max y
    double size = 1;
};

// One gaussian's quad on the screen: its centre and half axes in points (the corners are
// s ∓ a1 ∓ a2) and its premultiplied colour.
struct CpuQuad {
    float sx = 0, sy = 0, a1x = 0, a1y = 0, a2x = 0, a2y = 0;
    std::uint32_t colour = 0;
};

// The quads of the chunk's gaussians that are drawn, far to near, appended to `out`.
void build_cpu_quads(const CpuMeshInput& in, std::vector<CpuQuad>& out);

// The quads of one chunk, to be drawn with the "splat_gauss" sprite.
UiMesh build_cpu_splat_mesh(const CpuMeshInput& in);

// The quads of the whole permutation of `in`: chunks built on up to `threads` scoped threads and
// joined in chunk order, each chunk's indices moved past the vertices before it, far to near.
UiMesh build_cpu_mesh(const CpuMeshInput& in, std::size_t threads);

// Vertex colour of a gaussian: R, G, B × alpha/255 rounded, alpha kept.
std::uint32_t premultiplied_colour(const std::array<std::uint8_t, 4>& rgba);

// The 64×64 RGBA sprite: premultiplied white of alpha ⌊255·e^(−4.5 r²)⌋ inside the unit disc.
inline constexpr int kSpriteSide = 64;
std::vector<std::uint8_t> gauss_sprite();

// A ground-grid cell: its eight lowest height samples (+∞ in empty slots) and the number of
// samples offered to it (saturating).
struct GroundCell {
    std::array<float, 8> samples;
    std::uint16_t count = 0;
};
// One height per cell: NaN below 4 samples, else the second highest finite kept sample.
std::vector<float> ground_cell_height(std::span<const GroundCell> cells);

}  // namespace scene3d::splat_window
