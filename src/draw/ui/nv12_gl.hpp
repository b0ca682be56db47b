#pragma once
// The one NV12-to-colour conversion on the card: the GLSL every video shader is built with, its
// coefficients from a picture's colour, and a picture's planes uploaded and turned into colour in
// an offscreen target (bottom row first, as GL keeps it).
#include <GL/gl.h>

#include <string>

#include "brimo-video/video.hpp"
#include "draw/ui/gl.hpp"
#include "video/decode.hpp"

namespace draw::nv12_gl {

// `fragment` (starting with its #version line) with `uniform vec4 yuv_rows[3]` and
// `vec3 yuv_rgb(float y, vec2 cbcr)`, the planes' values as sampled, declared after that line.
std::string with_conversion(const char* fragment);
// The coefficients of `colour` into `program`, which is in use.
void set_colour(GLuint program, const brimo_video::Colour& colour);

// A picture on the card: its planes and its colour target.
struct Picture {
    GLuint y = 0, uv = 0;
    int width = 0, height = 0;
    draw::scene3d_gl::Offscreen target;
    void release();
};

// The conversion's program, per context.
struct Converter {
    GLuint program = 0, vao = 0;
    bool failed = false;  // the shader did not build
    void release();
};

// The frame's planes uploaded in place and converted into `picture.target`, one texel per luma
// sample, chroma taken from its 2 × 2 block; the GL state it touches is put back. False when the
// frame's bytes do not hold its size or the shader did not build.
bool convert(Converter& c, Picture& picture, const video::decode::VideoFrame& frame);

}  // namespace draw::nv12_gl
