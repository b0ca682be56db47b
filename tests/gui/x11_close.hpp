#pragma once
// Window-manager requests to a window of the virtual X server and what it shows, kept apart from
// the X headers.
#include <utility>

#include "images.hpp"

namespace gui_test {
// Inner size of the window, (0, 0) when it cannot be read.
std::pair<int, int> window_size(unsigned long window);
// The pixels the X server holds for the window, as on screen (empty when they cannot be read).
tarsk::images::RgbaImage window_pixels(unsigned long window);
// Sends WM_DELETE_WINDOW as a window manager does when the user closes the window.
bool request_close(unsigned long window);
}  // namespace gui_test
