#include "x11_close.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <mutex>

namespace {
// One connection for the whole run, opened before any window: the X server resets whenever its
// last client leaves, and a window opened during that reset cannot reach it. The helpers use it
// one at a time: a connection opened while the window's loop holds the server (the swap of a new
// size) would wait for the server holding Xlib's global lock, which that swap takes too.
std::mutex g_lock;
Display* const g_display = XOpenDisplay(nullptr);
}  // namespace

namespace gui_test {

std::pair<int, int> window_size(unsigned long window) {
    const std::lock_guard hold(g_lock);
    Display* dpy = g_display;
    if (!dpy) return {0, 0};
    XWindowAttributes attrs{};
    const bool ok = XGetWindowAttributes(dpy, window, &attrs) != 0;
    return ok ? std::pair{attrs.width, attrs.height} : std::pair{0, 0};
}

tarsk::images::RgbaImage window_pixels(unsigned long window) {
    tarsk::images::RgbaImage out;
    const std::lock_guard hold(g_lock);
    Display* dpy = g_display;
    if (!dpy) return out;
    XWindowAttributes attrs{};
    // Held, the server resizes no window between the size read and the pixels read at it.
    XGrabServer(dpy);
    XImage* img = XGetWindowAttributes(dpy, window, &attrs) != 0
                      ? XGetImage(dpy, window, 0, 0, static_cast<unsigned>(attrs.width),
                                  static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap)
                      : nullptr;
    XUngrabServer(dpy);
    XFlush(dpy);
    if (img) {
        out.width = img->width;
        out.height = img->height;
        out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
        auto channel = [](unsigned long p, unsigned long mask) {
            int shift = 0;
            while (mask && !(mask & 1)) mask >>= 1, ++shift;
            return static_cast<std::uint8_t>(mask ? ((p >> shift) & mask) * 255 / mask : 0);
        };
        std::size_t i = 0;
        for (int y = 0; y < img->height; ++y)
            for (int x = 0; x < img->width; ++x, i += 4) {
                const unsigned long p = XGetPixel(img, x, y);
                out.pixels[i] = channel(p, img->red_mask);
                out.pixels[i + 1] = channel(p, img->green_mask);
                out.pixels[i + 2] = channel(p, img->blue_mask);
                out.pixels[i + 3] = 255;
            }
        XDestroyImage(img);
    }
    return out;
}

bool request_close(unsigned long window) {
    const std::lock_guard hold(g_lock);
    Display* dpy = g_display;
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
    return ok;
}

}  // namespace gui_test
