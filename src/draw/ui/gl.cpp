/*
 * Renders ImGui draw lists and custom OpenGL paints, and supplies the shader, texture and
 * offscreen target helpers they need. A paint is queued with its rectangle and reached through a
 * draw list callback, which turns the rectangle into pixels and sets viewport and scissor before
 * running it. A paint may itself render further lists: these go through a separate renderer, while
 * a global points to the draw data in progress so that nested callbacks use the right origin and
 * scale. The functions act on the current OpenGL context, and objects made in one context are not
 * reused in another.
 */
#include "draw/ui/gl.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "native_frames.hpp"
#include "tarsk.hpp"

namespace draw::scene3d_gl {
namespace {

GLuint compile(GLenum kind, const char* source, std::string* log) {
    const GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = GL_FALSE;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        // The buffer starts zeroed and one byte is held back, so the text is terminated even when
        // a long log is cut.
        char buf[2048] = {};
        glGetShaderInfoLog(s, sizeof buf - 1, nullptr, buf);
        if (log) *log += buf;
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// Paints queued this frame, kept alive until the UI has rendered them (the next frame drops them).
struct Queued {
    std::function<void(const PixelRect&)> paint;
    // In UI coordinates; they become pixels only when the draw data, with its origin and scale, is
    // rendered.
    ImVec2 min, max;
};
// Held by pointer because draw lists store each entry's address, which must survive the vector
// growing.
std::vector<std::unique_ptr<Queued>> g_queued;
// The frame and context the queue belongs to; a change of either empties it.
int g_queued_frame = -1;
ImGuiContext* g_queued_ctx = nullptr;

// The draw data being rendered when it is not the window's own.
const ImDrawData* g_rendering = nullptr;

void run_queued(const ImDrawList*, const ImDrawCmd* cmd) {
    const auto* q = static_cast<const Queued*>(cmd->UserCallbackData);
    // Set while render_draw_data runs, so a paint inside a nested list is placed by that list's
    // origin and scale.
    const ImDrawData* dd = g_rendering ? g_rendering : ImGui::GetDrawData();
    if (!q || !dd) return;
    GLint vp[4] = {};
    glGetIntegerv(GL_VIEWPORT, vp);  // the UI renderer's whole frame buffer
    const float sx = dd->FramebufferScale.x, sy = dd->FramebufferScale.y;
    const auto px = [&](float v, float origin, float scale) {
        // Edges are rounded, not sizes, so rectangles that share an edge in the UI share it in
        // pixels too.
        return static_cast<int>(std::lround((v - origin) * scale));
    };
    const int x0 = px(q->min.x, dd->DisplayPos.x, sx), x1 = px(q->max.x, dd->DisplayPos.x, sx);
    const int y0 = px(q->min.y, dd->DisplayPos.y, sy), y1 = px(q->max.y, dd->DisplayPos.y, sy);
    if (x1 <= x0 || y1 <= y0) return;
    // OpenGL counts rows from the bottom: in a frame 600 high, rows 100 to 250 from the top give y
    // = 350 and height 150.
    const PixelRect rect{x0, vp[3] - y1, x1 - x0, y1 - y0};
    // The list's clip rectangle bounds what the paint may touch.
    const int cx0 = std::max(x0, px(cmd->ClipRect.x, dd->DisplayPos.x, sx));
    const int cx1 = std::min(x1, px(cmd->ClipRect.z, dd->DisplayPos.x, sx));
    const int cy0 = std::max(y0, px(cmd->ClipRect.y, dd->DisplayPos.y, sy));
    const int cy1 = std::min(y1, px(cmd->ClipRect.w, dd->DisplayPos.y, sy));
    if (cx1 <= cx0 || cy1 <= cy0) return;
    glEnable(GL_SCISSOR_TEST);
    glScissor(cx0, vp[3] - cy1, cx1 - cx0, cy1 - cy0);
    // The viewport spans the whole rectangle and the scissor only its visible part, so a
    // half-hidden picture is cut, not squeezed.
    glViewport(rect.x, rect.y, rect.width, rect.height);
    q->paint(rect);
}

}  // namespace

namespace {

// The lists drawn into an offscreen target have a renderer of their own: the UI's keeps one
// vertex buffer for the list it is drawing, which a nested draw through it would overwrite.
struct ContextLists {
    ListRenderer renderer;
    // The context in which the renderer's objects were made; their names mean nothing in another
    // one.
    std::uintptr_t context = 0;
};
ContextLists g_lists;

// The vertex shaders of a window's lists (as the toolkit's renderer places them) and of a target
// read top row first, laid out in its own pixels.
constexpr const char* kListVs = R"(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 colour;
uniform mat4 projection;
out vec2 frag_uv;
out vec4 frag_colour;
void main() {
    frag_uv = uv;
    frag_colour = colour;
    gl_Position = projection * vec4(position, 0.0, 1.0);
})";
// Row 0 of the list goes to -1, the first row in memory, hence top row first. In a target 200
// wide, x = 50 lands at -0.5.
constexpr const char* kTargetListVs = R"(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 colour;
uniform vec2 size;
out vec2 frag_uv;
out vec4 frag_colour;
void main() {
    frag_uv = uv;
    frag_colour = colour;
    gl_Position = vec4(position.x / size.x * 2.0 - 1.0, position.y / size.y * 2.0 - 1.0, 0.0, 1.0);
})";
constexpr const char* kListFs = R"(#version 330 core
uniform sampler2D tex;
in vec2 frag_uv;
in vec4 frag_colour;
out vec4 out_colour;
void main() { out_colour = frag_colour * texture(tex, frag_uv); })";

