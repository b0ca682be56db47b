#pragma once
// Small helpers of the shell: the channel search, the colour parser and the opening of an empty window of a
// given kind.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "draw/icon_buttons.hpp"
#include "plot_window/scheduling.hpp"

namespace app {

using draw::icon_button_side;
using draw::icon_glyph_rect;

// Six hexadecimal digits after any leading '#' (white space around ignored); else opaque grey.
std::array<std::uint8_t, 4> parse_hex_color(std::string_view text);

}  // namespace app

namespace app::ouverture {

// An empty window of `kind` titled "<label> — #<id>"; nothing without a recording.
void open_window_of_kind(plot_window::ouverture::OpenContext ctx, WindowKind kind, std::string_view label);

}  // namespace app::ouverture
