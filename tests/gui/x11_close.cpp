#include "x11_close.hpp"

#include <X11/Xlib.h>

namespace gui_test {

std::pair<int, int> window_size(unsigned long window) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return {0, 0};
    XWindowAttributes attrs{};
    const bool ok = XGetWindowAttributes(dpy, window, &attrs) != 0;
    XCloseDisplay(dpy);
    return ok ? std::pair{attrs.width, attrs.height} : std::pair{0, 0};
}

bool request_close(unsigned long window) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    const bool ok = XSendEvent(dpy, window, False, NoEventMask, &ev) != 0;
    XFlush(dpy);
    XCloseDisplay(dpy);
    return ok;
}

}  // namespace gui_test

namespace {
// One connection held for the whole run: the X server resets whenever its last client leaves,
// and a window opened during that reset cannot reach it.
[[maybe_unused]] Display* const keep_server_up = XOpenDisplay(nullptr);
}  // namespace
