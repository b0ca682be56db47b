/*
 * Projects a world point to the screen by dividing its offsets along the camera's right and up
 * axes by its depth.
 */
#include "brimo-proj/pinhole.hpp"

namespace brimo_proj::pinhole {

namespace {

double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

}  // namespace

std::optional<Projected> project_point(const Camera& camera, const Vec3& point) {
    const Vec3 a{point[0] - camera.eye[0], point[1] - camera.eye[1], point[2] - camera.eye[2]};
    const double depth = dot(a, camera.forward);
    // Written as a negation so that a NaN depth is refused too.
    if (!(depth > NEAR_LIMIT)) return std::nullopt;
    const auto sx = static_cast<float>(camera.focal * dot(a, camera.right) / depth);
    const auto sy = static_cast<float>(camera.focal * dot(a, camera.up) / depth);
    // Subtracting sy gives points above the forward axis a smaller y.
    return Projected{camera.centre[0] + sx, camera.centre[1] - sy, depth};
}

}  // namespace brimo_proj::pinhole
