/*
 * Draws gaussians with GL 3.3 as instanced quads that have no vertex attributes: the vertex shader
 * looks up its gaussian in the order buffer by gl_InstanceID, reads three texels of packed data
 * and projects the covariance to an ellipse on screen. create_pipeline makes the GL objects,
 * upload_splats refreshes buffers whose tags changed and draw_splats issues the draw. The callback
 * of add_splat_callback runs the last two in that order while the UI renders, with the pipeline's
 * context current. Each of the two takes the pipeline's lock for itself.
 */
#include "scene3d/ui/splat_gpu.hpp"

#include <algorithm>
#include <cstring>

namespace scene3d::splat_gpu {
namespace {

// The packed words are read as unsigned integers and turned back into floats bit for bit, so the
// colour word (often a NaN pattern as a float) is never touched by a float conversion.
constexpr const char* kSplatVs = R"(#version 330 core
layout(std140) uniform U { vec4 m0; vec4 m1; vec4 m2; vec4 t; vec4 right; vec4 up; vec4 fwd; vec4 campos; vec4 fsk; };
uniform usamplerBuffer data;
uniform usamplerBuffer ord;
out vec4 v_col;
out vec2 v_uv;
vec4 word4(int i) { return uintBitsToFloat(texelFetch(data, i)); }
void main() {
    int v = gl_VertexID;
    vec2 corner = vec2(float(v & 1), float(v >> 1)) * 2.0 - 1.0;
    v_uv = corner;
    v_col = vec4(0.0);
    gl_Position = vec4(0.0, 0.0, -3.0, 1.0);
    int s = int(texelFetch(ord, gl_InstanceID).r);
    uvec4 raw = texelFetch(data, 3 * s);
    vec3 centre = uintBitsToFloat(raw.xyz);
    vec4 t1 = word4(3 * s + 1);
    vec4 t2 = word4(3 * s + 2);
    mat3 M = mat3(m0.xyz, m1.xyz, m2.xyz);
    vec3 rel = M * centre + t.xyz - campos.xyz;
    float z = dot(rel, fwd.xyz);
    if (z < 0.1) return;
    float x = dot(rel, right.xyz);
    float y = dot(rel, up.xyz);
    float f = fsk.x;
    float k = f / z;
    vec3 q1 = transpose(M) * ((right.xyz - fwd.xyz * (x / z)) * k);
    vec3 q2 = transpose(M) * ((up.xyz - fwd.xyz * (y / z)) * k);
    mat3 S = mat3(t1.x, t1.y, t1.z, t1.y, t1.w, t2.x, t1.z, t2.x, t2.y);
    float a = dot(q1, S * q1) * fsk.w + 0.15;
    float b = dot(q1, S * q2) * fsk.w;
    float d = dot(q2, S * q2) * fsk.w + 0.15;
    float mid = 0.5 * (a + d);
    float sd = sqrt(max(0.25 * (a - d) * (a - d) + b * b, 0.0));
    float l1 = max(mid + sd, 1e-8);
    float l2 = max(mid - sd, 1e-8);
    vec2 dir = vec2(b, l1 - a);
    float len2 = dot(dir, dir);
    dir = len2 < 1e-18 ? vec2(1.0, 0.0) : dir * inversesqrt(len2);
    float e1 = 3.0 * sqrt(l1);
    float e2 = 3.0 * sqrt(l2);
    uint w = raw.w;
    vec4 col = vec4(float(w & 255u), float((w >> 8) & 255u), float((w >> 16) & 255u), float(w >> 24)) / 255.0;
    if (e1 > 600.0 || col.a < 0.008) return;
    vec2 sc = vec2(0.5 * fsk.y + f * x / z, 0.5 * fsk.z - f * y / z);
    vec2 ax1 = vec2(dir.x * e1, -dir.y * e1);
    vec2 ax2 = vec2(dir.y * e2, dir.x * e2);
    vec2 p = sc + corner.x * ax1 + corner.y * ax2;
    gl_Position = vec4(2.0 * p.x / fsk.y - 1.0, 1.0 - 2.0 * p.y / fsk.z, 0.0, 1.0);
    v_col = col;
})";

// The quad's edge lies three standard deviations out, so a distance r in v_uv is 3r deviations and
// exp(-0.5 * (3r)^2) becomes exp(-4.5 * r2). At the rim that leaves about 0.011 of the alpha, and
// the corners beyond it are discarded. The colour leaves premultiplied, as the blend function of
// draw_splats expects.
constexpr const char* kSplatFs = R"(#version 330 core
in vec4 v_col;
in vec2 v_uv;
out vec4 colour;
void main() {
    float r2 = dot(v_uv, v_uv);
    if (r2 > 1.0) discard;
    float a = v_col.a * exp(-4.5 * r2);
    colour = vec4(v_col.rgb * a, a);
})";

