#include "fusion/mono.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "fusion/filters.hpp"
#include "fusion/inputs.hpp"
#include "fusion/jump_watch.hpp"
#include "fusion/small_inverse.hpp"
#include "fusion/strapdown.hpp"

namespace fusion::mono {

using namespace fusion;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double g0 = 9.80665;
// A covariance is kept for the smoother at least this often (in epochs), so the backward pass
// rebuilds at most this many between two stored ones.
constexpr std::size_t checkpoint_every = 16;
// s: the roll from the body rates settles on the filter's own roll this slowly.
constexpr double roll_settle_s = 20.0;

inline double& at(Mat15& m, int i, int j) {
    return m[static_cast<std::size_t>(i + 15 * j)];
}
inline double at(const Mat15& m, int i, int j) {
    return m[static_cast<std::size_t>(i + 15 * j)];
}

void transpose(Mat15& out, const Mat15& m) {
    for (int j = 0; j < 15; ++j)
        for (int i = 0; i < 15; ++i) at(out, i, j) = at(m, j, i);
}

void symmetrise(Mat15& m) {
    for (int j = 0; j < 15; ++j)
        for (int i = j + 1; i < 15; ++i) {
            const double s = (at(m, i, j) + at(m, j, i)) / 2;
            at(m, i, j) = s;
            at(m, j, i) = s;
        }
}

void set_block(Mat15& m, int r0, int c0, const Rot3& b, double scale) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) at(m, r0 + r, c0 + c) = b[r][c] * scale;
}

// The symmetric covariance kept as its upper triangle.
using Packed = std::array<double, 120>;
void pack(Packed& out, const Mat15& m) {
    std::size_t k = 0;
    for (int j = 0; j < 15; ++j)
        for (int i = 0; i <= j; ++i) out[k++] = at(m, i, j);
}
void unpack(Mat15& out, const Packed& p) {
    std::size_t k = 0;
    for (int j = 0; j < 15; ++j)
        for (int i = 0; i <= j; ++i) {
            at(out, i, j) = p[k];
            at(out, j, i) = p[k++];
        }
}

struct ImuSample {
    Vec3 f, w;
};

// Which 3×3 blocks of the error model A and of the transition Φ = I + A·Δt + ½·A²·Δt² can be
// non-zero (rows and columns: δp, δv, δθ, δb_a, δb_g).
using BlockMask = std::array<std::array<bool, 5>, 5>;
constexpr BlockMask a_blocks{
    {{0, 1, 0, 0, 0}, {0, 0, 1, 1, 0}, {0, 0, 1, 0, 1}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}};
constexpr BlockMask phi_blocks{
    {{1, 1, 1, 1, 0}, {0, 1, 1, 1, 1}, {0, 0, 1, 0, 1}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}};

// C = L·R where L is zero outside `Mask`: the terms of each element are those of the dense
// product without its zero ones, added in the same ascending order, so the result is the
// dense kernel's. C may be R.
template <const BlockMask& Mask>
void product_left_blocks(Mat15& c, const Mat15& l, const Mat15& r) {
    Mat15 s{};
    for (int j = 0; j < 15; ++j) {
        double* col = s.data() + 15 * j;
#pragma GCC unroll 5
        for (int kb = 0; kb < 5; ++kb)
#pragma GCC unroll 3
            for (int k = 3 * kb; k < 3 * kb + 3; ++k) {
                const double rk = at(r, k, j);
                const double* lk = l.data() + 15 * k;
#pragma GCC unroll 5
                for (int ib = 0; ib < 5; ++ib) {
                    if (!Mask[static_cast<std::size_t>(ib)][static_cast<std::size_t>(kb)]) continue;
#pragma GCC unroll 3
                    for (int i = 3 * ib; i < 3 * ib + 3; ++i) col[i] = col[i] + lk[i] * rk;
                }
            }
    }
    c = s;
}

// C = L·Rᵀ where R is zero outside `Mask`; the same order as the dense product with Rᵀ.
template <const BlockMask& Mask>
void product_right_transposed_blocks(Mat15& c, const Mat15& l, const Mat15& r) {
    Mat15 s{};
#pragma GCC unroll 5
    for (int jb = 0; jb < 5; ++jb)
        for (int j = 3 * jb; j < 3 * jb + 3; ++j) {
            double* col = s.data() + 15 * j;
#pragma GCC unroll 5
            for (int kb = 0; kb < 5; ++kb) {
                if (!Mask[static_cast<std::size_t>(jb)][static_cast<std::size_t>(kb)]) continue;
#pragma GCC unroll 3
                for (int k = 3 * kb; k < 3 * kb + 3; ++k) {
                    const double rk = at(r, j, k);
                    const double* lk = l.data() + 15 * k;
#pragma GCC unroll 16
                    for (int i = 0; i < 15; ++i) col[i] = col[i] + lk[i] * rk;
                }
            }
        }
    c = s;
}

