#pragma once
// Small helpers of the shell: icon button geometry, the channel search, the
// colour parser and the opening of an empty window of a given kind.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plot_window/scheduling.hpp"

namespace app {

// Side of an icon button: the interactive height kept within 16 to 22 points (`zoom` pixels a point).
float icon_button_side(float interactive_height, float zoom);
// The glyph rectangle: the square inset on each side by 0.3 of its side.
std::array<float, 4> icon_glyph_rect(float left, float top, float side);

// Six hexadecimal digits after any leading '#' (white space around ignored); else opaque grey.
std::array<std::uint8_t, 4> parse_hex_color(std::string_view text);

}  // namespace app

namespace app::ouverture {

// An empty window of `kind` titled "<label> — #<id>"; nothing without a recording.
void open_window_of_kind(OpenContext ctx, WindowKind kind, std::string_view label);

}  // namespace app::ouverture
