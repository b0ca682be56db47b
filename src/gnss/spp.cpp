/*
 * Estimates one receiver position per epoch from two-frequency code ranges. spp_solve frees each
 * range of the ionosphere, finds the satellite through choose_ephemeris, satellite_at and
 * earth_rotation, then repeats a weighted least-squares step on position and clock bias. An
 * accepted fix becomes the start of the next epoch, so epochs depend on their order. An epoch that
 * fails yields no fix, and the result can be shorter than the input.
 */
#include "gnss/spp.hpp"

#include <Eigen/Dense>
#include <cmath>

namespace gnss::geo {

std::array<double, 3> ecef_to_geodetic(std::array<double, 3> xyz) {
    const auto [x, y, z] = xyz;
    const double lon = std::atan2(y, x);
    const double p = std::sqrt(x * x + y * y);
    // The factor is 1 − kWgs84E2, which gives the exact latitude for a point on the ellipsoid and
    // a close first guess elsewhere.
    double lat = std::atan(z / (p * 0.9933056200098587));
    double h = 0.0;
    // Height and latitude depend on each other, so they are refined in turn, for five rounds
    // without a convergence test.
    for (int k = 0; k < 5; ++k) {
        const double s = std::sin(lat);
        const double n = kWgs84A / std::sqrt(1.0 - kWgs84E2 * s * s);
        h = p / std::cos(lat) - n;
        lat = std::atan(z / ((1.0 - kWgs84E2 * n / (h + n)) * p));
    }
    return {lat, lon, h};
}

}  // namespace gnss::geo

