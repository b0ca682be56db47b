/*
 * Maps a value to a premultiplied colour by linear interpolation between fixed stops.
 */
#include "draw/heat_ramp.hpp"

#include <algorithm>
#include <cmath>

namespace draw {

std::array<std::uint8_t, 4> heat_color(float t) {
    struct Stop {
        float at;
        float r, g, b;
    };
    static constexpr Stop stops[4] = {{0.0f, 0x18, 0x2A, 0x4A},
                                      {0.4f, 0x2F, 0xB6, 0xD6},
                                      {0.7f, 0xF5, 0xA6, 0x23},
                                      {1.0f, 0xE0, 0x3A, 0x3A}};
    auto premul = [](int x) {
        // Rounded x * 190 / 255 in integers: 255 gives 48578, plus 189, shifted to 190, the alpha
        // itself.
        return static_cast<std::uint8_t>(((x * 190 + 128) + ((x * 190 + 128) >> 8)) >> 8);
    };
    // NaN would pass through the clamp, so it takes the first stop's colour here.
    if (std::isnan(t)) return {premul(0x18), premul(0x2A), premul(0x4A), 190};
    t = std::clamp(t, 0.0f, 1.0f);
    const int seg = t <= 0.4f ? 0 : t <= 0.7f ? 1 : 2;
    const Stop& lo = stops[seg];
    const Stop& hi = stops[seg + 1];
    // For t = 0.55 the segment is 0.4 to 0.7 and u is 0.5.
    const float u = (t - lo.at) / std::max(hi.at - lo.at, 0.000001f);
    auto ch = [u](float a, float b) { return static_cast<int>(std::clamp(a + (b - a) * u, 0.0f, 255.0f)); };
    return {premul(ch(lo.r, hi.r)), premul(ch(lo.g, hi.g)), premul(ch(lo.b, hi.b)), 190};
}

}  // namespace draw
