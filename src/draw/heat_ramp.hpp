#pragma once
// The heat ramp that density pictures and spectra are coloured with.
#include <array>
#include <cstdint>

namespace draw {

// Four-stop ramp (navy, cyan, amber, red) of t in 0..1 at alpha 190, premultiplied.
std::array<std::uint8_t, 4> heat_color(float t);

}  // namespace draw
