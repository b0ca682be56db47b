/*
 * Replays one frame's queued events into ImGui's input state and replaces its double-click
 * verdicts with ones based on event times. feed() runs before ImGui's new frame and leaves its
 * findings in the Pointer; after_new_frame() then writes them over what ImGui worked out. The same
 * Pointer has to be passed each frame, since it carries the held buttons and the last presses.
 */
#include "input_feed.hpp"

#include "imgui.h"

namespace tarsk::input {

namespace {

void press(Pointer& p, int b, double t, const ImGuiIO& io) {
    if (t <= 0) return;  // untimed: the toolkit's own reckoning stays
    const float dx = p.x - p.press_x[b], dy = p.y - p.press_y[b];
    const float near = io.MouseDoubleClickMaxDist;
    // With a limit of 0.30 s, presses in one place at 1.00, 1.20, 1.40 and 1.60 give single,
    // double, single, double. The initial press time of -1e30 keeps a button's first press from
    // counting as a double.
    const bool twice = !p.press_was_double[b] && t - p.press_t[b] < io.MouseDoubleClickTime &&
                       dx * dx + dy * dy < near * near;
    p.timed[b] = true;
    p.double_now[b] = twice;
    p.press_was_double[b] = twice;  // a third press starts afresh
    p.press_t[b] = t, p.press_x[b] = p.x, p.press_y[b] = p.y;
}
}  // namespace

void after_new_frame(const Pointer& pointer) {
    ImGuiIO& io = ImGui::GetIO();
    for (int b = 0; b < 5; ++b) {
        // Untimed presses, and buttons ImGui saw no click for, keep ImGui's own values.
        if (!pointer.timed[b] || !io.MouseClicked[b]) continue;
        io.MouseDoubleClicked[b] = pointer.double_now[b];
        io.MouseClickedCount[b] = pointer.double_now[b] ? 2 : 1;
        io.MouseClickedLastCount[b] = io.MouseClickedCount[b];
    }
}

void feed(const FrameInput& frame, Pointer& pointer) {
    using Kind = InputEvent::Kind;
    ImGuiIO& io = ImGui::GetIO();
    // Clears last frame's verdicts, which would otherwise be applied to a later untimed press.
    for (int b = 0; b < 5; ++b) pointer.timed[b] = pointer.double_now[b] = false;
    for (const InputEvent& e : frame.events) {
        switch (e.kind) {
            case Kind::MouseMove:
                pointer.x = e.x, pointer.y = e.y;
                break;
            case Kind::MouseButton:
                // The position is taken before press() runs, because press() measures the distance
                // from it.
                if (e.placed) pointer.x = e.x, pointer.y = e.y;
                if (e.code >= 0 && e.code < 5) {
                    pointer.down[e.code] = e.down;
                    if (e.down) press(pointer, e.code, e.t, io);
                }
                break;
            case Kind::Key:
                // Only a change is written: a press consumed by a shortcut stays hidden until released.
                if (e.code >= 0 && e.code < IM_ARRAYSIZE(io.KeysDown)) io.KeysDown[e.code] = e.down;
                break;
            case Kind::Wheel:
                io.MouseWheelH += e.x;
                io.MouseWheel += e.y;
                break;
            case Kind::Char:
                io.AddInputCharacter(e.ch);
                break;
            case Kind::Focus:
                io.AddFocusEvent(e.down);
                break;
        }
    }
    io.MousePos = ImVec2(pointer.x, pointer.y);
    for (int i = 0; i < 5; ++i) io.MouseDown[i] = pointer.down[i];
    const bool* k = io.KeysDown;
    // Read after the loop, so the modifiers reflect the frame's last key states. Releasing one
    // Ctrl while the other is held keeps KeyCtrl set.
    io.KeyCtrl = k[LEFT_CONTROL] || k[RIGHT_CONTROL];
    io.KeyShift = k[LEFT_SHIFT] || k[RIGHT_SHIFT];
    io.KeyAlt = k[LEFT_ALT] || k[RIGHT_ALT];
    io.KeySuper = k[LEFT_SUPER] || k[RIGHT_SUPER];
}

}  // namespace tarsk::input
