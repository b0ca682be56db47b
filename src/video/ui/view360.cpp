/*
 * Draws a 360° view as one item of the current toolkit window, either through the shared GL
 * pipeline or from a texture rendered on the processor. `show_360_view` leads: it tries
 * `prepare_gpu_view`, lets `estimate_seams` run, and calls `render_on_processor` only when the
 * pipeline is not ready. Both paths then submit an invisible button, whose state
 * `handle_view_input` reads to turn the view. Textures, the pipeline and the drawn rectangles live
 * in `View360Gpu` and outlast a decoder restart, so the last picture can stay on show.
 */
#include "video/ui/view360.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "draw/gpu_switch.hpp"
#include "draw/ui/fenetre_outils.hpp"
#include "draw/ui/gl.hpp"
#include "paint.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"
#include "video/view_turn.hpp"

namespace video::ui {

bool gl_renderer();  // pane.cpp

namespace {

using sys::tr;
using video::window::VideoView;
using video::window::VideoWindow;

// Compares with the angles of the last rendered picture, not those of the previous call, so slow
// moves add up: two steps of 0.0004 change nothing, a third makes 0.0012 and forces a new render.
bool angles_changed(const VideoView& v) {
    const auto moved = [](float a, float b) { return std::fabs(a - b) > 0.001f; };  // NaN: unchanged
    return moved(v.yaw, v.drawn_angles[0]) || moved(v.pitch, v.drawn_angles[1]) ||
           moved(v.fov, v.drawn_angles[2]);
}

}  // namespace

// A player alone is not enough: without `lrv_360` or a layout, neither renderer knows how to map
// the frames onto the sphere.
bool has_geometry(const VideoWindow& w) {
    return w.player && (w.player->lrv_360 || w.player->layout);
}

// Refreshes the view's texture when the frame time or the angles have changed. Each early return
// leaves the previous texture and its recorded time untouched, so a failed render keeps the old
// picture and is tried again at the next call.
void render_on_processor(VideoWindow& w, View360Gpu::Picture& pic, VideoView& view) {
    if (!has_geometry(w)) return;
    const auto& shown = w.player->current();
    if (!shown) return;
    const double t = shown->time_s;
    if (pic.texture && std::fabs(t - view.texture_time) <= 1e-9 && !angles_changed(view)) return;
    const video::v360::Frames frames = video::v360::frames_of(shown->frames);
    std::optional<video::stitch::SeamCorrection> seam;
    // The correction needs both a non-empty payload at this frame's time and offsets already found
    // by `estimate_seams`. It is used only in the layout branch below; the `lrv_360` branch takes
    // none.
    if (const std::string* p = brimo_gpmf::payload_at_time(w.player->gpmf_payloads, t);
        p && !p->empty() && w.seams.is_set())
        seam = video::stitch::SeamCorrection{&w.seams, *p, w.player->face_scale};
    const auto level = w.levelling();
    std::optional<video::v360::RgbaPicture> out;
    if (w.player->lrv_360)
        out = video::v360::render_lrv_view(w.view_cache, frames, view.yaw, view.pitch, view.fov,
                                           view.render_px[0], view.render_px[1], level);
    else if (w.player->layout)
        out = video::v360::render_eac_view(w.view_cache, *w.player->layout, frames, view.yaw, view.pitch,
                                           view.fov, view.render_px[0], view.render_px[1], seam, level);
    if (!out || out->width == 0 || out->height == 0) return;
    const int tw = static_cast<int>(out->width), th = static_cast<int>(out->height);
    // The texture binding and unpack alignment are context-wide state, so they are saved here and
    // put back after the upload, or later GL code would read its pixels with the wrong settings.
    // RGBA rows are multiples of 4 bytes, so an alignment of 4 adds no padding.
    GLint old_tex = 0, old_align = 4;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &old_tex);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &old_align);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const bool fresh = !pic.texture || pic.width != tw || pic.height != th;
    draw::scene3d_gl::write_texture_2d(pic.texture, GL_RGBA8, GL_RGBA, tw, th, out->pixels.data(), fresh);
    pic.width = tw, pic.height = th;
    glPixelStorei(GL_UNPACK_ALIGNMENT, old_align);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(old_tex));
    view.texture_time = t;
    view.drawn_angles = {view.yaw, view.pitch, view.fov};
}

