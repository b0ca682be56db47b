#pragma once
// The 360° view on the graphics card (GL 3.3): the frame set's NV12 planes in two texture arrays
// (one layer per stream), one uniform block per view, and one full-screen triangle per view whose
// shader finds the cube face of every pixel and filters across face edges.
#include <GL/gl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "draw/ui/gl.hpp"
#include "imgui.h"
#include "video/decode.hpp"
#include "video/v360/video360_gpu.hpp"

namespace draw::video360_gl {

using video::v360_gpu::Video360Globals;

// The renderer state shared by the views of a window, behind its mutex.
struct Pipeline {
    std::mutex m;
    GLuint program = 0, vao = 0, luma = 0, chroma = 0;
    std::map<std::uint64_t, GLuint> slots;  // one uniform buffer per view
    video::v360_gpu::UploadState upload;
    std::optional<Video360Globals> globals;
    brimo_video::Colour colour;  // of the pictures uploaded
    bool target_srgb = false;
    bool failed = false;  // the shader did not build
    std::string log;
    std::uintptr_t context = 0;
    std::uint64_t layer_writes = 0, texture_builds = 0;

    bool ready() const { return luma != 0 && globals.has_value(); }
    // Frees every GL object; the context that made them must be current.
    void release();
};

// Builds the program in the current context (again after a context change); false when it fails.
bool ensure_program(Pipeline& p);
// Keeps the wanted geometry, replacing a different one.
void set_globals(Pipeline& p, const Video360Globals& wanted);
// The frames (stream order) at `time` on the card: once per time, textures made for their size.
void upload_nv12(Pipeline& p, const std::vector<video::decode::VideoFrame>& frames, double time);

// One view's paint.
struct Callback {
    std::shared_ptr<Pipeline> state;
    video::v360::Quat base;  // the levelling, applied after the view rotation
    std::uint64_t slot = 0;
    float yaw = 0, pitch = 0, fov = 100, aspect = 1;  // aspect: height ÷ width
};
// Writes the view's uniform block, then draws its triangle into the current viewport.
void prepare(const Callback& cb);
void paint(const Callback& cb);
// Queues the view over [min, max) of the draw list, followed by the UI renderer's state reset.
void add_view(ImDrawList* list, ImVec2 min, ImVec2 max, Callback cb);
// The view drawn into an offscreen target of its own size.
void draw_offscreen(const Callback& cb, draw::scene3d_gl::Offscreen& target);

}  // namespace draw::video360_gl
