#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "fusion/filters.hpp"
#include "fusion/inputs.hpp"
#include "fusion/jump_watch.hpp"
#include "fusion/kernels.hpp"
#include "fusion/small_inverse.hpp"
#include "fusion/strapdown.hpp"

namespace fusion {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

inline double& at(Mat21& m, int i, int j) {
    return m[static_cast<std::size_t>(i + 21 * j)];
}
inline double at(const Mat21& m, int i, int j) {
    return m[static_cast<std::size_t>(i + 21 * j)];
}

void set_block(Mat21& m, int r0, int c0, const Rot3& b, double scale) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) at(m, r0 + r, c0 + c) = b[r][c] * scale;
}

Rot3 times_diag(const Rot3& r, const Vec3& d) {
    Rot3 out;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = r[i][j] * d[j];
    return out;
}

// Innovations beyond this many variances per row are refused, as in the mono-antenna filter.
constexpr double gate_chi2 = 25.0;
// A standing car's velocity, each axis (m/s).
constexpr double standing_sigma = 0.02;
// A car rolling on its wheels hardly moves sideways along its own axes: that much (m/s), checked
// this often (s) above this speed (m/s), loosened this many times beyond this sideways specific
// force (m/s²), where the tyres slip. Nor up its own axis, but far less surely: the body pitches on
// its springs under braking and launching, up to this angle per m/s² (rad), and what is left of
// the mount's tilt shows there too.
constexpr double nhc_lat_sigma = 0.1, nhc_vert_sigma = 2.0, nhc_every = 0.1, nhc_speed = 3.0;
constexpr double nhc_slip_accel = 3.0, nhc_slip_widen = 3.0, squat_per_accel = 0.01;

struct Gated {
    bool applied = false;
    double nis = nan;  // per row
};

// One gated update of M rows: δx = K·y folded into the state, P ← (I − K·H)·P.
template <int M>
Gated update(NavState& x, Mat21& p, const double (&h)[M][21], const double (&y)[M], const double (&r)[M]) {
    double pht[21][M];
    for (int a = 0; a < 21; ++a)
        for (int c = 0; c < M; ++c) {
            double s = 0.0;
            for (int k = 0; k < 21; ++k) s = s + at(p, a, k) * h[c][k];
            pht[a][c] = s;
        }
    double sm[M][M];
    for (int a = 0; a < M; ++a)
        for (int c = 0; c < M; ++c) {
            double s = 0.0;
            for (int k = 0; k < 21; ++k) s = s + h[a][k] * pht[k][c];
            sm[a][c] = s + (a == c ? r[a] : 0.0);
        }
    double inv[M][M];
    if constexpr (M == 2) {
        if (!invert2(sm, inv)) return {};
    } else {
        if (!invert3(sm, inv)) return {};
    }
    double nis = 0.0;
    for (int a = 0; a < M; ++a)
        for (int c = 0; c < M; ++c) nis += y[a] * inv[a][c] * y[c];
    nis /= M;
    if (!std::isfinite(nis) || nis > gate_chi2) return {false, nis};
    double k[21][M];
    for (int a = 0; a < 21; ++a)
        for (int c = 0; c < M; ++c) {
            double s = 0.0;
            for (int m = 0; m < M; ++m) s = s + pht[a][m] * inv[m][c];
            k[a][c] = s;
        }
    Vec21 dx;
    for (int a = 0; a < 21; ++a) {
        double s = 0.0;
        for (int m = 0; m < M; ++m) s = s + k[a][m] * y[m];
        dx[static_cast<std::size_t>(a)] = s;
    }
    Mat21 ikh;
    for (int j = 0; j < 21; ++j)
        for (int i = 0; i < 21; ++i) {
            double s = 0.0;
            for (int m = 0; m < M; ++m) s = s + k[i][m] * h[m][j];
            at(ikh, i, j) = (i == j ? 1.0 : 0.0) - s;
        }
    x.apply_correction(dx);
    mat21_product(p, ikh, p);
    return {true, nis};
}

