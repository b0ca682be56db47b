#pragma once
// Toolkit triangles rendered once into a texture of straight (not premultiplied) colours: a
// quad of it drawn through the toolkit's own blending, texel on pixel, paints what the triangles
// paint, however many of them overlap there.
#include <GL/gl.h>

#include "draw/ui/gl.hpp"
#include "imgui.h"

namespace draw {

class ListPicture {
  public:
    ListPicture() = default;
    ListPicture(const ListPicture&) = delete;
    ListPicture& operator=(const ListPicture&) = delete;
    ~ListPicture();

    // Renders `list` (laid out in pixels) over the rectangle [x0, x0 + w) × [y0, y0 + h) into the
    // picture, announced to the window's frames as changed. False when the running window's
    // renderer cannot (no window, a size past its textures').
    bool render(const ImDrawList& list, int x0, int y0, int w, int h);
    // The picture's texture (0 before the first render), its top row at v = 1.
    GLuint texture() const { return straight_.colour; }
    int width() const { return straight_.width; }
    int height() const { return straight_.height; }

  private:
    void release();
    draw::scene3d_gl::Offscreen premultiplied_, straight_;
    GLuint program_ = 0, vao_ = 0;
    std::uintptr_t context_ = 0;  // that made the names
};

}  // namespace draw
