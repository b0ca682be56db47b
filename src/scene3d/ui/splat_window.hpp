#pragma once
// The "3D Render" window: a splat scene or a textured mesh placed on the GPS track, the car
// replayed inside it, the georeference and ruler rows, the overlay and the recorder's captures.
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "draw/ui/gl.hpp"
#include "imgui.h"
#include "recording/data.hpp"
#include "scene3d/render_state.hpp"
#include "scene3d/ui/mesh_gpu.hpp"
#include "scene3d/ui/splat_cpu_draw.hpp"
#include "scene3d/ui/splat_gpu.hpp"
#include "system/platform.hpp"

namespace scene3d::splat_window {

struct ViewResources {
    std::shared_ptr<scene3d::mesh_gpu::MeshPipeline> mesh_gpu;
    std::shared_ptr<scene3d::splat_gpu::SplatPipeline> splat_gpu;
    GaussSprite sprite;
    // The CPU path's gaussians in the order of the last depth order, so that a frame reads them
    // front to back in memory: world centres, covariances and colours, under the order's key.
    struct SortedSplats {
        std::array<std::uint64_t, 4> key{~std::uint64_t{0}};
        std::vector<std::array<float, 3>> centres;
        std::vector<std::array<float, 6>> covariances;
        scene3d::splat::SplatScene colours;  // colours only
        std::vector<std::uint32_t> identity;
    } sorted;
    // The CPU path's picture composited by the processor in buffers kept between frames, and
    // the key of what it shows.
    SplatCompositor compositor;
    std::optional<std::uint64_t> cpu_picture_key;
    std::uint64_t cpu_picture_generation = 0;
    PictureTexture picture;
    std::optional<draw::GpuCaps> caps;
    draw::scene3d_gl::Offscreen film;   // the recording's frames
    draw::scene3d_gl::Offscreen model;  // the model's picture, drawn again when its key changes
    std::uint64_t model_key = 0;
};

// Shows a file dialog: the path chosen now, or none (cancelled, or the program's own chooser
// answers later through take_chosen).
using PickPath = std::function<std::optional<std::filesystem::path>(const sys::platform::DialogRequest&)>;

// Once a frame, open or not. `cursor` is the data cursor on the recording's own times, advanced
// while replaying; `area` (min x, min y, max x, max y) is where the window is kept.
// The replay's clock, at the frame's start, while the window is shown: the film's frames while
// recording, else the wall clock.
void play_clock(SplatWindow& s, ImGuiContext* ctx, const Recording& rec, double& cursor);
void show(SplatWindow& s, ImGuiContext* ctx, const Recording& rec, double& cursor,
          const std::array<float, 4>& area, const PickPath& pick);

// A path the program's chooser gave for the dialog the window asked.
void take_chosen(SplatWindow& s, const std::filesystem::path& path);

// Starts or stops the recording (the record button's effect; `path` chosen for a start).
void start_recording(SplatWindow& s, const std::filesystem::path& path);
void stop_recording(SplatWindow& s);

}  // namespace scene3d::splat_window
