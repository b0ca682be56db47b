#include "scene3d/ui/splat_cpu_draw.hpp"

#include <algorithm>

#include "draw/ui/gl.hpp"
#include "images.hpp"

namespace splat_window {

std::optional<ImTextureID> GaussSprite::get() {
    if (!id_) id_ = tarsk::images::upload({kSpriteSide, kSpriteSide, gauss_sprite()});
    return id_;
}

void draw_cpu_splats(ImDrawList* list, const UiMesh& mesh, ImTextureID sprite) {
    if (mesh.vertices.empty()) return;
    scene3d_gl::add_premultiplied_blend(list);
    list->PushTextureID(sprite);
    // Whole quads in batches below the 16-bit index range of the UI's draw lists.
    constexpr std::size_t kQuadsPerBatch = 16000;
    const std::size_t quads = std::min(mesh.vertices.size() / 4, mesh.indices.size() / 6);
    for (std::size_t q0 = 0; q0 < quads; q0 += kQuadsPerBatch) {
        const std::size_t n = std::min(kQuadsPerBatch, quads - q0);
        list->PrimReserve(static_cast<int>(n * 6), static_cast<int>(n * 4));
        const auto base = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
        for (std::size_t v = q0 * 4; v < (q0 + n) * 4; ++v) {
            const UiVertex& u = mesh.vertices[v];
            list->PrimWriteVtx(ImVec2(u.x, u.y), ImVec2(u.u, u.v), u.colour);
        }
        for (std::size_t i = q0 * 6; i < (q0 + n) * 6; ++i)
            list->PrimWriteIdx(static_cast<ImDrawIdx>(base + (mesh.indices[i] - q0 * 4)));
    }
    list->PopTextureID();
    list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

}  // namespace splat_window
