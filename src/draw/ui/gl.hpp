#pragma once
// The small GL 3.3 layer of the 3D pipelines: programs, offscreen targets read back top row
// first, the renderer's capabilities, and paint callbacks inside the UI's draw lists.
#include <GL/gl.h>
#include <GL/glext.h>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "draw/gpu_switch.hpp"
#include "images.hpp"
#include "imgui.h"

namespace draw::scene3d_gl {

// A linked program, or 0 with the compiler's log in `log`.
GLuint build_program(const char* vertex, const char* fragment, std::string* log);

// A program whose uniform block "U" is bound to `binding` and whose samplers, in order, read the
// texture units 0, 1, …; 0 with the log as build_program gives it.
GLuint build_program_with_block(const char* vertex, const char* fragment, GLuint binding,
                                std::initializer_list<const char*> samplers, std::string* log);
// A uniform buffer of `bytes` bytes, its contents written later.
GLuint make_uniform_buffer(std::size_t bytes);

// `filter` both ways without mip levels, `wrap` on both axes, for the texture bound to `target`.
void set_sampling(GLenum target, GLint filter = GL_LINEAR, GLint wrap = GL_CLAMP_TO_EDGE);
// Writes a w × h picture (`format` bytes, or none) into a 2D texture and leaves it bound. When
// `fresh` (no texture yet, or a new size) the name is made if need be and the storage defined
// anew, sampled through `filter` and clamped; otherwise the existing storage is written over.
void write_texture_2d(GLuint& tex, GLint internal, GLenum format, GLsizei w, GLsizei h, const void* pixels,
                      bool fresh, GLint filter = GL_LINEAR);

// A colour texture (RGBA8) with an optional 32-bit float depth buffer, as a frame buffer.
struct Offscreen {
    GLuint fbo = 0, colour = 0, depth = 0;
    int width = 0, height = 0;
    // (Re)creates the target when it does not exist or its size differs; true when it did.
    bool ensure(int w, int h, bool with_depth);
    void release();
    // Its pixels, top row first (straight from the target: premultiplied where drawn so).
    tarsk::images::RgbaImage read_back() const;
};

// The GL context of the running window (a number never reused), 0 for none. A pipeline deletes its
// objects only in the context that made them: names are per context, another one reuses them.
std::uintptr_t current_context();

// What the current context offers the splat path (GL 3.3 with texture buffers).
draw::GpuCaps query_caps();

// The callback's rectangle in frame-buffer pixels, GL's origin (lower left).
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Queues `paint(rect)` in the draw list at this point, then the UI renderer's state reset; the
// paint runs while the UI is rendered, with the viewport and scissor set to the rectangle
// [min, max) in UI points (clipped to the list's clip rectangle).
void add_paint_callback(ImDrawList* list, ImVec2 min, ImVec2 max,
                        std::function<void(const PixelRect&)> paint);

// Renders `dd` through the UI's renderer into the bound frame buffer (viewport from `dd`); the
// paint callbacks inside it place themselves by `dd` rather than by the window's frame.
void render_draw_data(ImDrawData* dd);

// Where a toolkit draw list lands in the bound frame buffer.
struct ListFrame {
    ImVec2 origin{0, 0};  // the point at the frame's top left corner
    ImVec2 size{0, 0};    // in points
    ImVec2 scale{1, 1};   // pixels a point
    int width() const { return static_cast<int>(size.x * scale.x); }
    int height() const { return static_cast<int>(size.y * scale.y); }
};

// One list rendered as `render_draw_data` renders its lists, laid out by `frame`.
void render_list(const ImDrawList& list, const ListFrame& frame);

// A command's clip rectangle cut to a w × h target laid out in its own pixels, top row first:
// x, y, width, height, all 0 when nothing shows (the studio's processor painter cuts to it too).
std::array<int, 4> target_clip_box(const ImDrawCmd& cmd, int w, int h);

// The one renderer of toolkit draw lists beside the toolkit's own: its program, vertex array and
// buffers, in the context current when it was made.
class ListRenderer {
  public:
    // For a window's lists, or `top_row_first` for a target whose row 0 holds the picture's top
    // row (read back without a flip), laid out in its own pixels (origin 0, scale 1); its clip
    // boxes are then cut to the frame first, as the processor's painter of the studio cuts them.
    bool make(bool top_row_first, std::string* log);
    void release();  // in the context that made it
    bool made() const { return program_ != 0; }
    // Blending on, depth, culling and stencil off, the scissor on, the viewport over the frame, its
    // program, projection and buffers bound.
    void set_state(const ListFrame& frame) const;
    // Called with a command's own callback; true when it changed the state, set again then.
    using Callback = std::function<bool(const ImDrawList&, const ImDrawCmd&)>;
    // Draws `list`'s commands with the state set; a state reset command sets it again.
    void draw(const ImDrawList& list, const ListFrame& frame, const Callback& callback) const;

  private:
    GLuint program_ = 0, vao_ = 0, vbo_ = 0, ebo_ = 0;
    GLint projection_ = -1, texture_ = -1;  // the projection, or the target's size
    bool top_row_first_ = false;
};

// From here until the next state reset the UI's triangles blend as premultiplied colours.
void add_premultiplied_blend(ImDrawList* list);

// Saves the bound frame buffer and viewport, restores them when it ends.
class SavedTarget {
  public:
    SavedTarget();
    ~SavedTarget();
    SavedTarget(const SavedTarget&) = delete;
    SavedTarget& operator=(const SavedTarget&) = delete;

  private:
    GLint fbo_ = 0;
    std::array<GLint, 4> viewport_{};
    GLboolean scissor_ = GL_FALSE;
};

}  // namespace draw::scene3d_gl