// Mechanisation from `x` over `dt` and the transition of the error state; the same code serves
// the forward pass and the smoother's rebuild, so both see the same numbers.
void propagate(NominalState& x, const ImuSample& s, double dt, Mat15& phi) {
    const Vec3 ft = s.f - x.ba, wt = s.w - x.bg;
    const Rot3 r = rotation(x.q);
    const Vec3 a = mul(r, ft) + Vec3{0.0, 0.0, g0};
    x.p = x.p + x.v * dt + a * (0.5 * dt * dt);
    x.v = x.v + a * dt;
    x.q = x.q * quat_exp(wt * (dt / 2));

    Mat15 am{};
    for (int k = 0; k < 3; ++k) {
        at(am, k, 3 + k) = 1.0;
        at(am, 6 + k, 12 + k) = -1.0;
    }
    set_block(am, 3, 6, matmul(r, skew(ft)), -1.0);
    set_block(am, 3, 9, r, -1.0);
    set_block(am, 6, 6, skew(wt), -1.0);
    Mat15 a2;
    product_left_blocks<a_blocks>(a2, am, am);
    const double h = 0.5 * dt * dt;
    for (std::size_t k = 0; k < 225; ++k) phi[k] = am[k] * dt + a2[k] * h;
    for (int k = 0; k < 15; ++k) at(phi, k, k) += 1.0;
}

// P ← Φ·P·Φᵀ + Qd, symmetrised; `phi_p`, when given, receives Φ·P.
void predict_covariance(Mat15& p, const Mat15& phi, double dt, const MonoConfig& c, Mat15* phi_p = nullptr) {
    product_left_blocks<phi_blocks>(p, phi, p);
    if (phi_p) *phi_p = p;
    product_right_transposed_blocks<phi_blocks>(p, p, phi);
    const double q[4] = {c.sigma_acc * c.sigma_acc * dt, c.sigma_gyro * c.sigma_gyro * dt,
                         c.sigma_acc_bias * c.sigma_acc_bias * dt,
                         c.sigma_gyro_bias * c.sigma_gyro_bias * dt};
    for (int k = 3; k < 15; ++k) at(p, k, k) += q[k / 3 - 1];
    symmetrise(p);
}

// What the gate made of an update: applied or not, and its normalised innovation squared per row
// (NaN when S is singular).
struct Gated {
    bool applied = false;
    double nis = nan;
};