namespace {

// Drag, wheel and double-click on the item just drawn.
void handle_view_input(VideoWindow& w, VideoView& view, std::size_t index, float width) {
    const ImGuiIO& io = ImGui::GetIO();
    video::window::ViewInput in;
    // The active test, unlike the hover test, still holds when the pointer leaves the view during
    // a drag. The zero threshold makes the first pixel of movement count.
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f))
        in.drag_x = io.MouseDelta.x, in.drag_y = io.MouseDelta.y;
    in.hovered = ImGui::IsItemHovered();
    in.double_clicked = in.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    in.scroll = in.hovered ? io.MouseWheel * 50.0f : 0.0f;
    video::window::turn_view(view, index, width, w.angle_locked, in);
}

}  // namespace

// Needs the GL context current. The pipeline frees its GL objects before the pointer is dropped,
// because draw callbacks hold shared copies that may keep the object itself alive longer.
void View360Gpu::release() {
    for (auto& [id, p] : pictures)
        if (p.texture) glDeleteTextures(1, &p.texture);
    pictures.clear();
    drawn.clear();
    if (pipeline) pipeline->release();
    pipeline.reset();
}

// Brings the pipeline up to date with the current frame and returns true only when it can draw.
// The `lrv_360` test comes before the layout test, in the same order as in `render_on_processor`,
// so both paths choose the same projection.
bool prepare_gpu_view(VideoWindow& w, View360Gpu& g) {
    if (!gl_renderer() || draw::no_gpu_simulated()) return false;
    if (!w.player || !w.player->current()) {
        // A decoder starting again, or not showing yet: the last picture stays on the card.
        if (!g.pipeline) return false;
        std::lock_guard lock(g.pipeline->m);
        return draw::video360_gl::ensure_program(*g.pipeline) && g.pipeline->ready();
    }
    const auto& shown = w.player->current();
    video::v360_gpu::Video360Globals wanted;
    if (w.player->lrv_360) {
        if (!shown || shown->frames.empty()) return false;
        wanted = video::v360_gpu::Video360Globals::light(shown->frames.front().width,
                                                         shown->frames.front().height);
    } else if (w.player->layout) {
        wanted = video::v360_gpu::Video360Globals::from_layout(*w.player->layout);
    } else {
        return false;
    }
    if (!g.pipeline) g.pipeline = std::make_shared<draw::video360_gl::Pipeline>();
    if (!shown) return false;
    // Held until return, so program, globals and planes change together under the pipeline's
    // mutex.
    std::lock_guard lock(g.pipeline->m);
    if (!draw::video360_gl::ensure_program(*g.pipeline)) return false;
    draw::video360_gl::set_globals(*g.pipeline, wanted);
    draw::video360_gl::upload_nv12(*g.pipeline, shown->frames, shown->time_s);
    return g.pipeline->ready();
}

// Runs until one estimate succeeds or 20 have been made. Frames without a payload return before
// the counter, so they use up no attempt.
void estimate_seams(VideoWindow& w) {
    if (w.seam_attempts >= 20 || w.seams.is_set() || !w.player || !w.player->layout || !w.player->current())
        return;
    const auto& shown = *w.player->current();
    const std::string* payload = brimo_gpmf::payload_at_time(w.player->gpmf_payloads, shown.time_s);
    if (!payload || payload->empty()) return;
    const video::stitch::SeamParams found = video::stitch::estimate_seam_offsets(
        *w.player->layout, video::v360::frames_of(shown.frames), *payload, w.player->face_scale);
    ++w.seam_attempts;
    if (found.is_set()) w.seams = found;
}

namespace {

// What the processor drew last for the view, kept while the decoder starts again.
bool has_kept_picture(const View360Gpu& g, const VideoView& view) {
    if (g.pipeline && g.pipeline->ready()) return true;
    const auto it = g.pictures.find(view.view_id);
    return it != g.pictures.end() && it->second.texture;
}

// Over the view's top left corner while its angle is frozen, since drag and wheel do nothing then.
void frozen_angle_note(const VideoWindow& w, ImVec2 at) {
    if (!w.angle_locked) return;
    const std::string text =
        tr("Angle figé : le regard ne tourne plus.", "Angle frozen: the look no longer turns.");
    const ImVec2 ts = ImGui::CalcTextSize(text.c_str());
    const ImVec2 p(at.x + 6.0f, at.y + 6.0f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(p.x - 4.0f, p.y - 2.0f), ImVec2(p.x + ts.x + 4.0f, p.y + ts.y + 2.0f),
                      IM_COL32(0, 0, 0, 160), 3.0f);
    tarsk::paint::record_text(text, tarsk::Rgba{255, 255, 255, 255}, p);
    dl->AddText(p, IM_COL32(255, 255, 255, 255), text.c_str());
}

}  // namespace

