#include <cmath>
#include <limits>

#include "fusion/filters.hpp"
#include "fusion/geometry.hpp"
#include "fusion/inputs.hpp"
#include "fusion/kernels.hpp"
#include "fusion/small_inverse.hpp"

namespace fusion {

namespace {

constexpr double gravity = 9.81;
constexpr double course_var = 0.010000000000000002;

double& at(Mat6& m, int i, int j) { return m[static_cast<std::size_t>(i + 6 * j)]; }
double at(const Mat6& m, int i, int j) { return m[static_cast<std::size_t>(i + 6 * j)]; }

double yaw_of(const Rot3& r) { return std::abs(r[2][0]) < 1.0 ? std::atan2(r[1][0], r[0][0]) : 0.0; }

struct State {
    Quat q;
    Vec3 b{0, 0, 0};
    Mat6 p{};

    // δx = K·innovation; q ← q ⊗ exp(δθ/2), b ← b + δb, P ← (I − K·H)·P.
    void apply(const double (&dx)[6], const Mat6& kh) {
        q = q * quat_exp({dx[0] / 2, dx[1] / 2, dx[2] / 2});
        b = b + Vec3{dx[3], dx[4], dx[5]};
        Mat6 ikh;
        for (int j = 0; j < 6; ++j)
            for (int i = 0; i < 6; ++i) at(ikh, i, j) = (i == j ? 1.0 : 0.0) - at(kh, i, j);
        mat6_product(p, ikh, p);
    }
    // The same with P ← (I − K·H)·P·(I − K·H)ᵀ + r·K·Kᵀ, K being 6×3 and the noise r·I.
    void apply_joseph(const double (&dx)[6], const Mat6& kh, const double (&k)[6][3], double r) {
        q = q * quat_exp({dx[0] / 2, dx[1] / 2, dx[2] / 2});
        b = b + Vec3{dx[3], dx[4], dx[5]};
        Mat6 ikh, ikht;
        for (int j = 0; j < 6; ++j)
            for (int i = 0; i < 6; ++i) at(ikh, i, j) = (i == j ? 1.0 : 0.0) - at(kh, i, j);
        for (int j = 0; j < 6; ++j)
            for (int i = 0; i < 6; ++i) at(ikht, i, j) = at(ikh, j, i);
        mat6_product(p, ikh, p);
        mat6_product(p, p, ikht);
        for (int j = 0; j < 6; ++j)
            for (int i = 0; i < 6; ++i) at(p, i, j) += r * (k[i][0] * k[j][0] + k[i][1] * k[j][1] + k[i][2] * k[j][2]);
    }
};

// A consumer gyro's turn-on bias fits within this variance (σ ≈ 0.6 °/s).
constexpr double bias_var0 = 1e-4;

// The mean gyro reading over the still start (the first seconds, up to 10, while the readings
// stay near gravity and hardly turn, and the GNSS speed, when known, is below 0.5 m/s); zero when
// the start holds less than one still second.
Vec3 still_start_bias(const Inputs& in, const std::vector<double>& t) {
    Vec3 sum{0, 0, 0};
    std::size_t count = 0;
    if (!in.wx || !in.wy || !in.wz || in.n == 0) return sum;
    std::size_t i = 0;
    for (; i < in.n && t[i] - t[0] <= 10.0; ++i) {
        const Vec3 w{(*in.wx)[i], (*in.wy)[i], (*in.wz)[i]};
        const double sp = Inputs::at(in.speed, i, 0.0);
        bool still = norm(w) < 0.05 && !(sp >= 0.5);
        if (in.has_accel()) still = still && std::abs(norm(Vec3{(*in.ax)[i], (*in.ay)[i], (*in.az)[i]}) - gravity) < 0.5;
        if (!still) break;
        sum = sum + w;
        ++count;
    }
    if (count == 0 || t[i - 1] - t[0] < 1.0) return {0, 0, 0};
    return sum * (1.0 / static_cast<double>(count));
}

}  // namespace

std::vector<Channel> run_orientation(const Recording& rec, const FusionConfig& cfg) {
    const std::size_t n = rec.time.size();
    if (n < 2) return {};
    const Inputs in = read_inputs(rec, cfg);
    const std::vector<double>& t = rec.time;

    const double qg = cfg.gyro_noise * cfg.gyro_noise;
    const double tau = std::isnan(cfg.gyro_bias_tau) ? 1.0 : std::max(cfg.gyro_bias_tau, 1.0);
    const double qb = 2.0 * cfg.gyro_bias_std * cfg.gyro_bias_std / tau;
    const double ra = cfg.accel_noise * cfg.accel_noise;
    const double gate = cfg.accel_gate * gravity;

    State s;
    for (int i = 0; i < 6; ++i) at(s.p, i, i) = i < 3 ? 0.1 : bias_var0;
    s.b = still_start_bias(in, t);
    if (in.has_accel()) {
        for (std::size_t i = 0; i < n; ++i) {
            const double ax = (*in.ax)[i], ay = (*in.ay)[i], az = (*in.az)[i];
            if (std::sqrt(ax * ax + ay * ay + az * az) > 1.0) {
                const double roll = std::atan2(-ay, -az), pitch = std::atan2(ax, std::sqrt(ay * ay + az * az));
                s.q = quat_from_euler(roll, pitch, 0.0);
                break;
            }
        }
    }

    std::vector<double> roll_out(n), pitch_out(n), yaw_out(n);
    double a_lon = 0.0, v_prev = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i < n; ++i) {
        const double dt = time_step(t, i, 0);
        const Vec3 w = Vec3{Inputs::at(in.wx, i, 0), Inputs::at(in.wy, i, 0), Inputs::at(in.wz, i, 0)} - s.b;
        // Through a dropout the speed and its rate of change hold their last valid values.
        const bool fix_ok = in.lat && in.lon ? in.fix_at(i) : in.valid(i);
        double v = Inputs::at(in.speed, i, 0.0);
        if (!fix_ok && std::isfinite(v_prev)) v = v_prev;
        if (fix_ok && dt > 0 && std::isfinite(v) && std::isfinite(v_prev)) a_lon += 0.1 * ((v - v_prev) / dt - a_lon);
        if (fix_ok && std::isfinite(v)) v_prev = v;

        if (dt > 0) {
            s.q = s.q * quat_exp(w * (dt / 2));
            Mat6 f{};
            const Rot3 wx = skew(w);
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) at(f, r, c) = (r == c ? 1.0 : 0.0) - wx[r][c] * dt;
                at(f, r, r + 3) = -dt;
                at(f, r + 3, r + 3) = 1.0;
            }
            Mat6 ft;
            for (int r = 0; r < 6; ++r)
                for (int c = 0; c < 6; ++c) at(ft, r, c) = at(f, c, r);
            mat6_product(s.p, f, s.p);
            mat6_product(s.p, s.p, ft);
            for (int k = 0; k < 6; ++k) at(s.p, k, k) += (k < 3 ? qg : qb) * dt;
        }

        if (in.has_accel()) {
            Vec3 f{(*in.ax)[i], (*in.ay)[i], (*in.az)[i]};
            Rot3 r = rotation(s.q);
            if (cfg.comp_kinematic && std::isfinite(v)) {
                const double psi = yaw_of(r);
                const double psi_rate = r[2][0] * w[0] + r[2][1] * w[1] + r[2][2] * w[2];
                const double a_lat = std::max(v, 0.0) * psi_rate;
                const Vec3 an{a_lon * std::cos(psi) - a_lat * std::sin(psi), a_lon * std::sin(psi) + a_lat * std::cos(psi),
                              0.0};
                f = f - mul_transposed(r, an);
            }
            const double mag = norm(f);
            if (std::isfinite(mag) && std::abs(mag - gravity) < gate) {
                const Vec3 h{-gravity * r[2][0], -gravity * r[2][1], -gravity * r[2][2]};
                const Rot3 hx = skew(h);
                // P·Hᵀ (6×3): H touches the attitude columns only.
                double pht[6][3];
                for (int a = 0; a < 6; ++a)
                    for (int c = 0; c < 3; ++c)
                        pht[a][c] = at(s.p, a, 0) * hx[c][0] + at(s.p, a, 1) * hx[c][1] + at(s.p, a, 2) * hx[c][2];
                double sm[3][3];
                for (int a = 0; a < 3; ++a)
                    for (int c = 0; c < 3; ++c)
                        sm[a][c] = hx[a][0] * pht[0][c] + hx[a][1] * pht[1][c] + hx[a][2] * pht[2][c] +
                                   (a == c ? ra : 0.0);
                double inv[3][3];
                if (invert3(sm, inv)) {
                    double k[6][3];
                    for (int a = 0; a < 6; ++a)
                        for (int c = 0; c < 3; ++c)
                            k[a][c] = pht[a][0] * inv[0][c] + pht[a][1] * inv[1][c] + pht[a][2] * inv[2][c];
                    // Gravity says nothing of a turn about itself: without this the large yaw
                    // variance lets a tilted car's accelerometer noise spin the heading and its bias.
                    const Vec3 u = h * (1.0 / norm(h));
                    for (int part = 0; part < 6; part += 3)
                        for (int c = 0; c < 3; ++c) {
                            const double along = u[0] * k[part][c] + u[1] * k[part + 1][c] + u[2] * k[part + 2][c];
                            for (int a = 0; a < 3; ++a) k[part + a][c] -= along * u[static_cast<std::size_t>(a)];
                        }
                    const Vec3 y = f - h;
                    double dx[6];
                    for (int a = 0; a < 6; ++a) dx[a] = k[a][0] * y[0] + k[a][1] * y[1] + k[a][2] * y[2];
                    Mat6 kh{};
                    for (int a = 0; a < 6; ++a)
                        for (int c = 0; c < 3; ++c)
                            at(kh, a, c) = k[a][0] * hx[0][c] + k[a][1] * hx[1][c] + k[a][2] * hx[2][c];
                    // The gain is no longer the optimal one: the Joseph form keeps P a covariance.
                    s.apply_joseph(dx, kh, k, ra);
                }
            }
        }

        // Course: needs a valid fix, a speed above the gate and a finite course.
        const double course = Inputs::at(in.course, i, std::numeric_limits<double>::quiet_NaN());
        if (fix_ok && v > cfg.init_speed_gate && std::isfinite(course)) {
            const double d = wrap_pi(course * deg_to_rad - yaw_of(rotation(s.q)));
            const double sv = at(s.p, 2, 2) + course_var;
            if (std::abs(sv) > 1e-12) {
                double dx[6];
                Mat6 kh{};
                for (int a = 0; a < 6; ++a) {
                    const double k = at(s.p, a, 2) / sv;
                    dx[a] = k * d;
                    at(kh, a, 2) = k;
                }
                s.apply(dx, kh);
            }
        }

        const EulerDeg e = euler_degrees(rotation(s.q));
        roll_out[i] = e.roll;
        pitch_out[i] = e.pitch;
        yaw_out[i] = e.yaw;
    }
    std::vector<Channel> out;
    out.push_back(fused_channel("fused_roll", std::move(roll_out)));
    out.push_back(fused_channel("fused_pitch", std::move(pitch_out)));
    out.push_back(fused_channel("fused_yaw", std::move(yaw_out)));
    return out;
}

}  // namespace fusion
