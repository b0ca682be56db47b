#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/gps_accel.hpp"
#include "fusion/filters.hpp"
#include "fusion/geometry.hpp"
#include "fusion/inputs.hpp"
#include "fusion/kernels.hpp"
#include "fusion/small_inverse.hpp"

namespace fusion {

namespace {

constexpr double gravity = 9.81;
constexpr double course_var = 0.010000000000000002;

double& at(Mat6& m, int i, int j) {
    return m[static_cast<std::size_t>(i + 6 * j)];
}
double at(const Mat6& m, int i, int j) {
    return m[static_cast<std::size_t>(i + 6 * j)];
}

double yaw_of(const Rot3& r) {
    return std::abs(r[2][0]) < 1.0 ? std::atan2(r[1][0], r[0][0]) : 0.0;
}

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
    // The same with P ← (I − K·H)·P·(I − K·H)ᵀ + K·R·Kᵀ, K being 6×3 and R the 3×3 noise.
    void apply_joseph(const double (&dx)[6], const Mat6& kh, const double (&k)[6][3],
                      const double (&r)[3][3]) {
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
            for (int i = 0; i < 6; ++i) {
                double krk = 0.0;
                for (int a = 0; a < 3; ++a)
                    for (int c = 0; c < 3; ++c) krk += k[i][a] * r[a][c] * k[j][c];
                at(p, i, j) += krk;
            }
    }
};

// A consumer gyro's turn-on bias fits within this variance (σ ≈ 0.6 °/s).
constexpr double bias_var0 = 1e-4;

// A valid fix on this sample: a usable position when the inputs hold one, else the valid flag.
bool fix_ok_at(const Inputs& in, std::size_t i) {
    return in.lat && in.lon ? in.fix_at(i) : in.valid(i);
}

// The car's acceleration along its course, from the GNSS speed, on the time base.
struct CourseAcceleration {
    std::vector<double> rate;   // m/s², NaN where no fix is near
    std::vector<double> sigma;  // m/s², its standard error
    double window = 0.5;        // s, the span of each fit: its error holds that long
    std::vector<bool> fix;      // the samples where a fix arrives
};

// The least-squares slope of the fixes' speeds over ±1 fix interval (±0.25 s at least) of each
// fix, centred so that it does not lag, interpolated between fixes. The logger holds the
// GNSS values between fixes: a fix is where they change, or where they stay the same for longer
// than the receiver's interval while it keeps its fix. The speed's noise is read from the fixes'
// second differences (their median, robust to the few jerky ones).
CourseAcceleration course_acceleration(const Inputs& in, const std::vector<double>& t) {
    CourseAcceleration out{std::vector<double>(in.n, std::numeric_limits<double>::quiet_NaN()),
                           std::vector<double>(in.n, 0.0)};
    out.fix.assign(in.n, true);
    if (!in.speed) return out;
    const std::vector<double>& sp = *in.speed;
    const auto changed = [&](const std::optional<std::vector<double>>& s, std::size_t i) {
        return s && (*s)[i] != (*s)[i - 1];
    };
    const auto usable = [&](std::size_t i) {
        return fix_ok_at(in, i) && std::isfinite(sp[i]) && std::isfinite(t[i]);
    };
    const auto fresh = [&](std::size_t i) {
        return i == 0 || !usable(i - 1) || sp[i] != sp[i - 1] || changed(in.lat, i) || changed(in.lon, i) ||
               changed(in.course, i);
    };
    // The receiver's interval: the median step between changes (every sample when none shows).
    std::vector<double> steps;
    double last = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i < in.n; ++i) {
        if (!usable(i) || !fresh(i)) continue;
        if (i > 0 && usable(i - 1) && t[i] > last) steps.push_back(t[i] - last);
        last = t[i];
    }
    double interval = 0.0;
    if (!steps.empty()) {
        std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2),
                         steps.end());
        interval = steps[steps.size() / 2];
    }
    std::vector<double> ft, fv;
    for (std::size_t i = 0; i < in.n; ++i) {
        out.fix[i] = false;
        if (!usable(i) || (!ft.empty() && t[i] <= ft.back())) continue;
        if (ft.empty() || fresh(i) || t[i] - ft.back() >= 1.5 * interval) {
            out.fix[i] = true;
            ft.push_back(t[i]);
            fv.push_back(sp[i]);
        }
    }
    if (ft.size() < 2) return out;
    const double half_window = std::max(0.25, 1.01 * interval), gap = 2 * half_window;
    out.window = 2 * half_window;
    std::vector<double> spread;
    const std::vector<double> slope = analysis::gps_accel::local_slope(ft, fv, half_window, &spread);
    std::vector<double> second;
    for (std::size_t k = 1; k + 1 < ft.size(); ++k)
        if (ft[k + 1] - ft[k - 1] < gap) second.push_back(std::abs(fv[k + 1] - 2 * fv[k] + fv[k - 1]));
    double speed_sigma = 0.05;
    if (!second.empty()) {
        std::nth_element(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(second.size() / 2),
                         second.end());
        // |N(0, 6σ²)| has the median 0.6745·√6·σ.
        speed_sigma = std::max(0.01, second[second.size() / 2] / (0.6745 * std::sqrt(6.0)));
    }
    std::vector<double> err(ft.size());
    for (std::size_t k = 0; k < ft.size(); ++k)
        err[k] = spread[k] > 0 ? speed_sigma / std::sqrt(spread[k]) : 0.0;
    std::size_t k = 0;
    for (std::size_t i = 0; i < in.n; ++i) {
        if (!std::isfinite(t[i]) || t[i] < ft.front()) continue;
        while (k + 1 < ft.size() && ft[k + 1] <= t[i]) ++k;
        if (k + 1 < ft.size() && ft[k + 1] - ft[k] <= gap && std::isfinite(slope[k]) &&
            std::isfinite(slope[k + 1])) {
            const double f = (t[i] - ft[k]) / (ft[k + 1] - ft[k]);
            out.rate[i] = slope[k] + f * (slope[k + 1] - slope[k]);
            // Between two fits the rate is known to about half its change.
            out.sigma[i] = err[k] + f * (err[k + 1] - err[k]) + 0.5 * std::abs(slope[k + 1] - slope[k]);
        } else if (t[i] - ft[k] <= half_window && std::isfinite(slope[k])) {
            out.rate[i] = slope[k];
            out.sigma[i] = err[k];
        }
    }
    return out;
}