// Zeroing the name matters: upload_splats tests it to decide whether a buffer exists.
void drop_buffer(GLuint& b) {
    if (b) glDeleteBuffers(1, &b);
    b = 0;
}

GLuint new_buffer(const void* bytes, std::size_t n) {
    GLuint b = 0;
    glGenBuffers(1, &b);
    glBindBuffer(GL_TEXTURE_BUFFER, b);
    glBufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(n), bytes, GL_STATIC_DRAW);
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
    return b;
}

}  // namespace

SplatPipeline::~SplatPipeline() {
    // GL names mean something only in their own context. With another one current, the deletes
    // could hit unrelated objects with the same numbers, so they are skipped.
    if (!program || context != draw::scene3d_gl::current_context()) return;
    glDeleteProgram(program);
    glDeleteVertexArrays(1, &vao);
    glDeleteBuffers(1, &uniform);
    drop_buffer(data);
    drop_buffer(order);
    glDeleteTextures(1, &data_texture);
    glDeleteTextures(1, &order_texture);
}

std::shared_ptr<SplatPipeline> create_pipeline(std::string* error) {
    const draw::GpuCaps caps = draw::scene3d_gl::query_caps();
    if (!caps.renderer || caps.max_texture_buffer <= 0) {
        if (error) *error = "no GL 3.3 texture buffers";
        return nullptr;
    }
    auto p = std::make_shared<SplatPipeline>();
    std::string log;
    // draw_splats relies on this layout: the uniform block at binding point 1, `data` on texture
    // unit 0 and `ord` on unit 1.
    p->program = draw::scene3d_gl::build_program_with_block(kSplatVs, kSplatFs, 1, {"data", "ord"}, &log);
    if (!p->program) {
        if (error) *error = log;
        return nullptr;
    }
    p->max_texels = caps.max_texture_buffer;
    p->context = draw::scene3d_gl::current_context();
    // Stays without attributes, but a core profile needs a vertex array bound to draw.
    glGenVertexArrays(1, &p->vao);
    p->uniform = draw::scene3d_gl::make_uniform_buffer(144);
    glGenTextures(1, &p->data_texture);
    glGenTextures(1, &p->order_texture);
    return p;
}

