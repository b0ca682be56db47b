#pragma once
// The GPU form of a splat scene: 12 words (three vec4) per gaussian.
#include <cstdint>
#include <vector>

#include "scene3d/splat.hpp"

namespace scene3d::splat_gpu {

inline constexpr std::size_t kWordsPerSplat = 12;

// Centre, colour bytes as one word (R lowest, bit for bit), covariance xx xy xz yy, yz zz 0 0.
std::vector<float> pack_instances(const scene3d::splat::SplatScene& scene);

}  // namespace scene3d::splat_gpu
