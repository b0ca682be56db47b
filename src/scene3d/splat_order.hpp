#pragma once
// Far-to-near order of the gaussians the view selected: a 4,096-bucket counting sort along the
// camera's forward direction, run on a worker that reports through a channel.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "scene3d/splat.hpp"
#include "system/jobs.hpp"

namespace scene3d::splat_window {

inline constexpr std::uint32_t kDepthBuckets = 4096;

struct DepthOrderResult {
    std::vector<std::uint32_t> permutation;                   // candidate positions, farthest first
    std::shared_ptr<const std::vector<std::uint32_t>> order;  // candidates[permutation[k]]
    std::vector<double> tag;                                  // the request's, unchanged
};

struct DepthOrderRequest {
    sys::jobs::Sender<DepthOrderResult> reply;
    std::shared_ptr<const scene3d::splat::SplatScene> scene;
    std::shared_ptr<const std::vector<std::uint32_t>> candidates;
    std::array<double, 3> direction{};  // camera forward in the model frame
    std::vector<double> tag;            // the view's camera state, opaque here
};

// Candidate positions ordered by depth p · direction, farthest first; equal buckets keep the
// list's order, a depth that is not a number counts as nearest.
std::vector<std::uint32_t> depth_permutation(std::span<const std::array<float, 3>> positions,
                                             std::span<const std::uint32_t> candidates,
                                             const std::array<double, 3>& direction);

// order[k] = candidates[permutation[k]].
std::vector<std::uint32_t> gather_indices(std::span<const std::uint32_t> candidates,
                                          std::span<const std::uint32_t> permutation);

// Thread body: sorts and sends one result (dropped when the receiver is gone).
void depth_sort_worker(DepthOrderRequest request);

// Starts the worker on its own thread.
void start_depth_sort(DepthOrderRequest request);

}  // namespace scene3d::splat_window
