// The pass painted before a frame's draw data.
#include "first_pass.hpp"

#include <GL/gl.h>
#include <GL/glext.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tarsk {

namespace {

// The toolkit's vertices and projection. A picture is shaded as the toolkit's renderer shades it
// (the colour times the texel), so that its pixels are the same; a solid rectangle takes the colour
// alone: on the software renderer an unchanging colour over a rectangle is written without
// shading a pixel.
const char* const kVertex = R"(#version 330 core
uniform mat4 Projection;
layout (location = 0) in vec2 Position;
layout (location = 1) in vec2 UV;
layout (location = 2) in vec4 Color;
out vec2 Frag_UV;
out vec4 Frag_Color;
void main() {
    Frag_UV = UV;
    Frag_Color = Color;
    gl_Position = Projection * vec4(Position.xy, 0, 1);
}
)";
const char* const kSolid = R"(#version 330 core
in vec4 Frag_Color;
layout (location = 0) out vec4 Out_Color;
void main() {
    Out_Color = Frag_Color;
}
)";
const char* const kPicture = R"(#version 330 core
uniform sampler2D Texture;
in vec2 Frag_UV;
in vec4 Frag_Color;
layout (location = 0) out vec4 Out_Color;
void main() {
    Out_Color = Frag_Color * texture(Texture, Frag_UV.st);
}
)";

// A failed compile is only logged and the shader is still returned; the link in `linked` then
// fails and gives 0.
GLuint compiled(GLenum kind, const char* source) {
    const GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[512] = {};
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        std::fprintf(stderr, "first pass shader: %s\n", log);
    }
    return s;
}

GLuint linked(const char* fragment) {
    const GLuint vs = compiled(GL_VERTEX_SHADER, kVertex), fs = compiled(GL_FRAGMENT_SHADER, fragment);
    const GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    // The linked program keeps its own code, so the shaders can go whether or not the link
    // succeeded.
    glDetachShader(p, vs);
    glDetachShader(p, fs);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        glDeleteProgram(p);
        return 0;
    }
    return p;
}

}  // namespace

// Needs a current GL context, as do `draw` and the destructor. The caller's vertex array and
// buffer bindings are read first and put back at the end.
FirstPass::FirstPass() : solid_(linked(kSolid)), picture_(linked(kPicture)) {
    solid_projection_ = glGetUniformLocation(solid_, "Projection");
    picture_projection_ = glGetUniformLocation(picture_, "Projection");
    picture_texture_ = glGetUniformLocation(picture_, "Texture");
    GLint vao = 0, buffer = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);
    glBindVertexArray(vao_);
    // Each attribute pointer records the buffer bound at the time of its call, so `vbo_` must be
    // bound before them. Afterwards binding `vao_` alone brings the whole layout back.
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    for (GLuint a : {0u, 1u, 2u}) glEnableVertexAttribArray(a);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                          reinterpret_cast<void*>(offsetof(ImDrawVert, pos)));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                          reinterpret_cast<void*>(offsetof(ImDrawVert, uv)));
    // Normalised bytes: a channel of 255 reaches the shader as 1.0.
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert),
                          reinterpret_cast<void*>(offsetof(ImDrawVert, col)));
    glBindVertexArray(static_cast<GLuint>(vao));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
}

FirstPass::~FirstPass() {
    glDeleteBuffers(1, &vbo_);
    glDeleteVertexArrays(1, &vao_);
    glDeleteProgram(solid_);
    glDeleteProgram(picture_);
}

