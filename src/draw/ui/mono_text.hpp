#pragma once
// Monospace texts of the plot bodies: readouts, tick labels, hints.
#include <string>
#include <string_view>

#include "fonts.hpp"
#include "imgui.h"
#include "paint.hpp"

namespace plot_window {

inline tarsk::fonts::FontId mono(float size) {
    return {tarsk::fonts::MONOSPACE, size};
}
inline void text(ImDrawList* dl, ImVec2 pos, std::string_view s, tarsk::Rgba c, float size) {
    tarsk::paint::draw_text(dl, pos, {mono(size), s, c});
}
inline ImVec2 measure(std::string_view s, float size) {
    return tarsk::paint::measure({mono(size), s, tarsk::Rgba{}});
}
// The text, or its longest start followed by "…" that fits in `width`.
inline std::string elide(std::string_view s, float size, float width) {
    return tarsk::paint::elide({mono(size), s, tarsk::Rgba{}}, width);
}

}  // namespace plot_window