// Returns false only when no item was submitted, leaving the space to the caller; true means a
// picture or the decoding label was placed.
bool show_360_view(VideoWindow& w, View360Gpu& g, VideoView& view, std::size_t index, ImVec2 area) {
    if (!has_geometry(w) && !has_kept_picture(g, view)) return false;
    const auto started = std::chrono::steady_clock::now();
    const bool gpu = prepare_gpu_view(w, g);
    if (gpu) {
        const float ms =
            std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - started).count();
        // Smoothed so that one slow frame does not dominate: from 4 ms, a 14 ms frame gives 0.9 ×
        // 4 + 0.1 × 14 = 5 ms. The first measure is taken as it is.
        w.gpu_prepare_ms = w.gpu_prepare_ms <= 0 ? ms : 0.9f * w.gpu_prepare_ms + 0.1f * ms;
    }
    w.gpu_view_used = gpu;
    estimate_seams(w);
    // The index operator may create an entry with no texture, which is why the lookup further down
    // tests the texture as well.
    if (!gpu && gl_renderer()) render_on_processor(w, g.pictures[view.view_id], view);
    const ImVec2 size(std::max(area.x, 1.0f), std::max(area.y, 1.0f));
    if (gpu) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::InvisibleButton("view360", size);
        draw::video360_gl::Callback cb;
        cb.state = g.pipeline;
        cb.base = w.levelling().value_or(video::v360::Quat{});
        cb.slot = index;
        cb.yaw = view.yaw, cb.pitch = view.pitch, cb.fov = view.fov;
        // Height over width, so a 1600 by 900 view gives 0.5625.
        cb.aspect = size.y / std::max(size.x, 1.0f);
        draw::video360_gl::add_view(ImGui::GetWindowDrawList(), at, ImVec2(at.x + size.x, at.y + size.y),
                                    std::move(cb));
        g.drawn[view.view_id] = ImVec4(at.x, at.y, at.x + size.x, at.y + size.y);
        if (w.player)
            if (const auto& shown = w.player->current()) view.texture_time = shown->time_s;
        handle_view_input(w, view, index, size.x);
        frozen_angle_note(w, at);
        return true;
    }
    const auto it = g.pictures.find(view.view_id);
    if (it != g.pictures.end() && it->second.texture) {
        const float tw = static_cast<float>(it->second.width), th = static_cast<float>(it->second.height);
        // Fits the whole picture inside the area: 1280 by 720 in 1000 by 360 takes the smaller of
        // 0.78 and 0.5, giving 640 by 360 with a left margin of 180. The 0.01 floor keeps the size
        // positive when the area has shrunk to nothing.
        float s = std::min(area.x / tw, area.y / th);
        if (std::isnan(s)) s = area.x / tw;
        s = std::max(s, 0.01f);
        const ImVec2 shown_size(tw * s, th * s);
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (area.x - shown_size.x) * 0.5f));
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::InvisibleButton("view360", ImVec2(std::max(shown_size.x, 1.0f), std::max(shown_size.y, 1.0f)));
        ImGui::GetWindowDrawList()->AddImage(
            reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(it->second.texture)), at,
            ImVec2(at.x + shown_size.x, at.y + shown_size.y));
        g.drawn[view.view_id] = ImVec4(at.x, at.y, at.x + shown_size.x, at.y + shown_size.y);
        handle_view_input(w, view, index, shown_size.x);
        frozen_angle_note(w, at);
        return true;
    }
    // Reached with no texture to draw: the decoder's status is shown in the middle of the area
    // instead.
    if (!w.player) return false;
    const auto status = w.player->status();
    const std::string label = video::window::decoding_label(status.error);
    const ImVec2 ts = ImGui::CalcTextSize(label.c_str());
    const ImVec2 at = ImGui::GetCursorPos();
    ImGui::SetCursorPos(
        ImVec2(at.x + std::max(0.0f, (area.x - ts.x) * 0.5f), at.y + std::max(0.0f, (area.y - ts.y) * 0.5f)));
    if (status.error)
        tarsk::text_coloured(label, tarsk::theme::current_palette()[tarsk::Slot::negative]);
    else
        draw::fenetres::text(label);
    // Moves the cursor to the bottom of the area, so what follows sits where it would under a
    // full-height picture.
    ImGui::SetCursorPos(ImVec2(at.x, at.y + area.y));
    return true;
}

}  // namespace video::ui