// A gated update of M rows; `hcols[m]` is row m of H, `rn` its noise covariance.
template <int M>
Gated update_rows(MonoFilter& f, const Vec15 (&hcols)[M], const double (&y)[M], const double (&rn)[M][M],
                  double gate) {
    Vec15 ph[M];
    for (int m = 0; m < M; ++m) mat15_vec_product(ph[m], f.P, hcols[m]);
    double s[M][M];
    for (int a = 0; a < M; ++a)
        for (int b = 0; b < M; ++b) {
            double acc = hcols[a][0] * ph[b][0];
            for (int k = 1; k < 15; ++k) acc = acc + hcols[a][k] * ph[b][k];
            s[a][b] = acc + rn[a][b];
        }
    double inv[M][M];
    if constexpr (M == 1) {
        if (std::abs(s[0][0]) < 1e-12) return {};
        inv[0][0] = 1.0 / s[0][0];
    } else if constexpr (M == 2) {
        if (!invert2(s, inv)) return {};
    } else {
        if (!invert3(s, inv)) return {};
    }
    double nis = 0.0;
    for (int a = 0; a < M; ++a)
        for (int b = 0; b < M; ++b) nis += y[a] * inv[a][b] * y[b];
    nis /= M;
    if (!std::isfinite(nis) || nis > gate) return {false, nis};

    Vec15 k[M];
    for (int c = 0; c < M; ++c)
        for (int i = 0; i < 15; ++i) {
            double acc = ph[0][i] * inv[0][c];
            for (int m = 1; m < M; ++m) acc = acc + ph[m][i] * inv[m][c];
            k[c][i] = acc;
        }
    Vec15 dx;
    for (int i = 0; i < 15; ++i) {
        double acc = k[0][i] * y[0];
        for (int m = 1; m < M; ++m) acc = acc + k[m][i] * y[m];
        dx[static_cast<std::size_t>(i)] = acc;
    }
    inject_error(f.nominal, dx);

    // Joseph form: (I − K·H)·P·(I − K·H)ᵀ + K·Rn·Kᵀ.
    Mat15 ikh, term;
    for (int j = 0; j < 15; ++j)
        for (int i = 0; i < 15; ++i) {
            double acc = k[0][i] * hcols[0][j];
            for (int m = 1; m < M; ++m) acc = acc + k[m][i] * hcols[m][j];
            at(ikh, i, j) = (i == j ? 1.0 : 0.0) - acc;
        }
    Mat15 ikht;
    transpose(ikht, ikh);
    mat15_product(f.P, ikh, f.P);
    mat15_product(f.P, f.P, ikht);
    for (int a = 0; a < M; ++a) {
        Vec15 kr;  // column a of K·Rn
        for (int i = 0; i < 15; ++i) {
            double acc = k[0][i] * rn[0][a];
            for (int m = 1; m < M; ++m) acc = acc + k[m][i] * rn[m][a];
            kr[static_cast<std::size_t>(i)] = acc;
        }
        outer15_product(term, kr, k[a]);
        for (std::size_t e = 0; e < 225; ++e) f.P[e] += term[e];
    }
    symmetrise(f.P);
    return {true, nis};
}

Vec15 row(std::initializer_list<std::pair<int, double>> entries) {
    Vec15 h{};
    for (auto [i, v] : entries) h[static_cast<std::size_t>(i)] = v;
    return h;
}

struct LocalFrame {
    double lat0 = 0, lon0 = 0, alt0 = nan, kn = 0, ke = 0;
    LocalFrame(double lat, double lon, double alt) : lat0(lat), lon0(lon), alt0(alt) {
        const double s = std::sin(lat0);
        const double f = 1.0 - fusion::wgs84::e2 * s * s;
        const double nr = fusion::wgs84::a / std::sqrt(f);
        const double mr = fusion::wgs84::a_1_e2 / std::pow(f, 1.5);
        // Without an altitude the scales are those of the ellipsoid itself.
        const double h = std::isfinite(alt0) ? alt0 : 0.0;
        kn = mr + h;
        ke = (nr + h) * std::cos(lat0);
    }
};

struct GnssFix {
    double north, east, down;
    double vn, ve;
    bool has_velocity;  // a finite speed and course
    bool has_height;
    bool stationary;
};

