#pragma once
// The picture of a 360° view in a video pane: on the graphics card when it can, else computed on
// the processor and shown as a texture; turned by a drag, zoomed by the wheel, reset by a
// double-click. Also the automatic lens-seam estimate.
#include <GL/gl.h>

#include <cstdint>
#include <map>
#include <memory>

#include "draw/ui/video360_gl.hpp"
#include "imgui.h"
#include "video/window.hpp"

namespace video::ui {

// The GL objects of the 360° views of the window's panes.
struct View360Gpu {
    std::shared_ptr<draw::video360_gl::Pipeline> pipeline;
    struct Picture {
        GLuint texture = 0;
        int width = 0, height = 0;
    };
    std::map<std::uint64_t, Picture> pictures;  // processor pictures, by view id
    std::map<std::uint64_t, ImVec4> drawn;      // where each view was drawn last (min x, min y, max x, max y)
    // Frees every GL object; the context must be current.
    void release();
};

// Whether the player shows 360° geometry the views can use.
bool has_geometry(const video::window::VideoWindow& w);

// The processor picture of a view into `pic` (made at the view's `render_px`), when a new frame
// or new angles ask for one; the GL context must be current.
void render_on_processor(video::window::VideoWindow& w, View360Gpu::Picture& pic,
                         video::window::VideoView& view);

// Readies the graphics-card view of the main video for this frame: geometry, pipeline, upload.
bool prepare_gpu_view(video::window::VideoWindow& w, View360Gpu& g);

// Runs the seam estimate while none is known (at most 20 times a window).
void estimate_seams(video::window::VideoWindow& w);

// The view's picture drawn in `area` (UI points) and turned by the mouse; false when the video
// shows no 360° geometry yet, for the flat picture to take over.
bool show_360_view(video::window::VideoWindow& w, View360Gpu& g, video::window::VideoView& view,
                   std::size_t index, ImVec2 area);

}  // namespace video::ui
