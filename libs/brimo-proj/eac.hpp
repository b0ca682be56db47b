#pragma once
// Rotations and the equi-angular cube map of 360° cameras: where each face lies in the decoded
// pictures, and the mapping between view directions and pixels.
#include <array>
#include <cstdint>
#include <optional>

namespace brimo_proj {

using Vec3 = std::array<float, 3>;

struct Quat {
    float w = 1, x = 0, y = 0, z = 0;
    Vec3 rotate(const Vec3& v) const;
    friend Quat operator*(const Quat& a, const Quat& b);
};

// The vector at unit length; the zero vector as it is.
Vec3 normalised(Vec3 v);

Quat quat_from_to(Vec3 a, Vec3 b);
Quat quat_from_yaw_pitch_roll(float yaw, float pitch, float roll);

namespace eac {

struct EacFace {
    std::uint32_t stream = 0, slot = 0;
    Vec3 forward, right, down;
    std::uint8_t face = 0;
};

struct EacLayout {
    std::array<EacFace, 6> faces;
    std::uint32_t frame_width = 0, frame_height = 0, face_size = 0, face_pitch = 0, first_x = 0;
    std::uint32_t face_top() const { return frame_height < face_size ? 0 : (frame_height - face_size) / 2; }
    const EacFace& face(std::uint8_t n) const;
};

// The fixed face table of the two-stream camera layout.
std::array<EacFace, 6> face_table();

struct FaceHit {
    std::uint32_t stream = 0;
    float u = 0, v = 0;
    std::uint8_t face = 255;
};

std::optional<Vec3> pixel_to_direction(const EacLayout& layout, std::uint32_t stream, float x, float y);
FaceHit direction_to_face_uv(const EacLayout& layout, Vec3 d);

}  // namespace eac

}  // namespace brimo_proj
