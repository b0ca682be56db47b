/*
 * Moves a navigation state forward by one IMU sample and folds a filter's error estimate back into
 * it. strapdown_step corrects the readings, takes the Earth's rates, radii and gravity at the
 * current position, then updates velocity, position and attitude. The caller must hand the
 * returned angle increment to the next step, whose coning and sculling terms need it.
 */
#include "fusion/strapdown.hpp"

namespace fusion {

namespace {
// Undoes reading = true × (1 + s) + bias, once the caller has removed the bias: (10.2 - 0.1) /
// 1.01 = 10.
inline Vec3 div_elem(const Vec3& a, const Vec3& s) {
    return {a[0] / (1.0 + s[0]), a[1] / (1.0 + s[1]), a[2] / (1.0 + s[2])};
}
}  // namespace

double normal_gravity(double lat, double h) {
    const double s2 = std::sin(lat) * std::sin(lat);
    const double g0 = 9.7803254335 * (1.0 + 0.00193185265241 * s2) / std::sqrt(1.0 - fusion::wgs84::e2 * s2);
    return g0 - (3.087691089e-06 - 4.397731e-09 * s2) * h + 7.21e-13 * h * h;
}

Earth::Earth(double lat, double h) {
    const double s = std::sin(lat);
    const double f = 1.0 - fusion::wgs84::e2 * s * s;
    const double sf = std::sqrt(f);
    rn = fusion::wgs84::a / sf;
    rm = fusion::wgs84::a_1_e2 / (f * sf);
    w_ie = {fusion::wgs84::omega * std::cos(lat), 0.0, -fusion::wgs84::omega * s};
    g = normal_gravity(lat, h);
}

Vec3 NavState::corrected_gyro(const Vec3& w_m) const {
    return div_elem(w_m - bg, sg);
}
Vec3 NavState::corrected_accel(const Vec3& a_m) const {
    return div_elem(a_m - ba, sa);
}

Vec3 NavState::strapdown_step(const Vec3& w_m, const Vec3& a_m, double dt, const Vec3& dtheta_prev) {
    // With no time elapsed the state stays put, and the zero increment cancels the next step's
    // terms in dtheta_prev.
    if (dt == 0.0) return {0, 0, 0};
    const Vec3 dtheta = corrected_gyro(w_m) * dt;
    const Vec3 dv = corrected_accel(a_m) * dt;
    const Earth e(lat, h);
    const Vec3 w_en = e.w_en(lat, h, v);
    const Vec3 zeta = (e.w_ie + w_en) * dt;
    const Vec3 alpha = dtheta + cross(dtheta_prev, dtheta) * (1.0 / 12.0);
    const Vec3 dvc = dv + cross(dtheta, dv) * 0.5 + cross(dtheta_prev, dv) * (1.0 / 12.0);
    const Vec3 u = mul(rotation(q), dvc);
    const Vec3 coriolis = cross(e.w_ie * 2.0 + w_en, v);
    const Vec3 v1 = v + u - cross(zeta, u) * 0.5 + (Vec3{0.0, 0.0, e.g} - coriolis) * dt;
    const Vec3 vm = (v + v1) * 0.5;
    // Height grows upwards but v[2] points down, hence the minus. The new position waits in
    // temporaries because the longitude line still needs the old latitude and height.
    const double h1 = h - vm[2] * dt;
    const double lat1 = lat + vm[0] * dt / (e.rm + h);
    const double lon1 = lon + vm[1] * dt / ((e.rn + h) * std::cos(lat));
    // The navigation frame's own turn multiplies on the left, negated, and the body's turn on the
    // right; swapping them would mix the frames.
    q = quat_exp(zeta * -0.5) * q * quat_exp(alpha * 0.5);
    lat = lat1;
    lon = lon1;
    h = h1;
    v = v1;
    return dtheta;
}

void NavState::apply_correction(const Vec21& dx) {
    const Earth e(lat, h);
    const double c = std::cos(lat);
    lat -= dx[0] / (e.rm + h);
    lon -= dx[1] / ((e.rn + h) * c);
    // dx[2] is an error along down, so removing it raises h, unlike the subtractions around it.
    h += dx[2];
    v = v - Vec3{dx[3], dx[4], dx[5]};
    q = quat_exp(Vec3{dx[6], dx[7], dx[8]} * -0.5) * q;
    bg = bg - Vec3{dx[9], dx[10], dx[11]};
    ba = ba - Vec3{dx[12], dx[13], dx[14]};
    sg = sg - Vec3{dx[15], dx[16], dx[17]};
    sa = sa - Vec3{dx[18], dx[19], dx[20]};
}

}  // namespace fusion