bool ensure_list_renderer() {
    // Runs before each render, so a change of context is noticed before any stale name is used.
    if (g_lists.renderer.made() && g_lists.context == current_context()) return true;
    g_lists = {};  // the names of a context gone went with it
    if (!g_lists.renderer.make(false, nullptr)) return false;
    g_lists.context = current_context();
    return true;
}

// A command's clip rectangle in the frame's pixels, as glScissor takes it; empty when nothing shows.
std::array<int, 4> scissor_box(const ImDrawCmd& cmd, const ListFrame& f, bool top_row_first) {
    if (!top_row_first) {
        const ImVec2 o = f.origin, s = f.scale;
        const float x0 = (cmd.ClipRect.x - o.x) * s.x, y0 = (cmd.ClipRect.y - o.y) * s.y;
        const float x1 = (cmd.ClipRect.z - o.x) * s.x, y1 = (cmd.ClipRect.w - o.y) * s.y;
        if (x1 <= x0 || y1 <= y0) return {};
        // The origin wanted is the lower left corner, so the clip's bottom edge is subtracted from
        // the frame height.
        return {static_cast<int>(x0), static_cast<int>(static_cast<float>(f.height()) - y1),
                static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
    }
    return target_clip_box(cmd, f.width(), f.height());
}

}  // namespace

// Clips against a w by h target whose row 0 is the top of the list, so y is not flipped. A clip
// running from -10 to 50 across gives x = 0 and width 50.
std::array<int, 4> target_clip_box(const ImDrawCmd& cmd, int w, int h) {
    const float x0 = std::max(cmd.ClipRect.x, 0.0f), y0 = std::max(cmd.ClipRect.y, 0.0f);
    const float x1 = std::min(cmd.ClipRect.z, static_cast<float>(w)),
                y1 = std::min(cmd.ClipRect.w, static_cast<float>(h));
    if (x1 <= x0 || y1 <= y0) return {};
    return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

bool ListRenderer::make(bool top_row_first, std::string* log) {
    top_row_first_ = top_row_first;
    program_ = build_program(top_row_first ? kTargetListVs : kListVs, kListFs, log);
    if (!program_) return false;
    // One member holds the location of either uniform; set_state tells them apart by
    // top_row_first_ and makes the matching call.
    projection_ = glGetUniformLocation(program_, top_row_first ? "size" : "projection");
    texture_ = glGetUniformLocation(program_, "tex");
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);
    glGenBuffers(1, &ebo_);
    return true;
}

// The context that made the objects must be current. Zero names are skipped, so a renderer whose
// make failed can be released as well.
void ListRenderer::release() {
    if (vbo_) glDeleteBuffers(1, &vbo_);
    if (ebo_) glDeleteBuffers(1, &ebo_);
    if (vao_) glDeleteVertexArrays(1, &vao_);
    if (program_) glDeleteProgram(program_);
    *this = {};
}

