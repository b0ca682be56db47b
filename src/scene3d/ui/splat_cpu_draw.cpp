/*
 * Puts splats made on the CPU into a Dear ImGui draw list, either as one composited picture held
 * in a GL texture or as textured quads copied into the list's own buffers. PictureTexture::show
 * writes the texture at once, so it needs a current GL context while the list is still being
 * built, and its id goes to draw_cpu_picture. Both draws switch to premultiplied blending and end
 * with a reset callback, so that what the UI appends after them gets its normal state back.
 */
#include "scene3d/ui/splat_cpu_draw.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "draw/ui/gl.hpp"
#include "images.hpp"

namespace scene3d::splat_window {

std::optional<ImTextureID> GaussSprite::get() {
    if (!id_) id_ = tarsk::images::upload({kSpriteSide, kSpriteSide, gauss_sprite()});
    return id_;
}

PictureTexture::~PictureTexture() {
    if (texture_ && context_ == draw::scene3d_gl::current_context()) {
        const GLuint t = texture_;
        glDeleteTextures(1, &t);
    }
}

ImTextureID PictureTexture::show(const SplatPicture& p, std::uint64_t generation) {
    if (context_ != draw::scene3d_gl::current_context()) {
        texture_ = 0;  // a name of another context
        context_ = draw::scene3d_gl::current_context();
        generation_ = ~std::uint64_t{0};
    }
    if (generation != generation_ || !texture_) {
        GLuint t = texture_;
        const bool fresh = !t || p.width != width_ || p.height != height_;
        GLint unpack = 4;
        // Pixel store settings belong to the whole context, so the old alignment is put back after
        // the upload. Four suits RGBA8, whose rows are a multiple of four bytes at any width.
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        draw::scene3d_gl::write_texture_2d(t, GL_RGBA8, GL_RGBA, p.width, p.height, p.rgba.data(), fresh,
                                           GL_NEAREST);
        glPixelStorei(GL_UNPACK_ALIGNMENT, unpack);
        glBindTexture(GL_TEXTURE_2D, 0);
        texture_ = t, width_ = p.width, height_ = p.height, generation_ = generation;
    }
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture_));
}

void draw_cpu_picture(ImDrawList* list, const SplatPicture& p, ImTextureID texture, ImVec2 min, float scale) {
    if (p.width < 1 || p.height < 1) return;
    draw::scene3d_gl::add_premultiplied_blend(list);
    // Pixels become points: 800 pixels at scale 2 span 400 points. `scale` must not be zero.
    list->AddImage(
        texture, min,
        ImVec2(min.x + static_cast<float>(p.width) / scale, min.y + static_cast<float>(p.height) / scale));
    list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

void draw_cpu_splats(ImDrawList* list, const UiMesh& mesh, ImTextureID sprite) {
    if (mesh.vertices.empty()) return;
    // The mesh's vertices are the UI's own, copied whole.
    static_assert(sizeof(UiVertex) == sizeof(ImDrawVert) &&
                  offsetof(ImDrawVert, pos) == offsetof(UiVertex, x) &&
                  offsetof(ImDrawVert, uv) == offsetof(UiVertex, u) &&
                  offsetof(ImDrawVert, col) == offsetof(UiVertex, colour));
    draw::scene3d_gl::add_premultiplied_blend(list);
    list->PushTextureID(sprite);
    // Whole quads in batches below the 16-bit index range of the UI's draw lists.
    constexpr std::size_t kQuadsPerBatch = 16000;
    const std::size_t quads = std::min(mesh.vertices.size() / 4, mesh.indices.size() / 6);
    list->VtxBuffer.reserve(list->VtxBuffer.Size + static_cast<int>(quads * 4));
    list->IdxBuffer.reserve(list->IdxBuffer.Size + static_cast<int>(quads * 6));
    for (std::size_t q0 = 0; q0 < quads; q0 += kQuadsPerBatch) {
        const std::size_t n = std::min(kQuadsPerBatch, quads - q0);
        list->PrimReserve(static_cast<int>(n * 6), static_cast<int>(n * 4));
        // Read after PrimReserve, which may open a new draw command and restart the vertex count
        // at zero.
        const auto base = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
        std::memcpy(static_cast<void*>(list->_VtxWritePtr), mesh.vertices.data() + q0 * 4,
                    n * 4 * sizeof(ImDrawVert));
        list->_VtxWritePtr += n * 4;
        list->_VtxCurrentIdx += static_cast<unsigned>(n * 4);
        ImDrawIdx* out = list->_IdxWritePtr;
        // Mesh indices count from the start of the mesh. In the second batch q0 is 16000 and first
        // is 64000, so index 64002 becomes base + 2; quads must refer to vertices of their own
        // batch.
        const std::uint32_t first = static_cast<std::uint32_t>(q0 * 4);
        for (std::size_t i = q0 * 6; i < (q0 + n) * 6; ++i)
            *out++ = static_cast<ImDrawIdx>(base + (mesh.indices[i] - first));
        list->_IdxWritePtr = out;
    }
    list->PopTextureID();
    list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

}  // namespace scene3d::splat_window
