#pragma once
// What the running window's frames draw.

namespace tarsk {

// Whether the running window draws each frame's changed rectangles only (a software renderer
// that can copy part of its back buffer to the window), and the pixels its last frame drew.
bool native_draws_in_part();
long native_drawn_pixels();

}  // namespace tarsk
