#include "studio/ui/export_render.hpp"

#include <GL/gl.h>
#include <GL/glext.h>
#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <vector>

#include "brimo-video/video.hpp"
#include "brimo-video/yuv420p.hpp"
#include "draw/gpu_switch.hpp"
#include "draw/ui/gl.hpp"
#include "draw/ui/nv12_gl.hpp"
#include "draw/ui/video360_gl.hpp"
#include "font_atlas.hpp"
#include "fonts.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "studio/export_paint.hpp"
#include "studio/ui/imgui_painter.hpp"
#include "studio/ui/soft_raster.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"
#include "video/decode.hpp"
#include "video/studio_view.hpp"

namespace studio::ui {
namespace {

std::mutex g_contexts_mutex;
std::vector<std::shared_ptr<ExportContext>> g_contexts;  // the UI thread's own references

std::string gl_error_text(const char* what, GLenum e) {
    return fmt::format(fmt::runtime(sys::tr("{} : erreur OpenGL 0x{:04x}", "{}: OpenGL error 0x{:04x}")),
                       what, static_cast<unsigned>(e));
}

// The composed frame as the encoder takes it: its luma in a target of W × H bytes, its Cb and Cr
// planes one above the other in a target of W/2 × H bytes, each chroma sample from the mean colour
// of its 2 × 2 block; read back one after the other, they make the yuv420p frame.
const char* kPackVertex = R"(#version 330 core
void main() {
    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    gl_Position = vec4(p, 0.0, 1.0);
}
)";
const char* kLumaFragment = R"(#version 330 core
uniform sampler2D picture;
uniform vec4 coef;
out float plane;
void main() {
    vec3 c = texelFetch(picture, ivec2(gl_FragCoord.xy), 0).rgb;
    plane = floor(clamp(dot(coef, vec4(c, 1.0)), 0.0, 255.0) + 0.5) / 255.0;
}
)";
const char* kChromaFragment = R"(#version 330 core
uniform sampler2D picture;
uniform vec4 coef;
uniform int first_row;
out float plane;
void main() {
    ivec2 at = 2 * ivec2(int(gl_FragCoord.x), int(gl_FragCoord.y) - first_row);
    vec3 c = 0.25 * (texelFetch(picture, at, 0).rgb + texelFetch(picture, at + ivec2(1, 0), 0).rgb +
                     texelFetch(picture, at + ivec2(0, 1), 0).rgb + texelFetch(picture, at + ivec2(1, 1), 0).rgb);
    plane = floor(clamp(dot(coef, vec4(c, 1.0)), 0.0, 255.0) + 0.5) / 255.0;
}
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
        const std::string shown = sys::i18n::localize_number_text(std::string(text));
        ImFont* f = pick(font);
        if (shown.empty() || !f)
            return draw::anchored_rect(pos.x, pos.y, 0, shown.empty() ? 0 : font.size, anchor);
        const ImVec2 size =
            f->CalcTextSizeA(font.size, FLT_MAX, 0.0f, shown.data(), shown.data() + shown.size());
        const studio::TextRect r = draw::anchored_rect(pos.x, pos.y, size.x, size.y, anchor);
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
        : FrameRenderer(setup), context_(std::move(context)), setup_(setup) {}

    ~GlRenderer() override {
        for (Laid& l : laid_)
            for (auto& d : l.done)
                if (d.valid()) d.wait();
        if (!current_) return;
        for (InFlight& f : ring_) {
            if (f.fence) glDeleteSync(f.fence);
            if (f.pbo) glDeleteBuffers(1, &f.pbo);
        }
        luma_.release();
        chroma_.release();
        if (pack_vao_) glDeleteVertexArrays(1, &pack_vao_);
        if (pipeline_) pipeline_->release();
        target_.release();
        if (atlas_tex_) glDeleteTextures(1, &atlas_tex_);
        video_.release();
        converter_.release();
        lists_.release();
        glFinish();
        glfwMakeContextCurrent(nullptr);
    }

    std::expected<void, std::string> start() {
        glfwMakeContextCurrent(context_->window());
        if (glfwGetCurrentContext() != context_->window())
            return std::unexpected(
                std::string(sys::tr("Carte graphique indisponible.", "Graphics card unavailable.")));
        current_ = true;
        // A driver drawing on the processor is slower at the overlays than painting them here.
        const GLubyte* name = glGetString(GL_RENDERER);
        soft_ = name && draw::software_renderer(reinterpret_cast<const char*>(name)) &&
                !draw::software_gpu_path_allowed();
        const int w = static_cast<int>(setup_.width), h = static_cast<int>(setup_.height);
        target_.ensure(w, h, false);
        glBindFramebuffer(GL_FRAMEBUFFER, target_.fbo);
        const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        if (status != GL_FRAMEBUFFER_COMPLETE)
            return std::unexpected(gl_error_text(sys::tr("Cible de rendu", "Render target"), status));
        std::string log;
        if (!lists_.make(true, &log)) return std::unexpected(log);
        if (setup_.spherical) {
            pipeline_ = std::make_shared<draw::video360_gl::Pipeline>();
            if (!draw::video360_gl::ensure_program(*pipeline_)) return std::unexpected(pipeline_->log);
            draw::video360_gl::set_globals(*pipeline_, *setup_.spherical);
        }
        bake_fonts();
        if (!pipeline_) find_overlays_above();
        if (auto p = start_packing(&log); !p) return std::unexpected(log);
        if (const GLenum e = glGetError(); e != GL_NO_ERROR)
            return std::unexpected(gl_error_text(sys::tr("Préparation du rendu", "Renderer set-up"), e));
        return {};
    }

    // The frame packed on the card and read into the next buffer of the ring without waiting.
    std::expected<void, std::string> submit() override {
        if (direct_now_) return submit_direct();
        if (!packs_) {
            order_.push_back(Kind::Processor);
            return FrameRenderer::submit();
        }
        const auto w = static_cast<GLsizei>(setup_.width), h = static_cast<GLsizei>(setup_.height);
        glDisable(GL_BLEND);
        glDisable(GL_SCISSOR_TEST);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, target_.colour);
        glBindVertexArray(pack_vao_);
        glBindFramebuffer(GL_FRAMEBUFFER, luma_.fbo);
        glViewport(0, 0, w, h);
        glUseProgram(luma_.program);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindFramebuffer(GL_FRAMEBUFFER, chroma_.fbo);
        glUseProgram(chroma_.program);
        for (int p = 0; p < 2; ++p) {
            glViewport(0, p * (h / 2), w / 2, h / 2);
            glUniform4fv(chroma_coef_, 1, brimo_video::rgb_rows(setup_.matrix)[1 + p].data());
            glUniform1i(chroma_row_, p * (h / 2));
            glDrawArrays(GL_TRIANGLES, 0, 3);
        }
        glBindVertexArray(0);
        InFlight& f = ring_[(oldest_ + pending_) % ring_.size()];
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, f.pbo);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, luma_.fbo);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glReadPixels(0, 0, w, h, GL_RED, GL_UNSIGNED_BYTE, nullptr);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, chroma_.fbo);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glReadPixels(0, 0, w / 2, h, GL_RED, GL_UNSIGNED_BYTE,
                     reinterpret_cast<void*>(std::size_t{setup_.width} * setup_.height));
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        f.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        glFlush();
        ++pending_;
        order_.push_back(Kind::Packed);
        if (const GLenum e = glGetError(); e != GL_NO_ERROR)
            return std::unexpected(
                gl_error_text(sys::tr("Relecture de l'image rendue", "Reading the rendered frame back"), e));
        return {};
    }

    // The oldest frame in flight, once the card has written it.
    std::expected<void, std::string> take(std::vector<std::uint8_t>& yuv) override {
        const std::string failed = sys::tr("Relecture de l'image rendue", "Reading the rendered frame back");
        if (order_.empty()) return std::unexpected(failed);
        const Kind kind = order_.front();
        order_.pop_front();
        if (kind == Kind::Processor) return FrameRenderer::take(yuv);
        if (kind == Kind::Direct) {
            Laid& slot = laid_[laid_first_];
            laid_first_ = (laid_first_ + 1) % laid_.size();
            --laid_count_;
            bool made = true;
            for (auto& d : slot.done) made = d.get() && made;
            release_kept(slot, made);
            if (!made) return std::unexpected(failed);
            yuv.swap(slot.yuv);
            return {};
        }
        if (pending_ == 0) return std::unexpected(failed);
        InFlight& f = ring_[oldest_];
        oldest_ = (oldest_ + 1) % ring_.size();
        --pending_;
        const GLenum waited = glClientWaitSync(f.fence, GL_SYNC_FLUSH_COMMANDS_BIT, GLuint64{60'000'000'000});
        glDeleteSync(f.fence);
        f.fence = nullptr;
        if (waited != GL_ALREADY_SIGNALED && waited != GL_CONDITION_SATISFIED)
            return std::unexpected(gl_error_text(
                failed.c_str(), waited == GL_TIMEOUT_EXPIRED ? GL_TIMEOUT_EXPIRED : glGetError()));
        const std::size_t bytes = packed_bytes();
        glBindBuffer(GL_PIXEL_PACK_BUFFER, f.pbo);
        const void* p =
            glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes), GL_MAP_READ_BIT);
        if (p) {
            yuv.resize(bytes);
            std::memcpy(yuv.data(), p, bytes);
            glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        }
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        if (!p) return std::unexpected(gl_error_text(failed.c_str(), glGetError()));
        return {};
    }

    std::size_t depth() const override { return packs_ ? ring_.size() - 1 : 0; }

    std::expected<void, std::string> draw(const std::vector<video::decode::VideoFrame>& video,
                                          double time) override {
        std::optional<studio::exporter::VideoTexture> tex;
        studio::exporter::SphericalView spherical;
        views_.clear();
        const video::decode::VideoFrame* whole = video.empty() ? nullptr : &video.front();
        direct_now_ = !pipeline_ && overlays_above_ && whole && whole->width == setup_.width &&
                      whole->height == setup_.height && setup_.width % 2 == 0 && setup_.height % 2 == 0 &&
                      whole->data.size() >= video::decode::nv12_frame_bytes(whole->width, whole->height);
        if (direct_now_) {
            // The picture fills the frame as decoded: only the overlays above it are drawn, on
            // transparent black, and laid over its own samples when the frame is submitted.
            direct_frame_.assign(
                whole->data.begin(),
                whole->data.begin() + static_cast<std::ptrdiff_t>(
                                          video::decode::nv12_frame_bytes(whole->width, whole->height)));
            direct_colour_ = whole->colour;
            build_list(*overlays_above_, std::nullopt, {}, time);
            soft_now_ = soft_ && soft_paintable(dl_, atlas_id()) && within_boxes();
            if (soft_now_) {
                soft_list_.copy(dl_);  // painted with the picture's bands
                return {};
            }
            return render_checked(0.0f, overlay_boxes_);
        }
        if (pipeline_) {
            if (upload_spherical(video))
                spherical = [this](studio::Painter&, const studio::Rect& r,
                                   const records::studio::ContenuVideo& v,
                                   std::size_t n) { queue_view(r, v, n); };
        } else {
            if (!video.empty() && !draw::nv12_gl::convert(converter_, video_, video.front()) &&
                converter_.failed)
                return std::unexpected(std::string(sys::tr("Le nuanceur vidéo n'a pu être construit.",
                                                           "The video shader could not be built.")));
            if (video_.target.colour)
                tex = studio::exporter::VideoTexture{video_.target.colour,
                                                     static_cast<std::uint32_t>(video_.width),
                                                     static_cast<std::uint32_t>(video_.height), true};
        }
        return paint(setup_.layout, tex, spherical, time, 1.0f);
    }

    std::expected<void, std::string> read_back(std::vector<std::uint8_t>& rgba) override {
        rgba.resize(std::size_t{setup_.width} * setup_.height * 4);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, target_.fbo);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, static_cast<GLsizei>(setup_.width), static_cast<GLsizei>(setup_.height), GL_RGBA,
                     GL_UNSIGNED_BYTE, rgba.data());
        if (const GLenum e = glGetError(); e != GL_NO_ERROR)
            return std::unexpected(
                gl_error_text(sys::tr("Relecture de l'image rendue", "Reading the rendered frame back"), e));
        return {};
    }

  private:
    enum class Kind : std::uint8_t { Processor, Packed, Direct };
    // A command painted here, kept from frame to frame: the corners of its triangles in the last
    // frame planned, and its box's pixels after its first `count` triangles (`prefix`).
    struct Kept {
        ScissorBox box;
        std::vector<ImDrawVert> last, prefix;
        std::size_t count = 0;
        std::vector<std::uint8_t> pixels;  // rows of the box
        bool ready = false;                // written by a frame already taken
        int writing = 0, reading = 0;      // frames in flight doing so
    };
    struct Step {
        enum Mode : std::uint8_t { All, Restore, Save } mode = All;
        std::size_t from = 0;  // the triangles before it come from, or go to, the kept pixels
    };
    // A frame being laid over its picture: what it is made from, and the work making it.
    struct Laid {
        std::vector<std::uint8_t> nv12, overlay, yuv;
        brimo_video::Colour colour;
        bool soft = false;  // its overlays painted on the processor from `list`
        SoftList list;
        std::vector<Step> steps;  // by command, with the kept pixels
        std::array<std::future<bool>, 4> done;
    };

    // The layout's elements into the target, cleared first to black of that opacity.
    // Only the `cleared` boxes when given (the rest is never read back).
    std::expected<void, std::string> paint(const records::studio::MiseEnPage& layout,
                                           std::optional<studio::exporter::VideoTexture> tex,
                                           const studio::exporter::SphericalView& spherical, double time,
                                           float clear_alpha,
                                           std::span<const brimo_video::PixelBox> cleared = {}) {
        build_list(layout, tex, spherical, time);
        return render_checked(clear_alpha, cleared);
    }

    ImTextureID atlas_id() const {
        return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(atlas_tex_));
    }

    // The draw list of the layout's elements.
    void build_list(const records::studio::MiseEnPage& layout,
                    std::optional<studio::exporter::VideoTexture> tex,
                    const studio::exporter::SphericalView& spherical, double time) {
        dl_._ResetForNewFrame();
        dl_.PushTextureID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(atlas_tex_)));
        dl_.PushClipRect(ImVec2(0, 0),
                         ImVec2(static_cast<float>(setup_.width), static_cast<float>(setup_.height)));
        ExportPainter painter(&dl_, fonts_);
        const studio::Rect picture{{0, 0},
                                   {static_cast<float>(setup_.width), static_cast<float>(setup_.height)}};
        const auto ctx = studio::context_of(setup_.overlay, setup_.session.get(), time);
        studio::exporter::paint_elements(painter, picture, layout, ctx, tex, spherical);
        dl_.PopClipRect();
        dl_.PopTextureID();
    }

    // Every command of the list within one of the overlays' boxes (nothing painted outside them).
    bool within_boxes() const {
        const auto w = static_cast<int>(setup_.width), h = static_cast<int>(setup_.height);
        for (const ImDrawCmd& c : dl_.CmdBuffer) {
            if (c.ElemCount == 0) continue;
            const ScissorBox s = scissor_of(c, w, h);
            if (s.x1 <= s.x0 || s.y1 <= s.y0) continue;
            const bool inside = std::ranges::any_of(overlay_boxes_, [&](const brimo_video::PixelBox& b) {
                return static_cast<int>(b.x0) <= s.x0 && s.x1 <= static_cast<int>(b.x1) &&
                       static_cast<int>(b.y0) <= s.y0 && s.y1 <= static_cast<int>(b.y1);
            });
            if (!inside) return false;
        }
        return true;
    }

    std::expected<void, std::string> render_checked(float clear_alpha,
                                                    std::span<const brimo_video::PixelBox> cleared) {
        render_list(clear_alpha, cleared);
        if (const GLenum e = glGetError(); e != GL_NO_ERROR)
            return std::unexpected(gl_error_text(sys::tr("Rendu de l'image", "Frame rendering"), e));
        return {};
    }

    // The overlays read back (colour premultiplied, as blending onto transparent black leaves it)
    // and laid over the decoded picture's samples on the processor, beside the next frame's drawing.
    std::expected<void, std::string> submit_direct() {
        Laid& slot = laid_[(laid_first_ + laid_count_) % laid_.size()];
        // Only the overlays' boxes are read or painted; the rest stays clear.
        slot.overlay.resize(std::size_t{setup_.width} * setup_.height * 4);
        slot.soft = soft_now_;
        if (soft_now_) {
            std::swap(slot.list, soft_list_);
            plan_kept(slot);
        } else {
            slot.steps.clear();
            if (auto r = read_boxes(slot); !r) return r;
        }
        slot.nv12.swap(direct_frame_);
        slot.colour = direct_colour_;
        slot.yuv.resize(packed_bytes());
        // In bands of rows at once.
        const std::uint32_t bands = 4, band = (setup_.height / bands + 1) & ~1u;
        for (std::uint32_t k = 0; k < bands; ++k) {
            const std::uint32_t r0 = std::min(k * band, setup_.height),
                                r1 = k + 1 == bands ? setup_.height : std::min((k + 1) * band, setup_.height);
            slot.done[k] = std::async(std::launch::async, [this, &slot, r0, r1] {
                if (slot.soft) paint_band(slot, r0, r1);
                return brimo_video::overlay_nv12_to_yuv420p(slot.nv12, slot.overlay, setup_.width,
                                                            setup_.height, slot.colour, overlay_boxes_,
                                                            slot.yuv, r0, r1);
            });
        }
        ++laid_count_;
        order_.push_back(Kind::Direct);
        return {};
    }

    // The overlays' boxes of the target read into the slot.
    std::expected<void, std::string> read_boxes(Laid& slot) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, target_.fbo);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(setup_.width));
        for (const brimo_video::PixelBox& b : overlay_boxes_)
            glReadPixels(static_cast<GLint>(b.x0), static_cast<GLint>(b.y0),
                         static_cast<GLsizei>(b.x1 - b.x0), static_cast<GLsizei>(b.y1 - b.y0), GL_RGBA,
                         GL_UNSIGNED_BYTE,
                         slot.overlay.data() + (std::size_t{b.y0} * setup_.width + b.x0) * 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        if (const GLenum e = glGetError(); e != GL_NO_ERROR)
            return std::unexpected(
                gl_error_text(sys::tr("Relecture de l'image rendue", "Reading the rendered frame back"), e));
        return {};
    }

    // The overlays' boxes in the rows [r0, r1) cleared, and the frame's list painted in them.
    void paint_band(Laid& slot, std::uint32_t r0, std::uint32_t r1) {
        for (const brimo_video::PixelBox& b : overlay_boxes_)
            for (std::uint32_t y = std::max(b.y0, r0); y < std::min(b.y1, r1); ++y)
                std::fill_n(slot.overlay.begin() +
                                static_cast<std::ptrdiff_t>((std::size_t{y} * setup_.width + b.x0) * 4),
                            (b.x1 - b.x0) * 4, std::uint8_t{0});
        const SoftTexture tex{atlas_pixels_.data(), atlas_w_, atlas_h_, atlas_alpha_};
        const int w = static_cast<int>(setup_.width), h = static_cast<int>(setup_.height);
        const int y0 = static_cast<int>(r0), y1 = static_cast<int>(r1);
        // Rows of a command's box between the overlay and its kept pixels, one way or the other.
        const auto rows = [&](Kept& k, bool restore) {
            const std::size_t bw = static_cast<std::size_t>(k.box.x1 - k.box.x0) * 4;
            for (int y = std::max(k.box.y0, y0); y < std::min(k.box.y1, y1); ++y) {
                std::uint8_t* o =
                    slot.overlay.data() + (static_cast<std::size_t>(y) * setup_.width + k.box.x0) * 4;
                std::uint8_t* kp = k.pixels.data() + static_cast<std::size_t>(y - k.box.y0) * bw;
                if (restore)
                    std::memcpy(o, kp, bw);
                else
                    std::memcpy(kp, o, bw);
            }
        };
        for (std::size_t i = 0; i < slot.list.commands.size(); ++i) {
            const Step step = i < slot.steps.size() ? slot.steps[i] : Step{};
            if (step.mode == Step::Restore) {
                rows(kept_[i], true);
                soft_paint_triangles(slot.list, i, step.from, SIZE_MAX, tex, slot.overlay, w, h, y0, y1);
            } else if (step.mode == Step::Save) {
                soft_paint_triangles(slot.list, i, 0, step.from, tex, slot.overlay, w, h, y0, y1);
                rows(kept_[i], false);
                soft_paint_triangles(slot.list, i, step.from, SIZE_MAX, tex, slot.overlay, w, h, y0, y1);
            } else {
                soft_paint_triangles(slot.list, i, 0, SIZE_MAX, tex, slot.overlay, w, h, y0, y1);
            }
        }
    }

    // What each command of a frame painted here does with the pixels kept from earlier frames.
    // A command alone in its box whose first triangles are those of the kept ones starts from
    // their pixels; one whose first triangles are those of the frame before keeps the pixels
    // after them for the next frames (made usable once this frame is taken). Pixels are only
    // rewritten while no frame in flight reads them.
    void plan_kept(Laid& slot) {
        const auto w = static_cast<int>(setup_.width), h = static_cast<int>(setup_.height);
        const auto& cmds = slot.list.commands;
        slot.steps.assign(cmds.size(), Step{});
        std::vector<ScissorBox> boxes;
        for (const ImDrawCmd& c : cmds) boxes.push_back(scissor_of(c, w, h));
        const auto meet = [](const ScissorBox& a, const ScissorBox& b) {
            return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
        };
        for (std::size_t i = 0; i < cmds.size() && i < kept_.size(); ++i) {
            const ScissorBox& box = boxes[i];
            if (box.x1 <= box.x0 || box.y1 <= box.y0) continue;
            bool alone = true;
            for (std::size_t j = 0; j < cmds.size() && alone; ++j) alone = j == i || !meet(box, boxes[j]);
            Kept& k = kept_[i];
            const bool same_box =
                k.box.x0 == box.x0 && k.box.y0 == box.y0 && k.box.x1 == box.x1 && k.box.y1 == box.y1;
            if (!same_box) {
                if (k.writing > 0 || k.reading > 0) continue;
                k = Kept{};
                k.box = box;
            }
            if (alone && k.ready && k.writing == 0 && k.count > 0 &&
                common_prefix(slot.list, i, k.prefix) == k.count) {
                slot.steps[i] = {Step::Restore, k.count};
                ++k.reading;
            } else if (alone && k.writing == 0 && k.reading == 0) {
                // Up to the first triangle that changed since the last frame, and since the
                // kept pixels: the place settles where the command's changing part begins.
                std::size_t same = common_prefix(slot.list, i, k.last);
                if (k.count > 0)
                    if (const std::size_t kept_same = common_prefix(slot.list, i, k.prefix); kept_same >= 8)
                        same = std::min(same, kept_same);
                if (same >= 8) {
                    k.prefix.assign(k.last.begin(), k.last.begin() + static_cast<std::ptrdiff_t>(same * 3));
                    k.count = same;
                    k.ready = false;
                    k.pixels.resize(static_cast<std::size_t>(box.x1 - box.x0) * (box.y1 - box.y0) * 4);
                    ++k.writing;
                    slot.steps[i] = {Step::Save, same};
                }
            }
            corners_of(slot.list, i, k.last);
        }
    }

    // A frame taken: the pixels it kept are usable (when it was made), those it read are free.
    void release_kept(Laid& slot, bool made) {
        for (std::size_t i = 0; i < slot.steps.size() && i < kept_.size(); ++i) {
            Kept& k = kept_[i];
            if (slot.steps[i].mode == Step::Save) {
                --k.writing;
                k.ready = made;
            } else if (slot.steps[i].mode == Step::Restore) {
                --k.reading;
            }
        }
        slot.steps.clear();
    }

    // The elements above the last video view that fills the whole frame, when no other video view
    // lies above it: drawn alone over the decoded picture of a flat source of the output's size.
    void find_overlays_above() {
        const auto& e = setup_.layout.elements;
        for (std::size_t i = e.size(); i-- > 0;) {
            if (!std::holds_alternative<records::studio::ContenuVideo>(e[i].contenu)) continue;
            const auto& c = e[i].cadre;
            if (!(c[0] == 0.0f && c[1] == 0.0f && c[2] == 1.0f && c[3] == 1.0f)) return;
            overlays_above_ = records::studio::MiseEnPage{
                setup_.layout.nom, {e.begin() + static_cast<std::ptrdiff_t>(i) + 1, e.end()}};
            // Each overlay paints within its frame (clipped to the picture): a pixel wider each way.
            const auto W = static_cast<float>(setup_.width), H = static_cast<float>(setup_.height);
            for (const records::studio::Element& o : overlays_above_->elements) {
                const auto clampx = [&](float v) {
                    return static_cast<std::uint32_t>(std::clamp(v, 0.0f, W));
                };
                const auto clampy = [&](float v) {
                    return static_cast<std::uint32_t>(std::clamp(v, 0.0f, H));
                };
                const brimo_video::PixelBox b{clampx(std::floor(o.cadre[0] * W) - 1),
                                              clampy(std::floor(o.cadre[1] * H) - 1),
                                              clampx(std::ceil((o.cadre[0] + o.cadre[2]) * W) + 1),
                                              clampy(std::ceil((o.cadre[1] + o.cadre[3]) * H) + 1)};
                if (b.x1 > b.x0 && b.y1 > b.y0) overlay_boxes_.push_back(b);
            }
            return;
        }
    }

    std::size_t packed_bytes() const { return std::size_t{setup_.width} * setup_.height * 3 / 2; }

    // The packing passes and their ring of read-back buffers; an odd size is converted on the
    // processor instead.
    bool start_packing(std::string* log) {
        packs_ = setup_.width % 2 == 0 && setup_.height % 2 == 0 && setup_.width > 0 && setup_.height > 0;
        if (!packs_) return true;
        const auto w = static_cast<GLsizei>(setup_.width), h = static_cast<GLsizei>(setup_.height);
        if (!luma_.make(kPackVertex, kLumaFragment, w, h, log) ||
            !chroma_.make(kPackVertex, kChromaFragment, w / 2, h, log))
            return false;
        glGenVertexArrays(1, &pack_vao_);
        glUseProgram(luma_.program);
        glUniform1i(glGetUniformLocation(luma_.program, "picture"), 0);
        glUniform4fv(glGetUniformLocation(luma_.program, "coef"), 1,
                     brimo_video::rgb_rows(setup_.matrix)[0].data());
        glUseProgram(chroma_.program);
        glUniform1i(glGetUniformLocation(chroma_.program, "picture"), 0);
        chroma_coef_ = glGetUniformLocation(chroma_.program, "coef");
        chroma_row_ = glGetUniformLocation(chroma_.program, "first_row");
        glUseProgram(0);
        for (InFlight& f : ring_) {
            glGenBuffers(1, &f.pbo);
            glBindBuffer(GL_PIXEL_PACK_BUFFER, f.pbo);
            glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(packed_bytes()), nullptr,
                         GL_STREAM_READ);
        }
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        return true;
    }

    // The text sizes the layout uses (a first drawing into a recording painter tells them), in
    // whole pixels, for both families.
    void bake_fonts() {
        tarsk::fonts::use_freetype(atlas_);
        studio::RecordingPainter probe;
        const studio::Rect picture{{0, 0},
                                   {static_cast<float>(setup_.width), static_cast<float>(setup_.height)}};
        const auto ctx = studio::context_of(setup_.overlay, setup_.session.get(), 0.0);
        studio::exporter::paint_elements(probe, picture, setup_.layout, ctx, std::nullopt);
        std::set<std::pair<studio::FontFamily, int>> sizes = {{studio::FontFamily::Proportional, 16},
                                                              {studio::FontFamily::Monospace, 16}};
        for (const studio::PaintOp& op : probe.ops())
            if (op.kind == studio::PaintOp::Kind::Text)
                sizes.insert({op.font.family, std::clamp(static_cast<int>(std::ceil(op.font.size)), 4, 512)});
        const tarsk::fonts::Definitions defs = tarsk::fonts::definitions();
        for (const auto& key : sizes) {
            const auto family = key.first == studio::FontFamily::Monospace ? tarsk::fonts::MONOSPACE
                                                                           : tarsk::fonts::PROPORTIONAL;
            if (ImFont* f = tarsk::fonts::add_family(atlas_, defs, family, static_cast<float>(key.second),
                                                     static_cast<float>(key.second)))
                fonts_[key] = f;
        }
        atlas_.Build();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        atlas_.GetTexDataAsRGBA32(&pixels, &w, &h);
        if (soft_ && pixels) {
            atlas_pixels_.assign(pixels, pixels + static_cast<std::size_t>(w) * h * 4);
            atlas_w_ = w, atlas_h_ = h;
            // Glyphs are white with coverage: painting samples that alone.
            bool white = true;
            for (std::size_t i = 0; i < atlas_pixels_.size() && white; i += 4)
                white = atlas_pixels_[i] == 255 && atlas_pixels_[i + 1] == 255 && atlas_pixels_[i + 2] == 255;
            if (white) {
                atlas_alpha_.resize(atlas_pixels_.size() / 4);
                for (std::size_t i = 0; i < atlas_alpha_.size(); ++i)
                    atlas_alpha_[i] = atlas_pixels_[i * 4 + 3];
            }
        }
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        draw::scene3d_gl::write_texture_2d(atlas_tex_, GL_RGBA8, GL_RGBA, w, h, pixels, true);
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
        shared_.ClipRectFullscreen =
            ImVec4(0, 0, static_cast<float>(setup_.width), static_cast<float>(setup_.height));
    }

    // The streams of a 360° frame on the card; true when the views can be drawn.
    bool upload_spherical(const std::vector<video::decode::VideoFrame>& video) {
        std::lock_guard lock(pipeline_->m);
        if (!video.empty()) draw::video360_gl::upload_nv12(*pipeline_, video, video.front().time_s);
        return pipeline_->ready();
    }

    // A 360° view of an element, painted where the draw list has reached.
    void queue_view(const studio::Rect& r, const records::studio::ContenuVideo& v, std::size_t ordinal) {
        draw::video360_gl::Callback cb;
        cb.state = pipeline_;
        cb.base = setup_.rotation;
        cb.slot = video::window::studio_slot(ordinal);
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
        const GLint cx0 = std::max(x0, px(std::max(cmd.ClipRect.x, 0.0f))),
                    cy0 = std::max(y0, px(std::max(cmd.ClipRect.y, 0.0f)));
        const GLint cx1 = std::min(x1, px(std::min(cmd.ClipRect.z, w))),
                    cy1 = std::min(y1, px(std::min(cmd.ClipRect.w, h)));
        if (x1 <= x0 || y1 <= y0 || cx1 <= cx0 || cy1 <= cy0) return;
        glViewport(x0, y0, x1 - x0, y1 - y0);
        glEnable(GL_SCISSOR_TEST);
        glScissor(cx0, cy0, cx1 - cx0, cy1 - cy0);
        std::lock_guard lock(cb.state->m);
        draw::video360_gl::prepare(cb);
        draw::video360_gl::paint(cb);
    }

    // The draw list's commands into the target, cleared to black of that opacity first (the whole
    // target, or the boxes given).
    void render_list(float clear_alpha, std::span<const brimo_video::PixelBox> cleared) {
        const auto w = static_cast<GLsizei>(setup_.width), h = static_cast<GLsizei>(setup_.height);
        glBindFramebuffer(GL_FRAMEBUFFER, target_.fbo);
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, clear_alpha);
        if (cleared.empty()) {
            glDisable(GL_SCISSOR_TEST);
            glClear(GL_COLOR_BUFFER_BIT);
        } else {
            glEnable(GL_SCISSOR_TEST);
            for (const brimo_video::PixelBox& b : cleared) {
                glScissor(static_cast<GLint>(b.x0), static_cast<GLint>(b.y0),
                          static_cast<GLsizei>(b.x1 - b.x0), static_cast<GLsizei>(b.y1 - b.y0));
                glClear(GL_COLOR_BUFFER_BIT);
            }
            glDisable(GL_SCISSOR_TEST);
        }
        // Row 0 of the target is the picture's top row, so the read-back needs no flip.
        const draw::scene3d_gl::ListFrame frame{
            {0, 0}, {static_cast<float>(w), static_cast<float>(h)}, {1, 1}};
        lists_.set_state(frame);
        // A 360° view painted where its marker stands, the list's state set again after it.
        lists_.draw(dl_, frame, [this](const ImDrawList&, const ImDrawCmd& cmd) {
            if (cmd.UserCallback != view_marker) return false;
            paint_view(cmd);
            return true;
        });
        glBindVertexArray(0);
        glDisable(GL_SCISSOR_TEST);
    }

    struct View {
        studio::Rect rect;
        draw::video360_gl::Callback callback;
    };
    // One packing pass: its program and its one-byte target.
    struct PackPass {
        GLuint program = 0, tex = 0, fbo = 0;
        bool make(const char* vertex, const char* fragment, GLsizei w, GLsizei h, std::string* log) {
            program = draw::scene3d_gl::build_program(vertex, fragment, log);
            if (!program) return false;
            glActiveTexture(GL_TEXTURE0);
            draw::scene3d_gl::write_texture_2d(tex, GL_R8, GL_RED, w, h, nullptr, true, GL_NEAREST);
            glGenFramebuffers(1, &fbo);
            glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
            if (const GLenum st = glCheckFramebufferStatus(GL_FRAMEBUFFER); st != GL_FRAMEBUFFER_COMPLETE) {
                *log = gl_error_text(sys::tr("Cible de rendu", "Render target"), st);
                return false;
            }
            return true;
        }
        void release() {
            if (fbo) glDeleteFramebuffers(1, &fbo);
            if (tex) glDeleteTextures(1, &tex);
            if (program) glDeleteProgram(program);
            *this = PackPass{};
        }
    };
    // A frame on its way back: its buffer, and the fence after its read.
    struct InFlight {
        GLuint pbo = 0;
        GLsync fence = nullptr;
    };

    std::shared_ptr<ExportContext> context_;
    studio::exporter::RenderSetup setup_;
    std::shared_ptr<draw::video360_gl::Pipeline> pipeline_;  // a 360° source's views
    std::vector<View> views_;                                // those of the frame being drawn
    bool current_ = false;
    draw::scene3d_gl::Offscreen target_;
    draw::scene3d_gl::ListRenderer lists_;
    GLuint atlas_tex_ = 0;
    draw::nv12_gl::Converter converter_;
    draw::nv12_gl::Picture video_;  // the flat source's picture in colour
    bool packs_ = false;
    PackPass luma_, chroma_;
    GLuint pack_vao_ = 0;
    GLint chroma_coef_ = -1, chroma_row_ = -1;
    std::array<InFlight, 3> ring_{};
    std::size_t oldest_ = 0, pending_ = 0;  // packed frames in flight, from ring_[oldest_] on
    std::deque<Kind> order_;                // every frame in flight, in order
    std::optional<records::studio::MiseEnPage> overlays_above_;
    std::vector<brimo_video::PixelBox> overlay_boxes_;  // where they may paint
    bool direct_now_ = false;                           // the frame drawn last is laid over its picture
    bool soft_ = false;      // the driver draws on the processor: overlays painted here
    bool soft_now_ = false;  // the frame drawn last is painted here, from soft_list_
    SoftList soft_list_;
    std::vector<Kept> kept_ = std::vector<Kept>(64);  // by command; never resized while frames are in flight
    std::vector<std::uint8_t> atlas_pixels_;          // the font atlas, kept when painting here
    std::vector<std::uint8_t> atlas_alpha_;           // its coverage alone, when it is all white
    int atlas_w_ = 0, atlas_h_ = 0;
    std::vector<std::uint8_t> direct_frame_;
    brimo_video::Colour direct_colour_;
    std::array<Laid, 3> laid_;
    std::size_t laid_first_ = 0, laid_count_ = 0;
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
    if (!ui)
        return std::unexpected(
            std::string(sys::tr("Carte graphique indisponible.", "Graphics card unavailable.")));
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_MAXIMIZED, GLFW_FALSE);
    GLFWwindow* w = glfwCreateWindow(16, 16, "velkor-export", nullptr, ui);
    glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
    glfwMakeContextCurrent(ui);
    if (!w)
        return std::unexpected(
            std::string(sys::tr("Carte graphique indisponible.", "Graphics card unavailable.")));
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

}  // namespace studio::ui
