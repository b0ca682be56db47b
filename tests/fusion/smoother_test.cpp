// The mono-antenna smoother against a textbook fixed-interval smoother written here: a level IMU
// at rest reading exactly gravity, GNSS positions with white noise, so the 15-state error model is
// linear (constant attitude, specific force and zero rates) and a plain Kalman filter with a
// joint update and the Rauch–Tung–Striebel backward recursion gives the answer to compare with.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <vector>

#include "analysis/fusion.hpp"
#include "fusion/mono.hpp"

namespace {

using M15 = Eigen::Matrix<double, 15, 15>;
using V15 = Eigen::Matrix<double, 15, 1>;
constexpr double pi = 3.14159265358979323846;
constexpr double g = 9.80665;

Channel make(std::string name, std::vector<double> v) {
    Channel c;
    c.name = std::move(name);
    c.values = std::move(v);
    return c;
}

// Scans the output by name. An unknown name records a non-fatal failure and yields an empty
// vector, static so that the returned reference outlives the call.
const std::vector<double>& named(const std::vector<Channel>& out, const char* name) {
    for (const Channel& c : out)
        if (c.name == name) return c.values;
    ADD_FAILURE() << name;
    static const std::vector<double> none;
    return none;
}

}  // namespace

TEST(FusionSmoother, MatchesAnIndependentFixedIntervalSmootherOnALinearModel) {
    // 2001 samples with a fix at every tenth give 201 fixes over 20 s, and the last sample, index
    // 2000, is itself a fix.
    const std::size_t n = 2001, every = 10;
    const double dt = 0.01, lat0 = 45.0, lon0 = 5.0, alt0 = 150.0;
    // Metres per degree of the local frame at the first fix (WGS-84 radii of curvature).
    const double a = 6378137.0, e2 = 0.0066943799901413165;
    const double s = std::sin(lat0 * pi / 180), w = 1 - e2 * s * s;

    std::mt19937 rng(5);
    std::normal_distribution<double> unit(0.0, 1.0);
    std::vector<Eigen::Vector3d> fixes;  // north, east, down of each fix, metres
    for (std::size_t i = 0; i < n; i += every)
        fixes.emplace_back(0.5 * unit(rng), 0.5 * unit(rng), 0.8 * unit(rng));
    // The third component points down, so it is subtracted to get an altitude. The first fix's
    // altitude is the local frame's zero and enters both scales below.
    const double alt_first = alt0 - fixes[0][2];
    // Both scales are metres per radian, hence the 180 / pi wherever a degree is converted. The
    // east one shrinks with the cosine of the latitude.
    const double kn = a * (1 - e2) / std::pow(w, 1.5) + alt_first,
                 ke = (a / std::sqrt(w) + alt_first) * std::cos(lat0 * pi / 180);

    Recording rec;
    std::vector<double> lat(n), lon(n), alt(n);
    for (std::size_t i = 0; i < n; ++i) {
        rec.time.push_back(static_cast<double>(i) * dt);
        // Integer division holds each fix for ten samples: samples 10 to 19 all carry fixes[1].
        const Eigen::Vector3d& f = fixes[i / every];
        // Taking out the first fix places it exactly at lat0, lon0, so the local origin is the
        // first noisy fix and not the true position.
        lat[i] = lat0 + (f[0] - fixes[0][0]) / kn * 180 / pi;
        lon[i] = lon0 + (f[1] - fixes[0][1]) / ke * 180 / pi;
        alt[i] = alt0 - f[2];
    }
    rec.channels = {make("acc_x", std::vector<double>(n, 0.0)),
                    make("acc_y", std::vector<double>(n, 0.0)),
                    make("acc_z", std::vector<double>(n, -g)),
                    make("gyr_x", std::vector<double>(n, 0.0)),
                    make("gyr_y", std::vector<double>(n, 0.0)),
                    make("gyr_z", std::vector<double>(n, 0.0)),
                    make("gps_lat", lat),
                    make("gps_lng", lon),
                    make("gps_alt", alt),
                    make("gps_speed_kmh", std::vector<double>(n, 0.0)),
                    make("gps_course", std::vector<double>(n, 0.0))};
    FusionConfig cfg = analysis::auto_input_refs(rec);
    cfg.mode = FusionMode::MonoAntenna;
    cfg.gps_exact = false;
    MonoConfig& m = cfg.mono;
    m.sigma_pos_h = 0.5;
    m.sigma_pos_v = 0.8;
    m.zupt_speed = 0.0;  // every fix moving: position, velocity and constraint updates
    m.straight_recal = false;
    // The reference filter below applies each fix without an outlier test, so the gate is set far
    // beyond any plausible innovation.
    m.gate_chi2 = 1e12;
    m.roll_gyro_only = false;
    const auto out = fusion::mono::run(rec, cfg);
    ASSERT_EQ(out.size(), 14u);

    // The linear model: attitude identity, specific force (0, 0, −g), no rotation.
    M15 A = M15::Zero();
    // State order: position 0-2, velocity 3-5, attitude 6-8, accelerometer bias 9-11, gyro bias
    // 12-14, each in north, east, down.
    A.block<3, 3>(0, 3).setIdentity();
    Eigen::Matrix3d fx;
    fx << 0, g, 0, -g, 0, 0, 0, 0, 0;  // [f×] for f = (0, 0, −g)
    // A roll error of 0.01 rad accelerates the east velocity by 0.01 g, about 0.098 m/s², and a
    // pitch error drives north with the opposite sign. The yaw column is zero because the specific
    // force is vertical.
    A.block<3, 3>(3, 6) = -fx;
    A.block<3, 3>(3, 9) = -Eigen::Matrix3d::Identity();
    A.block<3, 3>(6, 12) = -Eigen::Matrix3d::Identity();
    // Second-order expansion of the matrix exponential. The squared term carries attitude and
    // accelerometer bias into position within one step; what it leaves out starts at A³dt³/6, the
    // path from gyro bias to position.
    const M15 Phi = M15::Identity() + A * dt + 0.5 * A * A * dt * dt;
    // Position gets no noise of its own; its uncertainty grows through the velocity.
    V15 q = V15::Zero();
    q.segment<3>(3).setConstant(m.sigma_acc * m.sigma_acc * dt);
    q.segment<3>(6).setConstant(m.sigma_gyro * m.sigma_gyro * dt);
    q.segment<3>(9).setConstant(m.sigma_acc_bias * m.sigma_acc_bias * dt);
    q.segment<3>(12).setConstant(m.sigma_gyro_bias * m.sigma_gyro_bias * dt);
    // Rows: position (3), horizontal velocity (2, measured 0), the constraint's lateral and vertical
    // velocity (0).
    Eigen::Matrix<double, 7, 15> H = Eigen::Matrix<double, 7, 15>::Zero();
    H.block<5, 5>(0, 0).setIdentity();
    // With the heading at zero, lateral is east and vertical is down. East velocity is therefore
    // measured twice, here and in row 4, with separate variances, and both rows add information.
    H(5, 4) = 1.0;
    H(6, 5) = 1.0;
    Eigen::Matrix<double, 7, 1> rdiag;
    // 0.25 and 0.64 are the squares of sigma_pos_h and sigma_pos_v set above; change them
    // together.
    rdiag << 0.25, 0.25, 0.64, m.sigma_vel_h * m.sigma_vel_h, m.sigma_vel_h * m.sigma_vel_h,
        m.sigma_nhc_lat * m.sigma_nhc_lat, m.sigma_nhc_vert * m.sigma_nhc_vert;
    const Eigen::Matrix<double, 7, 7> R = rdiag.asDiagonal();

    std::vector<V15> xf(n), xp(n);
    std::vector<M15> pf(n), pp(n);
    V15 x = V15::Zero();
    V15 p0;
    // Starting variances: 1 m, 0.5 m/s, 5° of attitude, 0.1 m/s² of accelerometer bias and 0.5°/s
    // of gyro bias.
    p0 << 1, 1, 1, 0.25, 0.25, 0.25, std::pow(5 * pi / 180, 2), std::pow(5 * pi / 180, 2),
        std::pow(5 * pi / 180, 2), 0.01, 0.01, 0.01, std::pow(0.5 * pi / 180, 2), std::pow(0.5 * pi / 180, 2),
        std::pow(0.5 * pi / 180, 2);
    M15 P = p0.asDiagonal();
    for (std::size_t k = 0; k < n; ++k) {
        // The prediction also runs at k = 0, so the starting covariance is propagated one step
        // before the first fix is used.
        x = Phi * x;
        P = Phi * P * Phi.transpose() + M15(q.asDiagonal());
        // Saved before the update: the backward pass needs the predicted state and covariance as
        // well as the filtered ones.
        xp[k] = x;
        pp[k] = P;
        if (k % every == 0) {
            Eigen::Matrix<double, 7, 1> z = Eigen::Matrix<double, 7, 1>::Zero();
            // Only the position rows get a value; the four velocity rows stay at zero. The first
            // fix measures exactly zero, being the origin.
            z.head<3>() = fixes[k / every] - fixes[0];
            const Eigen::Matrix<double, 7, 7> S = H * P * H.transpose() + R;
            const Eigen::Matrix<double, 15, 7> K = P * H.transpose() * S.inverse();
            x = x + K * (z - H * x);
            P = (M15::Identity() - K * H) * P;
        }
        xf[k] = x;
        pf[k] = P;
    }
    std::vector<V15> xs = xf;
    // The last sample has no future data, so its smoothed state is the filtered one copied above.
    // The test-then-decrement starts at n - 2 and ends at 0 without wrapping the unsigned index.
    for (std::size_t k = n - 1; k-- > 0;) {
        // The gain pairs the filtered covariance at k with the predicted one at k + 1. Smoothed
        // covariances are not computed because only the states are compared.
        const M15 C = pf[k] * Phi.transpose() * pp[k + 1].inverse();
        xs[k] = xf[k] + C * (xs[k + 1] - xp[k + 1]);
    }

    const auto &flat = named(out, "fused_lat"), &flon = named(out, "fused_lon"),
               &falt = named(out, "fused_alt");
    const auto &vn = named(out, "fused_vn"), &ve = named(out, "fused_ve"), &vd = named(out, "fused_vd");
    const auto &roll = named(out, "fused_roll"), &pitch = named(out, "fused_pitch");
    double worst_p = 0, worst_v = 0, worst_att = 0, smoothing = 0;
    for (std::size_t k = 0; k < n; ++k) {
        // Inverts the degree conversion used to build the channels, with the same origin and
        // scales, so the differences are in metres.
        const double north = (flat[k] - lat0) * pi / 180 * kn, east = (flon[k] - lon0) * pi / 180 * ke;
        const double down = alt_first - falt[k];
        worst_p = std::max(
            {worst_p, std::abs(north - xs[k][0]), std::abs(east - xs[k][1]), std::abs(down - xs[k][2])});
        worst_v = std::max(
            {worst_v, std::abs(vn[k] - xs[k][3]), std::abs(ve[k] - xs[k][4]), std::abs(vd[k] - xs[k][5])});
        // Yaw is left out: at rest with a vertical specific force, no measurement here depends on
        // it.
        worst_att = std::max(
            {worst_att, std::abs(roll[k] - xs[k][6] * 180 / pi), std::abs(pitch[k] - xs[k][7] * 180 / pi)});
        smoothing = std::max(smoothing, (xs[k].head<3>() - xf[k].head<3>()).norm());
    }
    // The backward pass moves the track by decimetres; the two smoothers agree to a millimetre.
    EXPECT_GT(smoothing, 0.05);
    EXPECT_LT(worst_p, 1e-3);
    EXPECT_LT(worst_v, 1e-3);
    EXPECT_LT(worst_att, 5e-3);  // degrees
}
