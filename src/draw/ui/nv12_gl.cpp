/*
 * Converts decoded NV12 frames to RGB on the GPU. convert() uploads the luma and the interleaved
 * chroma plane as two textures, then draws one triangle over the picture's target with a shader
 * that applies the frame's colour matrix. The Converter keeps the program and vertex array between
 * frames, the Picture its planes and target, which are made anew when the frame size changes. All
 * of it needs a current GL context, the one the names were made in.
 */
#include "draw/ui/nv12_gl.hpp"

#include <GL/glext.h>

namespace draw::nv12_gl {
namespace {

// Each output channel is the dot product of a row with (y, cb, cr, 1), so a row's fourth number is
// a constant offset. There is no #version line here because the text is spliced into another
// shader.
constexpr const char* kConversion = R"(
uniform vec4 yuv_rows[3];
vec3 yuv_rgb(float y, vec2 cbcr) {
    vec4 p = vec4(y, cbcr, 1.0);
    return clamp(vec3(dot(yuv_rows[0], p), dot(yuv_rows[1], p), dot(yuv_rows[2], p)), 0.0, 1.0);
}
)";

constexpr const char* kVertex = R"(#version 330 core
void main() {
    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    gl_Position = vec4(p, 0.0, 1.0);
})";

// Fragment rows count from the bottom and the frame's from the top: with rows = 1080, fragment row
// 0 reads frame row 1079. One chroma texel serves a 2 × 2 block, so pixel (5, 3) reads chroma (2,
// 1).
constexpr const char* kFragment = R"(#version 330 core
uniform sampler2D luma;
uniform sampler2D chroma;
uniform int rows;
out vec4 colour;
void main() {
    ivec2 at = ivec2(int(gl_FragCoord.x), rows - 1 - int(gl_FragCoord.y));
    colour = vec4(yuv_rgb(texelFetch(luma, at, 0).r, texelFetch(chroma, at / 2, 0).rg), 1.0);
})";

}  // namespace

std::string with_conversion(const char* fragment) {
    std::string s(fragment);
    const std::size_t eol = s.find('\n');
    // GLSL wants #version ahead of everything else, so the conversion goes in after the first
    // line, or at the end when the text has no line break.
    s.insert(eol == std::string::npos ? s.size() : eol + 1, kConversion);
    return s;
}

void set_colour(GLuint program, const brimo_video::Colour& colour) {
    const brimo_video::YuvRows& m = brimo_video::yuv_rows(colour);
    // glUniform4fv writes to the program in use, not to the one named in the lookup, so `program`
    // must be current when this is called.
    glUniform4fv(glGetUniformLocation(program, "yuv_rows"), 3, m[0].data());
}

void Picture::release() {
    if (y) glDeleteTextures(1, &y);
    if (uv) glDeleteTextures(1, &uv);
    target.release();
    *this = Picture{};
}

// Leaves `failed` as it is: a converter whose shader did not build goes on refusing frames after a
// release.
void Converter::release() {
    if (program) glDeleteProgram(program);
    if (vao) glDeleteVertexArrays(1, &vao);
    program = vao = 0;
}

bool convert(Converter& c, Picture& p, const video::decode::VideoFrame& f) {
    const int w = static_cast<int>(f.width), h = static_cast<int>(f.height);
    // GL reads the planes through bare pointers without knowing their length, so a buffer too
    // short for its stated size has to be turned away here.
    if (w <= 0 || h <= 0 || f.data.size() < video::decode::nv12_frame_bytes(f.width, f.height) || c.failed)
        return false;
    if (!c.program) {
        std::string log;
        c.program = draw::scene3d_gl::build_program(kVertex, with_conversion(kFragment).c_str(), &log);
        if (!c.program) {
            // Remembered so that a shader that does not build is compiled once rather than again
            // for each frame.
            c.failed = true;
            return false;
        }
        glGenVertexArrays(1, &c.vao);
    }
    GLint old_align = 4, old_row = 0, old_active = 0, old_program = 0, old_vao = 0, old_tex[2] = {0, 0};
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &old_align);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &old_row);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &old_active);
    glGetIntegerv(GL_CURRENT_PROGRAM, &old_program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &old_vao);
    for (int unit = 0; unit < 2; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &old_tex[unit]);
    }
    // The planes are uploaded as tightly packed rows. Under GL's default alignment of 4, a luma
    // row 5 pixels wide would be read as 8 bytes and the picture would shear.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Rounded up so that an odd last column or row still has chroma: a 5 × 3 frame has a 3 × 2
    // chroma plane.
    const GLsizei cw = (w + 1) / 2, ch = (h + 1) / 2;
    const bool fresh = p.width != w || p.height != h || !p.y;
    glActiveTexture(GL_TEXTURE0);
    draw::scene3d_gl::write_texture_2d(p.y, GL_R8, GL_RED, w, h, f.data.data(), fresh, GL_NEAREST);
    // The chroma plane follows directly after the w × h luma bytes; the product is taken in size_t
    // so that it cannot overflow an int.
    draw::scene3d_gl::write_texture_2d(p.uv, GL_RG8, GL_RG, cw, ch, f.data.data() + std::size_t(w) * h, fresh,
                                       GL_NEAREST);
    p.width = w, p.height = h;
    p.target.ensure(w, h, false);
    {
        draw::scene3d_gl::SavedTarget saved;
        // Blending is noted and put back by hand in this block, next to what SavedTarget restores
        // when the block ends.
        const GLboolean blend = glIsEnabled(GL_BLEND);
        glDisable(GL_BLEND);
        glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_FRAMEBUFFER, p.target.fbo);
        glViewport(0, 0, w, h);
        glUseProgram(c.program);
        glUniform1i(glGetUniformLocation(c.program, "luma"), 0);
        glUniform1i(glGetUniformLocation(c.program, "chroma"), 1);
        glUniform1i(glGetUniformLocation(c.program, "rows"), h);
        // Comes after glUseProgram because set_colour writes to the current program, and is
        // repeated per frame since the colour description travels with the frame.
        set_colour(c.program, f.colour);
        // Both planes bound here, whatever unit the target's creation left active.
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, p.uv);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, p.y);
        glBindVertexArray(c.vao);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        if (blend) glEnable(GL_BLEND);
    }
    // What was bound before, unless it has been deleted since (another renderer's, on this context).
    for (int unit = 1; unit >= 0; --unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        // Zero is no texture to glIsTexture, so a unit that had nothing bound takes the same
        // branch and ends up with 0 again.
        glBindTexture(GL_TEXTURE_2D, glIsTexture(static_cast<GLuint>(old_tex[unit]))
                                         ? static_cast<GLuint>(old_tex[unit])
                                         : 0);
    }
    glActiveTexture(static_cast<GLenum>(old_active));
    glBindVertexArray(glIsVertexArray(static_cast<GLuint>(old_vao)) ? static_cast<GLuint>(old_vao) : 0);
    glUseProgram(glIsProgram(static_cast<GLuint>(old_program)) ? static_cast<GLuint>(old_program) : 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, old_align);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, old_row);
    return true;
}

}  // namespace draw::nv12_gl
