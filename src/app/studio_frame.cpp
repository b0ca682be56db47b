/*
 * Paints the current video picture into a rectangle of the studio. A flat video is uploaded once
 * per shown time into a picture that all elements share, while a spherical one is drawn per
 * element, by a GPU callback or, failing that, from a picture rendered on the processor.
 * StudioPicture keeps the textures between frames until release.
 */
#include "app/studio_frame.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "draw/ui/video360_gl.hpp"
#include "video/studio_view.hpp"
#include "video/v360/video360.hpp"

namespace app::video_ui {

namespace {

constexpr studio::Rgba kWhite{255, 255, 255, 255};

std::uint64_t texture_id(GLuint t) {
    return static_cast<std::uint64_t>(t);
}

bool show_spherical(video::window::VideoWindow& w, video::ui::Gpu& gpu, StudioPicture& sp,
                    studio::ui::ImGuiPainter& p, const studio::Rect& r, video::window::Angle3 view,
                    std::size_t ordinal) {
    if (!video::ui::has_geometry(w)) return false;
    if (video::ui::prepare_gpu_view(w, gpu.view360)) {
        draw::video360_gl::Callback cb;
        cb.state = gpu.view360.pipeline;
        cb.base = w.levelling().value_or(video::v360::Quat{});
        cb.slot = video::window::studio_slot(ordinal);
        cb.yaw = view[0], cb.pitch = view[1], cb.fov = view[2];
        // The width is held at 1 or more so that an empty rectangle does not divide by zero.
        cb.aspect = r.height() / std::max(r.width(), 1.0f);
        draw::video360_gl::add_view(p.draw_list(), studio::ui::im(r.min), studio::ui::im(r.max),
                                    std::move(cb));
        return true;
    }
    // No pipeline on the card: the processor's picture of the element's view.
    if (!video::ui::gl_renderer()) return false;
    // Each ordinal has its own slot, so elements with different views do not overwrite each
    // other's picture. The reference below is taken after the resize, which may move the slots.
    if (sp.spherical.size() <= ordinal) sp.spherical.resize(ordinal + 1);
    StudioPicture::Spherical& s = sp.spherical[ordinal];
    s.view.yaw = view[0], s.view.pitch = view[1], s.view.fov = view[2];
    const auto px = [](float v) {
        return static_cast<std::uint32_t>(std::clamp(std::round(v), 1.0f, 8192.0f));
    };
    const std::array<std::uint32_t, 2> size = video::v360::output_size(px(r.width()), px(r.height()));
    // A new size marks the view stale, because the picture held was rendered for the old one.
    if (s.view.render_px != size) {
        s.view.render_px = size;
        s.view.mark_stale();
    }
    video::ui::render_on_processor(w, s.picture, s.view);
    if (!s.picture.texture) return false;
    p.image(texture_id(s.picture.texture), r, {0, 0}, {1, 1}, kWhite);
    return true;
}

}  // namespace

void StudioPicture::release() {
    video::ui::release_picture(picture);
    // NaN equals nothing, so the next flat frame is uploaded again whatever its time.
    time = std::numeric_limits<double>::quiet_NaN();
    for (Spherical& s : spherical)
        if (s.picture.texture) glDeleteTextures(1, &s.picture.texture);
    spherical.clear();
}

bool show_studio_frame(video::window::VideoWindow& w, video::ui::Gpu& gpu, StudioPicture& sp,
                       studio::ui::ImGuiPainter& p, const studio::Rect& r, video::window::Angle3 view,
                       std::size_t ordinal) {
    // Black goes down first, so the rectangle is still covered when a return of false means no
    // picture was drawn.
    p.rect_filled(r, 0.0f, {0, 0, 0, 255});
    if (w.link.spherical) return show_spherical(w, gpu, sp, p, r, view, ordinal);
    const auto* shown = w.shown();
    if (!shown || shown->frames.empty()) return false;
    // Written as a negated equality so that a NaN time also leads to an upload.
    if (!(shown->time_s == sp.time)) {
        const auto& f = shown->frames.front();
        if (f.width == 0 || f.height == 0 || !video::ui::gl_renderer() ||
            !video::ui::upload_frame(gpu, sp.picture, f))
            return false;
        // Set only after a successful upload; after a failure the old time stays and the next call
        // tries again.
        sp.time = shown->time_s;
    }
    if (!sp.picture.target.colour) return false;
    const auto t = video::window::cover_range(static_cast<float>(sp.picture.width),
                                              static_cast<float>(sp.picture.height), r.width(), r.height());
    // The target holds the picture bottom row first.
    p.image(texture_id(sp.picture.target.colour), r, {t.u0, 1.0f - t.v0}, {t.u1, 1.0f - t.v1}, kWhite);
    return true;
}

}  // namespace app::video_ui
