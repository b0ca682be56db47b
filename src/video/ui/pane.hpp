#pragma once
// A pane of the video window: its transport bar, seek row and picture. The picture's NV12 planes
// are uploaded in place and turned into colour by the one conversion of `draw/ui/nv12_gl`.
#include <GL/gl.h>

#include <cstdint>
#include <limits>
#include <map>

#include "draw/ui/gl.hpp"
#include "draw/ui/nv12_gl.hpp"
#include "recording/data.hpp"
#include "video/ui/view360.hpp"
#include "video/window.hpp"

namespace video::ui {

using PanePicture = draw::nv12_gl::Picture;

// The GL objects of the window's panes; made on the first picture, while a GL context exists.
struct Gpu {
    draw::nv12_gl::Converter converter;  // its `failed`: no picture, the label says why
    std::map<std::uint64_t, PanePicture> pictures;
    // Per view and lane: the lane's picture and the video time of its frame.
    std::map<std::pair<std::uint64_t, std::size_t>, std::pair<PanePicture, double>> lanes;
    View360Gpu view360;  // the 360° views
    // Frees every GL object; the context must be current.
    void release();
};

// Whether the toolkit renders through GL (not the headless harness).
bool gl_renderer();

// The NV12 frame uploaded and converted into the picture's target; false when the frame's bytes
// do not hold its size or GL failed. The window's frames draw the picture again after each upload,
// and only then.
bool upload_frame(Gpu& gpu, PanePicture& picture, const video::decode::VideoFrame& frame);
// Frees a picture that `upload_frame` filled.
void release_picture(PanePicture& picture);

// One pane, inside the current toolkit window. `cursor` is in recording seconds.
video::window::PaneAction show_pane(video::window::VideoWindow& w, Gpu& gpu, const Recording& recording,
                                    double& cursor, std::uint64_t view_id);

}  // namespace video::ui
