#pragma once
// A video element of the studio: the frame on show painted over the element's rectangle, or for
// a 360° video the view in the element's own direction.
#include <cstddef>
#include <limits>
#include <vector>

#include "studio/painter.hpp"
#include "studio/ui/imgui_painter.hpp"
#include "video/ui/pane.hpp"
#include "video/window.hpp"

namespace app::video_ui {

// The studio's pictures: the frame on show, converted once per new frame and reused by every
// flat video element, and the processor pictures of the 360° elements, by ordinal.
struct StudioPicture {
    video::ui::PanePicture picture;
    double time = std::numeric_limits<double>::quiet_NaN();
    struct Spherical {
        video::window::VideoView view;
        video::ui::View360Gpu::Picture picture;
    };
    std::vector<Spherical> spherical;
    // Frees the GL objects (the context must be current).
    void release();
};

// Fills the rectangle with black, then paints the video into it; true when a picture was
// painted. A flat frame is scaled to cover the rectangle, cropped equally on both sides. A 360°
// video is seen from `view` (yaw, pitch, field of view), turned by the window's levelling: on the
// graphics card through the panes' pipeline in the uniform slot of the element's `ordinal` among
// the layout's video elements, else computed on the processor as the panes do.
bool show_studio_frame(video::window::VideoWindow& w, video::ui::Gpu& gpu, StudioPicture& sp,
                       studio::ui::ImGuiPainter& p, const studio::Rect& r, video::window::Angle3 view,
                       std::size_t ordinal);

}  // namespace app::video_ui
