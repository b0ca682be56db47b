#pragma once
// The scale arc of the studio's analogue dials: its vertices on a circle around the dial centre.
#include <array>
#include <cstdint>
#include <vector>

namespace studio {

// One screen point per index from `first` to `last` (empty when last < first): at angle
// index × sweep / −60 + start (radians, counter-clockwise from the right), on a circle of
// 93 % of `radius`, screen y pointing down.
std::vector<std::array<float, 2>> dial_ring_points(std::array<float, 2> centre, double start, double sweep,
                                                   float radius, std::int32_t first, std::int32_t last);

}  // namespace studio