// Equal, NaN counting as equal to NaN (a value missing at both fixes is no change).
bool same(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

// The process noise on P's diagonal and the GNSS measurement variances, from the settings.
// `gyro_noise` is a reading's scatter in rad/s: over a step of dt it leaves an angle of that
// times dt, so the attitude's variance grows by its square times dt² (the gyro rows of `qdiag`
// are per dt²). Taken as a density, the consumer default lets the attitude wander a degree a
// second: it never keeps what the turns tell of the accelerometers' biases against the tilt,
// and an outage drifts by metres more.
struct NavNoise {
    double qdiag[21];
    double rh, rv, rvel;
};

NavNoise navigation_noise(const FusionConfig& cfg) {
    auto tau = [](double v) { return std::isnan(v) ? 1.0 : std::max(v, 1.0); };
    const double qa = cfg.accel_noise * cfg.accel_noise, qg = cfg.gyro_noise * cfg.gyro_noise;
    const double qbg = 2.0 * cfg.gyro_bias_std * cfg.gyro_bias_std / tau(cfg.gyro_bias_tau);
    const double qba = 2.0 * cfg.accel_bias_std * cfg.accel_bias_std / tau(cfg.accel_bias_tau);
    const double qs = 2.0 * cfg.scale_std * cfg.scale_std / tau(cfg.scale_tau);
    NavNoise z{
        {0, 0, 0, qa, qa, qa, qg, qg, qg, qbg, qbg, qbg, qba, qba, qba, qs, qs, qs, qs, qs, qs}, 0, 0, 0};
    z.rh = cfg.gnss_horiz_std * cfg.gnss_horiz_std;
    z.rv = cfg.gnss_vert_std * cfg.gnss_vert_std;
    z.rvel = cfg.gnss_vel_std * cfg.gnss_vel_std;
    return z;
}

// The inputs on one sample.
struct NavInputs {
    const Inputs& in;
    std::pair<Vec3, Vec3> imu(std::size_t i) const {
        return std::pair{Vec3{Inputs::at(in.wx, i, 0), Inputs::at(in.wy, i, 0), Inputs::at(in.wz, i, 0)},
                         Vec3{Inputs::at(in.ax, i, 0), Inputs::at(in.ay, i, 0), Inputs::at(in.az, i, 0)}};
    }
    double alt_at(std::size_t i) const { return Inputs::at(in.alt, i, nan); }
    double speed_at(std::size_t i) const { return Inputs::at(in.speed, i, nan); }
    double course_at(std::size_t i) const { return Inputs::at(in.course, i, nan) * deg_to_rad; }
};

// The state at the first fix s: its position, the heading of a moving start, roll and pitch from
// gravity, and the gyros' biases when the car starts still. False in `aligned` while the heading
// is unknown.
NavState initial_state(const NavInputs& ni, const std::vector<double>& t, std::size_t s,
                       const FusionConfig& cfg, bool& aligned) {
    NavState x;
    x.lat = (*ni.in.lat)[s];
    x.lon = (*ni.in.lon)[s];
    // Without an altitude the height is taken as 0 m and only the horizontal position is fed.
    x.h = std::isfinite(ni.alt_at(s)) ? ni.alt_at(s) : 0.0;
    double yaw = 0.0;
    // A start standing still leaves the heading unknown: the first moving fix sets it.
    aligned = false;
    const double sp = ni.speed_at(s), c = ni.course_at(s);
    if (sp > cfg.init_speed_gate && std::isfinite(c)) {
        x.v = {sp * std::cos(c), sp * std::sin(c), 0.0};
        yaw = c;
        aligned = true;
    }
    const Vec3 f = ni.imu(s).second;
    double roll = 0, pitch = 0;
    if (norm(f) > 1.0) {
        roll = std::atan2(-f[1], -f[2]);
        pitch = std::atan2(f[0], std::sqrt(f[1] * f[1] + f[2] * f[2]));
    }
    x.q = quat_from_euler(roll, pitch, yaw);
    // The gyros standing still read their biases and the Earth's rotation.
    const Vec3 b0 = still_start(ni.in, t).gyro;
    if (b0 != Vec3{0, 0, 0}) x.bg = b0 - mul_transposed(rotation(x.q), Earth(x.lat, x.h).w_ie);
    return x;
}

void set_initial_covariance(Mat21& p, const FusionConfig& cfg) {
    const double p0[21] = {100,
                           100,
                           100,
                           1,
                           1,
                           1,
                           0.007615435494667714,
                           0.007615435494667714,
                           0.2741556778080377,
                           cfg.gyro_bias_std * cfg.gyro_bias_std,
                           cfg.gyro_bias_std * cfg.gyro_bias_std,
                           cfg.gyro_bias_std * cfg.gyro_bias_std,
                           cfg.accel_bias_std * cfg.accel_bias_std,
                           cfg.accel_bias_std * cfg.accel_bias_std,
                           cfg.accel_bias_std * cfg.accel_bias_std,
                           cfg.scale_std * cfg.scale_std,
                           cfg.scale_std * cfg.scale_std,
                           cfg.scale_std * cfg.scale_std,
                           cfg.scale_std * cfg.scale_std,
                           cfg.scale_std * cfg.scale_std,
                           cfg.scale_std * cfg.scale_std};
    for (int i = 0; i < 21; ++i) at(p, i, i) = p0[i];
}

// P ← Φ·P·Φᵀ + Q·dt, Φ the error state's transition over dt; phi and phit are scratch.
void propagate_covariance(Mat21& p, const NavState& x, const Vec3& w_m, const Vec3& a_m, double dt,
                          const NavNoise& noise, Mat21& phi, Mat21& phit) {
    const Rot3 r = rotation(x.q);
    const Vec3 w = x.corrected_gyro(w_m), f = x.corrected_accel(a_m);
    const Vec3 fn = mul(r, f);
    const Earth e(x.lat, x.h);
    const Vec3 w_en = e.w_en(x.lat, x.h, x.v);
    const Vec3 w_in = e.w_ie + w_en;
    phi.fill(0.0);
    set_block(phi, 0, 0, skew(w_en), -dt);
    for (int k = 0; k < 3; ++k) at(phi, k, 3 + k) = dt;
    set_block(phi, 3, 3, skew(e.w_ie * 2.0 + w_en), -dt);
    set_block(phi, 3, 6, skew(fn), -dt);
    set_block(phi, 3, 12, r, -dt);
    set_block(phi, 3, 18, times_diag(r, f), -dt);
    set_block(phi, 6, 6, skew(w_in), -dt);
    set_block(phi, 6, 9, r, -dt);
    set_block(phi, 6, 15, times_diag(r, w), -dt);
    for (int k = 0; k < 21; ++k) at(phi, k, k) += 1.0;
    for (int a = 0; a < 21; ++a)
        for (int b = 0; b < 21; ++b) at(phit, a, b) = at(phi, b, a);
    mat21_product(p, phi, p);
    mat21_product(p, p, phit);
    for (int k = 0; k < 21; ++k) at(p, k, k) += noise.qdiag[k] * (k >= 6 && k < 9 ? dt * dt : dt);
}

// A start standing still: the first fix that moves sets the heading and the horizontal velocity.
void align_heading(NavState& x, Mat21& p, double sp, double c) {
    const EulerDeg eu = euler_degrees(rotation(x.q));
    x.q = quat_from_euler(eu.roll * deg_to_rad, eu.pitch * deg_to_rad, c);
    x.v = {sp * std::cos(c), sp * std::sin(c), x.v[2]};
    for (int k = 0; k < 21; ++k) at(p, 8, k) = at(p, k, 8) = 0.0;
    at(p, 8, 8) = 0.007615435494667714;  // (5°)²
}

// The fix's position, taken at the antenna through the lever arm; its height only when known.
PositionInnovation update_position(NavState& x, Mat21& p, double lat, double lon, double alt,
                                   const Vec3& lever, const NavNoise& noise) {
    const Rot3 r = rotation(x.q);
    const Vec3 u = mul(r, lever);
    const Earth e(x.lat, x.h);
    const double yn = (x.lat - lat) * (e.rm + x.h) + u[0];
    const double ye = (x.lon - lon) * (e.rn + x.h) * std::cos(x.lat) + u[1];
    const Rot3 ux = skew(u);
    if (std::isfinite(alt)) {
        double h[3][21] = {};
        for (int a = 0; a < 3; ++a) {
            h[a][a] = 1.0;
            for (int c = 0; c < 3; ++c) h[a][6 + c] = -ux[a][c];
        }
        const Gated done = update<3>(x, p, h, {yn, ye, (alt - x.h) + u[2]}, {noise.rh, noise.rh, noise.rv});
        return {true, done.applied, done.nis, yn, ye};
    }
    double h[2][21] = {};
    for (int a = 0; a < 2; ++a) {
        h[a][a] = 1.0;
        for (int c = 0; c < 3; ++c) h[a][6 + c] = -ux[a][c];
    }
    const Gated done = update<2>(x, p, h, {yn, ye}, {noise.rh, noise.rh});
    return {true, done.applied, done.nis, yn, ye};
}

// A jump taken back: the horizontal position moved onto the fix and its covariance that of one
// fix, with no memory of where the filter thought it was.
void take_position_back(NavState& x, Mat21& p, const PositionInnovation& u, const NavNoise& noise) {
    Vec21 dx{};
    dx[0] = u.north;
    dx[1] = u.east;
    x.apply_correction(dx);
    for (int i = 0; i < 2; ++i) {
        for (int k = 0; k < 21; ++k) at(p, i, k) = at(p, k, i) = 0.0;
        at(p, i, i) = noise.rh;
    }
}

// Standing: no velocity on any axis, the vertical one included.
void hold_still(NavState& x, Mat21& p) {
    double h[3][21] = {};
    for (int a = 0; a < 3; ++a) h[a][3 + a] = 1.0;
    const double z = standing_sigma * standing_sigma;
    update<3>(x, p, h, {x.v[0], x.v[1], x.v[2]}, {z, z, z});
}

// The samples between two fixes that both stand (a speed up to `gate`): the car stands all along,
// not only on the fixes, which a receiver giving one a second leaves a second apart.
std::vector<char> standing_between_fixes(const Inputs& in, const NavInputs& ni, double gate) {
    std::vector<char> out(in.n, 0);
    std::size_t last = in.n;  // the fix before, when it stood
    double last_lat = nan, last_lon = nan;
    for (std::size_t i = 0; i < in.n; ++i) {
        if (!in.fix_at(i) || ((*in.lat)[i] == last_lat && (*in.lon)[i] == last_lon)) continue;
        last_lat = (*in.lat)[i];
        last_lon = (*in.lon)[i];
        const double sp = ni.speed_at(i);
        const bool stands = std::isfinite(sp) && sp <= gate;
        if (stands && last < in.n)
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(last),
                      out.begin() + static_cast<std::ptrdiff_t>(i), 1);
        last = stands ? i : in.n;
    }
    return out;
}

