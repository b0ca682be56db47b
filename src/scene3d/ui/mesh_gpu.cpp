/*
 * Renders a textured mesh into an offscreen target with its own depth buffer, then blends that
 * image over the current viewport. create_pipelines makes the programs, draw_offscreen uploads a
 * changed model and fills the target, and paint_mesh composites it; add_mesh_callback runs the
 * last two, in that order, while the UI is being rendered. They share one MeshPipeline, whose
 * mutex each step holds while it works. The model tag decides whether geometry and textures are
 * uploaded again.
 */
#include "scene3d/ui/mesh_gpu.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace scene3d::mesh_gpu {
namespace {

// The uniform block takes 144 bytes in std140 layout: 64 for the matrix and 16 for each of the
// five vec4. m0 to m2 are the columns of the model matrix. The fragment shader declares the same
// block, and the two must stay identical for the program to link.
constexpr const char* kMeshVs = R"(#version 330 core
layout(std140) uniform U { mat4 vp; vec4 m0; vec4 m1; vec4 m2; vec4 t; vec4 light; };
layout(location = 0) in vec3 pos;
layout(location = 1) in vec3 nrm;
layout(location = 2) in vec2 uv;
out vec3 v_n;
out vec2 v_uv;
void main() {
    mat3 m = mat3(m0.xyz, m1.xyz, m2.xyz);
    vec3 w = m * pos + t.xyz;
    gl_Position = vp * vec4(w, 1.0);
    v_uv = uv;
    v_n = m * nrm;
})";

// The absolute value lights both sides of a face alike, so winding and normal direction do not
// matter. The factor runs from 0.45, with the light along the surface, to 1.05 facing it. Alpha is
// written as 1 whatever the texture holds, so covered pixels are opaque.
constexpr const char* kMeshFs = R"(#version 330 core
layout(std140) uniform U { mat4 vp; vec4 m0; vec4 m1; vec4 m2; vec4 t; vec4 light; };
uniform sampler2D t_diff;
in vec3 v_n;
in vec2 v_uv;
out vec4 colour;
void main() {
    vec4 c = texture(t_diff, v_uv);
    vec3 n = normalize(v_n);
    float l = 0.45 + 0.6 * abs(dot(n, normalize(light.xyz)));
    colour = vec4(c.rgb * l, 1.0);
})";

// One triangle covers the viewport without a vertex buffer: vertex numbers 0, 1, 2 give xy (0,0),
// (2,0), (0,2), hence corners (-1,-1), (3,-1), (-1,3). The part inside the viewport has v_uv from
// 0 to 1.
constexpr const char* kBlitVs = R"(#version 330 core
out vec2 v_uv;
void main() {
    vec2 xy = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(2.0 * xy - 1.0, 0.0, 1.0);
    v_uv = xy;
})";

// GL's texture rows start at the bottom, so the offscreen image is sampled without the flip.
constexpr const char* kBlitFs = R"(#version 330 core
uniform sampler2D t_src;
in vec2 v_uv;
out vec4 colour;
void main() {
    vec4 c = texture(t_src, v_uv);
    colour = vec4(c.rgb * c.a, c.a);
})";

// One texture per material image; an image beyond the GL limit becomes a grey texel.
std::vector<GLuint> material_textures(const std::vector<scene3d::mesh::MaterialImage>& images) {
    GLint max_side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    std::vector<GLuint> out(images.size());
    if (out.empty()) return out;
    glGenTextures(static_cast<GLsizei>(out.size()), out.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The images are tightly packed, so a row length left set by other code would make GL read
    // each row from the wrong place.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    static const std::uint8_t grey[4] = {178, 178, 178, 255};
    for (std::size_t i = 0; i < images.size(); ++i) {
        const auto& img = images[i];
        glBindTexture(GL_TEXTURE_2D, out[i]);
        draw::scene3d_gl::set_sampling(GL_TEXTURE_2D, GL_LINEAR, GL_REPEAT);
        // The byte count must match exactly, since glTexImage2D reads width × height × 4 bytes
        // from the pointer: a 2 × 2 image needs 16. The limit is tested against each side
        // separately.
        const bool fits = img.width > 0 && img.height > 0 &&
                          img.width <= static_cast<std::uint32_t>(max_side) &&
                          img.height <= static_cast<std::uint32_t>(max_side) &&
                          img.pixels.size() == std::size_t{img.width} * img.height * 4;
        if (fits)
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(img.width),
                         static_cast<GLsizei>(img.height), 0, GL_RGBA, GL_UNSIGNED_BYTE, img.pixels.data());
        else
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, grey);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
}

