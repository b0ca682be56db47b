/*
 * Wraps OpenGL objects for the 3D views and lets GL code paint inside an ImGui draw list. A paint
 * handed to add_paint_callback waits in a global queue until the UI renderer reaches its command;
 * run_queued then converts the rectangle to pixels, sets scissor and viewport, and calls it. Draw
 * data other than the window's own has to go through render_draw_data, because run_queued takes
 * the origin and scale from there. The helpers for programs, textures and targets act on the
 * current GL context.
 */
#include "scene3d/ui/gl.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "imgui_impl_opengl3.h"
#include "tarsk.hpp"

namespace tarsk {
// The event loop's number for the GL context of its window (never reused), 0 while none runs.
std::uint64_t native_context_serial();
}  // namespace tarsk

namespace scene3d_gl {
namespace {

// Returns 0 on failure, after appending the driver's message to the log and deleting the shader,
// so the caller has nothing to free.
GLuint compile(GLenum kind, const char* source, std::string* log) {
    const GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = GL_FALSE;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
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
    ImVec2 min, max;
};
// The draw commands hold raw pointers to these entries, so each is allocated on its own: growth of
// the vector moves the unique_ptrs but not the objects.
std::vector<std::unique_ptr<Queued>> g_queued;
int g_queued_frame = -1;
ImGuiContext* g_queued_ctx = nullptr;

// The draw data being rendered when it is not the window's own.
const ImDrawData* g_rendering = nullptr;

void run_queued(const ImDrawList*, const ImDrawCmd* cmd) {
    const auto* q = static_cast<const Queued*>(cmd->UserCallbackData);
    const ImDrawData* dd = g_rendering ? g_rendering : ImGui::GetDrawData();
    if (!q || !dd) return;
    GLint vp[4] = {};
    glGetIntegerv(GL_VIEWPORT, vp);  // the UI renderer's whole frame buffer
    const float sx = dd->FramebufferScale.x, sy = dd->FramebufferScale.y;
    // Each edge is rounded by itself instead of rounding a width, so rectangles sharing an edge in
    // points share it in pixels too. With origin 0 and scale 2, an edge at 10.4 becomes pixel 21.
    const auto px = [&](float v, float origin, float scale) { return static_cast<int>(std::lround((v - origin) * scale)); };
    const int x0 = px(q->min.x, dd->DisplayPos.x, sx), x1 = px(q->max.x, dd->DisplayPos.x, sx);
    const int y0 = px(q->min.y, dd->DisplayPos.y, sy), y1 = px(q->max.y, dd->DisplayPos.y, sy);
    if (x1 <= x0 || y1 <= y0) return;
    // ImGui counts y from the top and GL from the bottom, so the lower edge y1 gives the GL
    // origin: in a viewport 600 high, y from 100 to 300 becomes y = 300 with height 200.
    const PixelRect rect{x0, vp[3] - y1, x1 - x0, y1 - y0};
    // The list's clip rectangle bounds what the paint may touch.
    const int cx0 = std::max(x0, px(cmd->ClipRect.x, dd->DisplayPos.x, sx));
    const int cx1 = std::min(x1, px(cmd->ClipRect.z, dd->DisplayPos.x, sx));
    const int cy0 = std::max(y0, px(cmd->ClipRect.y, dd->DisplayPos.y, sy));
    const int cy1 = std::min(y1, px(cmd->ClipRect.w, dd->DisplayPos.y, sy));
    if (cx1 <= cx0 || cy1 <= cy0) return;
    glEnable(GL_SCISSOR_TEST);
    glScissor(cx0, vp[3] - cy1, cx1 - cx0, cy1 - cy0);
    // The viewport spans the full rectangle even where clipping cuts it, so a partly hidden view
    // keeps its scale and only the scissor trims it.
    glViewport(rect.x, rect.y, rect.width, rect.height);
    q->paint(rect);
}

}  // namespace

void render_draw_data(ImDrawData* dd) {
    // The previous value is put back afterwards, so a call nested in another rendering leaves the
    // outer one with its own origin and scale.
    const ImDrawData* outer = g_rendering;
    g_rendering = dd;
    ImGui_ImplOpenGL3_RenderDrawData(dd);
    g_rendering = outer;
}

GLuint build_program(const char* vertex, const char* fragment, std::string* log) {
    const GLuint vs = compile(GL_VERTEX_SHADER, vertex, log);
    // The fragment shader is not compiled once the vertex shader has failed, so the log then holds
    // only the first failure.
    const GLuint fs = vs ? compile(GL_FRAGMENT_SHADER, fragment, log) : 0;
    if (!vs || !fs) {
        if (vs) glDeleteShader(vs);
        return 0;
    }
    const GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    // Attached shaders are only marked for deletion here; GL frees them together with the program,
    // so neither exit below has to handle them.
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

void set_sampling(GLenum target, GLint filter, GLint wrap) {
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
}

// With `fresh` the storage is allocated anew, and a name is generated only if `tex` is 0.
// Otherwise the pixels overwrite the existing storage, which must already be at least w × h; null
// pixels then change nothing but the binding. The texture stays bound on return.
void write_texture_2d(GLuint& tex, GLint internal, GLenum format, GLsizei w, GLsizei h, const void* pixels,
                      bool fresh, GLint filter) {
    if (fresh) {
        if (!tex) glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, GL_UNSIGNED_BYTE, pixels);
        set_sampling(GL_TEXTURE_2D, filter);
        return;
    }
    glBindTexture(GL_TEXTURE_2D, tex);
    if (pixels) glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format, GL_UNSIGNED_BYTE, pixels);
}

