#pragma once
// The CPU path's quads composited into a picture by the processor, 16 × 16 pixel tiles on scoped
// threads: each pixel gets the quads that cover it, textured with the Gaussian sprite and blended
// in list order (far to near) as premultiplied colours, as the UI's renderer would draw them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "scene3d/splat_cpu.hpp"

namespace scene3d::splat_window {

inline constexpr int kTileSide = 16;

// Premultiplied RGBA, top row first; alpha is the coverage (0 where no quad reaches).
struct SplatPicture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

// The quads of `mesh` (four vertices each, as build_cpu_mesh makes them) seen through a
// width × height pixel picture whose top left corner is `origin` in points, `scale` pixels a point.
// The sprite's falloff is the one of gauss_sprite, read at each pixel's centre. The tiles' lists
// are made for bands of tile rows holding at most about `band_entries` entries at a time.
SplatPicture composite_quads(const UiMesh& mesh, std::array<float, 2> origin, float scale, int width,
                             int height, std::size_t threads,
                             std::uint64_t band_entries = std::uint64_t{1} << 24);

// The quads of build_cpu_splat_mesh for the whole permutation of `in`, built in chunks on up to
// `threads` scoped threads and composited as composite_quads does into the picture of the clip
// rectangle of `in` (its top left corner the picture's), `scale` pixels a point.
SplatPicture composite_splats(const CpuMeshInput& in, float scale, int width, int height,
                              std::size_t threads);

// composite_splats with its buffers (quads, footprints, tile lists, picture) kept from one
// picture to the next, cleared rather than freed: a picture of the size of the last one
// allocates nothing once the lists have grown to what the view needs.
class SplatCompositor {
  public:
    SplatCompositor();
    ~SplatCompositor();
    SplatCompositor(SplatCompositor&&) noexcept;
    SplatCompositor& operator=(SplatCompositor&&) noexcept;
    // The picture of composite_splats, kept until the next call.
    const SplatPicture& composite(const CpuMeshInput& in, float scale, int width, int height,
                                  std::size_t threads);
    const SplatPicture& picture() const;

  private:
    struct Buffers;
    std::unique_ptr<Buffers> b_;
};

}  // namespace scene3d::splat_window
