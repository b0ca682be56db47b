/*
 * Turns an orbit (target, yaw, pitch, distance) into a camera frame and maps points between world
 * and screen with it. Mouse and follow steps change only the Orbit; orbit_camera then derives eye,
 * unit basis and focal length afresh, and projection, picking and the clip matrix all read that
 * one ViewCamera. A camera built before a change is therefore stale. The third axis is vertical,
 * and screen y grows downwards.
 */
#include "scene3d/orbit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace scene3d::splat_window {
namespace {

using V = std::array<double, 3>;

double dot(const V& a, const V& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
V sub(const V& a, const V& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
V normalised(const V& v) {
    // A zero or NaN length fails the test and the vector comes back unchanged, so nothing is
    // divided by zero.
    const double n = std::sqrt(dot(v, v));
    if (!(n > 0)) return v;
    return {v[0] / n, v[1] / n, v[2] / n};
}
V cross(const V& a, const V& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace

ViewCamera orbit_camera(const Orbit& o, std::array<float, 2> centre, double height) {
    ViewCamera c;
    const double ct = std::cos(o.pitch);
    c.eye = {o.target[0] + o.distance * ct * std::sin(o.yaw), o.target[1] + o.distance * ct * std::cos(o.yaw),
             o.target[2] + o.distance * std::sin(o.pitch)};
    c.forward = normalised(sub(o.target, c.eye));
    // Horizontal by construction, so the view never rolls. It would vanish for a vertical forward,
    // which the pitch limits of ±1.45 (under π/2) rule out.
    c.right = normalised(V{c.forward[1], -c.forward[0], 0});
    c.up = cross(c.right, c.forward);
    // Half the 55° field in radians. A height of 1000 gives 500 / tan 27.5°, about 960.
    c.focal = (height / 2) / std::tan(27.5 * 0.017453292519943295);
    c.centre = centre;
    return c;
}

void orbit_pan(Orbit& o, double dx, double dy) {
    // The step grows with the distance, so a drag covers a similar share of the view at any zoom:
    // at distance 120, ten points move the target by 1.8. Its height stays as it was.
    const double k = 0.0015 * o.distance;
    const double a = -dx * k, b = dy * k;
    o.target[0] += std::cos(o.yaw) * a + std::sin(o.yaw) * b;
    o.target[1] += std::cos(o.yaw) * b - std::sin(o.yaw) * a;
}

void orbit_turn(Orbit& o, double dx, double dy) {
    o.yaw += 0.008 * dx;
    o.pitch = std::clamp(o.pitch + 0.006 * dy, kMinPitch, kMaxPitch);
}

void orbit_zoom(Orbit& o, double s) {
    if (s == 0) return;
    // Exponential, so equal scrolls up and down cancel out until a limit is hit. From 120, s = 100
    // gives about 98.2.
    o.distance = std::clamp(o.distance * std::exp(-0.002 * s), kMinDistance, kMaxDistance);
}

bool orbit_follow(Orbit& o, const std::array<double, 3>& car, double dt) {
    const V d = sub(car, o.target);
    const bool far = std::sqrt(dot(d, d)) > 0.02;
    // Two steps of dt / 2 pull as far as one of dt, whatever the frame rate; 0.1 s covers about 55
    // % of the gap.
    const double beta = 1 - std::exp(-8 * dt);
    for (int i = 0; i < 3; ++i)
        o.target[static_cast<std::size_t>(i)] += beta * d[static_cast<std::size_t>(i)];
    return far;
}

double view_depth(const ViewCamera& c, const std::array<double, 3>& p) {
    return dot(c.forward, sub(p, c.eye));
}

std::optional<std::array<float, 2>> project_point(const ViewCamera& c, const std::array<double, 3>& p) {
    const V d = sub(p, c.eye);
    const double z = dot(c.forward, d);
    // Written as a negation so that a NaN depth is refused too.
    if (!(z > kNearDepth)) return std::nullopt;
    return std::array<float, 2>{static_cast<float>(c.centre[0] + c.focal * dot(c.right, d) / z),
                                static_cast<float>(c.centre[1] - c.focal * dot(c.up, d) / z)};
}

std::vector<std::array<float, 2>> project_points(std::span<const std::array<double, 3>> points,
                                                 const ViewCamera& c) {
    std::vector<std::array<float, 2>> out;
    out.reserve(points.size());
    // Points too near or behind are left out, so an index in the result need not match one in the
    // input.
    for (const auto& p : points)
        if (auto s = project_point(c, p)) out.push_back(*s);
    return out;
}

std::optional<std::array<double, 3>> ruler_pick(const ViewCamera& c, double px, double py,
                                                std::span<const std::array<double, 3>> track,
                                                const std::array<double, 3>& target) {
    // The inverse of project_point at depth 1; v grows downwards, hence the minus before up.
    const double w = (px - c.centre[0]) / c.focal, v = (py - c.centre[1]) / c.focal;
    const V n =
        normalised(V{c.forward[0] + w * c.right[0] - v * c.up[0], c.forward[1] + w * c.right[1] - v * c.up[1],
                     c.forward[2] + w * c.right[2] - v * c.up[2]});
    double h = 0;
    double best = std::numeric_limits<double>::infinity();
    for (const auto& p : track) {
        const V d = sub(p, target);
        const double d2 = dot(d, d);
        if (d2 < best) best = d2, h = p[2];
    }
    // A ray almost parallel to the plane has no usable meeting point.
    if (!(std::abs(n[2]) > 1e-6)) return std::nullopt;
    const double t = (h - c.eye[2]) / n[2];
    // Refuses a plane behind the eye or a hit too far along the ray.
    if (!(t > 0 && t < 100000)) return std::nullopt;
    return V{c.eye[0] + t * n[0], c.eye[1] + t * n[1], c.eye[2] + t * n[2]};
}

std::array<float, 16> view_projection(const ViewCamera& c, double width, double height) {
    // Depth 0.2 gives 0, and depth 20000 gives kK * 19999.8 / 20000 = 1 after the division by w.
    constexpr double kNear = 0.2, kK = 20000.0 / (20000.0 - 0.2);
    const double sx = 2 * c.focal / width, sy = 2 * c.focal / height;
    // Rows of the clip transform applied to (p, 1).
    const double rows[4][4] = {
        {sx * c.right[0], sx * c.right[1], sx * c.right[2], -sx * dot(c.right, c.eye)},
        {sy * c.up[0], sy * c.up[1], sy * c.up[2], -sy * dot(c.up, c.eye)},
        {kK * c.forward[0], kK * c.forward[1], kK * c.forward[2], -kK * dot(c.forward, c.eye) - kK * kNear},
        {c.forward[0], c.forward[1], c.forward[2], -dot(c.forward, c.eye)},
    };
    std::array<float, 16> m{};
    // Transposes the rows into column-major order: row 2, column 3 lands at index 14.
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row)
            m[static_cast<std::size_t>(col * 4 + row)] = static_cast<float>(rows[row][col]);
    return m;
}

}  // namespace scene3d::splat_window
