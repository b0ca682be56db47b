#pragma once
// The studio canvas without drawing: the 16:9 picture in the central area, where each element
// lies on it, which element a point hits, and what a press, a drag, a click, the wheel and the
// Delete key do to the edited layout.
#include <cstddef>
#include <optional>

#include "studio/painter.hpp"
#include "studio/state.hpp"

namespace studio {

// The largest 16:9 rectangle that fits in the area, centred.
Rect picture_rect(const Rect& area);
// The screen rectangle of a frame [x, y, w, h] on the picture.
Rect element_rect(const Rect& picture, const std::array<float, 4>& cadre);
// The last element whose rectangle holds the point (edges included).
std::optional<std::size_t> topmost_at(const StudioState& s, const Rect& picture, Vec2 p);
// The resize handle of a rectangle: the 12-point square ending at its bottom-right corner.
inline constexpr float kHandle = 12.0f;
Rect handle_rect(const Rect& r);
// How many `Video` elements come before element `index`.
std::size_t video_ordinal(const std::vector<records::studio::Element>& elements, std::size_t index);
// The layout's video views (lacet, tangage, champ), in layout order.
std::vector<std::array<float, 3>> video_views(const std::vector<records::studio::Element>& elements);

// One frame's input over the canvas, as the toolkit reports it.
struct CanvasInput {
    std::optional<Vec2> pointer;       // current pointer position, when known
    bool hovered = false;              // the pointer is over the picture
    bool drag_started = false;         // a drag starts in this frame…
    std::optional<Vec2> press_origin;  // …from here, when the input knows it
    bool secondary = false;            // …with the secondary button held
    bool dragging = false;             // a drag goes on in this frame
    bool drag_stopped = false;
    bool clicked = false;   // a primary click without a drag
    Vec2 delta;             // pointer movement since the previous frame
    float scroll_y = 0.0f;  // vertical wheel scroll of the frame, points
    bool delete_pressed = false;
    bool text_focus = false;  // a text field has the keyboard
};

// Applies the frame's interactions to the edited layout and the selection.
void canvas_interact(StudioState& s, const Rect& picture, bool video_360, const CanvasInput& in);

}  // namespace studio
