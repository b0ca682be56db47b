#pragma once
// The geometry of the small icon buttons of window title bars and side panels.
#include <array>

namespace draw {

// Side of an icon button: the interactive height kept within 16 to 22 points (`zoom` pixels a point).
float icon_button_side(float interactive_height, float zoom);
// The glyph rectangle: the square inset on each side by 0.3 of its side.
std::array<float, 4> icon_glyph_rect(float left, float top, float side);

}  // namespace draw
