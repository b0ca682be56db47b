#include "draw/gpu_switch.hpp"

#include <atomic>

#include "system/platform.hpp"

namespace scene3d {
namespace {

std::atomic<bool>& flag() {
    static std::atomic<bool> f{[] {
        const auto v = platform::env("VELKOR_NO_GPU");
        return v && *v == "1";
    }()};
    return f;
}

}  // namespace

bool no_gpu_simulated() {
    return flag().load(std::memory_order_relaxed);
}

void simulate_no_gpu(bool on) {
    flag().store(on, std::memory_order_relaxed);
}

GpuCaps effective_caps(const GpuCaps& caps) {
    return no_gpu_simulated() ? GpuCaps{} : caps;
}

SplatPath choose_splat_path(const GpuCaps& given, std::size_t gaussians) {
    const GpuCaps caps = effective_caps(given);
    if (!caps.renderer || caps.max_texture_buffer <= 0) return SplatPath::Cpu;
    const auto limit = static_cast<std::uint64_t>(caps.max_texture_buffer);
    return gaussians <= limit / 3 ? SplatPath::Gpu : SplatPath::Cpu;
}

}  // namespace scene3d
