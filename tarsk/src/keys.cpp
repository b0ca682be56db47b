/*
 * Maps key codes for ImGui's own widgets and lets callers claim a key press for a shortcut.
 * consume_key() compares the modifiers first and then has take() erase the press, so a mismatch
 * leaves it for others. Whoever asks first gets the press, so the order of calls within a frame
 * matters.
 */
#include "keys.hpp"

#include "imgui.h"

namespace tarsk::input {

int key_code(Key key) {
    return static_cast<int>(key);
}

// Each value is an index into KeysDown. The map belongs to the current ImGui context, so one must
// exist.
void install_key_map() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Tab] = 258;
    io.KeyMap[ImGuiKey_LeftArrow] = 263;
    io.KeyMap[ImGuiKey_RightArrow] = 262;
    io.KeyMap[ImGuiKey_UpArrow] = 265;
    io.KeyMap[ImGuiKey_DownArrow] = 264;
    io.KeyMap[ImGuiKey_PageUp] = 266;
    io.KeyMap[ImGuiKey_PageDown] = 267;
    io.KeyMap[ImGuiKey_Home] = 268;
    io.KeyMap[ImGuiKey_End] = 269;
    io.KeyMap[ImGuiKey_Insert] = 260;
    io.KeyMap[ImGuiKey_Delete] = 261;
    io.KeyMap[ImGuiKey_Backspace] = 259;
    io.KeyMap[ImGuiKey_Space] = 32;
    io.KeyMap[ImGuiKey_Enter] = 257;
    io.KeyMap[ImGuiKey_Escape] = 256;
    io.KeyMap[ImGuiKey_KeyPadEnter] = 335;
    io.KeyMap[ImGuiKey_A] = 65;
    io.KeyMap[ImGuiKey_C] = 67;
    io.KeyMap[ImGuiKey_V] = 86;
    io.KeyMap[ImGuiKey_X] = 88;
    io.KeyMap[ImGuiKey_Y] = 89;
    io.KeyMap[ImGuiKey_Z] = 90;
}

namespace {
std::uint8_t current_mods(const ImGuiIO& io) {
    return (io.KeyCtrl ? CTRL : 0) | (io.KeyShift ? SHIFT : 0) | (io.KeyAlt ? ALT : 0) |
           (io.KeySuper ? SUPER : 0);
}

bool take(int code) {
    ImGuiIO& io = ImGui::GetIO();
    if (code < 0 || code >= IM_ARRAYSIZE(io.KeysDown)) return false;
    // A duration of exactly 0 marks the frame in which the key went down; it is computed by
    // ImGui's new frame, so consume after that. A held key has a larger value and is refused.
    if (!(io.KeysDown[code] && io.KeysDownDuration[code] == 0.0f)) return false;
    io.KeysDown[code] = false;  // hidden from every later widget of this frame
    io.KeysDownDuration[code] = -1.0f;
    return true;
}
}  // namespace

bool consume_key(std::uint8_t mods, Key key) {
    const ImGuiIO& io = ImGui::GetIO();
    const std::uint8_t now = current_mods(io);
    if (key == Key::Plus) {
        // Shift is masked out of both sides: wanting CTRL (1) while Ctrl and Shift are held (3)
        // compares 1 with 1. Equals still needs Shift, so Ctrl+Equals alone is not taken as Plus.
        const std::uint8_t wanted = mods & ~SHIFT;
        if ((now & ~SHIFT) != wanted) return false;
        if (take(key_code(Key::KeypadAdd))) return true;
        return (now & SHIFT) && take(key_code(Key::Equals));
    }
    if (now != mods) return false;
    return take(key_code(key));
}

}  // namespace tarsk::input
