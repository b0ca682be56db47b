/*
 * Renders a draw list into a texture in two passes. The list is first blended over a transparent
 * ground into `premultiplied_`; a triangle covering the target then divides each colour by its
 * alpha into `straight_`, the texture callers get. Both targets, the program and the vertex array
 * belong to the context noted in `context_`, and render() starts afresh when another one is
 * current.
 */
#include "draw/ui/list_picture.hpp"

#include <GL/glext.h>

#include "native_frames.hpp"

namespace draw {

namespace {

// One triangle over the target; each texel's colour divided by its coverage.
constexpr const char* kVertex = R"(#version 330 core
void main() {
    gl_Position = vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0, 0.0, 1.0);
}
)";
// Red at half coverage is stored as (0.5, 0, 0, 0.5) and comes out as (1, 0, 0, 0.5). Zero alpha
// is handled apart to avoid dividing by zero, and the min holds back colours that exceed their
// alpha.
constexpr const char* kFragment = R"(#version 330 core
uniform sampler2D premultiplied;
out vec4 colour;
void main() {
    vec4 c = texelFetch(premultiplied, ivec2(gl_FragCoord.xy), 0);
    colour = c.a > 0.0 ? vec4(min(c.rgb / c.a, vec3(1.0)), c.a) : vec4(0.0);
}
)";

}  // namespace

ListPicture::~ListPicture() {
    // In another context the same numbers may name someone else's objects, so they are deleted
    // only where they were made.
    if (context_ && context_ == draw::scene3d_gl::current_context()) release();
}

void ListPicture::release() {
    // Told first, while the name is still at hand; the release below gives it up.
    if (straight_.colour) tarsk::native_texture_forgotten(straight_.colour);
    premultiplied_.release();
    straight_.release();
    if (program_) glDeleteProgram(program_);
    if (vao_) glDeleteVertexArrays(1, &vao_);
    program_ = vao_ = 0;
}

bool ListPicture::render(const ImDrawList& list, int x0, int y0, int w, int h) {
    const std::uintptr_t context = draw::scene3d_gl::current_context();
    if (!context || w <= 0 || h <= 0) return false;
    if (context != context_) {
        // Names of another context are its own: forgotten, not deleted.
        premultiplied_ = {}, straight_ = {};
        program_ = vao_ = 0;
        context_ = context;
    }
    GLint most = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
    // Checked before any target is resized, so in an unchanged context a refused size leaves the
    // previous picture in place.
    if (w > most || h > most) return false;
    if (!program_) {
        program_ =
            draw::scene3d_gl::build_program_with_block(kVertex, kFragment, 0, {"premultiplied"}, nullptr);
        if (!program_) return false;
        // The triangle takes its corners from gl_VertexID and has no attributes, yet a core
        // profile still refuses to draw without a vertex array bound.
        glGenVertexArrays(1, &vao_);
    }
    draw::scene3d_gl::SavedTarget saved;
    premultiplied_.ensure(w, h, false);
    // Sampling belongs to the texture, so it is set only when ensure() has made a new one.
    if (straight_.ensure(w, h, false)) {
        glBindTexture(GL_TEXTURE_2D, straight_.colour);
        draw::scene3d_gl::set_sampling(GL_TEXTURE_2D, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    // The triangles over a transparent ground: premultiplied colours.
    glBindFramebuffer(GL_FRAMEBUFFER, premultiplied_.fbo);
    glViewport(0, 0, w, h);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // The frame's origin moves the list: with x0 = 40, a vertex at x = 45 lands in column 5. The
    // scale stays 1 because the list is already in pixels.
    draw::scene3d_gl::render_list(list, {ImVec2(static_cast<float>(x0), static_cast<float>(y0)),
                                         ImVec2(static_cast<float>(w), static_cast<float>(h))});
    // Straight colours, texel for texel.
    GLint program = 0, vao = 0, texture = 0, unit = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    glActiveTexture(GL_TEXTURE0);
    // The binding is per texture unit, so it is read only after unit 0 is selected; the unit
    // active before was noted above.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    const GLboolean blend = glIsEnabled(GL_BLEND), scissor = glIsEnabled(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, straight_.fbo);
    glViewport(0, 0, w, h);
    // The shader's output must replace the texel as it is; blending would weigh it by alpha again
    // and mix in the previous picture.
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glUseProgram(program_);
    glBindTexture(GL_TEXTURE_2D, premultiplied_.colour);
    glBindVertexArray(vao_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(static_cast<GLuint>(vao));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glActiveTexture(static_cast<GLenum>(unit));
    glUseProgram(static_cast<GLuint>(program));
    (blend ? glEnable : glDisable)(GL_BLEND);
    (scissor ? glEnable : glDisable)(GL_SCISSOR_TEST);
    tarsk::native_texture_changed(straight_.colour, false);
    return true;
}

}  // namespace draw
