/*
 * Builds synthetic car drives with known truth and measures how far estimates stray from it. A
 * path is a set of knot lists for speed, yaw rate and grade; generate evaluates them through
 * profile at 1 kHz, integrates them into a north-east-down truth, then samples that truth and adds
 * IMU and GNSS errors to make a recording. The two scoring functions compare fused channels or raw
 * fixes with the stored truth, index by index. Generation and scoring build their metre conversion
 * from the same start point in Generated. Truth angles are radians, while recorded angles and gyro
 * rates are degrees.
 */
#include "support/car_simulator.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace sim {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double deg = pi / 180.0;
constexpr double gravity = 9.80665;
constexpr double fine_hz = 1000.0;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using V3 = Eigen::Vector3d;
using M3 = Eigen::Matrix3d;

// Value and slope of a smooth-step profile at t.
std::pair<double, double> profile(const std::vector<Knot>& k, double t) {
    if (k.empty()) return {0.0, 0.0};
    // Outside the knots the end values hold with zero slope, so a path may run on past its last
    // knot. An empty list gives zero throughout, which is how a path without a grade stays level.
    if (t <= k.front().t) return {k.front().value, 0.0};
    for (std::size_t i = 0; i + 1 < k.size(); ++i) {
        // The first interval whose end is not before t answers, so the knots must be in time
        // order. Two knots at the same time add no interval of their own.
        if (t > k[i + 1].t) continue;
        const double span = k[i + 1].t - k[i].t;
        if (span <= 0) return {k[i + 1].value, 0.0};
        const double u = (t - k[i].t) / span, d = k[i + 1].value - k[i].value;
        // The slope is the exact derivative of the value and is zero at both knots, so
        // acceleration has no steps. From 0 to 15 over 6 s, t = 3 gives u = 0.5, value 7.5 and
        // slope 3.75, against a mean slope of 2.5.
        return {k[i].value + d * (3 * u * u - 2 * u * u * u), d * (6 * u - 6 * u * u) / span};
    }
    return {k.back().value, 0.0};
}

M3 rot_x(double a) {
    return Eigen::AngleAxisd(a, V3::UnitX()).toRotationMatrix();
}
M3 rot_y(double a) {
    return Eigen::AngleAxisd(a, V3::UnitY()).toRotationMatrix();
}
M3 rot_z(double a) {
    return Eigen::AngleAxisd(a, V3::UnitZ()).toRotationMatrix();
}

// Brings an angle difference to within half a turn by taking off whole turns. NaN fails both
// comparisons and comes back unchanged, so Rms still sees it as a missing value.
double wrap(double a) {
    while (a > pi) a -= 2 * pi;
    while (a < -pi) a += 2 * pi;
    return a;
}

// WGS-84 radii of curvature at the start: metres per radian north and east.
struct Radii {
    double north, east;
    Radii(double lat_deg, double alt) {
        const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2 - f);
        const double s = std::sin(lat_deg * deg), w = 1 - e2 * s * s;
        // North is the meridian radius and east the radius of the parallel, so east is metres per
        // radian of longitude and shrinks with the cosine of latitude. Both are fixed at the start
        // point, which makes the conversion linear and exactly reversible by to_local.
        north = a * (1 - e2) / std::pow(w, 1.5) + alt;
        east = (a / std::sqrt(w) + alt) * std::cos(lat_deg * deg);
    }
};

Channel channel(std::string name, std::vector<double> v) {
    Channel c;
    c.name = std::move(name);
    c.values = std::move(v);
    return c;
}

// Returns a pointer into the caller's vector, valid while that vector is neither changed nor
// destroyed, or null when no channel has the name.
const std::vector<double>* find(const std::vector<Channel>& chans, const char* name) {
    for (const Channel& c : chans)
        if (c.name == name) return &c.values;
    return nullptr;
}

struct Rms {
    double sum = 0;
    std::size_t n = 0;
    void add(double e) {
        // One missing value among 10,000 samples already lifts the result to at least 1e6 / 100 =
        // 10,000, so gaps in an estimate cannot pass as accuracy.
        if (!std::isfinite(e)) e = 1e6;  // a missing value counts as a huge error
        sum += e * e;
        ++n;
    }
    // Without samples the result is NaN rather than zero, so a quantity that was not scored does
    // not look perfect.
    double value() const { return n ? std::sqrt(sum / static_cast<double>(n)) : nan; }
};