// The filter's noise, from the settings.
struct Noise {
    double qg, qb, ra, gate, var_bias;
};

Noise orientation_noise(const FusionConfig& cfg) {
    Noise z;
    z.qg = cfg.gyro_noise * cfg.gyro_noise;
    const double tau = std::isnan(cfg.gyro_bias_tau) ? 1.0 : std::max(cfg.gyro_bias_tau, 1.0);
    z.qb = 2.0 * cfg.gyro_bias_std * cfg.gyro_bias_std / tau;
    z.ra = cfg.accel_noise * cfg.accel_noise;
    z.gate = cfg.accel_gate * gravity;
    z.var_bias = std::isfinite(cfg.accel_bias_std) ? cfg.accel_bias_std * cfg.accel_bias_std : 0.0;
    return z;
}

// Roll and pitch from the first accelerometer sample that reads more than 1 m/s², yaw 0.
void set_initial_attitude(State& s, const Inputs& in, std::size_t n) {
    if (!in.has_accel()) return;
    for (std::size_t i = 0; i < n; ++i) {
        const double ax = (*in.ax)[i], ay = (*in.ay)[i], az = (*in.az)[i];
        if (std::sqrt(ax * ax + ay * ay + az * az) > 1.0) {
            const double roll = std::atan2(-ay, -az), pitch = std::atan2(ax, std::sqrt(ay * ay + az * az));
            s.q = quat_from_euler(roll, pitch, 0.0);
            break;
        }
    }
}

// Beyond the fixes the car's acceleration along its course is unknown: about this much.
constexpr double unknown_accel = 3.0;  // m/s²

// The speed on a sample and its standard error: through a dropout the speed holds its last
// valid value, less and less surely.
struct HeldSpeed {
    double v_prev = std::numeric_limits<double>::quiet_NaN(),
           last_fix_t = std::numeric_limits<double>::quiet_NaN();
};
struct Speed {
    double v = 0.0, sigma = 0.0;
};