// The updates of an epoch with a fix.
PositionInnovation fix_updates(MonoFilter& flt, const GnssFix& fix, const ImuSample& imu, const Vec3& lever) {
    const MonoConfig& c = flt.settings;
    NominalState& x = flt.nominal;
    PositionInnovation out;
    if (fix.stationary) {
        Mat15x3 ht{};
        for (int k = 0; k < 3; ++k) ht[static_cast<std::size_t>(3 + k + 15 * k)] = 1.0;
        const double z = c.sigma_zupt * c.sigma_zupt;
        update_vec3(flt, ht, Vec3{0, 0, 0} - x.v, Mat3{z, 0, 0, 0, z, 0, 0, 0, z}, c.gate_chi2);
        // Standing, the gyros read their biases: without this the heading's drift at rest is free,
        // and the smoother turns a still start by what it corrects once the car moves.
        Mat15x3 hb{};
        for (int k = 0; k < 3; ++k) hb[static_cast<std::size_t>(12 + k + 15 * k)] = 1.0;
        const double zg = c.sigma_gyro * c.sigma_gyro;
        update_vec3(flt, hb, imu.w - x.bg, Mat3{zg, 0, 0, 0, zg, 0, 0, 0, zg}, c.gate_chi2);
        return out;
    }
    // Position of the antenna.
    {
        const Rot3 r = rotation(x.q);
        const Rot3 rl = matmul(r, skew(lever));
        const Vec3 ant = x.p + mul(r, lever);
        const double sh2 = flt.exact ? 0.25 : c.sigma_pos_h * c.sigma_pos_h;
        Vec15 h[3];
        for (int a = 0; a < 3; ++a) h[a] = row({{a, 1.0}, {6, -rl[a][0]}, {7, -rl[a][1]}, {8, -rl[a][2]}});
        Gated done;
        if (fix.has_height) {
            const double y[3] = {fix.north - ant[0], fix.east - ant[1], fix.down - ant[2]};
            const double rn[3][3] = {{sh2, 0, 0}, {0, sh2, 0}, {0, 0, c.sigma_pos_v * c.sigma_pos_v}};
            done = update_rows<3>(flt, h, y, rn, c.gate_chi2);
        } else {
            const Vec15 h2[2] = {h[0], h[1]};
            const double y[2] = {fix.north - ant[0], fix.east - ant[1]};
            const double rn[2][2] = {{sh2, 0}, {0, sh2}};
            done = update_rows<2>(flt, h2, y, rn, c.gate_chi2);
        }
        if (flt.health) flt.health->count(flt.now, done.nis, done.applied);
        out = {true, done.applied, done.nis, fix.north - ant[0], fix.east - ant[1]};
    }
    // Velocity of the antenna over the ground. Speed and course say nothing of the vertical: a car
    // climbing a grade moves down at −speed·sin(grade), which the constraint below and the heights
    // tell.
    if (fix.has_velocity) {
        const Rot3 r = rotation(x.q);
        const Vec3 u = cross(imu.w - x.bg, lever);
        const Vec3 pred = x.v + mul(r, u);
        const Rot3 ru = matmul(r, skew(u)), rl = matmul(r, skew(lever));
        Vec15 h[2];
        for (int a = 0; a < 2; ++a)
            h[a] = row({{3 + a, 1.0},
                        {6, -ru[a][0]},
                        {7, -ru[a][1]},
                        {8, -ru[a][2]},
                        {12, rl[a][0]},
                        {13, rl[a][1]},
                        {14, rl[a][2]}});
        const double y[2] = {fix.vn - pred[0], fix.ve - pred[1]};
        const double vh = c.sigma_vel_h * c.sigma_vel_h;
        const double rn[2][2] = {{vh, 0}, {0, vh}};
        update_rows<2>(flt, h, y, rn, c.gate_chi2);
    }
    // Non-holonomic constraint: no sideways and no vertical body velocity.
    const double fy = std::abs(imu.f[1] - x.ba[1]);
    {
        const Rot3 r = rotation(x.q);
        const Vec3 vb = mul_transposed(r, x.v);
        const Vec15 h[2] = {row({{3, r[0][1]}, {4, r[1][1]}, {5, r[2][1]}, {6, vb[2]}, {8, -vb[0]}}),
                            row({{3, r[0][2]}, {4, r[1][2]}, {5, r[2][2]}, {6, -vb[1]}, {7, vb[0]}})};
        const double lat = fy > c.nhc_lat_accel_gate ? c.sigma_nhc_lat * c.sigma_nhc_lat * c.nhc_lat_inflate
                                                     : c.sigma_nhc_lat * c.sigma_nhc_lat;
        const double y[2] = {-vb[1], -vb[2]};
        const double rn[2][2] = {{lat, 0}, {0, c.sigma_nhc_vert * c.sigma_nhc_vert}};
        const Gated done = update_rows<2>(flt, h, y, rn, c.gate_chi2);
        if (flt.health) {
            ++flt.health->nhc_offered;
            flt.health->nhc_refused += !done.applied;
        }
    }
    // On a long straight: heading towards the GNSS course, roll towards 0.
    if (c.straight_recal && fix.has_velocity && fy < c.straight_lat_gate &&
        std::sqrt(fix.vn * fix.vn + fix.ve * fix.ve) > c.straight_speed &&
        flt.straight_timer >= c.straight_relax_s) {
        Rot3 r = rotation(x.q);
        const double yaw_err = wrap_pi(std::atan2(fix.ve, fix.vn) - std::atan2(r[1][0], r[0][0]));
        const double sy = c.sigma_straight_yaw_deg * deg_to_rad;
        const Vec15 hs[1] = {row({{6, r[2][0]}, {7, r[2][1]}, {8, r[2][2]}})};
        const double ys[1] = {yaw_err}, rn[1][1] = {{sy * sy}};
        const Gated done = update_rows<1>(flt, hs, ys, rn, c.gate_chi2);
        if (flt.health) {
            ++flt.health->heading_offered;
            flt.health->heading_refused += !done.applied;
        }
        r = rotation(x.q);
        const double nn = r[2][1] * r[2][1] + r[2][2] * r[2][2];
        if (nn >= 1e-9) {
            const double sr = c.sigma_straight_roll_deg * deg_to_rad;
            update_scalar(flt, row({{6, 1.0}, {7, -r[2][0] * r[2][1] / nn}, {8, -r[2][0] * r[2][2] / nn}}),
                          -std::atan2(r[2][1], r[2][2]), sr * sr);
        }
    }
    return out;
}

