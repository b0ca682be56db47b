#pragma once
// Opaque rectangles of one colour each, painted in one draw without blending before a frame's
// draw data: the software renderer fills those about as fast as it clears, where the toolkit's
// renderer, blending a textured colour, costs it many times more a pixel.
#include <vector>

#include "damage.hpp"

namespace tarsk {

class SolidPass {
  public:
    // With the GL context current.
    SolidPass();
    ~SolidPass();
    SolidPass(const SolidPass&) = delete;
    SolidPass& operator=(const SolidPass&) = delete;

    // Paints `rects` (pixels, top-left origin) in their order into the viewport set, `width` ×
    // `rows` pixels from the bound frame buffer's top left corner; the GL state it changes is put
    // back.
    void draw(const std::vector<damage::SolidRect>& rects, int width, int rows);

  private:
    unsigned program_ = 0, vao_ = 0, vbo_ = 0;
    int size_at_ = -1;  // the uniform of the viewport's size
    struct Vertex {
        float x, y;
        unsigned col;
    };
    std::vector<Vertex> vertices_;
};

}  // namespace tarsk
