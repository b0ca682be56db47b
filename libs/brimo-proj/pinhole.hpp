#pragma once
// The pinhole projection of world points onto a screen, shared by the 3D views.
#include <array>
#include <optional>

namespace brimo_proj::pinhole {

using Vec3 = std::array<double, 3>;

// An orthonormal camera frame (forward is the viewing direction), the focal scale in screen
// pixels per unit of sideways offset at unit depth, and the screen position of the forward axis.
struct Camera {
    Vec3 eye{};
    Vec3 right{1, 0, 0};
    Vec3 up{0, 0, 1};
    Vec3 forward{0, 1, 0};
    double focal = 1.0;
    std::array<float, 2> centre{};
};

struct Projected {
    float x = 0.0f;
    float y = 0.0f;
    double depth = 0.0;
};

inline constexpr double NEAR_LIMIT = 0.05;

// None when the point is not beyond the near limit along the forward axis.
std::optional<Projected> project_point(const Camera& camera, const Vec3& point);

}  // namespace brimo_proj::pinhole
