#pragma once
// What the running window's frames draw.
#include <cstdint>

namespace tarsk {

// Whether the running window draws each frame's changed rectangles only (a software renderer
// that can copy part of its back buffer to the window), and the pixels its last frame drew.
bool native_draws_in_part();
long native_drawn_pixels();
// The requests the last frame sent to the X server (its events taken, the frame before it shown,
// itself built and drawn).
unsigned long native_frame_requests();
// The frame being built draws a picture timed to its instant (a playing film's): it is shown as
// soon as it is drawn, where a frame drawn in part would be held until the next one is built.
void native_show_at_once();

// A texture of the running window's context that the program draws into itself (GL name
// `texture`): announced after each change, the frames draw it again then and only then; forgotten
// before it is deleted. A texture never announced is drawn again every frame. `opaque`: every
// texel of it is opaque, so that its rectangles hide what lies under them.
void native_texture_changed(unsigned texture, bool opaque = false);
void native_texture_forgotten(unsigned texture);

// The event loop's number for the GL context of its window (never reused), 0 while none runs.
std::uint64_t native_context_serial();

}  // namespace tarsk
