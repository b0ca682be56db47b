#pragma once
// Draws a splat scene as one instanced quad per gaussian, far to near, inside the UI's render
// pass. The packed gaussians and their order live in texture buffers (RGBA32F and R32UI).
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "draw/ui/gl.hpp"

namespace scene3d::splat_gpu {

struct UploadCounts {
    int data = 0;           // data buffers made
    int order_made = 0;     // order buffers made
    int order_written = 0;  // orders written into the existing buffer
    int bindings = 0;       // texture buffers bound to new buffers
};

struct SplatPipeline {
    std::mutex lock;
    GLuint program = 0, vao = 0, uniform = 0;
    GLuint data = 0, data_texture = 0;
    GLuint order = 0, order_texture = 0;
    std::size_t order_capacity = 0;
    bool bound = false;  // both texture buffers attached to the current buffers
    std::uint64_t data_tag = ~std::uint64_t{0};
    std::uint64_t order_tag = ~std::uint64_t{0};
    std::uint32_t instance_count = 0;
    std::int64_t max_texels = 0;  // GL_MAX_TEXTURE_BUFFER_SIZE
    UploadCounts counts;
    std::uintptr_t context = 0;  // the GL context the objects belong to
    ~SplatPipeline();
};

struct SplatCallback {
    std::shared_ptr<SplatPipeline> pipeline;
    std::shared_ptr<const std::vector<float>> data;           // 12 words a gaussian
    std::shared_ptr<const std::vector<std::uint32_t>> order;  // farthest first
    std::uint64_t data_tag = 0, order_tag = 0;
    float width = 0, height = 0;  // of the rectangle, in the unit of focal
    std::array<float, 3> m0{1, 0, 0}, m1{0, 1, 0}, m2{0, 0, 1}, t{};
    std::array<float, 3> right{1, 0, 0}, up{0, 0, 1}, fwd{0, 1, 0}, campos{};
    float focal = 1, size2 = 1;
    std::int32_t instances = 0;
};

// The program and uniform buffer in the current context; null with `error` set when the shaders
// do not build or the context has no texture buffers.
std::shared_ptr<SplatPipeline> create_pipeline(std::string* error = nullptr);

// Preparation: data and order uploaded when their tags change (data that the texture buffers
// cannot hold is refused: the CPU path draws it), the uniform written every frame.
void upload_splats(const SplatCallback& cb);

// Paint: min(uploaded entries, instances) instanced quads into the current viewport.
void draw_splats(SplatPipeline& p, std::int32_t instances);

// Both steps queued in a UI draw list over [min, max).
void add_splat_callback(ImDrawList* list, ImVec2 min, ImVec2 max, SplatCallback cb);

}  // namespace scene3d::splat_gpu