// Sets the state that draw relies on, since earlier paints may have changed it. It runs before the
// first list and again whenever a command asks for a reset.
void ListRenderer::set_state(const ListFrame& f) const {
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Colours come with straight alpha. Alpha has its own factors so that coverage adds up: 0.5
    // over 0.5 gives 0.75.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glEnable(GL_SCISSOR_TEST);
    glViewport(0, 0, f.width(), f.height());
    glUseProgram(program_);
    if (top_row_first_) {
        glUniform2f(projection_, static_cast<float>(f.width()), static_cast<float>(f.height()));
    } else {
        const float l = f.origin.x, rgt = f.origin.x + f.size.x;
        const float t = f.origin.y, b = f.origin.y + f.size.y;
        // Column by column, this maps left and right to -1 and 1, top and bottom to 1 and -1. With
        // origin 0 and width 800, x = 200 lands at -0.5.
        const float ortho[16] = {
            2.0f / (rgt - l),  0, 0, 0, 0, 2.0f / (t - b), 0, 0, 0, 0, -1, 0, (rgt + l) / (l - rgt),
            (t + b) / (b - t), 0, 1};
        glUniformMatrix4fv(projection_, 1, GL_FALSE, ortho);
    }
    glUniform1i(texture_, 0);
    // The sampler reads unit 0, and draw binds each command's texture to whichever unit is active.
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    // The index buffer binding is stored in the vertex array, so the array has to be bound first.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo_);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                          reinterpret_cast<void*>(offsetof(ImDrawVert, pos)));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                          reinterpret_cast<void*>(offsetof(ImDrawVert, uv)));
    // Normalised, so colour bytes 0 to 255 reach the shader as 0 to 1.
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert),
                          reinterpret_cast<void*>(offsetof(ImDrawVert, col)));
}

// Uploads the list's vertices and indices, then runs its commands in order. Call set_state first:
// this binds the buffers but no program or vertex layout.
void ListRenderer::draw(const ImDrawList& list, const ListFrame& frame, const Callback& callback) const {
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glBufferData(GL_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(list.VtxBuffer.Size) * static_cast<GLsizeiptr>(sizeof(ImDrawVert)),
                 list.VtxBuffer.Data, GL_STREAM_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo_);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(list.IdxBuffer.Size) * static_cast<GLsizeiptr>(sizeof(ImDrawIdx)),
                 list.IdxBuffer.Data, GL_STREAM_DRAW);
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
        if (cmd.UserCallback) {
            // The reset value is a marker, not a function to call, so it is tested first.
            // Otherwise the callback's result says whether the state must be set again.
            if (cmd.UserCallback == ImDrawCallback_ResetRenderState || callback(list, cmd)) set_state(frame);
            continue;
        }
        if (cmd.ElemCount == 0) continue;
        const std::array<int, 4> box = scissor_box(cmd, frame, top_row_first_);
        // Also catches clips under a pixel wide, which truncate to zero.
        if (box[2] <= 0 || box[3] <= 0) continue;
        glScissor(box[0], box[1], box[2], box[3]);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::intptr_t>(cmd.GetTexID())));
        // Indices are relative to VtxOffset, which lets 16-bit indices serve lists of more than
        // 65536 vertices. IdxOffset counts indices and becomes bytes: 6 of two bytes each start at
        // 12.
        glDrawElementsBaseVertex(
            GL_TRIANGLES, static_cast<GLsizei>(cmd.ElemCount),
            sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
            reinterpret_cast<void*>(static_cast<std::intptr_t>(cmd.IdxOffset * sizeof(ImDrawIdx))),
            static_cast<GLint>(cmd.VtxOffset));
    }
}

void render_list(const ImDrawList& list, const ListFrame& frame) {
    // ImDrawData takes pointers to non-const lists, hence the cast. The array lives on the stack,
    // so it is valid for this call only.
    ImDrawList* lists[] = {const_cast<ImDrawList*>(&list)};
    ImDrawData dd;
    dd.Valid = true;
    dd.CmdLists = lists;
    dd.CmdListsCount = 1;
    dd.TotalVtxCount = list.VtxBuffer.Size;
    dd.TotalIdxCount = list.IdxBuffer.Size;
    dd.DisplayPos = frame.origin;
    dd.DisplaySize = frame.size;
    dd.FramebufferScale = frame.scale;
    render_draw_data(&dd);
}

