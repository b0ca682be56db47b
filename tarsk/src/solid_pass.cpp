// The solid rectangles painted before a frame's draw data.
#include "solid_pass.hpp"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstddef>
#include <cstdio>

namespace tarsk {

namespace {

// The colour of each vertex, unblended: on the software renderer an unchanging colour over a
// rectangle is written without shading a pixel.
const char* const kVertex = R"(#version 330 core
uniform vec2 Size;
layout (location = 0) in vec2 Position;
layout (location = 1) in vec4 Color;
out vec4 Frag_Color;
void main() {
    Frag_Color = Color;
    gl_Position = vec4(Position.x * 2.0 / Size.x - 1.0, 1.0 - Position.y * 2.0 / Size.y, 0.0, 1.0);
}
)";
// All the corners of a rectangle carry the same colour, so the interpolated value arriving here is
// that colour at every pixel.
const char* const kFragment = R"(#version 330 core
in vec4 Frag_Color;
layout (location = 0) out vec4 Out_Color;
void main() {
    Out_Color = Frag_Color;
}
)";

// A compile error goes to stderr, cut to 511 characters. The shader's name is returned in either
// case and the caller deletes it.
GLuint compiled(GLenum kind, const char* source) {
    const GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[512] = {};
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        std::fprintf(stderr, "solid pass shader: %s\n", log);
    }
    return s;
}

}  // namespace

// Builds the program and a vertex array that records the layout of Vertex once, so that draw()
// only has to bind it.
SolidPass::SolidPass() {
    const GLuint vs = compiled(GL_VERTEX_SHADER, kVertex), fs = compiled(GL_FRAGMENT_SHADER, kFragment);
    program_ = glCreateProgram();
    glAttachShader(program_, vs);
    glAttachShader(program_, fs);
    glLinkProgram(program_);
    // A shader still attached to a program is merely marked for deletion, so detaching first lets
    // the deletes below free it.
    glDetachShader(program_, vs);
    glDetachShader(program_, fs);
    glDeleteShader(vs);
    glDeleteShader(fs);
    size_at_ = glGetUniformLocation(program_, "Size");
    GLint vao = 0, buffer = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);
    glBindVertexArray(vao_);
    // Must be bound before the attribute pointers are set: each of them records the buffer bound
    // at that moment.
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, x)));
    // Normalised bytes: 0 to 255 reach the shader as 0.0 to 1.0, the first byte in memory as red
    // and the fourth as alpha.
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, col)));
    glBindVertexArray(static_cast<GLuint>(vao));
    // The array buffer binding is not part of the vertex array's state, so it is put back
    // separately.
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
}

// The names belong to the context the constructor ran in, which must be current here as well.
SolidPass::~SolidPass() {
    glDeleteBuffers(1, &vbo_);
    glDeleteVertexArrays(1, &vao_);
    glDeleteProgram(program_);
}

void SolidPass::draw(const std::vector<damage::SolidRect>& rects, int width, int rows) {
    if (rects.empty() || width <= 0 || rows <= 0) return;
    // Clearing keeps the capacity, so later frames of similar size need no new allocation.
    vertices_.clear();
    for (const damage::SolidRect& s : rects) {
        const auto x0 = static_cast<float>(s.rect.x0), y0 = static_cast<float>(s.rect.y0);
        const auto x1 = static_cast<float>(s.rect.x1), y1 = static_cast<float>(s.rect.y1);
        // The toolkit's two triangles of a rectangle: a b c, a c d.
        const Vertex a{x0, y0, s.col}, b{x1, y0, s.col}, c{x1, y1, s.col}, d{x0, y1, s.col};
        // Six vertices a rectangle, so 10 rectangles make 60, and the order of `rects` is the
        // order of painting.
        vertices_.insert(vertices_.end(), {a, b, c, a, c, d});
    }
    GLint program = 0, vao = 0, buffer = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
    const GLboolean blend = glIsEnabled(GL_BLEND), scissor = glIsEnabled(GL_SCISSOR_TEST);
    glUseProgram(program_);
    // Sets the uniform of the program in use, hence after glUseProgram. With 800 × 600, the pixel
    // position (200, 150) becomes (-0.5, 0.5) in clip space.
    glUniform2f(size_at_, static_cast<float>(width), static_cast<float>(rows));
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices_.size() * sizeof(Vertex)), vertices_.data(),
                 GL_STREAM_DRAW);
    // Without blending a later rectangle replaces an earlier one where they overlap; a scissor
    // left by the caller would cut the rectangles off.
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices_.size()));
    // Both were just turned off, so only those that were on need turning back on.
    if (blend) glEnable(GL_BLEND);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    glUseProgram(static_cast<GLuint>(program));
    glBindVertexArray(static_cast<GLuint>(vao));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
}

}  // namespace tarsk
