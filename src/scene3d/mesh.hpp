#pragma once
// Wavefront OBJ meshes with their MTL materials: one vertex list, one triangle index list cut
// into parts by material, one RGBA image per material.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "system/lang.hpp"

namespace scene3d::mesh {

// 32 bytes: also the GPU vertex layout.
struct MeshVertex {
    std::array<float, 3> position{};
    std::array<float, 3> normal{};
    std::array<float, 2> uv{};  // (u, 1 − v) of the file
};
static_assert(sizeof(MeshVertex) == 32);

struct MeshPart {
    std::uint32_t first = 0;  // first index in `indices`
    std::uint32_t count = 0;
    std::size_t material = 0;  // index into `textures`
};

struct MaterialImage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // RGBA, rows from the top
};

struct MeshModel {
    std::filesystem::path path;
    std::vector<MeshVertex> vertices;
    std::vector<std::uint32_t> indices;
    std::vector<MeshPart> parts;
    std::vector<MaterialImage> textures;  // never empty; one per texture file, shared by its materials
    std::array<float, 3> centre{};        // of the bounding box
    std::size_t dropped_vertices = 0;     // positions of the file that are not finite, left out
    std::vector<sys::Bilingual> notes;    // material and texture names outside the model's folder, skipped
};

// Polygons up to this many corners are cut by ear clipping, larger ones by a fan (linear time);
// faces beyond kMaxFaceCorners are left out.
inline constexpr std::size_t kEarCorners = 32;
inline constexpr std::size_t kMaxFaceCorners = std::size_t{1} << 18;

// Triangles a model may hold (a face of n corners makes n − 2): counted on one pass over the
// file's bytes before the loader allocates anything for them, a file making more is refused.
inline constexpr std::uint64_t kMaxTriangles = 3'000'000;

// Longest side of a texture; larger ones are scaled down to it.
inline constexpr std::uint32_t kMaxTextureSide = 8192;

// What a model may make the loader read and keep.
struct ObjLimits {
    // Decoded pixels of one texture file (its header is read first); beyond, the material keeps
    // its diffuse colour.
    std::uint64_t decoded_pixels = std::uint64_t{1} << 27;
    // Bytes of all the kept images of a model with their copies on the GPU (twice the pixels);
    // textures past it keep their diffuse colour.
    std::uint64_t texture_bytes = std::uint64_t{1} << 30;
    // Largest material library and texture file read.
    std::size_t mtl_bytes = std::size_t{64} << 20;
    std::size_t texture_file_bytes = std::size_t{512} << 20;
};

// The size a texture of w × h is delivered at: unchanged up to 8192 a side, else scaled by
// 8192 / max(w, h) (in floats), never below 1.
std::pair<std::uint32_t, std::uint32_t> capped_texture_size(std::uint32_t w, std::uint32_t h);

// The 1×1 image of a diffuse colour (each channel clamped to [0, 1], × 255, truncated; NaN 0).
MaterialImage colour_image(const std::array<float, 3>& rgb);

// A loaded OBJ file, or "OBJ : {}" with the loader's text, or "OBJ : aucun triangle.". Faces
// using a position that is not finite are left out. Raising `cancel` ends the load early.
std::expected<MeshModel, std::string> load_obj(const std::filesystem::path& path,
                                               const ObjLimits& limits = {},
                                               const std::atomic<bool>* cancel = nullptr);

}  // namespace scene3d::mesh