// Speed knots: still, then up to `v` over `ramp` seconds.
std::vector<Knot> start_then(double still_s, double v, double ramp = 6.0) {
    // The second knot at zero keeps the car still; without it the speed would start easing up from
    // time zero.
    return {{0.0, 0.0}, {still_s, 0.0}, {still_s + ramp, v}};
}

}  // namespace

Path circle(double still_s) {
    // 15 m/s on a 50 m radius, two minutes of turning.
    const double t0 = still_s + 10.0;
    // The yaw rate of 0.3 rad/s is 15 / 50, which gives 4.5 m/s² of lateral acceleration. Full
    // speed is reached at still_s + 6, leaving four seconds of straight driving before the turn.
    return {"circle", start_then(still_s, 15.0), {{0, 0}, {t0, 0}, {t0 + 2, 0.3}}, 1.0, t0 + 120.0};
}

Path figure_of_eight(double still_s) {
    // Time for one full circle at 0.3 rad/s, about 20.9 s.
    const double t0 = still_s + 10.0, lap = 2 * pi / 0.3;
    std::vector<Knot> rate{{0, 0}, {t0, 0}};
    double t = t0;
    for (int k = 0; k < 4; ++k) {
        const double r = k % 2 ? -0.3 : 0.3;
        // The hold runs from one second after a loop starts to one second before it ends. The rate
        // therefore swings from 0.3 to -0.3 over the two seconds around each change of direction,
        // and the car turns slightly less than a full circle per loop.
        rate.push_back({t + 1.0, r});
        rate.push_back({t + lap - 1.0, r});
        t += lap;
    }
    rate.push_back({t + 1.0, 0.0});
    return {"figure of eight", start_then(still_s, 15.0), rate, 2.0, t + 10.0};
}

Path braking_lane_change(double still_s) {
    // Up to 25 m/s, hard braking to 10 m/s, a double lane change, back up; three times.
    std::vector<Knot> speed{{0, 0}, {still_s, 0}, {still_s + 10, 25}};
    std::vector<Knot> rate{{0, 0}};
    double t = still_s + 18;
    for (int k = 0; k < 3; ++k) {
        speed.push_back({t, 25});
        speed.push_back({t + 2.2, 10});  // about 7 m/s²
        // The rate is symmetric about t + 5.5 and its area cancels: 0.175 rad in the first second,
        // -0.35 during the hold, 0.175 in the last second, and zero in the two swings. The heading
        // thus ends where it began, and the path moves right and back again.
        rate.push_back({t + 3, 0});
        rate.push_back({t + 4, 0.35});
        rate.push_back({t + 5, -0.35});
        rate.push_back({t + 6, -0.35});
        rate.push_back({t + 7, 0.35});
        rate.push_back({t + 8, 0});
        speed.push_back({t + 8, 10});
        speed.push_back({t + 14, 25});
        // A cycle is 22 s long and its last speed knot is at t + 14, so 8 s at 25 m/s separate one
        // manoeuvre from the next.
        t += 22;
    }
    return {"braking and lane change", speed, rate, 0.5, t + 5};
}