namespace gnss::rtk {

namespace {

constexpr double kGm = 3.986005e14;
constexpr double kRelativity = -4.442807633e-10;
// Squared ratio of the L1 and L2 carrier frequencies, (77/60)²; the ionospheric delay on L2 is
// larger by this factor.
constexpr double kGamma = 1.6469444444444445;
constexpr double kGammaMinusOne = 0.6469444444444445;
// 10 degrees in radians.
constexpr double kMask = 0.17453292519943295;
constexpr double kZenith = 1.5707963267948966;
// Heights above −1 km count as on the surface (the lowest land lies some 430 m below the sea);
// a start from the centre rises in three or four steps, a dozen is a wrong solution.
constexpr double kSurfaceMargin = 1000.0;
constexpr int kMaxRising = 12;

// Solves Kepler's equation E = m + e·sin E by substitution. Each round shrinks the error at least
// by the factor e, so ten are plenty for a near-circular orbit; e must be below 1.
double eccentric_anomaly(double m, double e) {
    double big_e = m;
    for (int k = 0; k < 10; ++k) big_e = m + e * std::sin(big_e);
    return big_e;
}

// One satellite's part in one iteration: ionosphere-free range in metres, position already turned
// by the Earth's rotation, clock offset in seconds, elevation in radians.
struct Row {
    double p;
    std::array<double, 3> sat;
    double clock;
    double elevation;
};

double norm3(double a, double b, double c) {
    return std::sqrt(a * a + b * b + c * c);
}

// Measured minus modelled range, with the same model as the solver's step. The zenith delay grows
// as 1/sin(elevation), and the floor of 0.05 limits it to 20 times its zenith value.
double residual(const Row& r, const std::array<double, 3>& rx, double bias, double tz) {
    const double rho = norm3(r.sat[0] - rx[0], r.sat[1] - rx[1], r.sat[2] - rx[2]);
    return r.p - (rho + bias - kLightSpeed * r.clock + tz / std::max(std::sin(r.elevation), 0.05));
}

}  // namespace

// The result points into `eph`, so it holds only as long as that map's entries stay in place.
const gnss::rinex::GpsEphemeris* choose_ephemeris(const gnss::rinex::EphemerisMap& eph, std::uint8_t prn,
                                                  double t) {
    const auto it = eph.find(prn);
    if (it == eph.end()) return nullptr;
    const gnss::rinex::GpsEphemeris* best = nullptr;
    double best_age = 0.0;
    for (const gnss::rinex::GpsEphemeris& e : it->second) {
        const double age = std::abs(e.toe - t);
        // Written as a negated test so that a NaN age is refused too.
        if (!(age <= 7500.0)) continue;
        if (!best || age < best_age) best = &e, best_age = age;
    }
    return best;
}

// Works in two passes. The first takes the orbit at the uncorrected transmission time just to get
// the clock offset dt; the second repeats it at the corrected time for the position and the final
// clock.
SatState satellite_at(const gnss::rinex::GpsEphemeris& e, double t, double pseudorange) {
    // A range of 21 000 km means the signal left about 0.07 s before t.
    const double t_tx = t - pseudorange / kLightSpeed;
    const double a = e.sqrt_a * e.sqrt_a;
    const double n = std::sqrt(kGm / (a * a * a)) + e.delta_n;
    double big_e = eccentric_anomaly(e.m0 + n * (t_tx - e.toe), e.e);
    const double d = t_tx - e.toc;
    const double dt = e.af0 + e.af1 * d + e.af2 * d * d + kRelativity * e.e * e.sqrt_a * std::sin(big_e);
    const double t_corr = t_tx - dt;
    const double tk = t_corr - e.toe;
    big_e = eccentric_anomaly(e.m0 + n * tk, e.e);
    const double nu = std::atan2(std::sqrt(1.0 - e.e * e.e) * std::sin(big_e), std::cos(big_e) - e.e);
    const double phi = nu + e.omega;
    const double c2 = std::cos(2.0 * phi), s2 = std::sin(2.0 * phi);
    const double u = phi + e.cuc * c2 + e.cus * s2;
    const double r = a * (1.0 - e.e * std::cos(big_e)) + e.crc * c2 + e.crs * s2;
    const double inc = e.i0 + e.idot * tk + e.cic * c2 + e.cis * s2;
    // omega0 refers to the start of the GPS week, so the seconds into that week are needed;
    // 315964800 is the start of GPS time in Unix seconds.
    double sow = std::fmod(e.toe - 315964800.0, 604800.0);
    // fmod keeps the sign of its first argument, so an earlier toe needs a week added.
    if (sow < 0) sow += 604800.0;
    const double omega = e.omega0 + (e.omega_dot - kEarthRotation) * tk - kEarthRotation * sow;
    const double xp = r * std::cos(u), yp = r * std::sin(u);
    const double co = std::cos(omega), so = std::sin(omega), ci = std::cos(inc), si = std::sin(inc);
    const double d2 = t_corr - e.toc;
    const double clock =
        e.af0 + e.af1 * d2 + e.af2 * d2 * d2 + kRelativity * e.e * e.sqrt_a * std::sin(big_e);
    return {{xp * co - yp * ci * so, xp * so + yp * ci * co, yp * si}, clock};
}

// Turns the satellite about the polar axis by rate times transit time. For 0.07 s that is 5.1e-6
// rad, some 136 m at an orbital radius of 26 600 km.
std::array<double, 3> earth_rotation(std::array<double, 3> sat, std::array<double, 3> rx) {
    const double theta = norm3(sat[0] - rx[0], sat[1] - rx[1], sat[2] - rx[2]) / kLightSpeed * kEarthRotation;
    const double c = std::cos(theta), s = std::sin(theta);
    return {sat[0] * c + sat[1] * s, sat[1] * c - sat[0] * s, sat[2]};
}

double saastamoinen_zenith(double height_m) {
    // Estimates can be far off while iterating; the clamp keeps the atmosphere formulas in range.
    // At height 0 the delay comes to about 2.43 m.
    const double h = std::clamp(height_m, 0.0, 5000.0);
    const double p = 1013.25 * std::pow(1.0 - 2.2557e-5 * h, 5.2568);
    const double temp = 288.15 - 0.0065 * h;
    const double ew = 4.2756 * std::exp((17.15 * temp - 4684.0) / (temp - 38.45));
    return 0.002277 * (p + (1255.0 / temp + 0.05) * ew);
}

std::vector<SppFix> spp_solve(std::span<const gnss::rinex::ObsEpoch> epochs,
                              const gnss::rinex::EphemerisMap& eph, std::array<double, 3> initial_position) {
    std::vector<SppFix> fixes;
    fixes.reserve(epochs.size());
    std::array<double, 3> start = initial_position;
    std::vector<std::pair<double, std::uint8_t>> ranges;
    std::vector<Row> rows;
    for (const gnss::rinex::ObsEpoch& epoch : epochs) {
        ranges.clear();
        for (const gnss::rinex::SatObs& s : epoch.sats) {
            if (!s.p2) continue;
            // Cancels the ionosphere: a delay of 10 m in c1 comes with 16.47 m in p2, and 10 ·
            // kGamma − 16.47 is 0.
            const double p = (s.c1 * kGamma - *s.p2) / kGammaMinusOne;
            if (p >= 15000000.0 && p <= 50000000.0) ranges.emplace_back(p, s.prn);
        }
        // Four unknowns need four ranges; a fifth is asked for so that the residuals can tell
        // something about the fit.
        if (ranges.size() < 5) continue;
        std::array<double, 3> rx = start;
        double bias = 0.0;
        bool failed = false;
        // Below the surface (a start at the Earth's centre) there is no horizon and no air: every
        // satellite enters with weight 1 until the estimate has risen, and only then do the
        // counted iterations with elevations, mask and troposphere begin.
        int rising = 0;
        for (int k = 0; k < 8;) {
            const auto [lat, lon, h] = gnss::geo::ecef_to_geodetic(rx);
            // A start exactly at the centre gives a NaN height; the comparison is then false and
            // the start counts as below the surface.
            const bool above = h > -kSurfaceMargin;
            if (!above && ++rising > kMaxRising) {
                failed = true;
                break;
            }
            const double sl = std::sin(lon), cl = std::cos(lon), sp = std::sin(lat), cp = std::cos(lat);
            rows.clear();
            for (const auto& [p, prn] : ranges) {
                const gnss::rinex::GpsEphemeris* e = choose_ephemeris(eph, prn, epoch.t);
                if (!e) continue;
                const SatState sat = satellite_at(*e, epoch.t, p);
                const auto turned = earth_rotation(sat.xyz, rx);
                double elevation = kZenith;
                if (above) {
                    const double dx = turned[0] - rx[0], dy = turned[1] - rx[1], dz = turned[2] - rx[2];
                    const double east = -sl * dx + cl * dy;
                    const double north = -sp * cl * dx - sp * sl * dy + cp * dz;
                    const double up = cp * cl * dx + cp * sl * dy + sp * dz;
                    elevation = std::atan2(up, std::sqrt(east * east + north * north));
                    // The first two counted rounds keep low satellites, because elevations seen
                    // from a rough position may be wrong.
                    if (k >= 2 && elevation < kMask) continue;
                }
                rows.push_back({p, turned, sat.clock, std::max(elevation, 0.05)});
            }
            // Missing ephemerides and the mask can bring the count below the five tested earlier.
            if (rows.size() < 5) {
                failed = true;
                break;
            }
            const double tz = above ? saastamoinen_zenith(h) : 0.0;
            Eigen::Matrix4d normal = Eigen::Matrix4d::Zero();
            Eigen::Vector4d g = Eigen::Vector4d::Zero();
            for (const Row& r : rows) {
                const double dx = r.sat[0] - rx[0], dy = r.sat[1] - rx[1], dz = r.sat[2] - rx[2];
                const double rho = norm3(dx, dy, dz);
                const double s = std::sin(r.elevation);
                const double v = r.p - (rho + bias - kLightSpeed * r.clock + tz / std::max(s, 0.05));
                // Low satellites are noisier: 30° gets weight 0.25, and below about 5.7° the floor
                // of 0.01 holds.
                const double w = std::max(s * s, 0.01);
                // Derivatives of the modelled range: moving towards the satellite shortens it, and
                // the bias adds one to one.
                const Eigen::Vector4d a(-dx / rho, -dy / rho, -dz / rho, 1.0);
                normal += w * a * a.transpose();
                g += w * v * a;
            }
            Eigen::Matrix4d inverse;
            double det = 0.0;
            bool invertible = false;
            normal.computeInverseAndDetWithCheck(inverse, det, invertible, 0.0);
            if (det == 0.0) {
                failed = true;
                break;
            }
            const Eigen::Vector4d step = inverse * g;
            rx[0] += step[0], rx[1] += step[1], rx[2] += step[2];
            bias += step[3];
            // Rounds below the surface neither count towards the eight nor test for convergence.
            if (!above) continue;
            ++k;
            if (norm3(step[0], step[1], step[2]) < 1e-4) break;
        }
        if (failed) continue;
        // The rows come from the last round, while position, bias and delay are the final ones.
        const double tz = saastamoinen_zenith(gnss::geo::ecef_to_geodetic(rx)[2]);
        double sq = 0.0;
        for (const Row& r : rows) {
            const double v = residual(r, rx, bias, tz);
            sq += v * v;
        }
        const double rms = std::sqrt(sq / static_cast<double>(rows.size()));
        // Also drops an estimate that has turned NaN or infinite.
        if (!std::isfinite(rms) || rms > 30.0) continue;
        fixes.push_back({epoch.t, rx[0], rx[1], rx[2], rows.size(), rms});
        // Reached only by accepted fixes, so a rejected epoch cannot spoil the start of the next.
        start = rx;
    }
    return fixes;
}

}  // namespace gnss::rtk
