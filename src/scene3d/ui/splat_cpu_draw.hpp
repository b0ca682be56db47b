#pragma once
// The CPU splat path in a UI draw list: the quads of build_cpu_splat_mesh textured with the
// Gaussian sprite.
#include <cstdint>
#include <optional>

#include "imgui.h"
#include "scene3d/splat_cpu.hpp"
#include "scene3d/splat_tiles.hpp"

namespace scene3d::splat_window {

// The "splat_gauss" texture of one window, made on the first frame that needs it and kept.
class GaussSprite {
  public:
    std::optional<ImTextureID> get();

  private:
    std::optional<ImTextureID> id_;
};

// The texture of a window's composited picture, written again when the picture changes and deleted
// only in the context that made it.
class PictureTexture {
  public:
    PictureTexture() = default;
    PictureTexture(const PictureTexture&) = delete;
    PictureTexture& operator=(const PictureTexture&) = delete;
    ~PictureTexture();
    // The texture holding `picture`, written when `generation` is not the one last written.
    ImTextureID show(const SplatPicture& picture, std::uint64_t generation);

  private:
    unsigned texture_ = 0;
    int width_ = 0, height_ = 0;
    std::uint64_t generation_ = ~std::uint64_t{0};
    std::uintptr_t context_ = 0;
};

// Appends the picture, its top left corner at `min`, `scale` pixels a point, blended as
// premultiplied colours.
void draw_cpu_picture(ImDrawList* list, const SplatPicture& picture, ImTextureID texture, ImVec2 min,
                      float scale);

// Appends the mesh's triangles in order, bound to `sprite`, blended as premultiplied colours.
void draw_cpu_splats(ImDrawList* list, const UiMesh& mesh, ImTextureID sprite);

}  // namespace scene3d::splat_window