Path lap(double still_s) {
    // A closed lap of straights and corners (radius m, turn rad; positive right), each corner
    // taken at 8 m/s² of lateral acceleration, 45 m/s at most, braking and accelerating at 7 m/s².
    struct Leg {
        double straight, radius, turn;
    };
    // The last turn is computed so that the turns add up to one full circle: the others sum to 4.8
    // rad, leaving about 1.48. Changing another turn means changing that expression too.
    const Leg legs[] = {{420, 30, 1.9},
                        {160, 80, -0.9},
                        {260, 20, 2.4},
                        {90, 60, -0.8},
                        {300, 45, 1.6},
                        {120, 25, 1.2},
                        {200, 120, 0.4},
                        {150, 35, -1.0},
                        {240, 40, 2.0 * pi - (1.9 - 0.9 + 2.4 - 0.8 + 1.6 + 1.2 + 0.4 - 1.0)}};
    const double a_lat = 8.0, a_lin = 7.0, vmax = 45.0;
    std::vector<Knot> speed{{0, 0}, {still_s, 0}}, rate{{0, 0}};
    double t = still_s, v = 0;
    for (int laps = 0; laps < 2; ++laps)
        for (const Leg& leg : legs) {
            const double vc = std::min(vmax, std::sqrt(a_lat * leg.radius));
            // Straight: accelerate towards vmax, brake down to the corner speed at its end.
            const double d_acc = (vmax * vmax - v * v) / (2 * a_lin),
                         d_brk = (vmax * vmax - vc * vc) / (2 * a_lin);
            // If the straight is too short to reach vmax, the peak is where the accelerating and
            // braking distances together fill it. For the second leg v² is 240 and vc² is 640, so
            // top² = (2 · 7 · 160 + 240 + 640) / 2 = 1560, about 39.5 m/s; the two distances are
            // 94.3 m and 65.7 m.
            double top = vmax;
            if (d_acc + d_brk > leg.straight)
                top = std::sqrt((2 * a_lin * leg.straight + v * v + vc * vc) / 2);
            // A smooth step has the same mean speed as a constant acceleration between the same
            // speeds, so these times still cover the intended distance, though the acceleration
            // peaks at 1.5 × a_lin.
            const double t_acc = std::max(0.0, top - v) / a_lin, t_brk = std::max(0.0, top - vc) / a_lin;
            // When the peak was lowered, the remainder is zero up to rounding; the clamp keeps a
            // tiny negative distance from putting the speed knots out of order.
            const double d_cruise = std::max(
                0.0, leg.straight - (top * top - v * v) / (2 * a_lin) - (top * top - vc * vc) / (2 * a_lin));
            speed.push_back({t + t_acc, top});
            speed.push_back({t + t_acc + d_cruise / top, top});
            t += t_acc + d_cruise / top + t_brk;
            speed.push_back({t, vc});
            // Corner at constant speed, the rate eased in and out over 0.8 s.
            const double r = vc / leg.radius * (leg.turn > 0 ? 1 : -1),
                         dur = std::abs(leg.turn) / std::abs(r) + 0.8;
            rate.push_back({t, 0});
            rate.push_back({t + 0.8, r});
            rate.push_back({t + dur - 0.8, r});
            rate.push_back({t + dur, 0});
            t += dur;
            speed.push_back({t, vc});
            // The next straight starts at this corner's speed; the second lap likewise carries on
            // from the last corner of the first instead of stopping.
            v = vc;
        }
    return {"lap", speed, rate, 0.3, t + 5};
}

Path road(bool flat, double still_s) {
    // Times from the end of the still start; smooth steps peak at 1.5 × their mean slope.
    const double o = still_s;
    std::vector<Knot> speed{{0, 0},         {o, 0},        {o + 6, 22},   {o + 20, 22},   {o + 24, 33},
                            {o + 50, 33},   {o + 53, 13},  {o + 66, 13},  {o + 69.3, 25}, {o + 120, 25},
                            {o + 125, 30},  {o + 145, 30}, {o + 148, 10}, {o + 157, 10},  {o + 160.6, 23},
                            {o + 230, 23},  {o + 234, 33}, {o + 250, 33}, {o + 253, 13},  {o + 265, 13},
                            {o + 268.3, 25}};
    std::vector<Knot> rate{
        {0, 0},           {o + 54, 0},      {o + 55.5, 0.3},  {o + 60, 0.3},    {o + 61.5, 0},
        {o + 75, 0},      {o + 78, 0.1},    {o + 84, 0.1},    {o + 87, 0},      {o + 92, 0},
        {o + 95, -0.12},  {o + 102, -0.12}, {o + 105, 0},     {o + 148.5, 0},   {o + 149.5, -0.35},
        {o + 155, -0.35}, {o + 156, 0},     {o + 180, 0},     {o + 183, 0.08},  {o + 195, 0.08},
        {o + 198, 0},     {o + 210, 0},     {o + 212, -0.15}, {o + 220, -0.15}, {o + 222, 0},
        {o + 254, 0},     {o + 255, 0.3},   {o + 262, 0.3},   {o + 263, 0}};
    // Grades are in radians, positive uphill. Left empty for the flat road, the list makes profile
    // return zero grade and zero slope.
    std::vector<Knot> grade;
    if (!flat) {
        const double g9 = 9.0 * deg;
        grade = {{0, 0},          {o + 10, 0},      {o + 20, 0.06},   {o + 35, 0.06},  {o + 42, -0.04},
                 {o + 52, -0.04}, {o + 60, 0},      {o + 75, 0},      {o + 82, g9},    {o + 92, g9},
                 {o + 100, -0.1}, {o + 115, -0.1},  {o + 122, 0},     {o + 130, 0},    {o + 138, 0.05},
                 {o + 150, 0.05}, {o + 156, -0.07}, {o + 166, -0.07}, {o + 174, 0.03}, {o + 190, 0.1},
                 {o + 202, 0.1},  {o + 210, -0.12}, {o + 225, -0.12}, {o + 232, 0}};
    }
    return {flat ? "flat road" : "hilly road", speed, rate, 0.7, o + 291.0, grade};
}

