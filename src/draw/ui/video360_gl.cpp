/*
 * Draws views into a 360-degree video, casting one ray per pixel into NV12 frames held in
 * two-layer array textures. ensure_program comes first, then set_globals and upload_nv12 fill the
 * shared Pipeline; each view then runs prepare, which writes its uniforms, and paint, which draws
 * with them. add_view does this while a draw list is rendered and draw_offscreen at once, both
 * under the pipeline's mutex. The functions that take a Pipeline or run inside those two do no
 * locking themselves. All but set_globals and add_view need a current GL context when called.
 */
#include "draw/ui/video360_gl.hpp"

#include <GL/glext.h>

#include "draw/ui/nv12_gl.hpp"

namespace draw::video360_gl {
namespace {

// Joins the program's uniform block to the buffer bound in paint, so both have to use this one
// value.
constexpr GLuint kBlockBinding = 3;

// One triangle covers the viewport without a vertex buffer. Vertex ids 0, 1 and 2 give uv (0,0),
// (2,0) and (0,2), hence positions (-1,1), (3,1) and (-1,-3); the part inside the viewport has uv
// from 0 to 1, with y running down from the top.
constexpr const char* kVertex = R"(#version 330 core
out vec2 uv;
void main() {
    float x = float((gl_VertexID << 1) & 2), y = float(gl_VertexID & 2);
    uv = vec2(x, y);
    gl_Position = vec4(2.0 * x - 1.0, 1.0 - 2.0 * y, 0.0, 1.0);
})";

// Per pixel: the ray, its cube face, the equi-angular fold into the face's pixels, luma filtered
// across face edges by extending the face onto its neighbour, colour by the one conversion.
constexpr const char* kFragment = R"(#version 330 core
in vec2 uv;
out vec4 colour;
uniform sampler2DArray luma;
uniform sampler2DArray chroma;
layout(std140) uniform U {
    vec4 orientation;
    vec4 params;
    vec4 geom;
    vec4 frame;
    vec4 faces[18];
};
const float PI = 3.14159265358979;
const float LRV_FOCAL = 0.314;

vec3 rotate(vec4 q, vec3 v) {
    vec3 t = 2.0 * cross(q.xyz, v);
    return v + q.w * t + cross(q.xyz, t);
}
vec3 ray_for(vec2 p) {
    float t = params.x;
    return rotate(orientation, normalize(vec3((2.0 * p.x - 1.0) * t, (1.0 - 2.0 * p.y) * t * params.y, 1.0)));
}
int face_of(vec3 d) {
    int best = 0;
    float b = -2.0;
    for (int i = 0; i < 6; ++i) {
        float p = dot(d, faces[3 * i].xyz);
        if (p > b) { b = p; best = i; }
    }
    return best;
}
bool aim_at(vec3 d, int i, out vec2 p, out vec2 origin, out float layer) {
    origin = vec2(geom.z + geom.y * faces[3 * i + 1].w, geom.w);
    layer = faces[3 * i].w;
    p = vec2(0.0);
    float f = dot(d, faces[3 * i].xyz);
    if (f <= 0.0) return false;
    float eu = atan(dot(d, faces[3 * i + 1].xyz) / f) * 4.0 / PI;
    float ev = atan(dot(d, faces[3 * i + 2].xyz) / f) * 4.0 / PI;
    p = origin + (vec2(eu, ev) + 1.0) * 0.5 * geom.x;
    return true;
}
float luma_at(vec2 xy, float layer) {
    ivec2 q = clamp(ivec2(floor(xy)), ivec2(0), ivec2(frame.xy) - 1);
    return texelFetch(luma, ivec3(q, int(layer + 0.5)), 0).r;
}
float tap(vec2 t, int i, vec2 origin, float layer) {
    float size = geom.x;
    if (t.x >= origin.x && t.x < origin.x + size && t.y >= origin.y && t.y < origin.y + size) return luma_at(t, layer);
    vec2 e = ((t + 0.5) - origin) / size * 2.0 - 1.0;
    vec3 d = faces[3 * i].xyz + faces[3 * i + 1].xyz * tan(e.x * PI / 4.0) + faces[3 * i + 2].xyz * tan(e.y * PI / 4.0);
    vec2 p;
    vec2 o;
    float l;
    if (!aim_at(d, face_of(d), p, o, l)) return 0.0;
    return luma_at(p, l);
}
vec3 to_linear(vec3 c) {
    return mix(pow((c + 0.055) / 1.055, vec3(2.4)), c / 12.92, lessThanEqual(c, vec3(0.04045)));
}
vec3 lrv_color(vec3 direction) {
    float w = frame.x, h = frame.y;
    vec3 d = normalize(direction);
    float cx = h / 2.0;
    if (d.z < 0.0) { d = vec3(-d.x, d.y, -d.z); cx = w - h / 2.0; }
    float theta = acos(clamp(d.z, -1.0, 1.0));
    float radius = LRV_FOCAL * h * theta;
    float r = length(d.xy);
    vec2 cs = r > 1e-6 ? d.xy / r : vec2(1.0, 0.0);
    vec2 at = vec2(cx + radius * cs.x, h / 2.0 - radius * cs.y) / vec2(w, h);
    return yuv_rgb(texture(luma, vec3(at, 0.0)).r, texture(chroma, vec3(at, 0.0)).rg);
}
void main() {
    vec3 d = ray_for(uv);
    vec3 c;
    if (params.z > 0.5) {
        c = lrv_color(d);
    } else {
        int i = face_of(d);
        vec2 p;
        vec2 o;
        float layer;
        if (!aim_at(d, i, p, o, layer)) { colour = vec4(0.0, 0.0, 0.0, 1.0); return; }
        float size = geom.x;
        vec2 cp = clamp(p, o + 0.5, o + size - 0.5);
        vec2 uvc = texture(chroma, vec3(cp / frame.xy, layer)).rg;
        vec2 f = p - 0.5;
        vec2 fi = floor(f);
        float y;
        if (fi.x >= o.x && fi.x + 1.0 < o.x + size && fi.y >= o.y && fi.y + 1.0 < o.y + size) {
            y = texture(luma, vec3(p / frame.xy, layer)).r;
        } else {
            vec2 t = f - fi;
            float a = tap(fi, i, o, layer), b = tap(fi + vec2(1.0, 0.0), i, o, layer);
            float e = tap(fi + vec2(0.0, 1.0), i, o, layer), g = tap(fi + vec2(1.0, 1.0), i, o, layer);
            y = mix(mix(a, b, t.x), mix(e, g, t.x), t.y);
        }
        c = yuv_rgb(y, uvc);
    }
    if (params.w > 0.5) c = to_linear(c);
    colour = vec4(c, 1.0);
})";

