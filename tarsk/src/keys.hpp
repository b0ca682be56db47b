#pragma once
// Named keys and consumption of key presses, on top of the toolkit's raw key array.
//
// The GLFW back end writes GLFW key codes into the toolkit's key array; `Key` names those codes.
// A consumed press is removed from the frame's input, so no later widget sees it.
#include <cstdint>

namespace tarsk::input {

enum class Key : int {
    Num0 = 48,
    D = 68,
    H = 72,
    K = 75,
    M = 77,
    Y = 89,
    Z = 90,
    Minus = 45,
    Equals = 61,
    Escape = 256,
    Enter = 257,
    Tab = 258,
    Backspace = 259,
    Insert = 260,
    Right = 262,
    Left = 263,
    Down = 264,
    Up = 265,
    Home = 268,
    KeypadSubtract = 333,
    KeypadAdd = 334,
    KeypadEnter = 335,
    // Not a key of its own: Plus is Shift+Equals or the keypad plus.
    Plus = 1000,
};

enum Mods : std::uint8_t { NONE = 0, CTRL = 1, SHIFT = 2, ALT = 4, SUPER = 8, COMMAND = CTRL };

// Fills the toolkit's key map for its own widgets (text fields, navigation).
void install_key_map();
// Raw code written by the back end for a key (Plus has none of its own).
int key_code(Key key);

// True when the key was pressed in this frame with exactly these modifiers, and no one consumed
// it before; the press is then consumed. Shift is ignored for Plus.
bool consume_key(std::uint8_t mods, Key key);

}  // namespace tarsk::input