void render_draw_data(ImDrawData* dd) {
    if (!ensure_list_renderer()) return;
    const ListFrame frame{dd->DisplayPos, dd->DisplaySize, dd->FramebufferScale};
    if (frame.width() <= 0 || frame.height() <= 0) return;
    // What the paint that called this relies on afterwards: its viewport, scissor and blending.
    GLint viewport[4], scissor[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_SCISSOR_BOX, scissor);
    const GLboolean scissor_on = glIsEnabled(GL_SCISSOR_TEST), blend_on = glIsEnabled(GL_BLEND);
    GLint blend[4];
    glGetIntegerv(GL_BLEND_SRC_RGB, &blend[0]);
    glGetIntegerv(GL_BLEND_DST_RGB, &blend[1]);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend[2]);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &blend[3]);
    // Kept so that a nested render hands the outer draw data back to the callbacks still to come.
    const ImDrawData* outer = g_rendering;
    g_rendering = dd;
    const ListRenderer& r = g_lists.renderer;
    r.set_state(frame);
    for (int n = 0; n < dd->CmdListsCount; ++n)
        r.draw(*dd->CmdLists[n], frame, [](const ImDrawList& list, const ImDrawCmd& cmd) {
            // Returning false leaves the state as the callback set it, as add_premultiplied_blend
            // needs; a paint queues its own reset command.
            cmd.UserCallback(&list, &cmd);
            return false;
        });
    // Unbound so that later buffer and attribute calls do not alter this renderer's vertex array.
    glBindVertexArray(0);
    g_rendering = outer;
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
    (scissor_on ? glEnable : glDisable)(GL_SCISSOR_TEST);
    (blend_on ? glEnable : glDisable)(GL_BLEND);
    glBlendFuncSeparate(static_cast<GLenum>(blend[0]), static_cast<GLenum>(blend[1]),
                        static_cast<GLenum>(blend[2]), static_cast<GLenum>(blend[3]));
}

GLuint build_program(const char* vertex, const char* fragment, std::string* log) {
    const GLuint vs = compile(GL_VERTEX_SHADER, vertex, log);
    // Skipped when the vertex shader failed, so the log then holds that error alone.
    const GLuint fs = vs ? compile(GL_FRAGMENT_SHADER, fragment, log) : 0;
    if (!vs || !fs) {
        // A fragment shader that failed was already deleted by compile, which leaves only the
        // vertex one.
        if (vs) glDeleteShader(vs);
        return 0;
    }
    const GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    // Attached shaders are only marked here; OpenGL frees them with the program, or at once if
    // linking failed and the program goes.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        char buf[2048] = {};
        glGetProgramInfoLog(p, sizeof buf - 1, nullptr, buf);
        if (log) *log += buf;
        glDeleteProgram(p);
        return 0;
    }
    return p;
}

// Acts on the texture bound to the target. The filter also serves magnification, so it must be
// GL_NEAREST or GL_LINEAR, not a mipmap one.
void set_sampling(GLenum target, GLint filter, GLint wrap) {
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
}

// When fresh, storage is allocated anew, under a new name if tex is 0. Otherwise the pixels go
// into the existing storage, which must be at least w by h. The texture stays bound on return.
void write_texture_2d(GLuint& tex, GLint internal, GLenum format, GLsizei w, GLsizei h, const void* pixels,
                      bool fresh, GLint filter) {
    if (fresh) {
        if (!tex) glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        // With null pixels the storage is allocated but its contents are undefined.
        glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, GL_UNSIGNED_BYTE, pixels);
        set_sampling(GL_TEXTURE_2D, filter);
        return;
    }
    glBindTexture(GL_TEXTURE_2D, tex);
    if (pixels) glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format, GL_UNSIGNED_BYTE, pixels);
}

// Returns true when the target was rebuilt, which means its earlier contents are gone and must be
// drawn again. A change of size or of the wish for depth causes a rebuild.
bool Offscreen::ensure(int w, int h, bool with_depth) {
    if (fbo && w == width && h == height && (depth != 0) == with_depth) return false;
    release();
    width = w, height = h;
    write_texture_2d(colour, GL_RGBA8, GL_RGBA, w, h, nullptr, true);
    glBindTexture(GL_TEXTURE_2D, 0);
    GLint previous = 0;
    // The caller may be in the middle of drawing, so its framebuffer is put back at the end.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    if (with_depth) {
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT32F, w, h);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    return true;
}

