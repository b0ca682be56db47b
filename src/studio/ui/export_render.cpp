#include "studio/ui/export_render.hpp"

#include <GL/gl.h>
#include <GL/glext.h>
#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "draw/ui/gl.hpp"
#include "draw/ui/nv12_gl.hpp"
#include "draw/ui/video360_gl.hpp"
#include "font_atlas.hpp"
#include "fonts.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "lang.hpp"
#include "studio/export_paint.hpp"
#include "studio/ui/imgui_painter.hpp"
#include "system/i18n.hpp"
#include "video/decode.hpp"
#include "video/studio_view.hpp"

namespace studio_ui {
namespace {

std::mutex g_contexts_mutex;
std::vector<std::shared_ptr<ExportContext>> g_contexts;  // the UI thread's own references

std::string gl_error_text(const char* what, GLenum e) {
    return fmt::format(fmt::runtime(tarsk::tr("{} : erreur OpenGL 0x{:04x}", "{}: OpenGL error 0x{:04x}")), what,
                       static_cast<unsigned>(e));
}

const char* kVertex = R"(#version 330 core
layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 colour;
uniform vec2 size;
out vec2 f_uv;
out vec4 f_colour;
void main() {
    f_uv = uv;
    f_colour = colour;
    // Row 0 of the target is the picture's top row, so the read-back needs no flip.
    gl_Position = vec4(pos.x / size.x * 2.0 - 1.0, pos.y / size.y * 2.0 - 1.0, 0.0, 1.0);
}
)";
const char* kFragment = R"(#version 330 core
in vec2 f_uv;
in vec4 f_colour;
uniform sampler2D tex;
out vec4 out_colour;
void main() { out_colour = f_colour * texture(tex, f_uv); }
)";

// Marks the place of a 360° view in the draw list; the renderer paints it there.
void view_marker(const ImDrawList*, const ImDrawCmd*) {}

// Text through the export's own atlas; everything else as on the screen.
class ExportPainter final : public ImGuiPainter {
  public:
    using Fonts = std::map<std::pair<studio::FontFamily, int>, ImFont*>;
    ExportPainter(ImDrawList* dl, const Fonts& fonts) : ImGuiPainter(dl), fonts_(fonts) {}

    studio::TextRect text(studio::Vec2 pos, studio::Anchor anchor, std::string_view text, studio::Font font,
                          studio::Rgba colour) override {
        const std::string shown = i18n::localize_number_text(std::string(text));
        ImFont* f = pick(font);
        if (shown.empty() || !f) return plot_window::anchored_rect(pos.x, pos.y, 0, shown.empty() ? 0 : font.size, anchor);
        const ImVec2 size = f->CalcTextSizeA(font.size, FLT_MAX, 0.0f, shown.data(), shown.data() + shown.size());
        const studio::TextRect r = plot_window::anchored_rect(pos.x, pos.y, size.x, size.y, anchor);
        draw_list()->AddText(f, font.size, ImVec2(r.x0, r.y0), tarsk::to_imgui(colour), shown.data(),
                             shown.data() + shown.size());
        return r;
    }

  private:
    // The smallest baked size at least as large, else the largest.
    ImFont* pick(studio::Font font) const {
        ImFont* best = nullptr;
        for (const auto& [key, f] : fonts_) {
            if (key.first != font.family) continue;
            best = f;
            if (static_cast<float>(key.second) >= font.size) break;
        }
        return best;
    }
    const Fonts& fonts_;
};

class GlRenderer final : public studio::exporter::FrameRenderer {
  public:
    GlRenderer(std::shared_ptr<ExportContext> context, const studio::exporter::RenderSetup& setup)
        : context_(std::move(context)), setup_(setup) {}

    ~GlRenderer() override {
        if (!current_) return;
        if (pipeline_) pipeline_->release();
        target_.release();
        if (atlas_tex_) glDeleteTextures(1, &atlas_tex_);
        video_.release();
        converter_.release();
        if (vbo_) glDeleteBuffers(1, &vbo_);
        if (ebo_) glDeleteBuffers(1, &ebo_);
        if (vao_) glDeleteVertexArrays(1, &vao_);
        if (program_) glDeleteProgram(program_);
        glFinish();
        glfwMakeContextCurrent(nullptr);
    }

