/*
 * Chooses between the GPU and CPU splat paths from the context's capabilities and two process-wide
 * atomic switches. One switch blanks the capabilities, which sends the choice to the CPU; the
 * other lets software renderers through.
 */
#include "draw/gpu_switch.hpp"

#include <atomic>
#include <string>

#include "system/binio.hpp"
#include "system/platform.hpp"

namespace draw {
namespace {

std::atomic<bool>& flag() {
    // The environment is read once, on the first call, and only the exact value 1 turns the switch
    // on.
    static std::atomic<bool> f{[] {
        const auto v = sys::platform::env("VELKOR_NO_GPU");
        return v && *v == "1";
    }()};
    return f;
}

std::atomic<bool> g_software_allowed{false};

}  // namespace

bool software_renderer(std::string_view gl_renderer) {
    const std::string lower = sys::binio::ascii_lower(gl_renderer);
    for (std::string_view name : {"llvmpipe", "softpipe", "swrast"})
        if (lower.find(name) != std::string::npos) return true;
    return false;
}

bool software_gpu_path_allowed() {
    return g_software_allowed.load(std::memory_order_relaxed);
}

void allow_software_gpu_path(bool on) {
    g_software_allowed.store(on, std::memory_order_relaxed);
}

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
    if (caps.software && !software_gpu_path_allowed()) return SplatPath::Cpu;
    const auto limit = static_cast<std::uint64_t>(caps.max_texture_buffer);
    // Each gaussian takes three texels: a limit of 65536 admits 21845. Dividing the limit avoids a
    // product that could overflow.
    return gaussians <= limit / 3 ? SplatPath::Gpu : SplatPath::Cpu;
}

}  // namespace draw