void upload_splats(const SplatCallback& cb) {
    if (!cb.pipeline) return;
    SplatPipeline& p = *cb.pipeline;
    std::lock_guard lock(p.lock);
    bool rebind = false;
    // Null or empty data leaves the old buffer and tag in place, so the upload is tried again at
    // the next call.
    if (cb.data_tag != p.data_tag && cb.data && !cb.data->empty()) {
        drop_buffer(p.data);
        // Four words make a texel and three texels a gaussian: 100 gaussians are 1200 floats, 300
        // texels and 4800 bytes.
        const std::size_t texels = cb.data->size() / 4;
        if (texels <= static_cast<std::uint64_t>(p.max_texels)) {
            p.data = new_buffer(cb.data->data(), texels * 16);
            ++p.counts.data;
        }
        // The tag is stored for refused data too, so it is not examined again each frame; `bound`
        // then turns false and draw_splats draws nothing.
        p.data_tag = cb.data_tag;
        rebind = true;
    }
    if (cb.order_tag != p.order_tag && cb.order && !cb.order->empty()) {
        const std::size_t n = cb.order->size();
        if (n > static_cast<std::uint64_t>(p.max_texels)) {
            drop_buffer(p.order);
            p.order_capacity = 0;
            p.instance_count = 0;
            rebind = true;
        } else if (!p.order || p.order_capacity < n) {
            drop_buffer(p.order);
            p.order = new_buffer(cb.order->data(), n * 4);
            p.order_capacity = n;
            ++p.counts.order_made;
            rebind = true;
            p.instance_count = static_cast<std::uint32_t>(n);
        } else {
            // An order that fits reuses the buffer, and the texture stays attached to it. A
            // shorter one leaves old entries at the end, which instance_count keeps out of the
            // draw.
            glBindBuffer(GL_TEXTURE_BUFFER, p.order);
            glBufferSubData(GL_TEXTURE_BUFFER, 0, static_cast<GLsizeiptr>(n * 4), cb.order->data());
            glBindBuffer(GL_TEXTURE_BUFFER, 0);
            ++p.counts.order_written;
            p.instance_count = static_cast<std::uint32_t>(n);
        }
        p.order_tag = cb.order_tag;
    }
    if (rebind) {
        // A replaced buffer must be attached to its texture again, and a draw needs both, so
        // losing either one turns drawing off.
        p.bound = p.data && p.order;
        if (p.bound) {
            glBindTexture(GL_TEXTURE_BUFFER, p.data_texture);
            glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32UI, p.data);
            glBindTexture(GL_TEXTURE_BUFFER, p.order_texture);
            glTexBuffer(GL_TEXTURE_BUFFER, GL_R32UI, p.order);
            glBindTexture(GL_TEXTURE_BUFFER, 0);
            ++p.counts.bindings;
        }
    }
    // Nine vec4 of 16 bytes, the 144 bytes of the shader's block. The first eight take three
    // floats and leave their fourth at zero; the last holds focal, width, height and size2.
    float u[36] = {};
    const std::array<float, 3>* vecs[] = {&cb.m0,    &cb.m1, &cb.m2,  &cb.t,
                                          &cb.right, &cb.up, &cb.fwd, &cb.campos};
    for (int i = 0; i < 8; ++i) std::memcpy(u + 4 * i, vecs[i]->data(), 12);
    u[32] = cb.focal, u[33] = cb.width, u[34] = cb.height, u[35] = cb.size2;
    glBindBuffer(GL_UNIFORM_BUFFER, p.uniform);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, 144, u);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
}

void draw_splats(SplatPipeline& p, std::int32_t instances) {
    std::lock_guard lock(p.lock);
    if (!p.bound || p.instance_count == 0) return;
    // Compared in 64 bits after raising a negative request to zero: with 1000 entries uploaded,
    // asking for 800 draws 800 and asking for -1 draws none.
    const auto n = std::min<std::int64_t>(p.instance_count, std::max<std::int32_t>(instances, 0));
    if (n == 0) return;
    // Visibility comes from the far to near order, so the depth test would only get in the way of
    // blending.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(p.program);
    glBindBufferBase(GL_UNIFORM_BUFFER, 1, p.uniform);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_BUFFER, p.data_texture);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_BUFFER, p.order_texture);
    glBindVertexArray(p.vao);
    glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, static_cast<GLsizei>(n));
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_BUFFER, 0);
}

void add_splat_callback(ImDrawList* list, ImVec2 min, ImVec2 max, SplatCallback cb) {
    // The lambda owns its copy of `cb`, whose shared pointers keep the pipeline, data and order
    // alive until the UI renders the list.
    draw::scene3d_gl::add_paint_callback(list, min, max,
                                         [cb = std::move(cb)](const draw::scene3d_gl::PixelRect&) {
                                             upload_splats(cb);
                                             if (cb.pipeline) draw_splats(*cb.pipeline, cb.instances);
                                         });
}

}  // namespace scene3d::splat_gpu
