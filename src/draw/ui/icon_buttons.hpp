#pragma once
// Icon buttons drawn as strokes (close, maximise) and the resize grip of side panels.
#include <array>

#include "draw/icon_buttons.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace draw {

struct IconButton {
    tarsk::Response response;
    std::array<float, 4> glyph{};  // left, top, right, bottom
    tarsk::theme::Stroke stroke;
};

IconButton icon_button_rect();
tarsk::Response close_button();
tarsk::Response maximize_button();

// The grip along the left or right edge of the current side window: a drag changes `width`
// (points) by the pointer's travel, outwards, never below `min_width`.
void side_panel_resize_edge(const char* id, bool right_edge, float& width, float min_width);

}  // namespace draw
