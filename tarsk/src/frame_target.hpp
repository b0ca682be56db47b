#pragma once
// The picture of frames drawn in part on a software renderer: drawn into a frame buffer of the
// program's own, whose size only grows, then read back into an image in memory shared with the X
// server and put on the window from there. A new window size makes no new buffer, neither in the
// renderer nor in the server, and the picture is kept whole from one frame to the next at any
// size: the window's top left corner stays at the top left of the frame buffer.
#include <memory>
#include <vector>

#include "damage.hpp"
#include "images.hpp"

struct _XDisplay;

namespace tarsk {

class FrameTarget {
  public:
    // A target for the X window `window`, made at w × h pixels at least; none where the server or
    // the renderer cannot take it (no shared memory, a visual other than 8 bits a channel in 32-bit
    // pixels, no reads of rows from the top), with the GL context current.
    static std::unique_ptr<FrameTarget> open(_XDisplay* display, unsigned long window, int w, int h);
    ~FrameTarget();
    FrameTarget(const FrameTarget&) = delete;
    FrameTarget& operator=(const FrameTarget&) = delete;

    // Whether a display of w × h pixels fits the buffers as they are (their picture kept).
    bool fits(int w, int h) const { return w <= width_ && h <= height_; }
    // The frame buffer bound for a display of w × h pixels, made larger first when it does not fit
    // (its picture lost); false when it could not be made.
    bool bind(int w, int h);
    // The rows of the frame buffer: a display is drawn in its top rows.
    int height() const { return height_; }
    // The rectangles `rects` of the display last bound (pixels, top-left origin) put on the window;
    // with `taken`, the server has taken them when it returns (a round trip), else they are on their
    // way.
    void show(const std::vector<damage::Rect>& rects, bool taken = false);
    // The display last bound, as drawn so far.
    images::RgbaImage read() const;

  private:
    FrameTarget() = default;
    bool make(int w, int h);
    void release();

    _XDisplay* display_ = nullptr;
    unsigned long window_ = 0;
    void* visual_ = nullptr;  // the window's
    int depth_ = 0;
    void* gc_ = nullptr;
    struct Shared;
    std::unique_ptr<Shared> shared_;
    unsigned fbo_ = 0, colour_ = 0;
    int width_ = 0, height_ = 0;     // of the buffers
    int shown_w_ = 0, shown_h_ = 0;  // of the display last bound
    bool put_unread_ = false;        // the server may not have read the image's last puts yet
};

}  // namespace tarsk
