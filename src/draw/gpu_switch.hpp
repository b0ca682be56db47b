#pragma once
// Whether the splat pipeline runs on the GPU: what the GL context offers, and a run-time switch
// that makes the program behave as if there were no GPU renderer.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace draw {

struct GpuCaps {
    bool renderer = false;                // a GL 3.3 context with the splat shaders built
    std::int64_t max_texture_buffer = 0;  // GL_MAX_TEXTURE_BUFFER_SIZE, in texels
    bool software = false;                // the renderer draws on the processor
};

// Whether a GL_RENDERER text names a renderer that draws on the processor (llvmpipe, softpipe,
// swrast), whose splat pipeline is slower than the CPU path.
bool software_renderer(std::string_view gl_renderer);

// Whether a software renderer still takes the GPU path (tests of that path under Xvfb).
bool software_gpu_path_allowed();
void allow_software_gpu_path(bool on);

enum class SplatPath { Gpu, Cpu };

// The simulated "no GPU": set from VELKOR_NO_GPU=1 at start, or by the program and the tests.
bool no_gpu_simulated();
void simulate_no_gpu(bool on);

// The renderer's capabilities as the splat path sees them (none while no GPU is simulated).
GpuCaps effective_caps(const GpuCaps& caps);

// GPU when a renderer exists, draws on a card (or a software one is allowed) and its texture
// buffers hold the scene's three vec4 per gaussian and the order; otherwise the CPU path.
SplatPath choose_splat_path(const GpuCaps& caps, std::size_t gaussians);

}  // namespace draw
