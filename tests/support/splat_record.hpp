#pragma once
// One splat of a .splat scene file: position, scale, colour and a turn-free rotation, 32 bytes.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace test_support {

inline void append_splat(std::string& out, double e, double n, double u, float size,
                         std::array<std::uint8_t, 4> rgba) {
    const float f[6] = {
        static_cast<float>(e), static_cast<float>(n), static_cast<float>(u), size, size, size * 0.3f};
    char rec[32];
    std::memcpy(rec, f, 24);
    std::memcpy(rec + 24, rgba.data(), 4);
    const std::uint8_t rot[4] = {255, 128, 128, 128};
    std::memcpy(rec + 28, rot, 4);
    out.append(rec, 32);
}

}  // namespace test_support