Speed held_speed(HeldSpeed& held, const Inputs& in, const std::vector<double>& t, std::size_t i,
                 bool fix_ok) {
    Speed s;
    s.v = Inputs::at(in.speed, i, 0.0);
    if (fix_ok && std::isfinite(s.v)) {
        held.v_prev = s.v;
        held.last_fix_t = t[i];
    } else if (!fix_ok && std::isfinite(held.v_prev)) {
        s.v = held.v_prev;
        const double since = t[i] - held.last_fix_t;
        s.sigma = std::min(unknown_accel * (std::isfinite(since) ? since : 1.0), std::max(s.v, 5.0));
    }
    return s;
}

// The attitude turned by the corrected rate over dt, and P carried with it.
void predict(State& s, const Vec3& w, double dt, const Noise& noise) {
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
    for (int k = 0; k < 6; ++k) at(s.p, k, k) += (k < 3 ? noise.qg : noise.qb) * dt;
}

// The car's own acceleration in the body and the variances of what is not known of it.
struct CarAcceleration {
    Vec3 a_body{0, 0, 0};
    double var_lon = 0.0, var_lat = 0.0;
};

CarAcceleration car_acceleration(const State& s, const Rot3& r, const Vec3& down, const Vec3& w,
                                 const Speed& speed, const CourseAcceleration& along, std::size_t i,
                                 bool has_speed, double held) {
    CarAcceleration out;
    const double v = speed.v;
    const double psi = yaw_of(r);
    const double psi_rate = dot(down, w);
    const Vec3 forward = mul_transposed(r, Vec3{std::cos(psi), std::sin(psi), 0.0});
    const Vec3 right = mul_transposed(r, Vec3{-std::sin(psi), std::cos(psi), 0.0});
    double a_lon = 0.0;
    if (std::isfinite(along.rate[i])) {
        a_lon = along.rate[i];
        out.var_lon = std::pow(along.sigma[i] + 0.1 * std::abs(a_lon), 2) * held;
    } else if (has_speed) {
        out.var_lon = unknown_accel * unknown_accel * held;
    }
    const double a_lat = std::max(v, 0.0) * psi_rate;
    out.var_lat =
        std::pow(0.05 * a_lat, 2) + std::pow(speed.sigma * psi_rate, 2) * held + v * v * at(s.p, 5, 5);
    out.a_body = forward * a_lon + right * a_lat;
    return out;
}