Imu consumer_imu(double mis_roll_deg, double mis_pitch_deg, double mis_yaw_deg) {
    Imu i;
    // Gyro biases are in degrees per second and accelerometer biases in m/s², both along the
    // sensor's own axes, since generate adds them after the mounting rotation.
    const double gb[3] = {0.3, -0.4, 0.5}, ab[3] = {0.15, -0.1, 0.2};
    std::copy(gb, gb + 3, i.gyro_bias_dps);
    std::copy(ab, ab + 3, i.accel_bias);
    i.gyro_walk_dps_rt_s = 0.005;
    i.gyro_white_dps = 0.1;
    i.accel_walk = 0.001;
    i.accel_white = 0.15;
    i.mis_roll_deg = mis_roll_deg, i.mis_pitch_deg = mis_pitch_deg, i.mis_yaw_deg = mis_yaw_deg;
    return i;
}

Gnss road_gnss() {
    Gnss g;
    g.white_m = 1.0;
    g.markov_m = 1.5;
    g.markov_tau_s = 30.0;
    g.vertical_m = 3.0;
    g.speed_white = 0.1;
    g.outages = {{road_outage_start, road_outage_seconds}};
    return g;
}

Generated generate(const Path& path, const Imu& imu, const Gnss& gnss, unsigned seed) {
    Generated g;
    std::mt19937 rng(seed);
    std::normal_distribution<double> unit(0.0, 1.0);
    // The two extra samples leave room for the k + 1 neighbour that the central differences below
    // read.
    const std::size_t fine_n = static_cast<std::size_t>(path.seconds * fine_hz) + 2;
    const double dtf = 1.0 / fine_hz;

    // Fine truth: speed, yaw, grade, position, roll and the squat lagged behind their targets;
    // the body pitch is the grade plus the squat.
    std::vector<double> s(fine_n), sd(fine_n), r(fine_n), psi(fine_n), n(fine_n), e(fine_n), phi(fine_n),
        th(fine_n);
    std::vector<double> gam(fine_n), gamd(fine_n), dn(fine_n), sq(fine_n);
    for (std::size_t k = 0; k < fine_n; ++k) {
        const double t = static_cast<double>(k) * dtf;
        std::tie(s[k], sd[k]) = profile(path.speed, t);
        std::tie(gam[k], gamd[k]) = profile(path.grade, t);
        r[k] = profile(path.yaw_rate, t).first;
        // The factor fades linearly to zero, so at 0.1 m/s a fifth of the yaw rate remains. It
        // must be applied before the integration, so that heading, roll and gyro all see the same
        // rate.
        if (s[k] < 0.5) r[k] *= s[k] / 0.5;  // a standing car does not turn
    }
    psi[0] = path.heading0;
    th[0] = gam[0];
    const double tau = 0.25;
    for (std::size_t k = 0; k + 1 < fine_n; ++k) {
        // Heading, position and height use the trapezoid rule. Step k + 1 of the position needs
        // psi[k + 1], so the heading is advanced first. Down is positive, hence the minus sign
        // when climbing.
        psi[k + 1] = psi[k] + 0.5 * (r[k] + r[k + 1]) * dtf;
        const double h0 = s[k] * std::cos(gam[k]), h1 = s[k + 1] * std::cos(gam[k + 1]);
        n[k + 1] = n[k] + 0.5 * (h0 * std::cos(psi[k]) + h1 * std::cos(psi[k + 1])) * dtf;
        e[k + 1] = e[k] + 0.5 * (h0 * std::sin(psi[k]) + h1 * std::sin(psi[k + 1])) * dtf;
        dn[k + 1] = dn[k] - 0.5 * (s[k] * std::sin(gam[k]) + s[k + 1] * std::sin(gam[k + 1])) * dtf;
        // Body roll is opposite in sign to the lateral acceleration, so the car leans out of the
        // turn, and speeding up lifts the nose. Both follow their targets through a first-order
        // lag of tau seconds.
        const double roll_target = -imu.roll_per_lat * deg * s[k] * r[k];
        const double pitch_target = imu.pitch_per_long * deg * sd[k];
        phi[k + 1] = phi[k] + (roll_target - phi[k]) * dtf / tau;
        sq[k + 1] = sq[k] + (pitch_target - sq[k]) * dtf / tau;
        th[k + 1] = gam[k + 1] + sq[k + 1];
    }

    // The fine rate should be a whole multiple of the IMU rate, and the IMU rate of the fix rate.
    // At 100 Hz every tenth fine sample is taken and time[i] matches the truth; with a rounded
    // ratio the two would drift apart.
    const std::size_t every = static_cast<std::size_t>(std::lround(fine_hz / imu.rate_hz));
    const std::size_t count = (fine_n - 2) / every;
    const std::size_t fix_every = static_cast<std::size_t>(std::lround(imu.rate_hz / gnss.rate_hz));
    // The product turns sensor axes into body axes, so its transpose takes body vectors into the
    // misaligned sensor. The mounting's axis change is applied after that.
    const M3 mount_mis =
        (rot_z(imu.mis_yaw_deg * deg) * rot_y(imu.mis_pitch_deg * deg) * rot_x(imu.mis_roll_deg * deg))
            .transpose();
    // The body frame is forward, right, down, and each mounting is a proper rotation of it. For
    // TurnedInYaw the sensor's x points right and its y backward.
    M3 axes = M3::Identity();
    if (imu.mount == Mount::ForwardLeftUp) axes = V3(1, -1, -1).asDiagonal();
    if (imu.mount == Mount::TurnedInYaw) axes << 0, 1, 0, -1, 0, 0, 0, 0, 1;
    if (imu.mount == Mount::TurnedAround) axes = V3(-1, -1, 1).asDiagonal();
    const M3 to_sensor = axes * mount_mis;
    const V3 scale(1 + imu.accel_scale[0], 1 + imu.accel_scale[1], 1 + imu.accel_scale[2]);
    const V3 lever(gnss.lever[0], gnss.lever[1], gnss.lever[2]);
    const Radii radii(g.lat0_deg, g.alt0);

    V3 gbias(imu.gyro_bias_dps[0] * deg, imu.gyro_bias_dps[1] * deg, imu.gyro_bias_dps[2] * deg);
    V3 abias(imu.accel_bias[0], imu.accel_bias[1], imu.accel_bias[2]);
    const double dt = 1.0 / imu.rate_hz, fix_dt = 1.0 / gnss.rate_hz;
    // The kick keeps the spread of the correlated error constant from fix to fix, because rho² +
    // kick² = 1. With 30 s and 0.1 s between fixes, rho is 0.9967 and kick about 0.082. The state
    // starts from a draw with that same spread, so there is no settling period.
    const double rho = std::exp(-fix_dt / gnss.markov_tau_s), kick = std::sqrt(1 - rho * rho);
    V3 gm(gnss.markov_m * unit(rng), gnss.markov_m * unit(rng), gnss.vertical_m * unit(rng));

    std::vector<double> time(count), ax(count), ay(count), az(count), wx(count), wy(count), wz(count);
    std::vector<double> lat(count), lon(count), alt(count), kmh(count), course(count), valid(count);
    Truth& tr = g.truth;
    for (auto* v : {&tr.north, &tr.east, &tr.yaw, &tr.roll, &tr.pitch, &tr.speed, &tr.yaw_rate, &tr.a_lat,
                    &tr.down, &tr.vd})
        v->resize(count);
    tr.moving.resize(count);
    bool moved = false;
    double held[6] = {0, 0, 0, 0, 0, 0};
    // Rounded down to a fix sample, since the jump is applied only when a fix is computed: 12.34 s
    // at 100 Hz with a fix every 10 samples gives 1230. Without a jump the index is count, which
    // the loop does not reach.
    const std::size_t jump_sample =
        gnss.jump_at >= 0 ? static_cast<std::size_t>(gnss.jump_at * imu.rate_hz) / fix_every * fix_every
                          : count;
    for (std::size_t i = 0; i < count; ++i) {
        // The first sample uses fine step 1, because the central differences need a neighbour on
        // both sides.
        const std::size_t k = std::max<std::size_t>(1, i * every);
        const double t = static_cast<double>(k) * dtf;
        time[i] = static_cast<double>(i) * dt;
        const M3 rnb = rot_z(psi[k]) * rot_y(th[k]) * rot_x(phi[k]);
        const double phid = (phi[k + 1] - phi[k - 1]) / (2 * dtf), thd = (th[k + 1] - th[k - 1]) / (2 * dtf);
        const double psid = r[k];
        // Converts roll, pitch and yaw rates to rotation about the body axes. On a banked or
        // pitched car part of the yaw rate appears on the x and y gyros.
        const V3 w_b(phid - std::sin(th[k]) * psid,
                     std::cos(phi[k]) * thd + std::sin(phi[k]) * std::cos(th[k]) * psid,
                     -std::sin(phi[k]) * thd + std::cos(phi[k]) * std::cos(th[k]) * psid);
        // v = s·(cos γ cos ψ, cos γ sin ψ, −sin γ), differentiated.
        const double cg = std::cos(gam[k]), sg = std::sin(gam[k]), cp = std::cos(psi[k]),
                     sp = std::sin(psi[k]);
        const double hd = sd[k] * cg - s[k] * sg * gamd[k];  // rate of the horizontal speed
        const V3 a_n(hd * cp - s[k] * cg * r[k] * sp, hd * sp + s[k] * cg * r[k] * cp,
                     -sd[k] * sg - s[k] * cg * gamd[k]);
        // An accelerometer senses acceleration minus gravity. A level car at rest therefore gives
        // (0, 0, -9.80665) in body axes, and +9.80665 on z when mounted ForwardLeftUp.
        const V3 f_b = rnb.transpose() * (a_n - V3(0, 0, gravity));
        // Scaling by the square root of dt makes the walk independent of the sample rate: 0.005
        // per root second spreads to 0.05 degrees per second after 100 s. The draws are made even
        // when a noise setting is zero, so the random sequence for a seed does not shift with the
        // noise levels.
        gbias += V3(unit(rng), unit(rng), unit(rng)) * (imu.gyro_walk_dps_rt_s * deg * std::sqrt(dt));
        abias += V3(unit(rng), unit(rng), unit(rng)) * (imu.accel_walk * std::sqrt(dt));
        const V3 f_s = scale.asDiagonal() * (to_sensor * f_b) + abias +
                       V3(unit(rng), unit(rng), unit(rng)) * imu.accel_white;
        const V3 w_s =
            to_sensor * w_b + gbias + V3(unit(rng), unit(rng), unit(rng)) * (imu.gyro_white_dps * deg);
        ax[i] = f_s[0], ay[i] = f_s[1], az[i] = f_s[2];
        wx[i] = w_s[0] / deg, wy[i] = w_s[1] / deg, wz[i] = w_s[2] / deg;

        tr.north[i] = n[k], tr.east[i] = e[k], tr.yaw[i] = psi[k], tr.roll[i] = phi[k], tr.pitch[i] = th[k];
        tr.down[i] = dn[k], tr.vd[i] = -s[k] * sg;
        // The true lateral acceleration is the motion's component along the body's y axis, without
        // gravity, so it differs from the accelerometer reading when the car rolls.
        tr.speed[i] = s[k], tr.yaw_rate[i] = psid, tr.a_lat[i] = (rnb.transpose() * a_n)[1];
        tr.moving[i] = s[k] > 3.0;
        if (!moved && s[k] > 0.05) {
            moved = true;
            g.move_start = t;
        }

        // Between fixes the last values are held and repeated on the IMU time base. Noise is drawn
        // before the outage test, so adding an outage leaves the later errors unchanged.
        if (i % fix_every == 0) {
            gm = V3(rho * gm[0] + kick * gnss.markov_m * unit(rng),
                    rho * gm[1] + kick * gnss.markov_m * unit(rng),
                    rho * gm[2] + kick * gnss.vertical_m * unit(rng));
            // The fix describes the antenna, offset from the car's reference point by the lever
            // arm turned into north-east-down, and the velocity gains the matching rotation term.
            // The stored truth stays at the reference point.
            const V3 p_ant =
                V3(n[k], e[k], dn[k]) + rnb * lever + gm + V3(unit(rng), unit(rng), unit(rng)) * gnss.white_m;
            const V3 v_ant = V3(s[k] * cg * cp, s[k] * cg * sp, 0.0) + rnb * w_b.cross(lever) +
                             V3(unit(rng), unit(rng), 0.0) * gnss.speed_white;
            bool out = false;
            for (const Outage& o : gnss.outages)
                out = out || (time[i] >= o.start && time[i] < o.start + o.seconds);
            // During an outage the held values are zeroed along with the valid flag, so readers
            // must check gps_valid before using a position.
            if (out) {
                std::fill(held, held + 6, 0.0);
            } else {
                const double jump = i == jump_sample ? gnss.jump_north_m : 0.0;
                held[0] = g.lat0_deg + (p_ant[0] + jump) / radii.north / deg;
                held[1] = g.lon0_deg + p_ant[1] / radii.east / deg;
                held[2] = g.alt0 - p_ant[2];
                held[3] = std::hypot(v_ant[0], v_ant[1]) * 3.6;
                double c = std::atan2(v_ant[1], v_ant[0]) / deg;
                held[4] = c < 0 ? c + 360.0 : c;
                held[5] = 1.0;
            }
        }
        lat[i] = held[0], lon[i] = held[1], alt[i] = held[2], kmh[i] = held[3], course[i] = held[4],
        valid[i] = held[5];
    }

    Recording& rec = g.rec;
    rec.time = time;
    if (imu.present) {
        rec.channels.push_back(channel("acc_x", ax));
        rec.channels.push_back(channel("acc_y", ay));
        rec.channels.push_back(channel("acc_z", az));
        rec.channels.push_back(channel("gyr_x", wx));
        rec.channels.push_back(channel("gyr_y", wy));
        if (imu.has_gyro_z) rec.channels.push_back(channel("gyr_z", wz));
    }
    rec.channels.push_back(channel("gps_lat", lat));
    rec.channels.push_back(channel("gps_lng", lon));
    rec.channels.push_back(channel("gps_alt", alt));
    rec.channels.push_back(channel("gps_speed_kmh", kmh));
    rec.channels.push_back(channel("gps_course", course));
    rec.channels.push_back(channel("gps_valid", valid));
    return g;
}

