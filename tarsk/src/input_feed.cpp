#include "input_feed.hpp"

#include "imgui.h"

namespace tarsk::input {

namespace {
// GLFW's codes of the modifier keys.
constexpr int LEFT_SHIFT = 340, LEFT_CONTROL = 341, LEFT_ALT = 342, LEFT_SUPER = 343;
constexpr int RIGHT_SHIFT = 344, RIGHT_CONTROL = 345, RIGHT_ALT = 346, RIGHT_SUPER = 347;
}  // namespace

void feed(const FrameInput& frame, Pointer& pointer) {
    using Kind = InputEvent::Kind;
    ImGuiIO& io = ImGui::GetIO();
    for (const InputEvent& e : frame.events) {
        switch (e.kind) {
            case Kind::MouseMove: pointer.x = e.x, pointer.y = e.y; break;
            case Kind::MouseButton:
                if (e.code >= 0 && e.code < 5) pointer.down[e.code] = e.down;
                break;
            case Kind::Key:
                // Only a change is written: a press consumed by a shortcut stays hidden until released.
                if (e.code >= 0 && e.code < IM_ARRAYSIZE(io.KeysDown)) io.KeysDown[e.code] = e.down;
                break;
            case Kind::Wheel:
                io.MouseWheelH += e.x;
                io.MouseWheel += e.y;
                break;
            case Kind::Char: io.AddInputCharacter(e.ch); break;
            case Kind::Focus: io.AddFocusEvent(e.down); break;
        }
    }
    io.MousePos = ImVec2(pointer.x, pointer.y);
    for (int i = 0; i < 5; ++i) io.MouseDown[i] = pointer.down[i];
    const bool* k = io.KeysDown;
    io.KeyCtrl = k[LEFT_CONTROL] || k[RIGHT_CONTROL];
    io.KeyShift = k[LEFT_SHIFT] || k[RIGHT_SHIFT];
    io.KeyAlt = k[LEFT_ALT] || k[RIGHT_ALT];
    io.KeySuper = k[LEFT_SUPER] || k[RIGHT_SUPER];
}

}  // namespace tarsk::input
