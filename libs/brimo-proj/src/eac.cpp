/*
 * Maps between viewing directions and pixels of a cube map whose six faces are spread over two
 * streams, and supplies the quaternion arithmetic for turning directions. Pixels are spaced by
 * equal angles across a face, so going from pixel to direction takes a tangent and going back
 * takes an arctangent. Both ways read the face axes and positions from the same layout, and inside
 * a face they undo each other up to rounding.
 */
#include "brimo-proj/eac.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace brimo_proj {

namespace {

constexpr float kQuarterPi = 0.7853982f, kFourOverPi = 1.2732395f;

float dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace

Vec3 normalised(Vec3 v) {
    const float n2 = dot(v, v);
    if (n2 > 0) {
        const float n = std::sqrt(n2);
        for (float& c : v) c /= n;
    }
    return v;
}

Vec3 Quat::rotate(const Vec3& v) const {
    const Vec3 q{x, y, z};
    // The short form v + w t + q × t with t = 2 (q × v) holds only for a unit quaternion; any
    // other length distorts the result.
    Vec3 t = cross(q, v);
    for (float& c : t) c *= 2;
    const Vec3 u = cross(q, t);
    return {v[0] + w * t[0] + u[0], v[1] + w * t[1] + u[1], v[2] + w * t[2] + u[2]};
}

// The product turns by b first and then by a, so the operands cannot be swapped.
Quat operator*(const Quat& a, const Quat& b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

Quat quat_from_to(Vec3 a, Vec3 b) {
    a = normalised(a), b = normalised(b);
    const float d = dot(a, b);
    if (d >= 0.999999f || std::isnan(d)) return {};
    // For opposite vectors the cross product vanishes and gives no axis. Any axis perpendicular to
    // a will do for the half turn, and aux is picked so that it is not nearly parallel to a.
    if (d <= -0.999999f) {
        const Vec3 aux = std::fabs(a[0]) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
        const Vec3 axis = normalised(cross(a, aux));
        return {-4.371139e-8f, axis[0], axis[1], axis[2]};
    }
    const Vec3 c = cross(a, b);
    // This already points along the half-angle quaternion, so scaling replaces trigonometry: at a
    // right angle w = 1 and c has length 1, which scales to w = 0.7071, the cosine of 45°.
    Quat q{1 + d, c[0], c[1], c[2]};
    const float n2 = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
    if (!(n2 > 0)) return {};
    const float n = std::sqrt(n2);
    return {q.w / n, q.x / n, q.y / n, q.z / n};
}

Quat quat_from_yaw_pitch_roll(float yaw, float pitch, float roll) {
    const Quat qy{std::cos(yaw / 2), 0, std::sin(yaw / 2), 0};
    const Quat qx{std::cos(pitch / 2), std::sin(pitch / 2), 0, 0};
    const Quat qz{std::cos(roll / 2), 0, 0, std::sin(roll / 2)};
    // Applied to a vector, roll about z comes first, then pitch about x, then yaw about y; angles
    // are in radians.
    return qy * qx * qz;
}

namespace eac {

std::array<EacFace, 6> face_table() {
    return {{{0, 0, {-1, 0, 0}, {0, 0, 1}, {0, -1, 0}, 0},
             {0, 1, {0, 0, 1}, {1, 0, 0}, {0, -1, 0}, 1},
             {0, 2, {1, 0, 0}, {0, 0, -1}, {0, -1, 0}, 2},
             {1, 0, {0, -1, 0}, {0, 0, -1}, {-1, 0, 0}, 3},
             {1, 1, {0, 0, -1}, {0, 1, 0}, {-1, 0, 0}, 4},
             {1, 2, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, 5}}};
}

// Looks up by the face field, not by array position, and ends the program when no face has that
// number.
const EacFace& EacLayout::face(std::uint8_t n) const {
    for (const EacFace& f : faces)
        if (f.face == n) return f;
    std::fputs("every face is placed\n", stderr);
    std::abort();
}

std::optional<Vec3> pixel_to_direction(const EacLayout& l, std::uint32_t stream, float x, float y) {
    for (const EacFace& f : l.faces) {
        if (f.stream != stream) continue;
        const float start = static_cast<float>(l.first_x + f.slot * l.face_pitch);
        // The range leaves out its right end, so touching faces never share a column; a NaN x
        // matches none.
        if (!(start <= x && x < start + static_cast<float>(l.face_size))) continue;
        const float top = static_cast<float>(l.face_top()), size = static_cast<float>(l.face_size);
        if (!(top <= y && y < top + size)) return std::nullopt;
        // A quarter of the way across gives 0.25 * 2 - 1 = -0.5, an angle of -22.5°; the edges lie
        // at 45° either way.
        const float a = ((x - start) / size * 2 - 1) * kQuarterPi,
                    b = ((y - top) / size * 2 - 1) * kQuarterPi;
        const float ta = std::tan(a), tb = std::tan(b);
        Vec3 d;
        for (int i = 0; i < 3; ++i) d[i] = f.forward[i] + ta * f.right[i] + tb * f.down[i];
        return normalised(d);
    }
    return std::nullopt;
}

FaceHit direction_to_face_uv(const EacLayout& l, Vec3 d) {
    d = normalised(d);
    // Catches a vector that could not be brought to unit length, such as zero.
    if (std::sqrt(dot(d, d)) < 0.5f) return {};
    std::size_t best = 0;
    // The face looking most nearly along d wins, and a tie goes to the later one.
    for (std::size_t k = 1; k < 6; ++k)
        if (!(dot(l.faces[best].forward, d) > dot(l.faces[k].forward, d))) best = k;
    const EacFace& f = l.faces[best];
    const float c = dot(d, f.forward);
    if (c <= 0) return {};
    const float p = dot(d, f.right) / c, q = dot(d, f.down) / c, size = static_cast<float>(l.face_size);
    FaceHit h;
    h.stream = f.stream;
    // On the far edge p = 1 gives u = size past the face's start, a column that pixel_to_direction
    // no longer counts as this face.
    h.u = size * ((std::atan(p) * kFourOverPi + 1) * 0.5f) +
          static_cast<float>(f.slot * l.face_pitch + l.first_x);
    h.v = size * ((std::atan(q) * kFourOverPi + 1) * 0.5f) + static_cast<float>(l.face_top());
    h.face = f.face;
    return h;
}

}  // namespace eac

}  // namespace brimo_proj