std::pair<double, double> to_local(const Generated& g, double lat_deg, double lon_deg) {
    const Radii radii(g.lat0_deg, g.alt0);
    return {(lat_deg - g.lat0_deg) * deg * radii.north, (lon_deg - g.lon0_deg) * deg * radii.east};
}

// The fused channels must share the recording's time base, one value per sample. A channel that is
// absent is skipped and its score stays NaN.
Score score(const Generated& g, const std::vector<Channel>& fused, double from, double to) {
    Score sc;
    const auto *lat = find(fused, "fused_lat"), *lon = find(fused, "fused_lon"),
               *yaw = find(fused, "fused_yaw");
    const auto *rate = find(fused, "fused_yaw_rate"), *alat = find(fused, "fused_a_lat"),
               *roll = find(fused, "fused_roll");
    const auto* pitch = find(fused, "fused_pitch");
    Rms pos, head, yr, al, ro, pt;
    const Truth& tr = g.truth;
    for (std::size_t i = 0; i < g.rec.time.size(); ++i) {
        // Both ends of the window are inclusive, and the last sample of the recording is left out.
        if (g.rec.time[i] < from || g.rec.time[i] > to || i + 1 == g.rec.time.size()) continue;
        if (lat && lon) {
            const auto [n, e] = to_local(g, (*lat)[i], (*lon)[i]);
            pos.add(std::hypot(n - tr.north[i], e - tr.east[i]));
        }
        if (roll) ro.add(((*roll)[i] * deg - tr.roll[i]) / deg);
        if (pitch) pt.add(((*pitch)[i] * deg - tr.pitch[i]) / deg);
        // Roll and pitch above are scored at standstill too; heading, yaw rate and lateral
        // acceleration count only above the moving threshold.
        if (!tr.moving[i]) continue;
        // The true yaw accumulates over whole turns, so the difference must be wrapped: an
        // estimate of 359° against a truth of 1° is an error of -2°, not 358°.
        if (yaw) head.add(wrap((*yaw)[i] * deg - tr.yaw[i]) / deg);
        if (rate) yr.add((*rate)[i] - tr.yaw_rate[i] / deg);
        if (alat) al.add((*alat)[i] - tr.a_lat[i]);
    }
    sc.has_position = lat && lon;
    sc.has_rates = rate && alat;
    sc.position_m = pos.value();
    sc.heading_deg = head.value();
    sc.yaw_rate_dps = yr.value();
    sc.a_lat = al.value();
    sc.roll_deg = ro.value();
    sc.pitch_deg = pt.value();
    return sc;
}

