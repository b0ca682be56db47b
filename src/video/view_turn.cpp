/*
 * Applies one frame of mouse input to a view's yaw, pitch and field of view, taking the
 * double-click after the drag so that the reset wins.
 */
#include "video/view_turn.hpp"

#include <algorithm>
#include <cmath>

namespace video::window {

void turn_view(VideoView& v, std::size_t index, float width, bool locked, const ViewInput& in) {
    if (locked) return;
    if (in.drag_x != 0 || in.drag_y != 0) {
        const float k = v.fov / std::max(width, 1.0f);
        float yaw = std::fmod(v.yaw - in.drag_x * k, 360.0f);
        // fmod keeps the sign: 2 - 5 gives -3, which becomes 357.
        if (yaw < 0) yaw += 360.0f;
        v.yaw = yaw;
        v.pitch = std::clamp(v.pitch + in.drag_y * k, -89.0f, 89.0f);
    }
    if (in.double_clicked) {
        v.yaw = default_yaw(std::min<std::size_t>(index, 3));
        v.pitch = 0;
        v.fov = 100;
    }
    if (in.hovered && in.scroll != 0) v.fov = std::clamp(v.fov - 0.05f * in.scroll, 30.0f, 140.0f);
}

}  // namespace video::window
