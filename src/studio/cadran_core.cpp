/*
 * Turns a range of dial indices into screen points on one circle, index by index.
 */
#include <cmath>

#include "studio/cadran.hpp"

namespace studio {

std::vector<std::array<float, 2>> dial_ring_points(std::array<float, 2> centre, double start, double sweep,
                                                   float radius, std::int32_t first, std::int32_t last) {
    std::vector<std::array<float, 2>> out;
    if (last < first) return out;
    out.reserve(static_cast<std::size_t>(static_cast<std::int64_t>(last) - first + 1));
    const float rho = radius * 0.93f;
    // With sweep 2π and start π/2, index 0 is at the top and 15 at the right. The 64-bit counter
    // can pass a `last` of INT32_MAX.
    for (std::int64_t i = first; i <= last; ++i) {
        const double theta = (static_cast<double>(i) * sweep) / (-60.0) + start;
        const auto c = static_cast<float>(std::cos(theta));
        const auto s = static_cast<float>(std::sin(theta));
        out.push_back({centre[0] + rho * c, centre[1] - rho * s});
    }
    return out;
}

}  // namespace studio
