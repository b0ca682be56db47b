#pragma once
// Square icon buttons drawn with line strokes: a close cross and a maximise square.
#include "tarsk.hpp"
#include "theme.hpp"

namespace app {

struct IconButton {
    tarsk::Response response;
    float glyph[4] = {0, 0, 0, 0};  // left, top, right, bottom
    tarsk::theme::Stroke stroke;
};

// A square that senses clicks, side the interactive height clamped to 16..22 points.
IconButton icon_button_rect();
tarsk::Response close_button();
tarsk::Response maximize_button();

}  // namespace app