// Allocates storage for two layers without filling it. An existing name is reused for a new size,
// and the texture stays bound, so the caller restores the binding.
void array_texture(GLuint& tex, GLint internal, GLenum format, GLsizei w, GLsizei h) {
    if (!tex) glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D_ARRAY, tex);
    glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, internal, w, h, 2, 0, format, GL_UNSIGNED_BYTE, nullptr);
    draw::scene3d_gl::set_sampling(GL_TEXTURE_2D_ARRAY);
}

// With the flag off the buffer names are only forgotten. Either way prepare makes a new buffer
// when a slot is next drawn.
void drop_slots(Pipeline& p, bool delete_buffers) {
    if (delete_buffers)
        for (auto& [slot, ubo] : p.slots) glDeleteBuffers(1, &ubo);
    p.slots.clear();
}

}  // namespace

// The context that owns these objects must be current. Zeroing the names lets a later
// ensure_program build again and makes a second call harmless.
void Pipeline::release() {
    drop_slots(*this, true);
    if (luma) glDeleteTextures(1, &luma);
    if (chroma) glDeleteTextures(1, &chroma);
    if (program) glDeleteProgram(program);
    if (vao) glDeleteVertexArrays(1, &vao);
    luma = chroma = program = vao = 0;
    upload = {};
}

bool ensure_program(Pipeline& p) {
    const std::uintptr_t ctx = draw::scene3d_gl::current_context();
    if (p.program && p.context != ctx) {
        // Names of a context that is gone: forgotten, not deleted (another context may reuse them).
        p.slots.clear();
        p.program = p.vao = p.luma = p.chroma = 0;
        // The upload record describes textures that no longer exist, so it goes with them.
        p.upload = {};
    }
    if (p.program) return true;
    // A failed build is not repeated on every call in the same context, and its log is kept;
    // another context gets a new attempt.
    if (p.failed && p.context == ctx) return false;
    p.context = ctx;
    p.log.clear();
    // The fragment text calls yuv_rgb without defining it, so it goes through with_conversion
    // first. The sampler names stand in the order of the units paint binds: luma on 0, chroma on
    // 1.
    p.program =
        draw::scene3d_gl::build_program_with_block(kVertex, draw::nv12_gl::with_conversion(kFragment).c_str(),
                                                   kBlockBinding, {"luma", "chroma"}, &p.log);
    p.failed = p.program == 0;
    if (p.failed) return false;
    // A core profile draws only with a vertex array bound, even one without attributes.
    glGenVertexArrays(1, &p.vao);
    return true;
}

// The stored globals are read by prepare for every slot, so a change reaches each view at its next
// draw.
void set_globals(Pipeline& p, const Video360Globals& wanted) {
    if (!p.globals || !p.globals->same(wanted)) p.globals = wanted;
}

