// PNG tiles for the 3D view's tests.
#include "support/view3d_web.hpp"

#include <cstdint>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "stb/stb_image_write.h"
#pragma GCC diagnostic pop

namespace view3d_test {

namespace {
// stb_image_write hands over the encoded bytes through this callback, with `ctx` being the string
// that collects them.
void append(void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}
}  // namespace

std::string png(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Widening the first factor makes the whole product a size_t, so it cannot overflow int.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < px.size(); i += 3) px[i] = r, px[i + 1] = g, px[i + 2] = b;
    std::string out;
    // The last argument is the bytes from one row to the next: rows are packed, without padding.
    stbi_write_png_to_func(append, &out, width, height, 3, px.data(), width * 3);
    return out;
}

std::string png_checker(int side, int cell, std::array<std::uint8_t, 3> a, std::array<std::uint8_t, 3> b) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(side) * side * 3);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // The parity of column plus row of the cell picks the colour. With cells of 8, pixel
            // (0, 0) gives 0 and takes `b`, pixel (8, 0) gives 1 and takes `a`. `cell` must not be
            // 0.
            const auto& c = ((x / cell + y / cell) % 2) ? a : b;
            std::uint8_t* p = &px[(static_cast<std::size_t>(y) * side + x) * 3];
            p[0] = c[0], p[1] = c[1], p[2] = c[2];
        }
    std::string out;
    stbi_write_png_to_func(append, &out, side, side, 3, px.data(), side * 3);
    return out;
}

}  // namespace view3d_test
