#pragma once
// Texts painted by the instrument bodies with their numbers in the interface's language, and the
// single message a body shows in place of its content.
#include <string>
#include <string_view>

#include "draw/painted_text.hpp"
#include "fonts.hpp"
#include "imgui.h"
#include "theme.hpp"

namespace draw {

// Localises the numbers of `text`, lays it out on one line and paints it anchored at `pos`;
// returns the block's rectangle (zero width, nothing painted, for an empty text).
TextRect painter_text_loc(ImDrawList* dl, ImVec2 pos, Anchor anchor, std::string text,
                          tarsk::fonts::FontId font, tarsk::Rgba colour);
TextRect painter_text_loc_str(ImDrawList* dl, ImVec2 pos, Anchor anchor, std::string_view text,
                              tarsk::fonts::FontId font, tarsk::Rgba colour);

inline tarsk::fonts::FontId mono_font(float size) {
    return {tarsk::fonts::MONOSPACE, size};
}
inline tarsk::fonts::FontId prop_font(float size) {
    return {tarsk::fonts::PROPORTIONAL, size};
}

}  // namespace draw
