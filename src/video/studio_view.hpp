#pragma once
// How the studio shows the video in one of its elements: the part of the picture that covers the
// element, and the view slot of a 360° element.
#include <cstddef>
#include <cstdint>

namespace video::window {

// Texture coordinates (0 … 1, origin top left) of the part of a tw × th picture that covers an
// rw × rh rectangle, cropped equally on both sides.
struct TexRange {
    float u0 = 0, u1 = 1, v0 = 0, v1 = 1;
};
TexRange cover_range(float tw, float th, float rw, float rh);

// The uniform slot of the n-th video element of a layout: 15 − n, 0 from the sixteenth on.
std::uint32_t studio_slot(std::size_t ordinal);

}  // namespace video::window
