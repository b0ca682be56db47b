#pragma once
// The CPU splat path in a UI draw list: the quads of build_cpu_splat_mesh textured with the
// Gaussian sprite.
#include <optional>

#include "imgui.h"
#include "scene3d/splat_cpu.hpp"

namespace splat_window {

// The "splat_gauss" texture of one window, made on the first frame that needs it and kept.
class GaussSprite {
  public:
    std::optional<ImTextureID> get();

  private:
    std::optional<ImTextureID> id_;
};

// Appends the mesh's triangles in order, bound to `sprite`, blended as premultiplied colours.
void draw_cpu_splats(ImDrawList* list, const UiMesh& mesh, ImTextureID sprite);

}  // namespace splat_window
