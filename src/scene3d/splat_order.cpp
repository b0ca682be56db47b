/*
 * Sorts candidates by depth on a detached thread and sends the result back through a channel.
 * start_depth_sort hands the request to depth_sort_worker, which runs depth_permutation and then
 * gather_indices. The request owns shared references to its scene and candidates, so both outlive
 * the sort.
 */
#include "scene3d/splat_order.hpp"

#include <cmath>
#include <thread>

namespace scene3d::splat_window {

std::vector<std::uint32_t> depth_permutation(std::span<const std::array<float, 3>> positions,
                                             std::span<const std::uint32_t> candidates,
                                             const std::array<double, 3>& dir) {
    const std::size_t n = candidates.size();
    std::vector<float> depth(n);
    double lo = INFINITY, hi = -INFINITY;
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint32_t g = candidates[j];
        float d = NAN;
        // An index past the positions gets a NaN depth instead of an invalid read; NaN fails both
        // comparisons below and leaves the range untouched.
        if (g < positions.size()) {
            const auto& p = positions[g];
            d = static_cast<float>(static_cast<double>(p[0]) * dir[0] + static_cast<double>(p[1]) * dir[1] +
                                   static_cast<double>(p[2]) * dir[2]);
        }
        depth[j] = d;
        if (d < lo) lo = d;
        if (d > hi) hi = d;
    }
    // Depths 2, 10, 6 give scale 511.875 and buckets 0, 4095, 2047, hence the permutation 1, 2, 0.
    // With equal depths or none, scale 0 puts everything in bucket 0.
    const double scale = lo < hi ? (kDepthBuckets - 1) / (hi - lo) : 0.0;
    std::vector<std::uint16_t> bucket(n);
    std::vector<std::uint32_t> start(kDepthBuckets, 0);
    for (std::size_t j = 0; j < n; ++j) {
        // Not below 0 here, so truncation is the floor (without a call to floor); NaN goes to 0.
        const double b = (static_cast<double>(depth[j]) - lo) * scale;
        const std::uint16_t k =
            b >= 0 ? (b < kDepthBuckets - 1 ? static_cast<std::uint16_t>(b) : kDepthBuckets - 1) : 0;
        bucket[j] = k;
        ++start[k];
    }
    // Bucket 4095 (farthest) starts at 0, bucket 0 (nearest) comes last.
    std::uint32_t at = 0;
    // Turns the counts into first output slots in place; the pass below advances each slot, and
    // its ascending j keeps ties in list order.
    for (std::uint32_t k = kDepthBuckets; k-- > 0;) {
        const std::uint32_t c = start[k];
        start[k] = at;
        at += c;
    }
    std::vector<std::uint32_t> perm(n);
    for (std::size_t j = 0; j < n; ++j) perm[start[bucket[j]]++] = static_cast<std::uint32_t>(j);
    return perm;
}

std::vector<std::uint32_t> gather_indices(std::span<const std::uint32_t> candidates,
                                          std::span<const std::uint32_t> permutation) {
    std::vector<std::uint32_t> order(permutation.size());
    for (std::size_t k = 0; k < permutation.size(); ++k) order[k] = candidates[permutation[k]];
    return order;
}

void depth_sort_worker(DepthOrderRequest request) {
    // An exception leaving a thread's function would terminate the program.
    try {
        static const std::vector<std::uint32_t> none;
        const auto& cand = request.candidates ? *request.candidates : none;
        std::span<const std::array<float, 3>> pos;
        // Without a scene the positions stay empty, so all depths are NaN and the candidates keep
        // their order.
        if (request.scene) pos = request.scene->positions;
        DepthOrderResult r;
        r.permutation = depth_permutation(pos, cand, request.direction);
        r.order = std::make_shared<const std::vector<std::uint32_t>>(gather_indices(cand, r.permutation));
        r.tag = std::move(request.tag);
        request.reply.send(std::move(r));
    } catch (...) {
        // Out of memory: no order this time; the view asks again with its next camera.
    }
}

void start_depth_sort(DepthOrderRequest request) {
    std::thread(depth_sort_worker, std::move(request)).detach();
}

}  // namespace scene3d::splat_window