    std::expected<void, std::string> start() {
        glfwMakeContextCurrent(context_->window());
        if (glfwGetCurrentContext() != context_->window())
            return std::unexpected(std::string(tarsk::tr("Carte graphique indisponible.", "Graphics card unavailable.")));
        current_ = true;
        const int w = static_cast<int>(setup_.width), h = static_cast<int>(setup_.height);
        target_.ensure(w, h, false);
        glBindFramebuffer(GL_FRAMEBUFFER, target_.fbo);
        const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        if (status != GL_FRAMEBUFFER_COMPLETE)
            return std::unexpected(gl_error_text(tarsk::tr("Cible de rendu", "Render target"), status));
        std::string log;
        program_ = scene3d_gl::build_program(kVertex, kFragment, &log);
        if (!program_) return std::unexpected(log);
        size_loc_ = glGetUniformLocation(program_, "size");
        glGenVertexArrays(1, &vao_);
        glGenBuffers(1, &vbo_);
        glGenBuffers(1, &ebo_);
        glBindVertexArray(vao_);
        glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo_);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert), reinterpret_cast<void*>(offsetof(ImDrawVert, pos)));
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert), reinterpret_cast<void*>(offsetof(ImDrawVert, uv)));
        glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert), reinterpret_cast<void*>(offsetof(ImDrawVert, col)));
        glBindVertexArray(0);
        if (setup_.spherical) {
            pipeline_ = std::make_shared<video360_gl::Pipeline>();
            if (!video360_gl::ensure_program(*pipeline_)) return std::unexpected(pipeline_->log);
            video360_gl::set_globals(*pipeline_, *setup_.spherical);
        }
        bake_fonts();
        if (const GLenum e = glGetError(); e != GL_NO_ERROR)
            return std::unexpected(gl_error_text(tarsk::tr("Préparation du rendu", "Renderer set-up"), e));
        return {};
    }

    std::expected<void, std::string> draw(const std::vector<video_decode::VideoFrame>& video, double time) override {
        std::optional<studio::exporter::VideoTexture> tex;
        studio::exporter::SphericalView spherical;
        views_.clear();
        if (pipeline_) {
            if (upload_spherical(video))
                spherical = [this](studio::Painter&, const studio::Rect& r, const studio::ContenuVideo& v, std::size_t n) {
                    queue_view(r, v, n);
                };
        } else {
            if (!video.empty() && !nv12_gl::convert(converter_, video_, video.front()) && converter_.failed)
                return std::unexpected(std::string(tarsk::tr("Le nuanceur vidéo n'a pu être construit.",
                                                             "The video shader could not be built.")));
            if (video_.target.colour)
                tex = studio::exporter::VideoTexture{video_.target.colour, static_cast<std::uint32_t>(video_.width),
                                                     static_cast<std::uint32_t>(video_.height), true};
        }
        dl_._ResetForNewFrame();
        dl_.PushTextureID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(atlas_tex_)));
        dl_.PushClipRect(ImVec2(0, 0), ImVec2(static_cast<float>(setup_.width), static_cast<float>(setup_.height)));
        ExportPainter painter(&dl_, fonts_);
        const studio::Rect picture{{0, 0}, {static_cast<float>(setup_.width), static_cast<float>(setup_.height)}};
        const auto ctx = studio::context_of(setup_.overlay, setup_.session.get(), time);
        studio::exporter::paint_elements(painter, picture, setup_.layout, ctx, tex, spherical);
        dl_.PopClipRect();
        dl_.PopTextureID();
        render_list();
        if (const GLenum e = glGetError(); e != GL_NO_ERROR)
            return std::unexpected(gl_error_text(tarsk::tr("Rendu de l'image", "Frame rendering"), e));
        return {};
    }

    std::expected<void, std::string> read_back(std::vector<std::uint8_t>& rgba) override {
        rgba.resize(std::size_t{setup_.width} * setup_.height * 4);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, target_.fbo);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, static_cast<GLsizei>(setup_.width), static_cast<GLsizei>(setup_.height), GL_RGBA,
                     GL_UNSIGNED_BYTE, rgba.data());
        if (const GLenum e = glGetError(); e != GL_NO_ERROR)
            return std::unexpected(gl_error_text(tarsk::tr("Relecture de l'image rendue", "Reading the rendered frame back"), e));
        return {};
    }

  private:
    // The text sizes the layout uses (a first drawing into a recording painter tells them), in
    // whole pixels, for both families.
    void bake_fonts() {
        tarsk::fonts::use_freetype(atlas_);
        studio::RecordingPainter probe;
        const studio::Rect picture{{0, 0}, {static_cast<float>(setup_.width), static_cast<float>(setup_.height)}};
        const auto ctx = studio::context_of(setup_.overlay, setup_.session.get(), 0.0);
        studio::exporter::paint_elements(probe, picture, setup_.layout, ctx, std::nullopt);
        std::set<std::pair<studio::FontFamily, int>> sizes = {{studio::FontFamily::Proportional, 16},
                                                              {studio::FontFamily::Monospace, 16}};
        for (const studio::PaintOp& op : probe.ops())
            if (op.kind == studio::PaintOp::Kind::Text)
                sizes.insert({op.font.family, std::clamp(static_cast<int>(std::ceil(op.font.size)), 4, 512)});
        const tarsk::fonts::Definitions defs = tarsk::fonts::definitions();
        for (const auto& key : sizes) {
            const auto family =
                key.first == studio::FontFamily::Monospace ? tarsk::fonts::MONOSPACE : tarsk::fonts::PROPORTIONAL;
            if (ImFont* f = tarsk::fonts::add_family(atlas_, defs, family, static_cast<float>(key.second),
                                                     static_cast<float>(key.second)))
                fonts_[key] = f;
        }
        atlas_.Build();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        atlas_.GetTexDataAsRGBA32(&pixels, &w, &h);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        scene3d_gl::write_texture_2d(atlas_tex_, GL_RGBA8, GL_RGBA, w, h, pixels, true);
        atlas_.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(atlas_tex_)));
        atlas_.ClearTexData();

        shared_.TexUvWhitePixel = atlas_.TexUvWhitePixel;
        shared_.TexUvLines = atlas_.TexUvLines;
        shared_.Font = fonts_.empty() ? nullptr : fonts_.begin()->second;
        shared_.FontSize = shared_.Font ? shared_.Font->FontSize : 16.0f;
        shared_.CurveTessellationTol = 1.25f;
        shared_.SetCircleTessellationMaxError(0.30f);
        shared_.InitialFlags = ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedLinesUseTex |
                               ImDrawListFlags_AntiAliasedFill | ImDrawListFlags_AllowVtxOffset;
        shared_.ClipRectFullscreen = ImVec4(0, 0, static_cast<float>(setup_.width), static_cast<float>(setup_.height));
    }

    // The streams of a 360° frame on the card; true when the views can be drawn.
    bool upload_spherical(const std::vector<video_decode::VideoFrame>& video) {
        std::lock_guard lock(pipeline_->m);
        if (!video.empty()) video360_gl::upload_nv12(*pipeline_, video, video.front().time_s);
        return pipeline_->ready();
    }

    // A 360° view of an element, painted where the draw list has reached.
    void queue_view(const studio::Rect& r, const studio::ContenuVideo& v, std::size_t ordinal) {
        video360_gl::Callback cb;
        cb.state = pipeline_;
        cb.base = setup_.rotation;
        cb.slot = video_window::studio_slot(ordinal);
        cb.yaw = v.lacet, cb.pitch = v.tangage, cb.fov = v.champ;
        // Rows run downwards in the target (its first row is the picture's top): the view is
        // turned upside down by its aspect's sign.
        cb.aspect = -r.height() / std::max(r.width(), 1.0f);
        views_.push_back({r, std::move(cb)});
        dl_.AddCallback(view_marker, reinterpret_cast<void*>(static_cast<std::uintptr_t>(views_.size() - 1)));
    }

    // The view over its rectangle, within the clip in force.
    void paint_view(const ImDrawCmd& cmd) {
        const auto i = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(cmd.UserCallbackData));
        if (i >= views_.size()) return;
        const auto& [r, cb] = views_[i];
        const auto w = static_cast<float>(setup_.width), h = static_cast<float>(setup_.height);
        const auto px = [](float v) { return static_cast<GLint>(std::lround(v)); };
        const GLint x0 = px(r.min.x), y0 = px(r.min.y), x1 = px(r.max.x), y1 = px(r.max.y);
        const GLint cx0 = std::max(x0, px(std::max(cmd.ClipRect.x, 0.0f))), cy0 = std::max(y0, px(std::max(cmd.ClipRect.y, 0.0f)));
        const GLint cx1 = std::min(x1, px(std::min(cmd.ClipRect.z, w))), cy1 = std::min(y1, px(std::min(cmd.ClipRect.w, h)));
        if (x1 <= x0 || y1 <= y0 || cx1 <= cx0 || cy1 <= cy0) return;
        glViewport(x0, y0, x1 - x0, y1 - y0);
        glEnable(GL_SCISSOR_TEST);
        glScissor(cx0, cy0, cx1 - cx0, cy1 - cy0);
        std::lock_guard lock(cb.state->m);
        video360_gl::prepare(cb);
        video360_gl::paint(cb);
    }

    // The draw list's commands into the target, cleared to opaque black first.
    void render_list() {
        const auto w = static_cast<GLsizei>(setup_.width), h = static_cast<GLsizei>(setup_.height);
        glBindFramebuffer(GL_FRAMEBUFFER, target_.fbo);
        glViewport(0, 0, w, h);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(dl_.VtxBuffer.Size * sizeof(ImDrawVert)), dl_.VtxBuffer.Data,
                     GL_STREAM_DRAW);
        glBindVertexArray(vao_);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo_);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(dl_.IdxBuffer.Size * sizeof(ImDrawIdx)),
                     dl_.IdxBuffer.Data, GL_STREAM_DRAW);
        // The list's own state, again after each 360° view.
        const auto list_state = [&] {
            glViewport(0, 0, w, h);
            glEnable(GL_BLEND);
            glBlendEquation(GL_FUNC_ADD);
            glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            glDisable(GL_CULL_FACE);
            glDisable(GL_DEPTH_TEST);
            glEnable(GL_SCISSOR_TEST);
            glUseProgram(program_);
            glUniform2f(size_loc_, static_cast<float>(w), static_cast<float>(h));
            glActiveTexture(GL_TEXTURE0);
            glBindVertexArray(vao_);
        };
        list_state();
        for (const ImDrawCmd& cmd : dl_.CmdBuffer) {
            if (cmd.UserCallback) {
                if (cmd.UserCallback == view_marker) {
                    paint_view(cmd);
                    list_state();
                }
                continue;
            }
            if (cmd.ElemCount == 0) continue;
            const float x0 = std::max(cmd.ClipRect.x, 0.0f), y0 = std::max(cmd.ClipRect.y, 0.0f);
            const float x1 = std::min(cmd.ClipRect.z, static_cast<float>(w)), y1 = std::min(cmd.ClipRect.w, static_cast<float>(h));
            if (x1 <= x0 || y1 <= y0) continue;
            glScissor(static_cast<GLint>(x0), static_cast<GLint>(y0), static_cast<GLsizei>(x1 - x0), static_cast<GLsizei>(y1 - y0));
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(cmd.GetTexID())));
            glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(cmd.ElemCount),
                                     sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                                     reinterpret_cast<void*>(cmd.IdxOffset * sizeof(ImDrawIdx)),
                                     static_cast<GLint>(cmd.VtxOffset));
        }
        glBindVertexArray(0);
        glDisable(GL_SCISSOR_TEST);
    }

    struct View {
        studio::Rect rect;
        video360_gl::Callback callback;
    };

    std::shared_ptr<ExportContext> context_;
    studio::exporter::RenderSetup setup_;
    std::shared_ptr<video360_gl::Pipeline> pipeline_;  // a 360° source's views
    std::vector<View> views_;                          // those of the frame being drawn
    bool current_ = false;
    scene3d_gl::Offscreen target_;
    GLuint program_ = 0, vao_ = 0, vbo_ = 0, ebo_ = 0, atlas_tex_ = 0;
    nv12_gl::Converter converter_;
    nv12_gl::Picture video_;  // the flat source's picture in colour
    GLint size_loc_ = -1;
    ImFontAtlas atlas_;
    ExportPainter::Fonts fonts_;
    ImDrawListSharedData shared_;
    ImDrawList dl_{&shared_};
};

}  // namespace

