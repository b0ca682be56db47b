#pragma once
// What the graphics card's 360° view is given, without GL: the geometry of the cube map (or the
// light preview), the 352-byte uniform block of one view, and when a frame set is uploaded.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "video/decode.hpp"
#include "video/v360/video360.hpp"

namespace video::v360_gpu {

using video::v360::Quat;

struct GpuFace {
    std::array<float, 3> forward{}, right{}, down{};
    std::uint32_t stream = 0, slot = 0;
};

// The geometry handed to the shader.
struct Video360Globals {
    std::uint32_t frame_width = 0, frame_height = 0, face_size = 0, face_pitch = 0, first_x = 0, face_top = 0;
    std::array<GpuFace, 6> faces{};
    bool lrv = false;

    static Video360Globals from_layout(const video::v360::EacLayout& layout);
    // The light preview of `width` × `height`: no faces.
    static Video360Globals light(std::uint32_t width, std::uint32_t height);
    // The faces compared as numbers (a NaN equals nothing).
    bool eq(const Video360Globals& other) const;
    // The six numbers, the flag and the faces.
    bool same(const Video360Globals& other) const;
};

inline constexpr std::size_t kUniformFloats = 88;  // 22 vectors of four
using UniformBlock = std::array<float, kUniformFloats>;

// The block of one view: orientation base ⊗ view (x, y, z, w), tan(fov / 2), aspect (height ÷
// width), the light flag, the sRGB flag, the geometry and the faces.
UniformBlock uniform_block(const Video360Globals& g, const Quat& base, float yaw, float pitch, float fov,
                           float aspect, bool target_srgb);

// What an upload does to the textures.
struct UploadPlan {
    bool recreate = false;  // new textures of `size`, every view's state dropped
    std::pair<std::uint32_t, std::uint32_t> size{};
    std::array<bool, 2> layers{};  // which layers get a frame's bytes
    bool done = false;             // nothing more to do (no textures, or already uploaded)
};
struct UploadState {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> texture_size;
    double last_time = std::numeric_limits<double>::quiet_NaN();
    std::array<bool, 2> last_layers{};  // the layers that got that time's frames
};
// Decides the upload of one or two frames at `time`, and records it in `state`; a set of the same
// time that brings a layer the last one lacked (a stream asked for while paused) is uploaded.
UploadPlan plan_upload(UploadState& state, const std::vector<video::decode::VideoFrame>& frames, double time);

}  // namespace video::v360_gpu
