#pragma once
// Monospace texts of the plot bodies: readouts, tick labels, hints.
#include <string>
#include <string_view>

#include "draw/ui/plot.hpp"
#include "fonts.hpp"
#include "imgui.h"
#include "paint.hpp"

namespace draw {

inline tarsk::fonts::FontId mono(float size) {
    return {tarsk::fonts::MONOSPACE, size};
}
inline void text(ImDrawList* dl, ImVec2 pos, std::string_view s, tarsk::Rgba c, float size) {
    tarsk::paint::draw_text(dl, pos, {mono(size), s, c});
}
inline ImVec2 measure(std::string_view s, float size) {
    return tarsk::paint::measure({mono(size), s, tarsk::Rgba{}});
}
// A text over the curves (or, `on` the window, beside the plot) on a plate that keeps it readable,
// in `c` moved just enough to read on the plate.
inline void plated(ImDrawList* dl, ImVec2 pos, std::string_view s, tarsk::Rgba c, float size,
                   draw::plot::Backdrop on = draw::plot::Backdrop::plot,
                   ImDrawFlags corners = ImDrawFlags_RoundCornersAll) {
    draw::plot::plated_text(dl, pos, {mono(size), s, draw::plot::legible(c, draw::plot::backdrop_colour(on))},
                            on, corners);
}
// The text, or its longest start followed by "…" that fits in `width`.
inline std::string elide(std::string_view s, float size, float width) {
    return tarsk::paint::elide({mono(size), s, tarsk::Rgba{}}, width);
}

}  // namespace draw
