#pragma once
// Draws a loaded OBJ mesh: rendered with its own depth buffer into an offscreen target, then
// composited over the callback's rectangle with premultiplied alpha.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "draw/ui/gl.hpp"
#include "scene3d/mesh.hpp"

namespace scene3d::mesh_gpu {

// Objects uploaded since the pipeline was made: tests and diagnostics read them.
struct UploadCounts {
    int models = 0;   // vertex, index and material uploads
    int targets = 0;  // offscreen targets made
    int passes = 0;   // mesh passes recorded
};

struct MeshPipeline {
    std::mutex lock;
    GLuint program = 0, blit_program = 0;
    GLuint vao = 0, blit_vao = 0;
    GLuint uniform = 0;  // "mesh_uniform", 144 bytes
    GLuint vertices = 0, indices = 0;
    std::vector<scene3d::mesh::MeshPart> parts;
    std::vector<GLuint> materials;  // one texture per material image
    draw::scene3d_gl::Offscreen target;
    std::uint64_t model_tag = ~std::uint64_t{0};
    UploadCounts counts;
    std::uintptr_t context = 0;  // the GL context the objects belong to
    ~MeshPipeline();
};

struct MeshCallback {
    std::shared_ptr<MeshPipeline> pipeline;
    std::shared_ptr<const scene3d::mesh::MeshModel> model;
    std::uint64_t model_tag = 0;
    std::array<float, 16> view_projection{};                       // column-major
    std::uint32_t width = 0, height = 0;                           // pixels of the callback's rectangle
    std::array<float, 9> model_matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};  // three columns
    std::array<float, 3> translation{};
    std::array<float, 3> light{0, 0, 1};
};

// The programs and the uniform buffer, in the current GL context; null with `error` set when the
// shaders do not build.
std::shared_ptr<MeshPipeline> create_pipelines(std::string* error = nullptr);

// Preparation: uploads what the tag says changed, sizes the targets (at least 16 a side), writes
// the uniform and renders the parts into the offscreen target.
void draw_offscreen(const MeshCallback& cb);

// Paint: the offscreen image over the current viewport, premultiplied.
void paint_mesh(MeshPipeline& p);

// Both steps queued in a UI draw list over [min, max).
void add_mesh_callback(ImDrawList* list, ImVec2 min, ImVec2 max, MeshCallback cb);

}  // namespace scene3d::mesh_gpu