// Paints the rectangles in the order given, later ones over earlier ones, on a target `rows`
// pixels high. It puts back the GL state it changes, so the toolkit's renderer or other drawing
// can follow.
void FirstPass::draw(const std::vector<damage::FirstPaint>& paints, int width, int rows) {
    if (paints.empty() || width <= 0 || rows <= 0) return;
    // The toolkit's rectangle: triangles a b c and a c d; a solid one's corners are its pixels'.
    vertices_.clear();
    for (const damage::FirstPaint& p : paints) {
        std::array<ImDrawVert, 4> q = p.quad;
        if (!p.texture) {
            const auto x0 = static_cast<float>(p.rect.x0), y0 = static_cast<float>(p.rect.y0);
            const auto x1 = static_cast<float>(p.rect.x1), y1 = static_cast<float>(p.rect.y1);
            q = {ImDrawVert{{x0, y0}, {}, p.col}, ImDrawVert{{x1, y0}, {}, p.col},
                 ImDrawVert{{x1, y1}, {}, p.col}, ImDrawVert{{x0, y1}, {}, p.col}};
        }
        // Six vertices for every paint, solid or picture, so that paint i starts at vertex 6 * i;
        // the draw calls below count on it.
        vertices_.insert(vertices_.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
    }
    GLint program = 0, vao = 0, buffer = 0, texture = 0, active = 0, box[4] = {};
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    // The active unit is read before this switch, and the texture binding after it, so the binding
    // saved is the one of unit 0, which the pictures replace.
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glGetIntegerv(GL_SCISSOR_BOX, box);
    const GLboolean blend = glIsEnabled(GL_BLEND), scissor = glIsEnabled(GL_SCISSOR_TEST);
    // The projection the toolkit's renderer sets for a display `width` × `rows` from (0, 0).
    const float l = 0, r = static_cast<float>(width), t = 0, b = static_cast<float>(rows);
    // Column by column, mapping the top-left origin to GL's upward y. With a width of 800 and 600
    // rows, x = 400 gives 1 - 1 = 0, y = 0 gives 1 and y = 600 gives -2 + 1 = -1.
    const float projection[16] = {
        2.0f / (r - l),    0, 0,   0, 0, 2.0f / (t - b), 0, 0, 0, 0, -1.0f, 0, (r + l) / (l - r),
        (t + b) / (b - t), 0, 1.0f};
    glUseProgram(picture_);
    glUniformMatrix4fv(picture_projection_, 1, GL_FALSE, projection);
    glUniform1i(picture_texture_, 0);
    // Uniforms belong to the program in use, hence the two switches. The solid program comes last
    // because the loop starts with `solid` true.
    glUseProgram(solid_);
    glUniformMatrix4fv(solid_projection_, 1, GL_FALSE, projection);
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices_.size() * sizeof(ImDrawVert)),
                 vertices_.data(), GL_STREAM_DRAW);
    // Every paint is opaque, so it simply replaces the pixels under it.
    glDisable(GL_BLEND);
    // Runs of solid rectangles in one draw; each picture in its own, cut to its rectangle.
    bool solid = true;
    // Solid, solid, picture, solid makes three draws: 12 vertices from 0, 6 from 12 and 6 from 18.
    // Only neighbours are joined, which keeps the painting order.
    for (std::size_t i = 0; i < paints.size();) {
        std::size_t end = i + 1;
        if (!paints[i].texture)
            while (end < paints.size() && !paints[end].texture) ++end;
        if (!paints[i].texture) {
            if (!solid) glUseProgram(solid_), solid = true;
            // The caller or an earlier picture may have left the scissor on, which would cut these
            // rectangles; their whole-pixel corners already bound them.
            glDisable(GL_SCISSOR_TEST);
        } else {
            if (solid) glUseProgram(picture_), solid = false;
            const damage::Rect& c = paints[i].rect;
            glEnable(GL_SCISSOR_TEST);
            // The scissor box counts rows from the bottom: with 600 rows, a rectangle from y 10 to
            // 30 starts at 570 and is 20 high.
            glScissor(c.x0, rows - c.y1, c.x1 - c.x0, c.y1 - c.y0);
            glBindTexture(GL_TEXTURE_2D,
                          static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(paints[i].texture)));
        }
        glDrawArrays(GL_TRIANGLES, static_cast<GLint>(6 * i), static_cast<GLsizei>(6 * (end - i)));
        i = end;
    }
    // Blending was only ever turned off here, so one branch is enough; the scissor test may have
    // been switched either way and needs both.
    if (blend) glEnable(GL_BLEND);
    if (scissor)
        glEnable(GL_SCISSOR_TEST);
    else
        glDisable(GL_SCISSOR_TEST);
    glScissor(box[0], box[1], box[2], box[3]);
    // Must come before the active unit is put back, while unit 0 is still selected.
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glActiveTexture(static_cast<GLenum>(active));
    glUseProgram(static_cast<GLuint>(program));
    glBindVertexArray(static_cast<GLuint>(vao));
    // The array buffer binding is not part of a vertex array, so it is restored on its own.
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
}

}  // namespace tarsk
