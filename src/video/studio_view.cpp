/*
 * Works out which part of a picture fills a rectangle of another shape, and numbers the studio's
 * view slots.
 */
#include "video/studio_view.hpp"

#include <algorithm>

namespace video::window {

TexRange cover_range(float tw, float th, float rw, float rh) {
    const float ta = tw / std::max(th, 1.0f);
    const float ra = rw / std::max(rh, 1.0f);
    if (ta > ra) {
        // A 2:1 picture in a square gives k = 0.5, so u runs from 0.25 to 0.75.
        const float k = ra / ta;
        return {(1.0f - k) / 2.0f, (1.0f + k) / 2.0f, 0.0f, 1.0f};
    }
    const float q = ta / std::max(ra, 0.000001f);
    return {0.0f, 1.0f, (1.0f - q) / 2.0f, (1.0f + q) / 2.0f};
}

std::uint32_t studio_slot(std::size_t ordinal) {
    return ordinal < 15 ? static_cast<std::uint32_t>(15 - ordinal) : 0u;
}

}  // namespace video::window