// Returns true when the target was rebuilt, which discards its former contents, and false when
// size and depth choice already match. The caller's framebuffer binding is read before the new one
// is bound and put back at the end.
bool Offscreen::ensure(int w, int h, bool with_depth) {
    if (fbo && w == width && h == height && (depth != 0) == with_depth) return false;
    release();
    width = w, height = h;
    write_texture_2d(colour, GL_RGBA8, GL_RGBA, w, h, nullptr, true);
    glBindTexture(GL_TEXTURE_2D, 0);
    GLint previous = 0;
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
    // Zeroed names make a second release harmless and make ensure build everything again.
    fbo = colour = depth = 0;
    width = height = 0;
}

GLuint build_program_with_block(const char* vertex, const char* fragment, GLuint binding,
                                std::initializer_list<const char*> samplers, std::string* log) {
    const GLuint program = build_program(vertex, fragment, log);
    if (!program) return 0;
    const GLuint block = glGetUniformBlockIndex(program, "U");
    // A program without a block named U reports GL_INVALID_INDEX and needs no binding.
    if (block != GL_INVALID_INDEX) glUniformBlockBinding(program, block, binding);
    // glUniform1i writes to the program in use, so it must be current while the samplers receive
    // units 0, 1, 2 and so on in list order.
    glUseProgram(program);
    GLint unit = 0;
    for (const char* name : samplers) glUniform1i(glGetUniformLocation(program, name), unit++);
    glUseProgram(0);
    return program;
}

GLuint make_uniform_buffer(std::size_t bytes) {
    GLuint b = 0;
    glGenBuffers(1, &b);
    glBindBuffer(GL_UNIFORM_BUFFER, b);
    glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    return b;
}

tarsk::images::RgbaImage Offscreen::read_back() const {
    GLint previous = 0;
    // Only the read binding is changed and restored, so a draw target bound by the caller stays in
    // place.
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    auto img = tarsk::read_pixels(width, height);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    return img;
}

std::uintptr_t current_context() {
    return static_cast<std::uintptr_t>(tarsk::native_context_serial());
}

scene3d::GpuCaps query_caps() {
    scene3d::GpuCaps caps;
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // Below OpenGL 3.3 the default capabilities are returned: 3.2 stops here, while 4.0 passes
    // because the minor number counts only for major version 3.
    if (major < 3 || (major == 3 && minor < 3)) return caps;
    GLint tb = 0;
    glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &tb);
    caps.renderer = true;
    caps.max_texture_buffer = tb;
    return caps;
}

void add_paint_callback(ImDrawList* list, ImVec2 min, ImVec2 max, std::function<void(const PixelRect&)> paint) {
    // The first paint queued in a new frame or under another ImGui context drops the earlier
    // entries, so the draw lists that point to them must have been rendered by then.
    if (ImGui::GetFrameCount() != g_queued_frame || ImGui::GetCurrentContext() != g_queued_ctx) {
        g_queued.clear();
        g_queued_frame = ImGui::GetFrameCount();
        g_queued_ctx = ImGui::GetCurrentContext();
    }
    g_queued.push_back(std::make_unique<Queued>(Queued{std::move(paint), min, max}));
    list->AddCallback(run_queued, g_queued.back().get());
    // A paint may leave any GL state behind; this command makes the renderer set up its own state
    // again before the list's next commands.
    list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

// Commands added after this one blend as source + (1 − alpha) × destination, until something later
// in the list changes or resets the state.
void add_premultiplied_blend(ImDrawList* list) {
    list->AddCallback(
        [](const ImDrawList*, const ImDrawCmd*) {
            glEnable(GL_BLEND);
            glBlendEquation(GL_FUNC_ADD);
            glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        },
        nullptr);
}

// Saves the framebuffer, the viewport and whether the scissor test is on, for the destructor to
// restore at the end of the scope. The scissor box and other state such as blending or depth
// testing are not covered.
SavedTarget::SavedTarget() {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo_);
    glGetIntegerv(GL_VIEWPORT, viewport_.data());
    scissor_ = glIsEnabled(GL_SCISSOR_TEST);
}

SavedTarget::~SavedTarget() {
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(fbo_));
    glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
    if (scissor_)
        glEnable(GL_SCISSOR_TEST);
    else
        glDisable(GL_SCISSOR_TEST);
}

}  // namespace scene3d_gl
