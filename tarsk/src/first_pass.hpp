#pragma once
// What is painted in one pass without blending before a frame's draw data: rectangles of one
// opaque colour each, and opaque pictures (`damage::FirstPaint`). The software renderer writes a
// colour that does not change over a rectangle about as fast as it clears, where the toolkit's
// renderer blends a textured colour over every pixel.
#include <vector>

#include "damage.hpp"

namespace tarsk {

class FirstPass {
  public:
    // With the GL context current.
    FirstPass();
    ~FirstPass();
    FirstPass(const FirstPass&) = delete;
    FirstPass& operator=(const FirstPass&) = delete;
    // Both programs built: without them nothing may be left to this pass.
    bool ready() const { return solid_ != 0 && picture_ != 0; }

    // Paints `paints` in their order into the viewport set, `width` × `rows` pixels from the
    // bound frame buffer's top left corner; the GL state it changes is put back.
    void draw(const std::vector<damage::FirstPaint>& paints, int width, int rows);

  private:
    unsigned solid_ = 0, picture_ = 0, vao_ = 0, vbo_ = 0;
    int solid_projection_ = -1, picture_projection_ = -1, picture_texture_ = -1;
    std::vector<ImDrawVert> vertices_;
};

}  // namespace tarsk
