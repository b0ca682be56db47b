#pragma once
// One exported frame's elements painted in list order: video views cropped to their frames,
// overlays drawn by the studio's overlay routine. Window-free: any painter serves.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "records/studio_pages.hpp"
#include "studio/overlay.hpp"
#include "studio/painter.hpp"

namespace studio::exporter {

// The source picture as the painter knows it.
struct VideoTexture {
    std::uint64_t texture = 0;
    std::uint32_t width = 0, height = 0;
    bool bottom_row_first = false;  // as GL keeps a target: sampled upside down
};

// Texture coordinates that fill a w × h frame with the picture, cropped equally on both sides.
std::pair<Vec2, Vec2> cover_uv(float frame_w, float frame_h, std::uint32_t picture_w,
                               std::uint32_t picture_h);

// An element's frame in the picture: its fractions times the picture's size.
Rect element_rect(const records::studio::Element& e, const Rect& picture);

// The 360° view of a video element painted over its frame `r`: its angles, and its ordinal among
// the layout's video elements (from 0, in list order).
using SphericalView = std::function<void(Painter& p, const Rect& r, const records::studio::ContenuVideo& view,
                                         std::size_t ordinal)>;

// Every element in order, each clipped to its frame within the picture. A video view paints the
// 360° view when `spherical` is given, else the picture when there is one, else nothing.
void paint_elements(Painter& p, const Rect& picture, const records::studio::MiseEnPage& layout,
                    const OverlayContext& ctx, const std::optional<VideoTexture>& video,
                    const SphericalView& spherical = {});

}  // namespace studio::exporter