// The accelerometer reads f = Rᵀ·(a − g): the car's own acceleration a, horizontal, along its
// course (from the GNSS speed) and across it (speed × yaw rate), is part of the prediction; what
// is not known of it widens the noise.
void update_from_accelerometer(State& s, const Inputs& in, std::size_t i, const Vec3& w, const Speed& speed,
                               const CourseAcceleration& along, double dt, const FusionConfig& cfg,
                               const Noise& noise) {
    const Vec3 f{(*in.ax)[i], (*in.ay)[i], (*in.az)[i]};
    const Rot3 r = rotation(s.q);
    const Vec3 down{r[2][0], r[2][1], r[2][2]};  // the navigation frame's down, in the body
    // Errors that hold over many samples (the speed fit's, the accelerometer's bias, the
    // speed through a dropout) count to the filter as this many samples' worth of white noise.
    const double held = dt > 0 ? std::clamp(along.window / dt, 1.0, 1e4) : 1.0;
    CarAcceleration car;
    if (cfg.comp_kinematic && std::isfinite(speed.v))
        car = car_acceleration(s, r, down, w, speed, along, i, bool(in.speed), held);
    const Vec3 h = car.a_body - down * gravity;
    const double var_bias_held = noise.var_bias * held;
    const double mismatch = norm(f) - norm(h);
    if (!(std::isfinite(mismatch) && std::abs(mismatch) < noise.gate)) return;
    // H = [h×]·(I − u·uᵀ): a turn about the vertical changes none of it.
    const Rot3 hx0 = skew(h);
    Rot3 hx;
    for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c) {
            const double hu = hx0[a][0] * down[0] + hx0[a][1] * down[1] + hx0[a][2] * down[2];
            hx[a][c] = hx0[a][c] - hu * down[static_cast<std::size_t>(c)];
        }
    // What is not known of the car's acceleration widens the noise on every axis alike:
    // along its direction alone, the remaining axes would tell the tilt from the
    // reading's magnitude, far too surely.
    const double var = noise.ra + var_bias_held + car.var_lon + car.var_lat + mismatch * mismatch;
    const double rm[3][3] = {{var, 0, 0}, {0, var, 0}, {0, 0, var}};
    // P·Hᵀ (6×3): H touches the attitude columns only.
    double pht[6][3];
    for (int a = 0; a < 6; ++a)
        for (int c = 0; c < 3; ++c)
            pht[a][c] = at(s.p, a, 0) * hx[c][0] + at(s.p, a, 1) * hx[c][1] + at(s.p, a, 2) * hx[c][2];
    double sm[3][3];
    for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c)
            sm[a][c] = hx[a][0] * pht[0][c] + hx[a][1] * pht[1][c] + hx[a][2] * pht[2][c] + rm[a][c];
    double inv[3][3];
    if (!invert3(sm, inv)) return;
    double k[6][3];
    for (int a = 0; a < 6; ++a)
        for (int c = 0; c < 3; ++c)
            k[a][c] = pht[a][0] * inv[0][c] + pht[a][1] * inv[1][c] + pht[a][2] * inv[2][c];
    // The accelerometer says nothing of a turn about the vertical: without this the
    // large yaw variance lets a tilted car's accelerometer noise spin the heading and
    // its bias.
    for (int part = 0; part < 6; part += 3)
        for (int c = 0; c < 3; ++c) {
            const double on = down[0] * k[part][c] + down[1] * k[part + 1][c] + down[2] * k[part + 2][c];
            for (int a = 0; a < 3; ++a) k[part + a][c] -= on * down[static_cast<std::size_t>(a)];
        }
    const Vec3 y = f - h;
    double dx[6];
    for (int a = 0; a < 6; ++a) dx[a] = k[a][0] * y[0] + k[a][1] * y[1] + k[a][2] * y[2];
    Mat6 kh{};
    for (int a = 0; a < 6; ++a)
        for (int c = 0; c < 3; ++c)
            at(kh, a, c) = k[a][0] * hx[0][c] + k[a][1] * hx[1][c] + k[a][2] * hx[2][c];
    // The gain is no longer the optimal one: the Joseph form keeps P a covariance.
    s.apply_joseph(dx, kh, k, rm);
}

// Course: needs a valid fix, a speed above the gate and a finite course; each fix's course
// once, on the sample it arrives (the logger holds it until the next).
void update_from_course(State& s, const Inputs& in, std::size_t i, bool fix_ok, bool fix_arrives, double v,
                        const FusionConfig& cfg) {
    const double course = Inputs::at(in.course, i, std::numeric_limits<double>::quiet_NaN());
    if (!(fix_ok && fix_arrives && v > cfg.init_speed_gate && std::isfinite(course))) return;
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

}  // namespace

std::vector<Channel> run_orientation(const Recording& rec, const FusionConfig& cfg) {
    const std::size_t n = rec.time.size();
    if (n < 2) return {};
    const Inputs in = car_inputs(rec, cfg);
    const std::vector<double>& t = rec.time;
    const Noise noise = orientation_noise(cfg);

    State s;
    for (int i = 0; i < 6; ++i) at(s.p, i, i) = i < 3 ? 0.1 : bias_var0;
    s.b = still_start(in, t).gyro;
    set_initial_attitude(s, in, n);
    const CourseAcceleration along = course_acceleration(in, t);

    std::vector<double> roll_out(n), pitch_out(n), yaw_out(n);
    HeldSpeed held;
    for (std::size_t i = 0; i < n; ++i) {
        const double dt = time_step(t, i, 0);
        const Vec3 w = Vec3{Inputs::at(in.wx, i, 0), Inputs::at(in.wy, i, 0), Inputs::at(in.wz, i, 0)} - s.b;
        const bool fix_ok = fix_ok_at(in, i);
        const Speed speed = held_speed(held, in, t, i, fix_ok);
        if (dt > 0) predict(s, w, dt, noise);
        if (in.has_accel()) update_from_accelerometer(s, in, i, w, speed, along, dt, cfg, noise);
        update_from_course(s, in, i, fix_ok, along.fix[i], speed.v, cfg);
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
