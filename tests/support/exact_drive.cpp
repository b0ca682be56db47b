/*
 * Builds a synthetic car recording together with the truth behind it. Profiles sum their steps
 * into speed, yaw rate, grade and roll; pose_at turns these into velocity, acceleration, body
 * rates and specific force; generate walks the IMU samples in order, adds the sensor errors and
 * fills channels and truth side by side. A pose depends on the path and the time alone, so it can
 * be asked for at any instant, while the position is a running sum that has to be built sample by
 * sample. One random generator feeds all the noise, so the order of the draws shapes the result.
 */
#include "support/exact_drive.hpp"

#include <random>

namespace exact_sim {

// A finished step keeps adding its full size, so a manoeuvre ends only when a later step cancels
// it. Speed after 104 s is 20 − 15 + 17 = 22 m/s. With no steps the sum is 0, which is how a flat
// road gets its grade.
double Profile::value(double t) const {
    double s = 0;
    for (const Step& k : steps) s += k.value(t);
    return s;
}
double Profile::rate(double t) const {
    double s = 0;
    for (const Step& k : steps) s += k.rate(t);
    return s;
}
// The yaw steps of +0.2 and −0.2 rad/s starting at 40 s and 47 s leave the heading turned by 0.2 ·
// 7 = 1.4 rad.
double Profile::integral(double t) const {
    double s = 0;
    for (const Step& k : steps) s += k.integral(t);
    return s;
}

Path road(bool hilly) {
    Path p;
    p.hilly = hilly;
    // Launch, −10 m/s² braking, launch, a stop: 0 → 20 → 5 → 22 → 0 m/s.
    p.speed.steps = {{20, 8, 20}, {90, 2.36, -15}, {96, 8, 17}, {195, 8, -22}};
    // Corners (rad/s), one inside the outage.
    p.yaw_rate.steps = {{40, 1.5, 0.2}, {47, 1.5, -0.2}, {64, 1.5, -0.25}, {69, 1.5, 0.25},
                        {118, 2, 0.12}, {126, 2, -0.12}, {180, 1.5, -0.2}, {186, 1.5, 0.2}};
    // The body leans out of the corners.
    p.roll.steps = {{40, 1.5, -1.5 * deg}, {47, 1.5, 1.5 * deg},  {64, 1.5, 1.8 * deg},
                    {69, 1.5, -1.8 * deg}, {118, 2, -0.8 * deg},  {126, 2, 0.8 * deg},
                    {180, 1.5, 1.5 * deg}, {186, 1.5, -1.5 * deg}};
    // Each group of grades sums to zero, as in 9 − 18 + 18 − 9, so the road is level between the
    // hills and at the end.
    if (hilly)
        p.grade.steps = {{32, 6, 9 * deg},  {44, 10, -18 * deg},  {60, 10, 18 * deg},
                         {74, 6, -9 * deg}, {112, 5, 6 * deg},    {130, 5, -6 * deg},
                         {145, 6, 9 * deg}, {155, 10, -18 * deg}, {168, 6, 9 * deg}};
    return p;
}

// The order matters: roll is applied first, then pitch, then yaw. The body rates in pose_at are
// derived for this same order.
M3 rot(double roll, double pitch, double yaw) {
    return (Eigen::AngleAxisd(yaw, V3::UnitZ()) * Eigen::AngleAxisd(pitch, V3::UnitY()) *
            Eigen::AngleAxisd(roll, V3::UnitX()))
        .toRotationMatrix();
}

Pose pose_at(const Path& p, double t) {
    Pose o;
    const double s = p.speed.value(t), sd = p.speed.rate(t);
    const double psi = p.yaw0 + p.yaw_rate.integral(t), psid = p.yaw_rate.value(t);
    const double gam = p.grade.value(t), gamd = p.grade.rate(t);
    const double phi = p.roll.value(t), phid = p.roll.rate(t);
    const double cg = std::cos(gam), sg = std::sin(gam), cp = std::cos(psi), sp = std::sin(psi);
    // The third axis points down, so climbing gives a negative vertical velocity.
    o.v = V3(s * cg * cp, s * cg * sp, -s * sg);
    // Rate of the horizontal speed s · cos(grade). Both factors vary with time, hence the second
    // term.
    const double hd = sd * cg - s * sg * gamd;
    o.a = V3(hd * cp - s * cg * sp * psid, hd * sp + s * cg * cp * psid, -sd * sg - s * cg * gamd);
    // Euler angle rates are not body rates: yaw turns about the vertical and pitch about an axis
    // not yet rolled, so each is projected onto the rolled and pitched body axes.
    o.w_b = V3(phid - psid * std::sin(gam), gamd * std::cos(phi) + psid * std::sin(phi) * cg,
               -gamd * std::sin(phi) + psid * std::cos(phi) * cg);
    const M3 r = rot(phi, gam, psi);
    // An accelerometer feels acceleration minus gravity, so standing level it reads (0, 0,
    // −9.80665).
    o.f_b = r.transpose() * (o.a - V3(0, 0, g0));
    o.roll = phi, o.pitch = gam, o.yaw = psi, o.speed = s;
    return o;
}

Sensors consumer() {
    Sensors s;
    s.gyro_bias = V3(0.25, -0.3, 0.2) * deg;
    s.accel_bias = V3(0.06, -0.08, 0.1);
    s.gyro_white = 0.1 * deg;
    s.accel_white = 0.05;
    s.gnss_h = 0.4;
    s.gnss_v = 0.8;
    s.gnss_speed = 0.05;
    return s;
}

// The meridian radius scales north and the prime vertical radius east, both raised by the
// altitude; cos(lat0) shrinks the east scale because meridians converge. lat0 and alt0 already
// hold their default values here.
Frame::Frame() {
    const double a = 6378137.0, e2 = 0.00669437999014;
    const double s = std::sin(lat0), w = 1 - e2 * s * s;
    kn = a * (1 - e2) / std::pow(w, 1.5) + alt0;
    ke = (a / std::sqrt(w) + alt0) * std::cos(lat0);
}

namespace {

Channel channel(std::string name, std::vector<double> v) {
    Channel c;
    c.name = std::move(name);
    c.values = std::move(v);
    return c;
}

}  // namespace

Generated generate(const Drive& d, unsigned seed) {
    Generated g;
    g.sensors = d.sensors;
    const Path path = road(d.hilly);
    // Both ends are sampled: 213 s at 0.01 s gives 21300 steps and 21301 samples.
    const std::size_t n = static_cast<std::size_t>(std::lround(path.end / imu_dt)) + 1;
    // IMU samples per fix, rounded to a whole number: 10 Hz gives 10, and 30 Hz gives 3, so fixes
    // then come at 33.3 Hz.
    const std::size_t every = static_cast<std::size_t>(std::lround(1.0 / (d.gnss_hz * imu_dt)));
    const std::size_t late = static_cast<std::size_t>(std::lround(d.gnss_late / imu_dt));
    std::mt19937 rng(seed);
    std::normal_distribution<double> unit(0.0, 1.0);
    // A V3, not the product's expression: that would refer to the lambda's own temporary after it returns.
    auto noise3 = [&](double s) -> V3 { return V3(unit(rng), unit(rng), unit(rng)) * s; };
    std::vector<double> t(n), ax(n), ay(n), az(n), wx(n), wy(n), wz(n);
    std::vector<double> lat(n), lon(n), alt(n), kmh(n), course(n), valid(n);
    Truth& tr = g.truth;
    for (auto* v : {&tr.north, &tr.east, &tr.down, &tr.roll, &tr.pitch, &tr.yaw, &tr.speed}) v->resize(n);
    V3 pos = V3::Zero();
    std::vector<V3> track(n);
    double held[6] = {0, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        t[i] = static_cast<double>(i) * imu_dt;
        if (i > 0) {
            const double a = t[i - 1];
            // Simpson's rule over the last step, weighing start, middle and end velocity 1, 4 and
            // 1.
            pos += (pose_at(path, a).v + 4.0 * pose_at(path, a + imu_dt / 2).v + pose_at(path, t[i]).v) *
                   (imu_dt / 6.0);
        }
        // Kept for late fixes, which look back at an earlier position. It has to be stored before
        // the GNSS block, since with no lateness that block reads this very entry.
        track[i] = pos;
        const Pose o = pose_at(path, t[i]);
        // The mount rotates the true signal only; bias and noise are added afterwards, along the
        // sensor's own axes.
        const V3 f = d.sensors.mount * o.f_b + d.sensors.accel_bias + noise3(d.sensors.accel_white);
        const V3 w = d.sensors.mount * o.w_b + d.sensors.gyro_bias + noise3(d.sensors.gyro_white);
        ax[i] = f[0], ay[i] = f[1], az[i] = f[2];
        wx[i] = w[0] / deg, wy[i] = w[1] / deg, wz[i] = w[2] / deg;
        tr.north[i] = pos[0], tr.east[i] = pos[1], tr.down[i] = pos[2];
        tr.roll[i] = o.roll, tr.pitch[i] = o.pitch, tr.yaw[i] = o.yaw, tr.speed[i] = o.speed;
        // Until `late` samples have passed there is no earlier place to report, and i − late would
        // wrap below zero.
        if (i % every == 0 && i >= late) {
            const std::size_t k = i - late;
            const Pose ok = pose_at(path, t[k]);
            // The outage is judged by the time stamp, not by the earlier moment the fix describes.
            const bool out = t[i] >= outage_start && t[i] < outage_start + outage_seconds;
            if (out) {
                std::fill(held, held + 6, 0.0);
            } else {
                const V3 p = track[k] + V3(unit(rng) * d.sensors.gnss_h, unit(rng) * d.sensors.gnss_h,
                                           unit(rng) * d.sensors.gnss_v);
                // At a standstill only noise is left here, so the course points anywhere and the
                // speed is slightly above zero.
                const double vn = ok.v[0] + unit(rng) * d.sensors.gnss_speed;
                const double ve = ok.v[1] + unit(rng) * d.sensors.gnss_speed;
                held[0] = (g.frame.lat0 + p[0] / g.frame.kn) / deg;
                held[1] = (g.frame.lon0 + p[1] / g.frame.ke) / deg;
                held[2] = g.frame.alt0 - p[2];
                held[3] = std::hypot(vn, ve) * 3.6;
                // atan2 gives −180 to 180°; negative angles move up a turn, so −90 becomes 270.
                const double c = std::atan2(ve, vn) / deg;
                held[4] = c < 0 ? c + 360.0 : c;
                held[5] = 1.0;
            }
        }
        // Every row copies the latest fix, which holds the values between fixes and leaves zeros
        // before the first one.
        lat[i] = held[0], lon[i] = held[1], alt[i] = held[2], kmh[i] = held[3], course[i] = held[4];
        valid[i] = held[5];
    }
    Recording& rec = g.rec;
    rec.time = t;
    rec.channels = {
        channel("acc_x", ax),          channel("acc_y", ay),          channel("acc_z", az),
        channel("gyr_x", wx),          channel("gyr_y", wy),          channel("gyr_z", wz),
        channel("gps_lat", lat),       channel("gps_lng", lon),       channel("gps_alt", alt),
        channel("gps_speed_kmh", kmh), channel("gps_course", course), channel("gps_valid", valid)};
    return g;
}

}  // namespace exact_sim
