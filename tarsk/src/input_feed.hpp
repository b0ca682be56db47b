#pragma once
// Hands one frame of queued input to the toolkit (see input_queue.hpp).
#include "input_queue.hpp"

namespace tarsk::input {

// The pointer as the queued events left it; the window system's own reading of the buttons at
// frame time would undo a press and release met in one frame.
struct Pointer {
    float x = -3.0e38f, y = -3.0e38f;  // outside any window until the first move
    bool down[5] = {};
};

// Applies the frame's events to the current toolkit context, in order: pointer position and
// buttons, key states and modifiers (from the keys held), wheel, typed characters, focus.
// Call after the platform back end's new frame and before the toolkit's.
void feed(const FrameInput& frame, Pointer& pointer);

}  // namespace tarsk::input
