#pragma once
// Navigation state on the WGS-84 ellipsoid, the Earth model, the strapdown step with coning and
// sculling, and the correction by a 21-value error state.
#include <array>
#include <cmath>

#include "fusion/geometry.hpp"

namespace fusion {

namespace wgs84 {
inline constexpr double a = 6378137.0;
inline constexpr double e2 = 0.0066943799901413165;
inline constexpr double a_1_e2 = 6335439.3272928195;  // a·(1 − e²)
inline constexpr double omega = 7.2921151467e-05;     // Earth rotation, rad/s
}  // namespace wgs84

// The Earth at latitude `lat` (rad) and height `h` (m).
struct Earth {
    double rn = 0, rm = 0;  // prime vertical and meridian radii, m
    Vec3 w_ie{};            // Earth rate in the navigation frame
    double g = 0;           // normal gravity, positive down

    Earth(double lat, double h);
    // Transport rate of the navigation frame for a velocity (N, E, D).
    Vec3 w_en(double lat, double h, const Vec3& v) const {
        return {v[1] / (rn + h), -v[0] / (rm + h), -v[1] * std::tan(lat) / (rn + h)};
    }
};

// Normal gravity at latitude `lat` (rad) and height `h` (m).
double normal_gravity(double lat, double h);

using Vec21 = std::array<double, 21>;

struct NavState {
    Quat q;                   // body to navigation frame (north, east, down)
    double lat = 0, lon = 0;  // rad
    double h = 0;             // m above the ellipsoid
    Vec3 v{0, 0, 0};          // m/s north, east, down
    Vec3 bg{0, 0, 0}, ba{0, 0, 0}, sg{0, 0, 0}, sa{0, 0, 0};

    // The readings corrected by the current biases and scale factors.
    Vec3 corrected_gyro(const Vec3& w_m) const;
    Vec3 corrected_accel(const Vec3& a_m) const;

    // Advances the state by `dt`; returns this step's angle increment for the next call.
    Vec3 strapdown_step(const Vec3& w_m, const Vec3& a_m, double dt, const Vec3& dtheta_prev);
    // Folds an error state (estimate minus truth) into the state.
    void apply_correction(const Vec21& dx);
};

}  // namespace fusion
