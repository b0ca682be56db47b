/*
 * Builds GPS test inputs whose right answer is known beforehand. constellation() makes the
 * ephemerides, observe() turns them into pseudoranges through the separate model namespace, and
 * the writers print the same structures as navigation and observation texts. euref_archive() joins
 * these steps into a map from server path to file content. Times are seconds on a Unix-style
 * count; ephemerides and observations use the GPS scale, which ran 18 s ahead of UTC in 2024.
 * Recorded station files, with RTKLIB as an outside reference, stand beside the synthetic data.
 */
#pragma once
// Synthetic GPS data for the correction tests: a 32-satellite broadcast constellation, the
// pseudoranges a fixed station would measure, and the RINEX, Compact RINEX and gzip texts the
// archives would serve.
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "format_builders.hpp"
#include "gnss/catalogues.hpp"
#include "gnss/rinex.hpp"
#include "gnss/spp.hpp"
#include "source_paths.hpp"
#include "system/base.hpp"
#include "system/platform.hpp"
#include "track_fixture.hpp"

namespace gnss_test {

inline constexpr double kDeg = 0.017453292519943295;

// Takes degrees and a height in metres above the ellipsoid. `n` is the radius of curvature in the
// prime vertical; at latitude 0, longitude 0 and height 0 it equals the semi-major axis, and the
// result is that length along x.
inline std::array<double, 3> geodetic_to_ecef(double lat_deg, double lon_deg, double h) {
    const double lat = lat_deg * kDeg, lon = lon_deg * kDeg;
    const double n =
        gnss::geo::kWgs84A / std::sqrt(1.0 - gnss::geo::kWgs84E2 * std::sin(lat) * std::sin(lat));
    return {(n + h) * std::cos(lat) * std::cos(lon), (n + h) * std::cos(lat) * std::sin(lon),
            (n * (1.0 - gnss::geo::kWgs84E2) + h) * std::sin(lat)};
}

// Unix-style seconds of a UTC calendar time (also used on the GPS scale).
inline double seconds_of(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, double ss = 0) {
    // Leap seconds are not counted, which is why the same function serves both time scales.
    // 2024-02-14 10:00 is day 19767, so the result is 19767 * 86400 + 36000 = 1707904800.
    return static_cast<double>(sys::base::days_from_civil(y, m, d) * 86400) + hh * 3600.0 + mm * 60.0 + ss;
}

// 6 planes of 5 satellites and 2 spares, ephemerides every two hours from `first_toe` over `hours`.
inline gnss::rinex::EphemerisMap constellation(double first_toe, int hours = 24) {
    gnss::rinex::EphemerisMap map;
    const double a = 26559800.0;
    // Mean motion from Kepler's third law, in radians per second; this radius gives a period just
    // under twelve hours. model::orbit uses the same gravitational constant, so both advance the
    // satellites at one rate.
    const double n = std::sqrt(3.986005e14 / (a * a * a));
    for (int s = 0; s < 32; ++s) {
        // Satellites are dealt out to the planes in turn. Indices 30 and 31 land in slot 5 of
        // planes 0 and 1, which are the two spares.
        const int plane = s % 6, slot = s / 6;
        // The end is included, so 24 hours give 13 ephemerides per satellite, in rising order of
        // toe.
        for (double toe = first_toe; toe <= first_toe + hours * 3600.0; toe += 7200.0) {
            gnss::rinex::GpsEphemeris e{};
            e.toc = toe;
            // The clock offsets differ between satellites, from -3e-5 to 3e-5 s. A common offset
            // would vanish into the receiver clock and hide a missing satellite clock correction.
            e.af0 = 1e-5 * ((s % 7) - 3);
            e.af1 = 1e-12 * ((s % 5) - 2);
            e.af2 = 0.0;
            e.sqrt_a = std::sqrt(a);
            e.e = 0.002 + 0.001 * (s % 4);
            e.i0 = 55.0 * kDeg + 0.01 * (s % 3);
            e.omega0 = plane * 60.0 * kDeg + 0.2;
            e.omega = 0.1 + 0.01 * s;
            // The mean anomaly is carried on to each new toe; without the last term the satellite
            // would jump back to its starting place every two hours. std::remainder keeps the
            // angle between -pi and pi.
            e.m0 = std::remainder(slot * 60.0 * kDeg + plane * 10.0 * kDeg + n * (toe - first_toe), 2 * M_PI);
            e.omega_dot = -8e-9;
            e.idot = 1e-10;
            // The harmonic terms are all non-zero, so leaving one out of the orbit computation
            // changes the position.
            e.crs = 10.0, e.crc = 200.0, e.cuc = 1e-6, e.cus = 5e-6, e.cic = 1e-7, e.cis = -1e-7;
            e.delta_n = 0.0;
            e.toe = toe;
            e.health = 0.0;
            map[static_cast<std::uint8_t>(s + 1)].push_back(e);
        }
    }
    return map;
}

// A negative value such as -3.000000000000E-05 fills all 19 columns, so neighbouring fields can
// touch and must be cut by column, not at blanks.
inline std::string nav_number(double v) {
    return fmt::format("{:19.12E}", v);
}

inline std::string rinex3_nav(const gnss::rinex::EphemerisMap& map) {
    std::string out;
    out +=
        fmt::format("{:<60}{}\n", "     3.04           N: GNSS NAV DATA    M: MIXED", "RINEX VERSION / TYPE");
    out += fmt::format("{:<60}{}\n", "", "END OF HEADER");
    // The counter is an int because an 8-bit one could never exceed 255 and the loop would not
    // end. Going through the numbers in order also fixes the order of the records.
    for (int prn = 1; prn <= 255; ++prn) {
        const auto it = map.find(static_cast<std::uint8_t>(prn));
        if (it == map.end()) continue;
        for (const gnss::rinex::GpsEphemeris& e : it->second) {
            const sys::base::UtcTime c = sys::base::utc_from_unix(e.toc);
            // The file gives toe as a full week number and seconds of that week. For 2024-02-14
            // 00:00 these are 2301 and 259200, three days after the Sunday that starts the week.
            const double week = std::floor((e.toe - 315964800.0) / 604800.0);
            const double sow = e.toe - 315964800.0 - week * 604800.0;
            out += fmt::format("G{:02} {:04} {:02} {:02} {:02} {:02} {:02}{}{}{}\n", prn, c.year, c.month,
                               c.day, c.hour, c.minute, c.second, nav_number(e.af0), nav_number(e.af1),
                               nav_number(e.af2));
            // A continuation line has four leading blanks and four fields of 19 columns.
            const auto orbit = [&](double a, double b, double c2, double d) {
                out += "    " + nav_number(a) + nav_number(b) + nav_number(c2) + nav_number(d) + "\n";
            };
            // A field is known by its place alone, so these seven lines and their arguments must
            // keep their order. Places with no counterpart in GpsEphemeris get fixed numbers.
            orbit(1.0, e.crs, e.delta_n, e.m0);
            orbit(e.cuc, e.e, e.cus, e.sqrt_a);
            orbit(sow, e.cic, e.omega0, e.cis);
            orbit(e.i0, e.crc, e.omega, e.omega_dot);
            orbit(e.idot, 1.0, week, 0.0);
            orbit(2.0, e.health, 0.0, 1.0);
            orbit(sow, 4.0, 0.0, 0.0);
        }
    }
    return out;
}

// The forward model of the synthetic tests, written apart from the positioning code so that a
// fault there cannot cancel out: orbits with a Newton solution of Kepler's equation, the
// relativistic clock term from position and velocity, the light time solved in the frame of
// the reception, the standard-atmosphere zenith delay over the sine of the elevation.
namespace model {

// Speed of light, gravitational constant and Earth rotation rate, in metres, seconds and radians.
inline constexpr double kC = 299792458.0, kGm = 3.986005e14, kOmegaE = 7.2921151467e-5;

// Gives the Earth-fixed position in metres, in the frame of the instant t itself. A caller working
// in the frame of another instant must still turn the result, as observe() does.
inline std::array<double, 3> orbit(const gnss::rinex::GpsEphemeris& e, double t) {
    const double a = e.sqrt_a * e.sqrt_a, tk = t - e.toe;
    const double m = e.m0 + (std::sqrt(kGm / (a * a * a)) + e.delta_n) * tk;
    double ea = m;
    // Newton steps from the mean anomaly. The synthetic eccentricities are at most 0.005, so the
    // fixed count of 30 is far more than convergence needs and no exit test is required.
    for (int k = 0; k < 30; ++k) ea -= (ea - e.e * std::sin(ea) - m) / (1.0 - e.e * std::cos(ea));
    const double nu = 2.0 * std::atan(std::sqrt((1.0 + e.e) / (1.0 - e.e)) * std::tan(ea / 2.0));
    const double phi = nu + e.omega;
    const double u = phi + e.cus * std::sin(2 * phi) + e.cuc * std::cos(2 * phi);
    const double r = a * (1.0 - e.e * std::cos(ea)) + e.crs * std::sin(2 * phi) + e.crc * std::cos(2 * phi);
    const double inc = e.i0 + e.idot * tk + e.cis * std::sin(2 * phi) + e.cic * std::cos(2 * phi);
    // The inner fmod can be negative for a toe before the origin; adding a week and reducing again
    // brings it into 0 to 604800.
    const double toe_of_week = std::fmod(std::fmod(e.toe - 315964800.0, 604800.0) + 604800.0, 604800.0);
    // The node's own drift counts from toe, while the Earth's rotation counts from the start of
    // the week. Hence both `tk` and the seconds of the week appear.
    const double node = e.omega0 + (e.omega_dot - kOmegaE) * tk - kOmegaE * toe_of_week;
    const double xp = r * std::cos(u), yp = r * std::sin(u);
    return {xp * std::cos(node) - yp * std::cos(inc) * std::sin(node),
            xp * std::sin(node) + yp * std::cos(inc) * std::cos(node), yp * std::sin(inc)};
}

inline double clock(const gnss::rinex::GpsEphemeris& e, double t) {
    // The two outer positions are one second apart, so their difference is directly the velocity
    // in metres per second. Its product with the position gives the relativistic term.
    const auto p0 = orbit(e, t - 0.5), p1 = orbit(e, t + 0.5), p = orbit(e, t);
    const double rv = p[0] * (p1[0] - p0[0]) + p[1] * (p1[1] - p0[1]) + p[2] * (p1[2] - p0[2]);
    // The clock polynomial counts from toc, whereas the orbit counts from toe.
    const double d = t - e.toc;
    return e.af0 + e.af1 * d + e.af2 * d * d - 2.0 * rv / (kC * kC);
}

inline double zenith_delay(double h) {
    // Heights outside 0 to 5000 m are clamped before the standard atmosphere is evaluated. At sea
    // level the pressure is 1013.25 hPa, the temperature 288.15 K, and the delay comes to about
    // 2.43 m.
    h = std::min(std::max(h, 0.0), 5000.0);
    const double pressure = 1013.25 * std::pow(1.0 - 2.2557e-5 * h, 5.2568);
    const double temperature = 288.15 - 0.0065 * h;
    const double vapour = 0.7 * 6.108 * std::exp((17.15 * temperature - 4684.0) / (temperature - 38.45));
    return 0.002277 * (pressure + (1255.0 / temperature + 0.05) * vapour);
}

// Inverse of geodetic_to_ecef, but it returns radians. Height and latitude are refined in turn
// because each depends on the other; the division by cos(lat) requires a station away from the
// poles.
inline std::array<double, 3> geodetic(std::array<double, 3> x) {
    const double p = std::hypot(x[0], x[1]);
    double lat = std::atan2(x[2], p * (1.0 - gnss::geo::kWgs84E2)), h = 0.0;
    for (int k = 0; k < 20; ++k) {
        const double n =
            gnss::geo::kWgs84A / std::sqrt(1.0 - gnss::geo::kWgs84E2 * std::sin(lat) * std::sin(lat));
        h = p / std::cos(lat) - n;
        lat = std::atan2(x[2], p * (1.0 - gnss::geo::kWgs84E2 * n / (n + h)));
    }
    return {lat, std::atan2(x[1], x[0]), h};
}

}  // namespace model

// The code pseudoranges a receiver at `station` whose clock runs `bias_m` metres ahead would
// write at t, with an ionospheric delay on both codes that the ionosphere-free combination
// removes; satellites below `min_elevation` are not seen.
inline gnss::rinex::ObsEpoch observe(const gnss::rinex::EphemerisMap& map, std::array<double, 3> station,
                                     double t, double bias_m = 1234.5, double min_elevation = 12.0 * kDeg) {
    gnss::rinex::ObsEpoch epoch{.t = t};
    const auto [lat, lon, h] = model::geodetic(station);
    // The receiver writes t while its clock is ahead, so the true instant is earlier: 1234.5 m
    // correspond to about 4.12 microseconds.
    const double received = t - bias_m / model::kC;
    for (int prn = 1; prn <= 32; ++prn) {
        const auto it = map.find(static_cast<std::uint8_t>(prn));
        if (it == map.end()) continue;
        // Picks the ephemeris with the nearest toe, at most two hours away. The comparison is
        // strict, so at equal distance the one listed first is kept.
        const gnss::rinex::GpsEphemeris* e = nullptr;
        for (const gnss::rinex::GpsEphemeris& c : it->second)
            if (std::abs(c.toe - t) <= 7200.0 && (!e || std::abs(c.toe - t) < std::abs(e->toe - t))) e = &c;
        if (!e) continue;
        // A starting guess for the light time. Each pass places the satellite at the instant of
        // transmission and recomputes the light time from the new distance.
        double transit = 0.07;
        std::array<double, 3> d{};
        for (int k = 0; k < 10; ++k) {
            const auto x = model::orbit(*e, received - transit);
            // The Earth turns while the signal travels. For 0.07 s the angle is about 5.1e-6 rad,
            // which displaces a satellite by up to about 136 m, so leaving this out would spoil
            // the ranges.
            const double turn = model::kOmegaE * transit;
            const std::array<double, 3> seen{x[0] * std::cos(turn) + x[1] * std::sin(turn),
                                             -x[0] * std::sin(turn) + x[1] * std::cos(turn), x[2]};
            d = {seen[0] - station[0], seen[1] - station[1], seen[2] - station[2]};
            transit = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / model::kC;
        }
        const double rho = transit * model::kC;
        // The unit vector to the satellite projected on the local vertical, which is the sine of
        // the elevation. It serves the mask and later divides the zenith delay; with the default
        // mask that factor stays below 4.9.
        const double up = (d[0] * std::cos(lat) * std::cos(lon) + d[1] * std::cos(lat) * std::sin(lon) +
                           d[2] * std::sin(lat)) /
                          rho;
        const double elevation = std::asin(up);
        if (elevation < min_elevation) continue;
        // A receiver clock that is ahead lengthens the pseudorange and a satellite clock that is
        // ahead shortens it, hence the opposite signs.
        const double p =
            rho + bias_m - model::kC * model::clock(*e, received - transit) + model::zenith_delay(h) / up;
        // The delay runs from 3.1 m for satellite 1 to 6.2 m for satellite 32. On the second code
        // it is multiplied by (77/60)^2, the squared ratio of the L1 and L2 frequencies, which is
        // what lets the combination cancel it.
        const double iono = 3.0 + prn * 0.1;
        epoch.sats.push_back(
            {.c1 = p + iono, .prn = static_cast<std::uint8_t>(prn), .p2 = p + 1.6469444444444445 * iono});
    }
    return epoch;
}

inline std::vector<gnss::rinex::ObsEpoch> observe_span(const gnss::rinex::EphemerisMap& map,
                                                       std::array<double, 3> station, double t0, double t1,
                                                       double step = 30.0) {
    std::vector<gnss::rinex::ObsEpoch> out;
    // The receiver clock drifts by 1 cm of range per second, so 6000 s take the bias from 1234.5
    // to 1294.5 m. Both ends of the span are included.
    for (double t = t0; t <= t1; t += step) out.push_back(observe(map, station, t, 1234.5 + (t - t0) * 0.01));
    return out;
}

// The label must start in column 61. Content longer than 60 characters is not cut and would push
// it out of place.
inline std::string header_line(std::string_view content, std::string_view label) {
    return fmt::format("{:<60}{}\n", content, label);
}

inline std::string rinex3_obs_header(std::array<double, 3> approx) {
    std::string h;
    h += header_line("     3.04           OBSERVATION DATA    G", "RINEX VERSION / TYPE");
    h += header_line("TEST", "MARKER NAME");
    h += header_line(fmt::format("{:14.4f}{:14.4f}{:14.4f}", approx[0], approx[1], approx[2]),
                     "APPROX POSITION XYZ");
    // The codes are declared in the order in which the epoch writers print c1 and p2.
    h += header_line("G    2 C1C C2W", "SYS / # / OBS TYPES");
    h += header_line("", "END OF HEADER");
    return h;
}

// Returns the line without its end, because crx3() appends the satellite list to it. The text is
// 35 columns long.
inline std::string rinex3_epoch_line(double t, std::size_t count) {
    const sys::base::UtcTime u = sys::base::utc_from_unix(t);
    return fmt::format("> {:04} {:02} {:02} {:02} {:02}{:11.7f}  0{:3}", u.year, u.month, u.day, u.hour,
                       u.minute, u.second + u.fraction, count);
}

inline std::string rinex3_obs(const std::vector<gnss::rinex::ObsEpoch>& epochs,
                              std::array<double, 3> approx) {
    std::string out = rinex3_obs_header(approx);
    for (const gnss::rinex::ObsEpoch& e : epochs) {
        // The count must equal the number of satellite lines that follow. A missing second code is
        // printed as 0.000, and the two blanks after the first value stand for its two flag
        // columns.
        out += rinex3_epoch_line(e.t, e.sats.size()) + "\n";
        for (const gnss::rinex::SatObs& s : e.sats)
            out += fmt::format("G{:02}{:14.3f}  {:14.3f}\n", s.prn, s.c1, s.p2.value_or(0));
    }
    return out;
}

// Compact RINEX 3: every epoch line and every value written as an initialisation.
inline std::string crx3(const std::vector<gnss::rinex::ObsEpoch>& epochs, std::array<double, 3> approx) {
    std::string out;
    out += header_line("3.0                 COMPACT RINEX FORMAT", "CRINEX VERS   / TYPE");
    out += header_line("RNX2CRX ver.4.1.0                       16-Dec-26 00:00", "CRINEX PROG / DATE");
    out += rinex3_obs_header(approx);
    for (const gnss::rinex::ObsEpoch& e : epochs) {
        // Six blanks after the 35 columns put the satellite list at column 42, where the compact
        // format expects it.
        out += rinex3_epoch_line(e.t, e.sats.size()) + "      ";
        for (const gnss::rinex::SatObs& s : e.sats) out += fmt::format("G{:02}", s.prn);
        // The first line end closes the epoch line; the second leaves the receiver clock line
        // empty.
        out += "\n\n";
        // "3&" starts a new difference arc of order three, so no value depends on an earlier
        // epoch. Values are whole thousandths: 20000000.123 m becomes 3&20000000123.
        for (const gnss::rinex::SatObs& s : e.sats)
            out += fmt::format("3&{} 3&{}\n", std::llround(s.c1 * 1000.0),
                               std::llround(s.p2.value_or(0) * 1000.0));
    }
    return out;
}

inline std::string rinex2_obs(const std::vector<gnss::rinex::ObsEpoch>& epochs,
                              std::array<double, 3> approx) {
    std::string out;
    out += header_line("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE");
    out += header_line(fmt::format("{:14.4f}{:14.4f}{:14.4f}", approx[0], approx[1], approx[2]),
                       "APPROX POSITION XYZ");
    out += header_line("     2    P1    P2", "# / TYPES OF OBSERV");
    out += header_line("", "END OF HEADER");
    for (const gnss::rinex::ObsEpoch& e : epochs) {
        const sys::base::UtcTime u = sys::base::utc_from_unix(e.t);
        // The year has two digits here, 2024 becoming 24, and the text before the satellite list
        // takes 32 columns.
        out += fmt::format(" {:02} {:2} {:2} {:2} {:2}{:11.7f}  0{:3}", u.year % 100, u.month, u.day, u.hour,
                           u.minute, u.second + u.fraction, e.sats.size());
        for (std::size_t i = 0; i < e.sats.size(); ++i) {
            // A line holds twelve satellites. The thirteenth starts a new line after 32 blanks,
            // which puts it under the first.
            if (i > 0 && i % 12 == 0) out += "\n" + std::string(32, ' ');
            out += fmt::format("G{:02}", e.sats[i].prn);
        }
        out += "\n";
        // These lines name no satellite, so their order must match the list in the epoch line.
        for (const gnss::rinex::SatObs& s : e.sats)
            out += fmt::format("{:14.3f}  {:14.3f}\n", s.c1, s.p2.value_or(0));
    }
    return out;
}

inline Channel channel(std::string name, std::vector<double> values,
                       std::optional<std::vector<double>> times = std::nullopt) {
    Channel c = fixture::channel(std::move(name), std::move(values));
    // Replaces whatever times the fixture set; without the argument the channel ends up with none
    // of its own.
    c.times = std::move(times);
    return c;
}

inline std::string gz(std::string_view s) {
    return fmtb::gzip(s);
}

// `station` moved `north_m` metres north along the local vertical plane.
inline std::array<double, 3> moved_north(std::array<double, 3> station, double lat_deg, double lon_deg,
                                         double north_m) {
    // Moves along the straight tangent towards north, so at the equator z alone changes. The sines
    // and cosines are the components of the local north vector.
    const double p = lat_deg * kDeg, l = lon_deg * kDeg;
    return {station[0] - std::sin(p) * std::cos(l) * north_m,
            station[1] - std::sin(p) * std::sin(l) * north_m, station[2] + std::cos(p) * north_m};
}

// The files an archive serves for a EUREF base TEST00FRA at 45.2° N 5.7° E on 2024-02-14 whose
// observations, from 09:40 to 11:20 UTC, see it `north_m` metres north of its true place.
struct EurefArchive {
    double session_start = seconds_of(2024, 2, 14, 10);  // UTC
    // The true place, which base() reports as official and which the observation header also
    // carries. The zero velocities keep it fixed at any epoch.
    std::array<double, 3> station = geodetic_to_ecef(45.2, 5.7, 310.0);
    std::map<std::string, std::string> files;
    gnss::rtk::BaseStation base() const {
        return {
            .official = gnss::rtk::StationCoordinates{station[0], station[1], station[2], 0, 0, 0, 2010.0},
            .id = "TEST00FRA",
            .info = "30 s",
            .lat = 45.2,
            .lon = 5.7,
            .distance_km = 3.2,
            .downloadable = true,
            .network = gnss::rtk::BaseNetwork::Euref};
    }
};
inline EurefArchive euref_archive(double north_m) {
    EurefArchive a;
    const auto eph = constellation(seconds_of(2024, 2, 14), 24);
    // The shift is applied to the observing position alone, so a solution should differ from the
    // official coordinates by `north_m`. The added 18 s turn the UTC bounds into GPS time.
    const auto epochs = observe_span(eph, moved_north(a.station, 45.2, 5.7, north_m),
                                     a.session_start - 1200 + 18, a.session_start + 4800 + 18);
    const std::string day = "/root_ftp/EUREF/obs/2024/045/",
                      name = "TEST00FRA_R_20240450000_01D_30S_MO.crx.gz";
    // The folder's listing is just the file name; 045 is the day of the year, 31 + 14.
    a.files[day] = name;
    a.files[day + name] = gz(crx3(epochs, a.station));
    // These must be the ephemerides that produced the observations, otherwise orbit differences
    // would add to the intended shift.
    a.files["/root_ftp/IGS/BRDC/2024/045/BRDC00IGS_R_20240450000_01D_MN.rnx.gz"] = gz(rinex3_nav(eph));
    return a;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

// The real station files of tests/fixtures/gnss: station 3040, 2 April 2005, 00:00 to 00:59:30
// GPS time at 30 s, RINEX 2.10 observations with L1 C1 L2 P2, the day's ephemerides.
inline std::string real_path(std::string_view name) {
    return std::string(VELKOR_SOURCE_DIR) + "/tests/fixtures/gnss/" + std::string(name);
}
inline std::string real_file(std::string_view name) {
    // Binary mode keeps the bytes as stored. A file that cannot be opened reads as an empty
    // string.
    std::ifstream in(real_path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline constexpr const char* kRealObs = "30400920.05o";
inline constexpr const char* kRealNav2 = "30400920.05n";
inline constexpr const char* kRealNav3 = "30400920_nav_v3.rnx";
// APPROX POSITION XYZ of the observation file's header.
inline constexpr std::array<double, 3> kRealHeaderPosition{-3978242.4348, 3382841.1715, 3649902.7667};
// Not constexpr, because seconds_of is an ordinary inline function.
inline const double kRealFirstEpoch = seconds_of(2005, 4, 2);  // GPS time

// RTKLIB's single-point solutions (dual-frequency ionosphere-free, Saastamoinen, 10° mask, GPS
// only) of the real files, by GPS time.
inline std::map<double, std::array<double, 3>> rtklib_fixes(const fmtb::TempDir& dir) {
    const std::string conf = (dir.path / "spp.conf").string();
    // The temporary stream is destroyed at the end of this statement, so the settings are on disk
    // before the program starts.
    std::ofstream(conf) << "pos1-posmode=single\npos1-frequency=2\npos1-elmask=10\npos1-ionoopt=dual-freq\n"
                           "pos1-tropopt=saas\npos1-navsys=1\nout-solformat=xyz\n";
    const std::string sol = (dir.path / "out.pos").string();
    const auto run = sys::platform::run_program(
        {"rnx2rtkp", "-k", conf, "-o", sol, real_path(kRealObs), real_path(kRealNav2)}, {});
    std::map<double, std::array<double, 3>> out;
    // When the program cannot be run the map is empty, so a caller has to tell that apart from a
    // comparison that passed.
    if (!run) return out;
    std::ifstream in(sol);
    std::string line;
    while (std::getline(in, line)) {
        int y, mo, d, h, mi;
        double sec, x, yy, z;
        // Header lines of the solution start with a percent sign. A line that does not yield all
        // nine numbers is skipped as well.
        if (line.empty() || line[0] == '%') continue;
        if (std::sscanf(line.c_str(), "%d/%d/%d %d:%d:%lf %lf %lf %lf", &y, &mo, &d, &h, &mi, &sec, &x, &yy,
                        &z) != 9)
            continue;
        // Solution times are the receiver's corrected by its clock: 00:06:00 may print as 00:05:59.999.
        out[std::round(seconds_of(y, static_cast<unsigned>(mo), static_cast<unsigned>(d), h, mi, sec))] = {
            x, yy, z};
    }
    return out;
}

}  // namespace gnss_test