// Replaces the geometry, textures and parts together. The two buffers are made once and refilled
// for later models, while the textures are deleted and made anew.
void upload_model(MeshPipeline& p, const scene3d::mesh::MeshModel& m) {
    glBindVertexArray(p.vao);
    if (!p.vertices) glGenBuffers(1, &p.vertices);
    if (!p.indices) glGenBuffers(1, &p.indices);
    glBindBuffer(GL_ARRAY_BUFFER, p.vertices);
    glBufferData(GL_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(m.vertices.size() * sizeof(scene3d::mesh::MeshVertex)),
                 m.vertices.data(), GL_STATIC_DRAW);
    // The vertex array object records this binding, so it must be bound already here and unbound
    // before the index buffer could be released from its target; drawing then needs only the
    // vertex array.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, p.indices);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(m.indices.size() * 4), m.indices.data(),
                 GL_STATIC_DRAW);
    constexpr GLsizei stride = sizeof(scene3d::mesh::MeshVertex);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(offsetof(scene3d::mesh::MeshVertex, position)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(offsetof(scene3d::mesh::MeshVertex, normal)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(offsetof(scene3d::mesh::MeshVertex, uv)));
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // The old names have to be deleted before the vector is overwritten, or they would be lost and
    // their textures leak.
    if (!p.materials.empty()) glDeleteTextures(static_cast<GLsizei>(p.materials.size()), p.materials.data());
    p.materials = material_textures(m.textures);
    p.parts = m.parts;
    ++p.counts.models;
}

}  // namespace

MeshPipeline::~MeshPipeline() {
    // Only in the context that made them (another context's objects may bear the same names).
    if (!program || context != draw::scene3d_gl::current_context()) return;
    glDeleteProgram(program);
    glDeleteProgram(blit_program);
    glDeleteVertexArrays(1, &vao);
    glDeleteVertexArrays(1, &blit_vao);
    glDeleteBuffers(1, &uniform);
    if (vertices) glDeleteBuffers(1, &vertices);
    if (indices) glDeleteBuffers(1, &indices);
    if (!materials.empty()) glDeleteTextures(static_cast<GLsizei>(materials.size()), materials.data());
    target.release();
}

std::shared_ptr<MeshPipeline> create_pipelines(std::string* error) {
    auto p = std::make_shared<MeshPipeline>();
    std::string log;
    p->program = draw::scene3d_gl::build_program_with_block(kMeshVs, kMeshFs, 0, {"t_diff"}, &log);
    p->blit_program =
        p->program ? draw::scene3d_gl::build_program_with_block(kBlitVs, kBlitFs, 0, {"t_src"}, &log) : 0;
    if (!p->program || !p->blit_program) {
        if (p->program) glDeleteProgram(p->program);
        // A zero program makes the destructor return at once, since what was built has just been
        // deleted here.
        p->program = 0;
        if (error) *error = log;
        return nullptr;
    }
    p->context = draw::scene3d_gl::current_context();
    glGenVertexArrays(1, &p->vao);
    glGenVertexArrays(1, &p->blit_vao);
    // 144 bytes are the 36 floats that draw_offscreen writes.
    p->uniform = draw::scene3d_gl::make_uniform_buffer(144);
    return p;
}

