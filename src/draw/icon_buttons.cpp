/*
 * Computes the pixel geometry of square icon buttons and their glyphs.
 */
#include "draw/icon_buttons.hpp"

#include <algorithm>

namespace draw {

float icon_button_side(float interactive_height, float zoom) {
    return std::clamp(interactive_height, 16.0f * zoom, 22.0f * zoom);
}

std::array<float, 4> icon_glyph_rect(float left, float top, float side) {
    // A side of 20 gives an inset of 6 and a glyph 8 wide.
    const float inset = 0.3f * side;
    return {left + inset, top + inset, left + side - inset, top + side - inset};
}

}  // namespace draw
