/*
 * Turns a cube-map layout or a light preview into numbers for the shader, and decides when decoded
 * frames have to go to the textures. Video360Globals holds the geometry, which uniform_block
 * flattens into 88 floats together with one view's orientation and field of view. plan_upload
 * works apart from these: it compares the frames with the UploadState its caller keeps between
 * calls, and writes its decision into that state straight away.
 */
#include "video/v360/video360_gpu.hpp"

#include <cmath>

namespace video::v360_gpu {

Video360Globals Video360Globals::from_layout(const video::v360::EacLayout& l) {
    Video360Globals g;
    g.frame_width = l.frame_width, g.frame_height = l.frame_height, g.face_size = l.face_size;
    g.face_pitch = l.face_pitch, g.first_x = l.first_x, g.face_top = l.face_top();
    for (std::size_t i = 0; i < 6; ++i) {
        const auto& f = l.faces[i];
        g.faces[i] = {f.forward, f.right, f.down, f.stream, f.slot};
    }
    return g;
}

Video360Globals Video360Globals::light(std::uint32_t width, std::uint32_t height) {
    Video360Globals g;
    g.frame_width = width, g.frame_height = height, g.lrv = true;
    return g;
}

bool Video360Globals::eq(const Video360Globals& o) const {
    for (std::size_t i = 0; i < 6; ++i) {
        const GpuFace &a = faces[i], &b = o.faces[i];
        if (a.stream != b.stream || a.slot != b.slot || a.forward != b.forward || a.right != b.right ||
            a.down != b.down)
            return false;
    }
    return true;
}

bool Video360Globals::same(const Video360Globals& o) const {
    return frame_width == o.frame_width && frame_height == o.frame_height && face_size == o.face_size &&
           face_pitch == o.face_pitch && first_x == o.first_x && face_top == o.face_top && lrv == o.lrv &&
           eq(o);
}

UniformBlock uniform_block(const Video360Globals& g, const Quat& base, float yaw, float pitch, float fov,
                           float aspect, bool target_srgb) {
    const Quat v =
        brimo_proj::quat_from_yaw_pitch_roll(yaw * video::v360::kDegree, pitch * video::v360::kDegree, 0);
    const Quat q = base * v;
    const auto f = [](std::uint32_t n) { return static_cast<float>(n); };
    UniformBlock b{};
    std::size_t k = 0;
    // Values are placed by call order alone: 4 leading vectors and 3 for each of the 6 faces make
    // 22 vectors, exactly the 88 floats of the block. k is not checked, so one more call would
    // write past the end.
    const auto vec = [&](float x, float y, float z, float w) {
        b[k++] = x, b[k++] = y, b[k++] = z, b[k++] = w;
    };
    vec(q.x, q.y, q.z, q.w);
    vec(std::tan(fov * video::v360::kDegree * 0.5f), aspect, g.lrv ? 1.0f : 0.0f, target_srgb ? 1.0f : 0.0f);
    vec(f(g.face_size), f(g.face_pitch), f(g.first_x), f(g.face_top));
    vec(f(g.frame_width), f(g.frame_height), 0, 0);
    for (const GpuFace& face : g.faces) {
        vec(face.forward[0], face.forward[1], face.forward[2], f(face.stream));
        vec(face.right[0], face.right[1], face.right[2], f(face.slot));
        vec(face.down[0], face.down[1], face.down[2], 0);
    }
    return b;
}

UploadPlan plan_upload(UploadState& s, const std::vector<video::decode::VideoFrame>& frames, double time) {
    UploadPlan plan;
    plan.done = true;
    const video::decode::VideoFrame* first = nullptr;
    for (const auto& f : frames)
        if (f.width != 0 && !f.data.empty()) {
            first = &f;
            break;
        }
    if (!first) return plan;
    std::pair<std::uint32_t, std::uint32_t> size{first->width, first->height};
    if (!s.texture_size || *s.texture_size != size) {
        if (size.first % 2 == 0 && size.second % 2 == 0 && size.first >= 2 && size.second >= 2) {
            plan.recreate = true;
            s.texture_size = size;
            // NaN equals no time, so new textures fail the same-time test below and get their
            // frames even when the time has not changed.
            s.last_time = std::numeric_limits<double>::quiet_NaN();
        } else if (!s.texture_size) {
            return plan;
        } else {
            // A new size that is odd or zero leaves the old textures in place. Frames of that size
            // then fail the layer test below, while another frame of the old size can still pass.
            size = *s.texture_size;
        }
    }
    plan.size = size;
    // NV12 takes a full luma plane plus half as much chroma: 1920 × 1080 needs 3110400 bytes.
    const std::size_t need = std::size_t{size.first} * size.second * 3 / 2;
    std::array<bool, 2> layers{};
    for (std::size_t i = 0; i < 2 && i < frames.size(); ++i)
        layers[i] =
            frames[i].width == size.first && frames[i].height == size.second && frames[i].data.size() >= need;
    if (s.last_time == time) {
        // Already on the card, but for a layer this set brings anew.
        const bool brings = (layers[0] && !s.last_layers[0]) || (layers[1] && !s.last_layers[1]);
        if (!brings) return plan;
        // The union is kept: {true, false} followed by {false, true} at one time leaves {true,
        // true}, so a later set with either layer is not uploaded again.
        s.last_layers = {s.last_layers[0] || layers[0], s.last_layers[1] || layers[1]};
    } else {
        s.last_layers = layers;
    }
    plan.done = false;
    plan.layers = layers;
    s.last_time = time;
    return plan;
}

}  // namespace video::v360_gpu