void draw_offscreen(const MeshCallback& cb) {
    if (!cb.pipeline) return;
    MeshPipeline& p = *cb.pipeline;
    std::lock_guard lock(p.lock);
    // Only a different tag triggers an upload, so a changed model needs a new tag. A null model
    // keeps the one already loaded. The pipeline's initial tag has all bits set, so a first model
    // tagged 0 is still uploaded.
    if (cb.model && cb.model_tag != p.model_tag) {
        upload_model(p, *cb.model);
        p.model_tag = cb.model_tag;
    }
    const int w = static_cast<int>(std::max<std::uint32_t>(16, cb.width));
    const int h = static_cast<int>(std::max<std::uint32_t>(16, cb.height));
    if (p.target.ensure(w, h, true)) ++p.counts.targets;
    float u[36] = {};
    std::memcpy(u, cb.view_projection.data(), 64);
    // std140 pads each column to four floats, so column c starts at float 16 + 4c: column 1 fills
    // floats 20 to 22 and leaves 23 at zero. The translation follows at 28 and the light at 32.
    for (int c = 0; c < 3; ++c) std::memcpy(u + 16 + 4 * c, cb.model_matrix.data() + 3 * c, 12);
    std::memcpy(u + 28, cb.translation.data(), 12);
    std::memcpy(u + 32, cb.light.data(), 12);
    glBindBuffer(GL_UNIFORM_BUFFER, p.uniform);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, 144, u);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    if (!p.vertices || !p.indices) return;

    // Its destructor restores the caller's framebuffer, viewport and scissor switch on return,
    // which paint_mesh relies on to land in the callback's rectangle.
    draw::scene3d_gl::SavedTarget saved;
    glBindFramebuffer(GL_FRAMEBUFFER, p.target.fbo);
    glViewport(0, 0, w, h);
    // A scissor left on would confine the clear below to the UI's clip rectangle; the depth and
    // colour masks limit glClear in the same way, so they are opened before it.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LEQUAL);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Clearing to alpha 0 leaves uncovered pixels transparent, so the compositing step shows the
    // UI behind them.
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glUseProgram(p.program);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, p.uniform);
    glBindVertexArray(p.vao);
    glActiveTexture(GL_TEXTURE0);
    for (const scene3d::mesh::MeshPart& part : p.parts) {
        // A part whose material has no texture is skipped rather than drawn with whatever happens
        // to be bound.
        if (part.material >= p.materials.size()) continue;
        glBindTexture(GL_TEXTURE_2D, p.materials[part.material]);
        // The last argument is a byte offset into the index buffer, with 4 bytes an index: a part
        // starting at index 30 starts at byte 120.
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(part.count), GL_UNSIGNED_INT,
                       reinterpret_cast<void*>(static_cast<std::uintptr_t>(part.first) * 4));
    }
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_DEPTH_TEST);
    ++p.counts.passes;
}

void paint_mesh(MeshPipeline& p) {
    std::lock_guard lock(p.lock);
    // Nothing is drawn until draw_offscreen has made the target.
    if (!p.target.fbo) return;
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // The blit shader has already multiplied colour by alpha, so the source factor is 1: alpha 1
    // replaces the background and alpha 0 leaves it untouched.
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(p.blit_program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, p.target.colour);
    glBindVertexArray(p.blit_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void add_mesh_callback(ImDrawList* list, ImVec2 min, ImVec2 max, MeshCallback cb) {
    draw::scene3d_gl::add_paint_callback(list, min, max,
                                         [cb = std::move(cb)](const draw::scene3d_gl::PixelRect& r) {
                                             // The captured callback is const, so a copy receives
                                             // the pixel size, which is known only once the UI
                                             // renders. The captured shared pointers keep pipeline
                                             // and model alive until the queue drops the entry.
                                             MeshCallback sized = cb;
                                             sized.width = static_cast<std::uint32_t>(r.width);
                                             sized.height = static_cast<std::uint32_t>(r.height);
                                             draw_offscreen(sized);
                                             if (sized.pipeline) paint_mesh(*sized.pipeline);
                                         });
}

}  // namespace scene3d::mesh_gpu
