#pragma once
// Hands one frame of queued input to the toolkit (see input_queue.hpp).
#include "input_queue.hpp"

namespace tarsk::input {

// The pointer as the queued events left it; the window system's own reading of the buttons at
// frame time would undo a press and release met in one frame.
struct Pointer {
    float x = -3.0e38f, y = -3.0e38f;  // outside any window until the first move
    bool down[5] = {};
    // Double clicks told from the presses' own times, not from the frames they reach the
    // toolkit in: the last press of each button, and whether it ended a double click.
    double press_t[5] = {-1e30, -1e30, -1e30, -1e30, -1e30};
    float press_x[5] = {}, press_y[5] = {};
    bool press_was_double[5] = {};
    bool timed[5] = {};       // this frame's press of the button had a time
    bool double_now[5] = {};  // this frame's press ends a double click
};

// Applies the frame's events to the current toolkit context, in order: pointer position and
// buttons, key states and modifiers (from the keys held), wheel, typed characters, focus.
// Call after the platform back end's new frame and before the toolkit's.
void feed(const FrameInput& frame, Pointer& pointer);
// Right after the toolkit's new frame: its double clicks become the ones told from the events'
// times (a double click spread over four slow frames still counts).
void after_new_frame(const Pointer& pointer);

}  // namespace tarsk::input