Score score_raw(const Generated& g, double from) {
    const auto& ch = g.rec.channels;
    // Dereferenced without a test because generate adds these channels whether or not an IMU is
    // present.
    const auto &lat = *find(ch, "gps_lat"), &lon = *find(ch, "gps_lng"), &kmh = *find(ch, "gps_speed_kmh");
    const auto &course = *find(ch, "gps_course"), &valid = *find(ch, "gps_valid");
    const Truth& tr = g.truth;
    // Fix epochs: where the held values change.
    std::vector<std::size_t> fixes;
    for (std::size_t i = 0; i < lat.size(); ++i)
        if (valid[i] != 0 && (i == 0 || lat[i] != lat[i - 1] || lon[i] != lon[i - 1])) fixes.push_back(i);
    Rms pos, head, yr, al;
    for (std::size_t k = 0; k < fixes.size(); ++k) {
        const std::size_t i = fixes[k];
        if (g.rec.time[i] < from) continue;
        const auto [n, e] = to_local(g, lat[i], lon[i]);
        pos.add(std::hypot(n - tr.north[i], e - tr.east[i]));
        if (!tr.moving[i]) continue;
        head.add(wrap(course[i] * deg - tr.yaw[i]) / deg);
        // The yaw rate comes from the fixes on either side, so the first and last fix have none.
        if (k == 0 || k + 1 == fixes.size()) continue;
        const std::size_t a = fixes[k - 1], b = fixes[k + 1];
        const double span = g.rec.time[b] - g.rec.time[a];
        // Two fix intervals must fit into this span. At 10 Hz they take 0.2 s and are used,
        // whereas at 5 Hz they would take 0.4 s and no rate would be scored.
        if (span > 0.25) continue;  // across an outage
        const double rate = wrap((course[b] - course[a]) * deg) / span;
        yr.add(rate / deg - tr.yaw_rate[i] / deg);
        // Lateral acceleration is taken as speed times course rate, with km/h turned back into
        // m/s.
        al.add(kmh[i] / 3.6 * rate - tr.a_lat[i]);
    }
    Score sc;
    sc.has_position = sc.has_rates = true;
    sc.position_m = pos.value();
    sc.heading_deg = head.value();
    sc.yaw_rate_dps = yr.value();
    sc.a_lat = al.value();
    sc.roll_deg = sc.pitch_deg = nan;
    return sc;
}

}  // namespace sim
