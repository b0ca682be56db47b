#pragma once
// A video element of the studio: the frame on show painted over the element's rectangle.
#include <cstddef>
#include <limits>

#include "studio/painter.hpp"
#include "video/ui/pane.hpp"
#include "video/window.hpp"

namespace video_ui {

// The studio's picture of the frame on show, converted once per new frame and reused by every
// flat video element.
struct StudioPicture {
    PanePicture picture;
    double time = std::numeric_limits<double>::quiet_NaN();
    // Frees the GL objects (the context must be current).
    void release();
};

// Fills the rectangle with black, then paints the current frame scaled to cover it, cropped
// equally on both sides; true when a picture was painted. A 360° video has no view of its own
// in this version: its elements stay black.
bool show_studio_frame(video_window::VideoWindow& w, Gpu& gpu, StudioPicture& sp, studio::Painter& p,
                       const studio::Rect& r, video_window::Angle3 view, std::size_t ordinal);

}  // namespace video_ui
