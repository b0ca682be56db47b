#pragma once
// Small vectors, rotation matrices and Hamilton quaternions of the fusion filters.
#include <array>
#include <cmath>

namespace fusion {

using Vec3 = std::array<double, 3>;
using Rot3 = std::array<std::array<double, 3>, 3>;  // row-major: r[row][col]

inline constexpr double rad_to_deg = 57.29577951308232;
inline constexpr double deg_to_rad = 0.017453292519943295;
inline constexpr double pi = 3.141592653589793;
// A squared half angle at most this (machine epsilon squared) is no rotation.
inline constexpr double tiny_rotation2 = 4.930380657631324e-32;

inline Vec3 operator+(const Vec3& a, const Vec3& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
inline Vec3 operator-(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
inline Vec3 operator*(const Vec3& a, double s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline double norm(const Vec3& a) {
    return std::sqrt(dot(a, a));
}
inline bool finite3(const Vec3& a) {
    return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]);
}

inline Vec3 mul(const Rot3& r, const Vec3& v) {
    return {r[0][0] * v[0] + r[0][1] * v[1] + r[0][2] * v[2],
            r[1][0] * v[0] + r[1][1] * v[1] + r[1][2] * v[2],
            r[2][0] * v[0] + r[2][1] * v[1] + r[2][2] * v[2]};
}
inline Vec3 mul_transposed(const Rot3& r, const Vec3& v) {
    return {r[0][0] * v[0] + r[1][0] * v[1] + r[2][0] * v[2],
            r[0][1] * v[0] + r[1][1] * v[1] + r[2][1] * v[2],
            r[0][2] * v[0] + r[1][2] * v[1] + r[2][2] * v[2]};
}
inline Rot3 matmul(const Rot3& a, const Rot3& b) {
    Rot3 c;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return c;
}
// [v×]
inline Rot3 skew(const Vec3& v) {
    return {{{0.0, -v[2], v[1]}, {v[2], 0.0, -v[0]}, {-v[1], v[0], 0.0}}};
}

// Hamilton quaternion rotating body vectors into the navigation frame.
struct Quat {
    double w = 1.0, x = 0.0, y = 0.0, z = 0.0;
};

inline Quat operator*(const Quat& a, const Quat& b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

// exp(h) = (cos|h|, h·sin|h|/|h|); the identity for a vanishing h.
inline Quat quat_exp(const Vec3& h) {
    const double n2 = dot(h, h);
    if (n2 <= tiny_rotation2) return {};
    const double n = std::sqrt(n2);
    const double s = std::sin(n) / n;
    return {std::cos(n), h[0] * s, h[1] * s, h[2] * s};
}

inline Rot3 rotation(const Quat& q) {
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    return {{{w * w + x * x - y * y - z * z, 2.0 * (x * y - w * z), 2.0 * (x * z + w * y)},
             {2.0 * (x * y + w * z), w * w - x * x + y * y - z * z, 2.0 * (y * z - w * x)},
             {2.0 * (x * z - w * y), 2.0 * (y * z + w * x), w * w - x * x - y * y + z * z}}};
}

// q = qz(yaw) ⊗ qy(pitch) ⊗ qx(roll).
inline Quat quat_from_euler(double roll, double pitch, double yaw) {
    const double cr = std::cos(roll / 2), sr = std::sin(roll / 2);
    const double cp = std::cos(pitch / 2), sp = std::sin(pitch / 2);
    const double cy = std::cos(yaw / 2), sy = std::sin(yaw / 2);
    return {cr * cp * cy + sr * sp * sy, sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy,
            cr * cp * sy - sr * sp * cy};
}

// An angle brought into [−π, π].
inline double wrap_pi(double a) {
    if (!std::isfinite(a)) return a;
    while (a > pi) a -= 2.0 * pi;
    while (a < -pi) a += 2.0 * pi;
    return a;
}

// A yaw in radians as degrees in [0, 360).
inline double yaw_degrees(double yaw) {
    double d = yaw * rad_to_deg;
    if (d < 0.0) d += 360.0;
    return d >= 360.0 ? 0.0 : d;  // −1e-15° lands on 360 after the addition
}

struct EulerDeg {
    double roll, pitch, yaw;  // degrees, yaw in [0, 360)
};

// Roll, pitch and yaw of R with the gimbal-lock cases of the orientation and navigation outputs.
inline EulerDeg euler_degrees(const Rot3& r) {
    double roll, pitch, yaw;
    if (std::isnan(r[2][0])) return {r[2][0], r[2][0], r[2][0]};
    if (std::abs(r[2][0]) < 1.0) {
        pitch = -std::asin(r[2][0]);
        const double c = std::cos(pitch);
        roll = std::atan2(r[2][1] / c, r[2][2] / c);
        yaw = std::atan2(r[1][0] / c, r[0][0] / c);
    } else if (r[2][0] <= -1.0) {
        pitch = pi / 2;
        roll = std::atan2(r[0][1], r[0][2]);
        yaw = 0.0;
    } else {
        pitch = -pi / 2;
        roll = -std::atan2(r[0][1], -r[0][2]);
        yaw = 0.0;
    }
    return {roll * rad_to_deg, pitch * rad_to_deg, yaw_degrees(yaw)};
}

}  // namespace fusion
