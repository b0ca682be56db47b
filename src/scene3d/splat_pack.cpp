/*
 * Flattens each gaussian into a fixed-size run of floats, in scene order.
 */
#include "scene3d/splat_pack.hpp"

#include <cstring>

namespace scene3d::splat_gpu {

std::vector<float> pack_instances(const scene3d::splat::SplatScene& s) {
    std::vector<float> w(s.size() * kWordsPerSplat);
    for (std::size_t i = 0; i < s.size(); ++i) {
        float* o = w.data() + i * kWordsPerSplat;
        const auto& p = s.positions[i];
        const auto& c = s.covariances[i];
        o[0] = p[0], o[1] = p[1], o[2] = p[2];
        // Copied as raw bytes: the float is only a carrier, and converting the value would change
        // the bits. The last two words are padding.
        std::memcpy(&o[3], s.colours[i].data(), 4);
        o[4] = c[0], o[5] = c[1], o[6] = c[2], o[7] = c[3];
        o[8] = c[4], o[9] = c[5], o[10] = 0, o[11] = 0;
    }
    return w;
}

}  // namespace scene3d::splat_gpu
