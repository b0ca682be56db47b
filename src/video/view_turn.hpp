#pragma once
// How the mouse turns a 360° view: a drag turns it by the field of view per picture width, the
// wheel narrows or widens the field, a double-click goes back to the view's default direction.
#include <cstddef>

#include "video/window.hpp"

namespace video::window {

struct ViewInput {
    float drag_x = 0, drag_y = 0;  // this frame's drag, UI points
    bool double_clicked = false;   // primary button
    bool hovered = false;
    float scroll = 0;  // vertical scroll of this frame, UI points, up positive
};

// The view at `index` of its window, drawn `width` points wide; nothing while the angle is locked.
void turn_view(VideoView& view, std::size_t index, float width, bool locked, const ViewInput& input);

}  // namespace video::window
