#pragma once
// Synthetic cube-map frame sets: the camera's two streams of three faces, each pixel's Y, U, V
// given by a function of the face id and the pixel within the face.
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "brimo-proj/eac.hpp"
#include "video/decode.hpp"

namespace cube_fixture {

struct Cube {
    brimo_proj::eac::EacLayout layout;
    std::vector<video::decode::VideoFrame> frames;  // stream 0, stream 1
};

using Yuv = std::array<std::uint8_t, 3>;

// Faces of `size` pixels, `margin` pixels left and right of the three faces, pictures `height` high
// (at least the face). `pixel(face id, x, y)` with (x, y) inside the face.
template <class F>
Cube make(std::uint32_t size, F&& pixel, std::uint32_t margin = 0, std::uint32_t height = 0) {
    Cube c;
    auto& l = c.layout;
    l.faces = brimo_proj::eac::face_table();
    l.face_size = l.face_pitch = size;
    l.first_x = margin;
    l.frame_width = 3 * size + 2 * margin;
    l.frame_height = height ? height : size;
    const std::uint32_t w = l.frame_width, h = l.frame_height, top = l.face_top();
    for (std::uint32_t s = 0; s < 2; ++s) {
        video::decode::VideoFrame f;
        f.width = w, f.height = h;
        f.data.assign(video::decode::nv12_frame_bytes(w, h), 128);
        const auto yuv = [&](std::uint32_t x, std::uint32_t y) -> Yuv {
            if (x < margin || x >= margin + 3 * size || y < top || y >= top + size) return {16, 128, 128};
            const std::uint32_t slot = (x - margin) / size;
            for (const auto& face : l.faces)
                if (face.stream == s && face.slot == slot)
                    return pixel(face.face, (x - margin) % size, y - top);
            return {16, 128, 128};
        };
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) f.data[std::size_t{y} * w + x] = yuv(x, y)[0];
        const std::uint32_t cw = (w + 1) / 2;
        for (std::uint32_t y = 0; y < (h + 1) / 2; ++y)
            for (std::uint32_t x = 0; x < cw; ++x) {
                const Yuv p = yuv(2 * x, 2 * y);
                const std::size_t at = std::size_t{w} * h + 2 * (std::size_t{y} * cw + x);
                f.data[at] = p[1], f.data[at + 1] = p[2];
            }
        f.time_s = 1.0;
        c.frames.push_back(std::move(f));
    }
    return c;
}

// One flat colour per face id.
inline Cube flat(std::uint32_t size, const std::array<Yuv, 6>& colours) {
    return make(size, [&](std::uint8_t id, std::uint32_t, std::uint32_t) { return colours[id]; });
}

// A smooth texture that differs on every face.
inline Cube textured(std::uint32_t size) {
    return make(size, [size](std::uint8_t id, std::uint32_t x, std::uint32_t y) -> Yuv {
        const double u = (x + 0.5) / size, v = (y + 0.5) / size;
        const double Y = 120 + 70 * std::sin(6.2831853 * (u * (1 + id % 3) + 0.3 * id)) *
                                   std::cos(6.2831853 * v * (1 + id / 3));
        const double U = 128 + 40 * std::sin(3.14159 * (u + id * 0.2)),
                     V = 128 + 40 * std::cos(3.14159 * (v + id * 0.15));
        return {static_cast<std::uint8_t>(Y), static_cast<std::uint8_t>(U), static_cast<std::uint8_t>(V)};
    });
}

// The faces' colours of the two-stream test clips, in face-id order (Y, U, V).
inline constexpr std::array<Yuv, 6> kFaceColours{{{81, 90, 240},      // 0: red-ish
                                                  {145, 54, 34},      // 1: green-ish
                                                  {41, 240, 110},     // 2: blue-ish
                                                  {210, 16, 146},     // 3: yellow-ish
                                                  {170, 166, 16},     // 4: cyan-ish
                                                  {106, 202, 222}}};  // 5: magenta-ish

}  // namespace cube_fixture
