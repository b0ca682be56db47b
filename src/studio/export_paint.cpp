/*
 * Paints a layout's elements in list order, so later ones cover earlier ones: each element's
 * fractional frame becomes a rectangle that also clips it, then a video element takes the
 * spherical callback or a cropped picture, and the rest go to the overlay routine.
 */
#include "studio/export_paint.hpp"

#include <algorithm>

namespace studio::exporter {

std::pair<Vec2, Vec2> cover_uv(float frame_w, float frame_h, std::uint32_t picture_w,
                               std::uint32_t picture_h) {
    const float ra = frame_w / std::max(frame_h, 1.0f);
    const float va =
        static_cast<float>(picture_w) / static_cast<float>(std::max<std::uint32_t>(picture_h, 1));
    // A frame narrower than the picture loses width: a 100 × 100 frame on a 200 × 100 picture
    // gives q = 0.5, so u runs from 0.25 to 0.75.
    if (ra < va) {
        const float q = ra / va;
        return {{(1 - q) / 2, 0}, {(1 + q) / 2, 1}};
    }
    const float q = va / std::max(ra, 0.000001f);
    return {{0, (1 - q) / 2}, {1, (1 + q) / 2}};
}

Rect element_rect(const records::studio::Element& e, const Rect& picture) {
    const float w = picture.width(), h = picture.height();
    const Vec2 min{picture.min.x + e.cadre[0] * w, picture.min.y + e.cadre[1] * h};
    return {min, {min.x + e.cadre[2] * w, min.y + e.cadre[3] * h}};
}

void paint_elements(Painter& p, const Rect& picture, const records::studio::MiseEnPage& layout,
                    const OverlayContext& ctx, const std::optional<VideoTexture>& video,
                    const SphericalView& spherical) {
    std::size_t ordinal = 0;
    for (const records::studio::Element& e : layout.elements) {
        const Rect r = element_rect(e, picture);
        ClipScope clip(p, r.intersect(picture));
        if (const auto* v = std::get_if<records::studio::ContenuVideo>(&e.contenu)) {
            const std::size_t n = ordinal++;
            if (spherical) {
                spherical(p, r, *v, n);
                continue;
            }
            if (!video) continue;
            auto [uv0, uv1] = cover_uv(r.width(), r.height(), video->width, video->height);
            // The crop is centred, so exchanging the v ends flips the picture without moving the
            // crop: 0.25 to 0.75 becomes 0.75 to 0.25.
            if (video->bottom_row_first) uv0.y = 1.0f - uv0.y, uv1.y = 1.0f - uv1.y;
            p.image(video->texture, r, uv0, uv1, Rgba{255, 255, 255, 255});
        } else {
            draw_overlays(p, r, e.contenu, ctx);
        }
    }
}

}  // namespace studio::exporter