// A jump taken back: the horizontal position moved onto the fix (the antenna's innovation taken
// out) and its covariance that of one fix, with no memory of where the filter thought it was.
void take_position_back(MonoFilter& flt, const PositionInnovation& u) {
    flt.nominal.p = flt.nominal.p + Vec3{u.north, u.east, 0.0};
    const double sh2 = flt.exact ? 0.25 : flt.settings.sigma_pos_h * flt.settings.sigma_pos_h;
    for (int i = 0; i < 2; ++i) {
        for (int k = 0; k < 15; ++k) at(flt.P, i, k) = at(flt.P, k, i) = 0.0;
        at(flt.P, i, i) = sh2;
    }
}

// Rotation vector of q_a⁻¹ ⊗ q_b.
Vec3 rotation_between(const Quat& a, const Quat& b) {
    const Quat d = Quat{a.w, -a.x, -a.y, -a.z} * b;
    Vec3 u{d.x, d.y, d.z};
    if (d.w < 0) u = u * -1.0;
    const double n2 = dot(u, u);
    if (!(n2 > 0)) return {0, 0, 0};
    const double n = std::sqrt(n2);
    return u * (2.0 * std::atan2(n, std::abs(d.w)) / n);
}

double clamped_step(double d) {
    return std::min(1.0, std::max(1e-4, d));
}

}  // namespace

void inject_error(NominalState& x, const Vec15& dx) {
    x.p = x.p + Vec3{dx[0], dx[1], dx[2]};
    x.v = x.v + Vec3{dx[3], dx[4], dx[5]};
    x.q = x.q * quat_exp(Vec3{dx[6], dx[7], dx[8]} * 0.5);
    x.ba = x.ba + Vec3{dx[9], dx[10], dx[11]};
    x.bg = x.bg + Vec3{dx[12], dx[13], dx[14]};
}

void update_scalar(MonoFilter& f, const Vec15& h, double y, double r) {
    const Vec15 hs[1] = {h};
    const double ys[1] = {y};
    const double rn[1][1] = {{r}};
    update_rows<1>(f, hs, ys, rn, f.settings.gate_chi2);
}

void update_vec3(MonoFilter& f, const Mat15x3& ht, const Vec3& y, const Mat3& rn, double gate) {
    Vec15 hs[3];
    for (std::size_t a = 0; a < 3; ++a)
        std::copy_n(ht.begin() + static_cast<std::ptrdiff_t>(15 * a), 15, hs[a].begin());
    const double ys[3] = {y[0], y[1], y[2]};
    double r[3][3];
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) r[a][b] = rn[static_cast<std::size_t>(a + 3 * b)];
    update_rows<3>(f, hs, ys, r, gate);
}

namespace {

// The inputs of a run and the epochs from the first fix `t` to the last sample.
struct Pass {
    const std::vector<double>& time;
    Inputs in;
    std::size_t n = 0, t = 0;