void Offscreen::release() {
    if (fbo) glDeleteFramebuffers(1, &fbo);
    if (colour) glDeleteTextures(1, &colour);
    if (depth) glDeleteRenderbuffers(1, &depth);
    // Zeroed names make a second release harmless and force the next ensure to rebuild.
    fbo = colour = depth = 0;
    width = height = 0;
}

GLuint build_program_with_block(const char* vertex, const char* fragment, GLuint binding,
                                std::initializer_list<const char*> samplers, std::string* log) {
    const GLuint program = build_program(vertex, fragment, log);
    if (!program) return 0;
    const GLuint block = glGetUniformBlockIndex(program, "U");
    // A linker may drop a block the shaders do not use, so a missing one is no error.
    if (block != GL_INVALID_INDEX) glUniformBlockBinding(program, block, binding);
    // glUniform1i writes to the program in use, so this one must be active while its samplers are
    // set.
    glUseProgram(program);
    GLint unit = 0;
    // Units follow the order of the list: the first name reads unit 0, the second unit 1. A name
    // not found has location -1, which OpenGL ignores, but it still uses up its unit.
    for (const char* name : samplers) glUniform1i(glGetUniformLocation(program, name), unit++);
    glUseProgram(0);
    return program;
}

GLuint make_uniform_buffer(std::size_t bytes) {
    GLuint b = 0;
    glGenBuffers(1, &b);
    glBindBuffer(GL_UNIFORM_BUFFER, b);
    // Only reserves the bytes; they are undefined until the caller fills them.
    glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    return b;
}

tarsk::images::RgbaImage Offscreen::read_back() const {
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    // Only the read binding changes, so whatever is being drawn to stays bound.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    auto img = tarsk::read_pixels(width, height);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    return img;
}

std::uintptr_t current_context() {
    return static_cast<std::uintptr_t>(tarsk::native_context_serial());
}

draw::GpuCaps query_caps() {
    draw::GpuCaps caps;
    // Contexts older than 3.0 do not know these queries and leave the zeros, which the test below
    // rejects.
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // The default capabilities report no renderer, which makes choose_splat_path take the CPU.
    if (major < 3 || (major == 3 && minor < 3)) return caps;
    GLint tb = 0;
    glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &tb);
    caps.renderer = true;
    caps.max_texture_buffer = tb;
    const GLubyte* name = glGetString(GL_RENDERER);
    caps.software = name && draw::software_renderer(reinterpret_cast<const char*>(name));
    return caps;
}

void add_paint_callback(ImDrawList* list, ImVec2 min, ImVec2 max,
                        std::function<void(const PixelRect&)> paint) {
    // The first paint of a new frame or context drops the earlier ones, so draw data holding them
    // must be rendered before that.
    if (ImGui::GetFrameCount() != g_queued_frame || ImGui::GetCurrentContext() != g_queued_ctx) {
        g_queued.clear();
        g_queued_frame = ImGui::GetFrameCount();
        g_queued_ctx = ImGui::GetCurrentContext();
    }
    g_queued.push_back(std::make_unique<Queued>(Queued{std::move(paint), min, max}));
    list->AddCallback(run_queued, g_queued.back().get());
    // The paint leaves its own OpenGL state behind; this makes the renderer restore its state
    // before the next command.
    list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

void add_premultiplied_blend(ImDrawList* list) {
    list->AddCallback(
        [](const ImDrawList*, const ImDrawCmd*) {
            glEnable(GL_BLEND);
            glBlendEquation(GL_FUNC_ADD);
            // The source colour is already multiplied by its alpha, so its factor is one. This
            // holds until a reset command, which the caller has to add.
            glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        },
        nullptr);
}

// Remembers the draw framebuffer, the viewport and whether the scissor test is on, for the
// destructor to restore. The scissor box is not kept.
SavedTarget::SavedTarget() {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo_);
    glGetIntegerv(GL_VIEWPORT, viewport_.data());
    scissor_ = glIsEnabled(GL_SCISSOR_TEST);
}

SavedTarget::~SavedTarget() {
    // Binds the saved draw framebuffer for both drawing and reading.
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(fbo_));
    glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
    if (scissor_)
        glEnable(GL_SCISSOR_TEST);
    else
        glDisable(GL_SCISSOR_TEST);
}

}  // namespace draw::scene3d_gl