// Velocity of the antenna from speed and course; a missing speed or course brings none
// (a moving car is never taken as standing).
void update_velocity(NavState& x, Mat21& p, double sp, double c, const Vec3& w_m, const Vec3& lever,
                     const FusionConfig& cfg, const NavNoise& noise) {
    if (cfg.gnss_vel_std > 0.0 && std::isfinite(sp) && sp <= cfg.init_speed_gate) {
        hold_still(x, p);
    } else if (cfg.gnss_vel_std > 0.0 && std::isfinite(sp) && std::isfinite(c)) {
        const double zn = sp * std::cos(c), ze = sp * std::sin(c);
        const Rot3 rv = rotation(x.q);
        const Vec3 uv = mul(rv, cross(x.corrected_gyro(w_m), lever));
        const Rot3 uvx = skew(uv);
        double h[2][21] = {};
        for (int a = 0; a < 2; ++a) {
            h[a][3 + a] = 1.0;
            for (int k = 0; k < 3; ++k) h[a][6 + k] = -uvx[a][k];
        }
        update<2>(x, p, h, {x.v[0] + uv[0] - zn, x.v[1] + uv[1] - ze}, {noise.rvel, noise.rvel});
    }
}

// On straights the heading must follow the course: an IMU turned on its mount does not.
void count_heading_on_straights(GnssHealth& health, const NavState& x, double sp, double c, const Vec3& w_m) {
    if (sp > 5.0 && std::isfinite(c) && std::abs(x.corrected_gyro(w_m)[2]) < 0.05) {
        ++health.heading_offered;
        const Rot3 rh = rotation(x.q);
        health.heading_refused += std::abs(wrap_pi(c - std::atan2(rh[1][0], rh[0][0]))) > 20.0 * deg_to_rad;
    }
}

