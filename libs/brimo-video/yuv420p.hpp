#pragma once
// Colour back to limited-range YCbCr: the coefficients, and a picture turned into yuv420p on the
// processor (the frames an encoder takes).
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "brimo-video/video.hpp"

namespace brimo_video {

// Rows of coefficients of (r, g, b, 1), colour in [0, 1], giving Y, Cb, Cr of limited range in
// `m` as bytes before rounding.
using RgbRows = std::array<std::array<float, 4>, 3>;
const RgbRows& rgb_rows(Matrix m);
// A picture of w × h RGBA bytes (w and h even) as yuv420p: w × h luma bytes, then the Cb and the Cr
// planes of w/2 × h/2, each chroma sample from the mean colour of its 2 × 2 block, rounded to
// nearest. `out` is resized to w × h × 3 / 2.
void rgba_to_yuv420p(std::span<const std::uint8_t> rgba, std::uint32_t w, std::uint32_t h, Matrix m,
                     std::vector<std::uint8_t>& out);
// The same from pixels of `pixel_bytes` bytes (3 for RGB, 4 for RGBA) that start with R, G, B.
void rgb_to_yuv420p(std::span<const std::uint8_t> pixels, std::uint32_t w, std::uint32_t h,
                    std::uint32_t pixel_bytes, Matrix m, std::vector<std::uint8_t>& out);

// A box of pixels [x0, x1) × [y0, y1).
struct PixelBox {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// A decoded NV12 picture of w × h (w and h even) in `colour` under an overlay of the same size
// (RGBA, colour premultiplied by its alpha) that is clear outside `boxes`, as limited-range
// yuv420p in the picture's matrix: where the overlay is clear (for chroma, over the whole 2 × 2
// block) the picture's samples are kept, moved to limited range when full; elsewhere the overlay
// is laid over them in YCbCr (the conversion being affine: its own samples plus 1 − alpha of the
// picture's; chroma from the block's mean overlay and mean 1 − alpha), in integers. Only the rows [row0,
// row1) (even) are written, so bands can be made at once; `out` holds w × h × 3 / 2 bytes already. False
// (nothing written) when the bytes do not hold the size.
bool overlay_nv12_to_yuv420p(std::span<const std::uint8_t> nv12, std::span<const std::uint8_t> overlay,
                             std::uint32_t w, std::uint32_t h, const Colour& colour,
                             std::span<const PixelBox> boxes, std::span<std::uint8_t> out, std::uint32_t row0,
                             std::uint32_t row1);

}  // namespace brimo_video