// Brings the textures up to what plan_upload asks for: new storage, some layers or nothing. Layer
// i is filled from frames[i], so a plan may flag only layers that have a frame.
void upload_nv12(Pipeline& p, const std::vector<video::decode::VideoFrame>& frames, double time) {
    const video::v360_gpu::UploadPlan plan = video::v360_gpu::plan_upload(p.upload, frames, time);
    if (!plan.recreate && !p.luma) return;
    // The binding and the unpack alignment are shared with whatever else draws in this context, so
    // both are put back afterwards.
    GLint old_tex = 0, old_align = 4;
    glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &old_tex);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &old_align);
    // One colour description serves both layers, taken from the first frame; an empty list keeps
    // the previous one.
    if (!frames.empty()) p.colour = frames.front().colour;
    const auto [w, h] = plan.size;
    const GLsizei gw = static_cast<GLsizei>(w), gh = static_cast<GLsizei>(h);
    if (plan.recreate) {
        array_texture(p.luma, GL_R8, GL_RED, gw, gh);
        array_texture(p.chroma, GL_RG8, GL_RG, gw / 2, gh / 2);
        // Views still in use get a new buffer from prepare, while those of slots no longer drawn
        // are freed here.
        drop_slots(p, true);
        ++p.texture_builds;
    }
    if (!plan.done) {
        // Rows are packed without padding. With an alignment of 4, a row of 6 bytes would be read
        // as 8 and the picture would shear.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (int layer = 0; layer < 2; ++layer) {
            if (!plan.layers[static_cast<std::size_t>(layer)]) continue;
            const std::uint8_t* bytes = frames[static_cast<std::size_t>(layer)].data.data();
            glBindTexture(GL_TEXTURE_2D_ARRAY, p.luma);
            glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, layer, gw, gh, 1, GL_RED, GL_UNSIGNED_BYTE, bytes);
            glBindTexture(GL_TEXTURE_2D_ARRAY, p.chroma);
            // Interleaved chroma follows the luma plane at half size both ways: for 8 by 4 pixels,
            // 32 luma bytes, then 4 by 2 pairs from offset 32. The offset is computed in size_t so
            // that large frames do not overflow.
            glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, layer, gw / 2, gh / 2, 1, GL_RG, GL_UNSIGNED_BYTE,
                            bytes + std::size_t{w} * h);
            ++p.layer_writes;
        }
        glPixelStorei(GL_UNPACK_ALIGNMENT, old_align);
    }
    glBindTexture(GL_TEXTURE_2D_ARRAY, static_cast<GLuint>(old_tex));
}

void prepare(const Callback& cb) {
    if (!cb.state) return;
    Pipeline& p = *cb.state;
    if (!p.ready() || !p.program) return;
    // A slot seen for the first time is inserted as 0 and gets its own buffer on the next line.
    GLuint& ubo = p.slots[cb.slot];
    if (!ubo) ubo = draw::scene3d_gl::make_uniform_buffer(sizeof(video::v360_gpu::UniformBlock));
    // The shader's block is 22 vec4s, 352 bytes in std140, and UniformBlock has to match that
    // layout.
    const video::v360_gpu::UniformBlock block = video::v360_gpu::uniform_block(
        *p.globals, cb.base, cb.yaw, cb.pitch, cb.fov, cb.aspect, p.target_srgb);
    glBindBuffer(GL_UNIFORM_BUFFER, ubo);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof block, block.data());
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
}

void paint(const Callback& cb) {
    if (!cb.state) return;
    Pipeline& p = *cb.state;
    // Looked up without inserting: a slot that prepare has not filled draws nothing.
    const auto it = p.slots.find(cb.slot);
    if (it == p.slots.end() || !p.ready() || !p.program) return;
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    // The triangle winds clockwise, which default culling would treat as a back face and drop.
    glDisable(GL_CULL_FACE);
    glUseProgram(p.program);
    draw::nv12_gl::set_colour(p.program, p.colour);
    glBindBufferBase(GL_UNIFORM_BUFFER, kBlockBinding, it->second);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D_ARRAY, p.chroma);
    // Unit 0 is selected last, here and in the cleanup below, so it is the active one on return.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, p.luma);
    glBindVertexArray(p.vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindBufferBase(GL_UNIFORM_BUFFER, kBlockBinding, 0);
}

void add_view(ImDrawList* list, ImVec2 min, ImVec2 max, Callback cb) {
    draw::scene3d_gl::add_paint_callback(list, min, max,
                                         [cb = std::move(cb)](const draw::scene3d_gl::PixelRect&) {
                                             if (!cb.state) return;
                                             // Taken when the list is rendered, not when the view
                                             // is added, and held over both calls so that the slot
                                             // and textures cannot change between them. The null
                                             // test has to come first.
                                             std::lock_guard lock(cb.state->m);
                                             prepare(cb);
                                             paint(cb);
                                         });
}

void draw_offscreen(const Callback& cb, draw::scene3d_gl::Offscreen& target) {
    if (!cb.state) return;
    draw::scene3d_gl::SavedTarget saved;
    std::lock_guard lock(cb.state->m);
    glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
    glViewport(0, 0, target.width, target.height);
    // A scissor box left from earlier drawing would cut off part of the target.
    glDisable(GL_SCISSOR_TEST);
    prepare(cb);
    paint(cb);
}

}  // namespace draw::video360_gl
