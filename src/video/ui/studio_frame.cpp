/*
 * Paints the video's current flat frame into a studio element: the first element to meet a new
 * frame time has it converted by `upload_frame`, and later ones sharing the same `StudioPicture`
 * only draw the stored target texture.
 */
#include "video/ui/studio_frame.hpp"

#include <cmath>
#include <cstdint>

#include "video/studio_view.hpp"

namespace video_ui {

void StudioPicture::release() {
    if (picture.y) glDeleteTextures(1, &picture.y);
    if (picture.uv) glDeleteTextures(1, &picture.uv);
    picture.target.release();
    picture = PanePicture{};
    time = std::numeric_limits<double>::quiet_NaN();
}

bool show_studio_frame(video_window::VideoWindow& w, Gpu& gpu, StudioPicture& sp, studio::Painter& p,
                       const studio::Rect& r, video_window::Angle3 /*view*/, std::size_t /*ordinal*/) {
    p.rect_filled(r, 0.0f, {0, 0, 0, 255});
    if (w.link.spherical) return false;
    const auto* shown = w.shown();
    if (!shown || shown->frames.empty()) return false;
    // Written as a negated equality because NaN equals nothing: a new or released picture has a
    // NaN time and so always uploads. A failed upload leaves `time` as it was, so the next call
    // tries again.
    if (!(shown->time_s == sp.time)) {
        const auto& f = shown->frames.front();
        if (f.width == 0 || f.height == 0 || !gl_renderer() || !upload_frame(gpu, sp.picture, f)) return false;
        sp.time = shown->time_s;
    }
    if (!sp.picture.target.colour) return false;
    const auto t = video_window::cover_range(static_cast<float>(sp.picture.width), static_cast<float>(sp.picture.height),
                                             r.width(), r.height());
    // The target holds the picture bottom row first.
    p.image(static_cast<std::uint64_t>(sp.picture.target.colour), r, {t.u0, 1.0f - t.v0}, {t.u1, 1.0f - t.v1},
            {255, 255, 255, 255});
    return true;
}

}  // namespace video_ui