// No sideways nor vertical motion along the body, GNSS or not: in an outage only the
// speed along the car is left to the accelerometers.
void constrain_body_motion(NavState& x, Mat21& p, const Vec3& a_m) {
    const Rot3 r = rotation(x.q);
    Rot3 rt;
    for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c) rt[a][c] = r[c][a];
    const Vec3 vb = mul(rt, x.v);
    const Rot3 m = matmul(rt, skew(x.v));
    double h[2][21] = {};
    for (int a = 0; a < 2; ++a)
        for (int c = 0; c < 3; ++c) {
            h[a][3 + c] = rt[a + 1][c];
            h[a][6 + c] = m[a + 1][c];
        }
    const Vec3 f = x.corrected_accel(a_m);
    const double lat = nhc_lat_sigma * (std::abs(f[1]) > nhc_slip_accel ? nhc_slip_widen : 1.0);
    const double squat = squat_per_accel * std::abs(f[0] + Earth(x.lat, x.h).g * r[2][0]) * vb[0];
    update<2>(x, p, h, {vb[1], vb[2]}, {lat * lat, nhc_vert_sigma * nhc_vert_sigma + squat * squat});
}

void write_outputs(std::vector<std::vector<double>>& out, std::size_t i, const NavState& x) {
    out[0][i] = x.lat * rad_to_deg;
    out[1][i] = x.lon * rad_to_deg;
    out[2][i] = x.h;
    out[3][i] = x.v[0];
    out[4][i] = x.v[1];
    out[5][i] = x.v[2];
    const EulerDeg eu = euler_degrees(rotation(x.q));
    out[6][i] = eu.roll;
    out[7][i] = eu.pitch;
    out[8][i] = eu.yaw;
}

}  // namespace