ExportContext::~ExportContext() {
    if (window_) glfwDestroyWindow(window_);
}

std::expected<std::shared_ptr<ExportContext>, std::string> make_export_context() {
    GLFWwindow* ui = glfwGetCurrentContext();
    if (!ui) return std::unexpected(std::string(tarsk::tr("Carte graphique indisponible.", "Graphics card unavailable.")));
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_MAXIMIZED, GLFW_FALSE);
    GLFWwindow* w = glfwCreateWindow(16, 16, "velkor-export", nullptr, ui);
    glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
    glfwMakeContextCurrent(ui);
    if (!w) return std::unexpected(std::string(tarsk::tr("Carte graphique indisponible.", "Graphics card unavailable.")));
    std::shared_ptr<ExportContext> c(new ExportContext());
    c->window_ = w;
    std::lock_guard lock(g_contexts_mutex);
    g_contexts.push_back(c);
    return c;
}

void collect_export_contexts() {
    std::lock_guard lock(g_contexts_mutex);
    std::erase_if(g_contexts, [](const std::shared_ptr<ExportContext>& c) { return c.use_count() == 1; });
}

studio::exporter::RendererFactory gl_renderer_factory(std::shared_ptr<ExportContext> context) {
    return [context = std::move(context)](const studio::exporter::RenderSetup& setup)
               -> std::expected<std::unique_ptr<studio::exporter::FrameRenderer>, std::string> {
        auto r = std::make_unique<GlRenderer>(context, setup);
        if (auto s = r->start(); !s) return std::unexpected(s.error());
        return r;
    };
}

}  // namespace studio_ui