    std::size_t epochs() const { return n - t; }
    ImuSample imu_at(std::size_t i) const {
        return ImuSample{{Inputs::at(in.ax, i, 0), Inputs::at(in.ay, i, 0), Inputs::at(in.az, i, 0)},
                         {Inputs::at(in.wx, i, 0), Inputs::at(in.wy, i, 0), Inputs::at(in.wz, i, 0)}};
    }
    double step_at(std::size_t j) const {
        return clamped_step(j == t ? time[std::min(n - 1, t + 1)] - time[t] : time[j] - time[j - 1]);
    }
    std::optional<std::pair<double, double>> velocity_at(std::size_t i) const {
        const double s = Inputs::at(in.speed, i, nan), c = Inputs::at(in.course, i, nan) * deg_to_rad;
        if (!std::isfinite(s) || !std::isfinite(c)) return std::nullopt;
        return std::pair{s * std::cos(c), s * std::sin(c)};
    }
};

// The heading at the first fix: its course above 1 m/s; standing, the course of the first fix
// above 3 m/s (a standing car does not turn, and a slower course is mostly the receiver's noise);
// 0 when the car never moves.
double first_heading(const Pass& pass) {
    double floor = 1.0;
    for (std::size_t j = pass.t; j < pass.n; ++j) {
        if (!pass.in.fix_at(j)) continue;
        const auto v = pass.velocity_at(j);
        if (v && std::hypot(v->first, v->second) > floor) return std::atan2(v->second, v->first);
        floor = 3.0;
    }
    return 0.0;
}

// The filter at the first fix: velocity from the GNSS, heading along the first motion.
MonoFilter start_filter(const Pass& pass, const FusionConfig& cfg) {
    MonoFilter flt;
    flt.settings = cfg.mono;
    flt.exact = cfg.gps_exact;
    const auto v0 = pass.velocity_at(pass.t).value_or(std::pair{0.0, 0.0});
    flt.nominal.v = {v0.first, v0.second, 0.0};
    const double psi = first_heading(pass);
    flt.nominal.q = {std::cos(psi / 2), 0.0, 0.0, std::sin(psi / 2)};
    flt.nominal.bg = still_start(pass.in, pass.time).gyro;
    const double d[5] = {1.0, 0.25, 0.007615435494667714, 0.010000000000000002, 7.615435494667714e-05};
    for (int k = 0; k < 15; ++k) at(flt.P, k, k) = d[k / 3];
    return flt;
}

// History for the smoother: every filtered state, and the filtered covariance of the epochs with
// an update and of one epoch in `checkpoint_every` (the others are predictions of the epoch
// before, rebuilt backwards).
struct History {
    std::vector<NominalState> states;
    std::vector<Packed> cov;
    std::vector<std::uint32_t> cov_epoch;
    std::vector<char> taken_back;  // per epoch: the position was taken from the GPS again there
};

// The fix of epoch j in the local frame.
GnssFix fix_at(const Pass& pass, const LocalFrame& frame, std::size_t j, double zupt_speed) {
    const double alt = Inputs::at(pass.in.alt, j, nan);
    const auto v = pass.velocity_at(j);
    const std::vector<double>& lat = *pass.in.lat;
    const std::vector<double>& lon = *pass.in.lon;
    GnssFix fix{(lat[j] - frame.lat0) * frame.kn,
                (lon[j] - frame.lon0) * frame.ke,
                -(alt - frame.alt0),
                v ? v->first : 0.0,
                v ? v->second : 0.0,
                v.has_value(),
                false,
                false};
    fix.has_height = std::isfinite(fix.down);
    // Without a known velocity a fix is never taken as standing still.
    fix.stationary = v && std::hypot(fix.vn, fix.ve) < zupt_speed;
    return fix;
}

History forward_pass(const Pass& pass, MonoFilter& flt, const LocalFrame& frame, const Vec3& lever) {
    History h;
    h.states.reserve(pass.epochs());
    const std::vector<double>& lat = *pass.in.lat;
    const std::vector<double>& lon = *pass.in.lon;
    h.taken_back.assign(pass.epochs(), 0);
    std::size_t last_kept = 0;
    double last_lat = nan, last_lon = nan;
    JumpWatch jump;
    Mat15 phi;
    for (std::size_t j = pass.t; j < pass.n; ++j) {
        const std::size_t k = j - pass.t;
        const double dt = pass.step_at(j);
        const ImuSample imu = pass.imu_at(j);
        propagate(flt.nominal, imu, dt, phi);
        predict_covariance(flt.P, phi, dt, flt.settings);
        if (std::abs(imu.f[1] - flt.nominal.ba[1]) < flt.settings.straight_lat_gate)
            flt.straight_timer += dt;
        else
            flt.straight_timer = 0.0;

        bool updated = false;
        if (pass.in.fix_at(j) && !(lat[j] == last_lat && lon[j] == last_lon)) {
            last_lat = lat[j];
            last_lon = lon[j];
            flt.now = pass.time[j];
            const PositionInnovation u =
                fix_updates(flt, fix_at(pass, frame, j, flt.settings.zupt_speed), imu, lever);
            if (jump.taken_back(u, flt.now, flt.settings.gate_chi2)) {
                take_position_back(flt, u);
                h.taken_back[k] = 1;
            }
            updated = true;
        }
        h.states.push_back(flt.nominal);
        if (k == 0 || updated || k - last_kept >= checkpoint_every) {
            h.cov.emplace_back();
            pack(h.cov.back(), flt.P);
            h.cov_epoch.push_back(static_cast<std::uint32_t>(k));
            last_kept = k;
        }
    }
    return h;
}

// Backward pass, one stretch between stored covariances at a time, from the last. Within a
// stretch the filtered covariances after the first are the predictions of the epoch before.
void smooth(const Pass& pass, const MonoConfig& settings, History& h) {
    const std::size_t epochs = pass.epochs();
    std::vector<Mat15> pf, phis, phi_pf;  // per epoch k of the stretch: P filtered at k, Φ into k + 1, Φ·P
    std::vector<NominalState> xps;        // the prediction into k + 1
    Mat15 pp_end, c;
    for (std::size_t seg = h.cov.size(); seg-- > 0;) {
        const std::size_t first = h.cov_epoch[seg];
        const std::size_t end = seg + 1 < h.cov.size() ? h.cov_epoch[seg + 1] : epochs;
        const std::size_t len = end - first;
        pf.resize(len);
        phis.resize(len);
        phi_pf.resize(len);
        xps.resize(len);
        unpack(pf[0], h.cov[seg]);
        for (std::size_t k = first; k < end && k + 1 < epochs; ++k) {
            const std::size_t s = k - first;
            xps[s] = h.states[k];
            const double dt = pass.step_at(pass.t + k + 1);
            propagate(xps[s], pass.imu_at(pass.t + k + 1), dt, phis[s]);
            Mat15& next = k + 1 < end ? pf[s + 1] : pp_end;
            next = pf[s];
            predict_covariance(next, phis[s], dt, settings, &phi_pf[s]);
        }
        for (std::size_t k = end; k-- > first;) {
            // The last epoch keeps its filtered state, and so does the last before the position
            // was taken back from the GPS: nothing of the jump reaches back before it.
            if (k + 1 >= epochs || h.taken_back[k + 1]) continue;
            const std::size_t s = k - first;
            const Mat15& pp = k + 1 < end ? pf[s + 1] : pp_end;
            // C = P_f·Φᵀ·P_p⁻¹, taken as Cᵀ = P_p⁻¹·(Φ·P_f) since both covariances are symmetric.
            using M15 = Eigen::Matrix<double, 15, 15>;
            const Eigen::PartialPivLU<M15> lu(Eigen::Map<const M15>(pp.data()));
            const auto diag = lu.matrixLU().diagonal();
            if (!((diag.array() != 0.0).all() && diag.allFinite())) continue;
            const M15 ct = lu.solve(Eigen::Map<const M15>(phi_pf[s].data()));
            Eigen::Map<M15>(c.data()) = ct.transpose();
            const NominalState& xs1 = h.states[k + 1];
            const NominalState& xp = xps[s];
            const Vec3 dth = rotation_between(xp.q, xs1.q);
            const Vec3 parts[5] = {xs1.p - xp.p, xs1.v - xp.v, dth, xs1.ba - xp.ba, xs1.bg - xp.bg};
            Vec15 d;
            for (std::size_t a = 0; a < 15; ++a) d[a] = parts[a / 3][a % 3];
            Vec15 corr;
            mat15_vec_product(corr, c, d);
            inject_error(h.states[k], corr);
        }
    }
}

// The 14 channels from the smoothed states.
std::vector<Channel> output_channels(const Pass& pass, const LocalFrame& frame,
                                     const std::vector<NominalState>& states, bool roll_gyro_only) {
    const std::size_t n = pass.n, t = pass.t, epochs = pass.epochs();
    const std::vector<double>& time = pass.time;
    std::vector<std::vector<double>> out(14, std::vector<double>(n, nan));
    const double inv_kn = 1.0 / frame.kn, inv_ke = 1.0 / frame.ke;
    std::vector<double> yaw(epochs);
    for (std::size_t k = 0; k < epochs; ++k) {
        const std::size_t i = t + k;
        const NominalState& x = states[k];
        const Rot3 r = rotation(x.q);
        out[0][i] = (x.p[0] * inv_kn + frame.lat0) * rad_to_deg;
        out[1][i] = (x.p[1] * inv_ke + frame.lon0) * rad_to_deg;
        out[2][i] = frame.alt0 - x.p[2];
        out[3][i] = x.v[0];
        out[4][i] = x.v[1];
        out[5][i] = x.v[2];
        out[6][i] = std::atan2(r[2][1], r[2][2]) * rad_to_deg;
        out[7][i] = -std::asin(std::clamp(r[2][0], -1.0, 1.0)) * rad_to_deg;
        yaw[k] = std::atan2(r[1][0], r[0][0]);
        out[8][i] = yaw_degrees(yaw[k]);
        out[9][i] = std::hypot(x.v[0], x.v[1]) > 1.0
                        ? wrap_pi(yaw[k] - std::atan2(x.v[1], x.v[0])) * rad_to_deg
                        : 0.0;
        out[13][i] = std::sqrt(x.v[0] * x.v[0] + x.v[1] * x.v[1] + x.v[2] * x.v[2]);
    }
    if (roll_gyro_only) {
        // The roll's own rate: the forward gyro plus what of the others a pitched body turns into
        // it, φ̇ = p + (q·sin φ + r·cos φ)·tan θ (on a grade the yaw rate leaks into p); what the
        // gyro's bias leaves settles on the filter's roll over `roll_settle_s`.
        double acc = 0.0;
        for (std::size_t k = 0; k < epochs; ++k) {
            const std::size_t i = t + k;
            if (k > 0) {
                const double d = time[i] - time[i - 1];
                if (d > 0) {
                    const Vec3 w = Vec3{Inputs::at(pass.in.wx, i, 0.0), Inputs::at(pass.in.wy, i, 0.0),
                                        Inputs::at(pass.in.wz, i, 0.0)} -
                                   states[k].bg;
                    const double tan_pitch = std::tan(out[7][i] * deg_to_rad);
                    acc += d * (w[0] + (w[1] * std::sin(acc) + w[2] * std::cos(acc)) * tan_pitch);
                    acc += wrap_pi(out[6][i] * deg_to_rad - acc) * std::min(1.0, d / roll_settle_s);
                }
            }
            out[6][i] = wrap_pi(acc) * rad_to_deg;
        }
    }
    double unwrapped_prev = 0.0;
    std::vector<double> psi_u(epochs, 0.0);
    for (std::size_t k = 1; k < epochs; ++k) {
        unwrapped_prev += wrap_pi(yaw[k] - yaw[k - 1]);
        psi_u[k] = unwrapped_prev;
    }
    for (std::size_t k = 1; k + 1 < epochs; ++k) {
        const std::size_t i = t + k;
        const double d = time[i + 1] - time[i - 1];
        if (!(d > 0)) continue;
        out[10][i] = (psi_u[k + 1] - psi_u[k - 1]) / d * rad_to_deg;
        const Vec3 a = (states[k + 1].v - states[k - 1].v) * (1.0 / d);
        const Rot3 r = rotation(states[k].q);
        out[11][i] = r[0][0] * a[0] + r[1][0] * a[1] + r[2][0] * a[2];
        out[12][i] = r[0][1] * a[0] + r[1][1] * a[1] + r[2][1] * a[2];
    }

    static constexpr const char* names[14] = {"fused_lat",   "fused_lon",  "fused_alt",      "fused_vn",
                                              "fused_ve",    "fused_vd",   "fused_roll",     "fused_pitch",
                                              "fused_yaw",   "fused_beta", "fused_yaw_rate", "fused_a_long",
                                              "fused_a_lat", "fused_speed"};
    std::vector<Channel> channels;
    for (std::size_t k = 0; k < 14; ++k) channels.push_back(fused_channel(names[k], std::move(out[k])));
    return channels;
}

}  // namespace

std::vector<Channel> run(const Recording& rec, const FusionConfig& cfg, fusion::GnssHealth* health) {
    const std::size_t n = rec.time.size();
    if (n < 3) return {};
    Pass pass{rec.time, car_inputs(rec, cfg), n, 0};
    if (!pass.in.lat || !pass.in.lon) return {};
    pass.t = pass.in.first_fix();
    if (pass.t == n || n - pass.t < 3) return {};

    const LocalFrame frame((*pass.in.lat)[pass.t], (*pass.in.lon)[pass.t],
                           Inputs::at(pass.in.alt, pass.t, nan));
    MonoFilter flt = start_filter(pass, cfg);
    flt.health = health;
    History h = forward_pass(pass, flt, frame, Vec3{cfg.lever[0], cfg.lever[1], cfg.lever[2]});
    smooth(pass, flt.settings, h);
    return output_channels(pass, frame, h.states, cfg.mono.roll_gyro_only);
}

}  // namespace fusion::mono