std::vector<Channel> run_navigation(const Recording& rec, const FusionConfig& cfg, GnssHealth* health) {
    const std::size_t n = rec.time.size();
    if (n < 2) return {};
    const Inputs in = car_inputs(rec, cfg);
    if (!in.lat || !in.lon) return {};
    const std::vector<double>& t = rec.time;
    const std::vector<double>& lat_in = *in.lat;
    const std::vector<double>& lon_in = *in.lon;
    const std::size_t s = in.first_fix();
    if (s == n) return {};

    const NavNoise noise = navigation_noise(cfg);
    const Vec3 lever{cfg.lever[0], cfg.lever[1], cfg.lever[2]};
    const NavInputs ni{in};
    bool aligned = false;
    NavState x = initial_state(ni, t, s, cfg, aligned);
    Mat21 p{};
    set_initial_covariance(p, cfg);

    std::vector<std::vector<double>> out(9, std::vector<double>(n, nan));
    Vec3 dtheta_prev{0, 0, 0};
    double last_lat = nan, last_lon = nan, last_alt = nan, last_nhc = -1e300;
    Mat21 phi, phit;
    JumpWatch jump;
    const std::vector<char> standing = standing_between_fixes(in, ni, cfg.init_speed_gate);
    for (std::size_t i = s; i < n; ++i) {
        double dt = time_step(t, i, s);
        if (!(dt >= 0.0)) dt = 0.0;  // a time stamp that is not a number brings no step
        const auto [w_m, a_m] = ni.imu(i);
        dtheta_prev = x.strapdown_step(w_m, a_m, dt, dtheta_prev);
        if (dt > 0.0) propagate_covariance(p, x, w_m, a_m, dt, noise, phi, phit);

        const double alt = ni.alt_at(i);
        if (in.fix_at(i) &&
            !(same(lat_in[i], last_lat) && same(lon_in[i], last_lon) && same(alt, last_alt))) {
            if (!aligned && ni.speed_at(i) > cfg.init_speed_gate && std::isfinite(ni.course_at(i))) {
                align_heading(x, p, ni.speed_at(i), ni.course_at(i));
                aligned = true;
            }
            const PositionInnovation done = update_position(x, p, lat_in[i], lon_in[i], alt, lever, noise);
            if (health) health->count(t[i], done.nis, done.applied);
            if (jump.taken_back(done, t[i], gate_chi2)) take_position_back(x, p, done, noise);
            const double sp = ni.speed_at(i), c = ni.course_at(i);
            update_velocity(x, p, sp, c, w_m, lever, cfg, noise);
            if (health) count_heading_on_straights(*health, x, sp, c, w_m);
            last_lat = lat_in[i];
            last_lon = lon_in[i];
            last_alt = alt;
        } else if (standing[i] && cfg.gnss_vel_std > 0.0 && dt > 0.0) {
            hold_still(x, p);
        }

        if (dt > 0.0 && t[i] - last_nhc >= nhc_every && std::hypot(x.v[0], x.v[1]) > nhc_speed) {
            constrain_body_motion(x, p, a_m);
            last_nhc = t[i];
        }
        write_outputs(out, i, x);
    }
    static constexpr const char* names[9] = {"fused_lat", "fused_lon",  "fused_alt",   "fused_vn", "fused_ve",
                                             "fused_vd",  "fused_roll", "fused_pitch", "fused_yaw"};
    std::vector<Channel> channels;
    for (int k = 0; k < 9; ++k)
        channels.push_back(fused_channel(names[k], std::move(out[static_cast<std::size_t>(k)])));
    return channels;
}

}  // namespace fusion
