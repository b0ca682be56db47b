#pragma once
// Synthetic GPS data for the correction tests: a 32-satellite broadcast constellation, the
// pseudoranges a fixed station would measure, and the RINEX, Compact RINEX and gzip texts the
// archives would serve.
#include <fmt/format.h>

#include <array>
#include <map>
#include <cmath>
#include <string>
#include <vector>

#include "format_builders.hpp"
#include "gnss/catalogues.hpp"
#include "gnss/rinex.hpp"
#include "gnss/spp.hpp"
#include "system/base.hpp"
#include "track_fixture.hpp"

namespace gnss_test {

inline constexpr double kDeg = 0.017453292519943295;

inline std::array<double, 3> geodetic_to_ecef(double lat_deg, double lon_deg, double h) {
    const double lat = lat_deg * kDeg, lon = lon_deg * kDeg;
    const double n = geo::kWgs84A / std::sqrt(1.0 - geo::kWgs84E2 * std::sin(lat) * std::sin(lat));
    return {(n + h) * std::cos(lat) * std::cos(lon), (n + h) * std::cos(lat) * std::sin(lon),
            (n * (1.0 - geo::kWgs84E2) + h) * std::sin(lat)};
}

// Unix-style seconds of a UTC calendar time (also used on the GPS scale).
inline double seconds_of(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, double ss = 0) {
    return static_cast<double>(base::days_from_civil(y, m, d) * 86400) + hh * 3600.0 + mm * 60.0 + ss;
}

// 6 planes of 5 satellites and 2 spares, ephemerides every two hours from `first_toe` over `hours`.
inline rinex::EphemerisMap constellation(double first_toe, int hours = 24) {
    rinex::EphemerisMap map;
    const double a = 26559800.0;
    const double n = std::sqrt(3.986005e14 / (a * a * a));
    for (int s = 0; s < 32; ++s) {
        const int plane = s % 6, slot = s / 6;
        for (double toe = first_toe; toe <= first_toe + hours * 3600.0; toe += 7200.0) {
            rinex::GpsEphemeris e{};
            e.toc = toe;
            e.af0 = 1e-5 * ((s % 7) - 3);
            e.af1 = 1e-12 * ((s % 5) - 2);
            e.af2 = 0.0;
            e.sqrt_a = std::sqrt(a);
            e.e = 0.002 + 0.001 * (s % 4);
            e.i0 = 55.0 * kDeg + 0.01 * (s % 3);
            e.omega0 = plane * 60.0 * kDeg + 0.2;
            e.omega = 0.1 + 0.01 * s;
            e.m0 = std::remainder(slot * 60.0 * kDeg + plane * 10.0 * kDeg + n * (toe - first_toe), 2 * M_PI);
            e.omega_dot = -8e-9;
            e.idot = 1e-10;
            e.crs = 10.0, e.crc = 200.0, e.cuc = 1e-6, e.cus = 5e-6, e.cic = 1e-7, e.cis = -1e-7;
            e.delta_n = 0.0;
            e.toe = toe;
            e.health = 0.0;
            map[static_cast<std::uint8_t>(s + 1)].push_back(e);
        }
    }
    return map;
}

inline std::string nav_number(double v) { return fmt::format("{:19.12E}", v); }

inline std::string rinex3_nav(const rinex::EphemerisMap& map) {
    std::string out;
    out += fmt::format("{:<60}{}\n", "     3.04           N: GNSS NAV DATA    M: MIXED", "RINEX VERSION / TYPE");
    out += fmt::format("{:<60}{}\n", "", "END OF HEADER");
    for (int prn = 1; prn <= 255; ++prn) {
        const auto it = map.find(static_cast<std::uint8_t>(prn));
        if (it == map.end()) continue;
        for (const rinex::GpsEphemeris& e : it->second) {
            const base::UtcTime c = base::utc_from_unix(e.toc);
            const double week = std::floor((e.toe - 315964800.0) / 604800.0);
            const double sow = e.toe - 315964800.0 - week * 604800.0;
            out += fmt::format("G{:02} {:04} {:02} {:02} {:02} {:02} {:02}{}{}{}\n", prn, c.year, c.month, c.day, c.hour,
                               c.minute, c.second, nav_number(e.af0), nav_number(e.af1), nav_number(e.af2));
            const auto orbit = [&](double a, double b, double c2, double d) {
                out += "    " + nav_number(a) + nav_number(b) + nav_number(c2) + nav_number(d) + "\n";
            };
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

// The code pseudoranges a receiver at `station` with clock bias `bias_m` would see at t: the
// model of the positioning (transit, satellite clock, Earth rotation, Saastamoinen), with an
// ionospheric delay on both codes that the ionosphere-free combination removes.
inline rinex::ObsEpoch observe(const rinex::EphemerisMap& map, std::array<double, 3> station, double t,
                               double bias_m = 1234.5, double min_elevation = 12.0 * kDeg) {
    rinex::ObsEpoch epoch{.t = t};
    const auto geo = geo::ecef_to_geodetic(station);
    const double tz = rtk::saastamoinen_zenith(geo[2]);
    for (int prn = 1; prn <= 32; ++prn) {
        const rinex::GpsEphemeris* e = rtk::choose_ephemeris(map, static_cast<std::uint8_t>(prn), t);
        if (!e) continue;
        double p = 21000000.0, elevation = 0.0;
        for (int k = 0; k < 8; ++k) {
            const rtk::SatState s = rtk::satellite_at(*e, t, p);
            const auto r = rtk::earth_rotation(s.xyz, station);
            const std::array<double, 3> d{r[0] - station[0], r[1] - station[1], r[2] - station[2]};
            const double rho = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            elevation = std::asin((d[0] * std::cos(geo[0]) * std::cos(geo[1]) + d[1] * std::cos(geo[0]) * std::sin(geo[1]) +
                                   d[2] * std::sin(geo[0])) / rho);
            p = rho + bias_m - rtk::kLightSpeed * s.clock + tz / std::max(std::sin(elevation), 0.05);
        }
        if (elevation < min_elevation) continue;
        const double iono = 3.0 + prn * 0.1;
        epoch.sats.push_back({.c1 = p + iono, .prn = static_cast<std::uint8_t>(prn), .p2 = p + 1.6469444444444445 * iono});
    }
    return epoch;
}

inline std::vector<rinex::ObsEpoch> observe_span(const rinex::EphemerisMap& map, std::array<double, 3> station,
                                                 double t0, double t1, double step = 30.0) {
    std::vector<rinex::ObsEpoch> out;
    for (double t = t0; t <= t1; t += step) out.push_back(observe(map, station, t, 1234.5 + (t - t0) * 0.01));
    return out;
}

inline std::string header_line(std::string_view content, std::string_view label) {
    return fmt::format("{:<60}{}\n", content, label);
}

inline std::string rinex3_obs_header(std::array<double, 3> approx) {
    std::string h;
    h += header_line("     3.04           OBSERVATION DATA    G", "RINEX VERSION / TYPE");
    h += header_line("TEST", "MARKER NAME");
    h += header_line(fmt::format("{:14.4f}{:14.4f}{:14.4f}", approx[0], approx[1], approx[2]), "APPROX POSITION XYZ");
    h += header_line("G    2 C1C C2W", "SYS / # / OBS TYPES");
    h += header_line("", "END OF HEADER");
    return h;
}

inline std::string rinex3_epoch_line(double t, std::size_t count) {
    const base::UtcTime u = base::utc_from_unix(t);
    return fmt::format("> {:04} {:02} {:02} {:02} {:02}{:11.7f}  0{:3}", u.year, u.month, u.day, u.hour, u.minute,
                       u.second + u.fraction, count);
}

inline std::string rinex3_obs(const std::vector<rinex::ObsEpoch>& epochs, std::array<double, 3> approx) {
    std::string out = rinex3_obs_header(approx);
    for (const rinex::ObsEpoch& e : epochs) {
        out += rinex3_epoch_line(e.t, e.sats.size()) + "\n";
        for (const rinex::SatObs& s : e.sats) out += fmt::format("G{:02}{:14.3f}  {:14.3f}\n", s.prn, s.c1, s.p2.value_or(0));
    }
    return out;
}

// Compact RINEX 3: every epoch line and every value written as an initialisation.
inline std::string crx3(const std::vector<rinex::ObsEpoch>& epochs, std::array<double, 3> approx) {
    std::string out;
    out += header_line("3.0                 COMPACT RINEX FORMAT", "CRINEX VERS   / TYPE");
    out += header_line("RNX2CRX ver.4.1.0                       16-Dec-26 00:00", "CRINEX PROG / DATE");
    out += rinex3_obs_header(approx);
    for (const rinex::ObsEpoch& e : epochs) {
        out += rinex3_epoch_line(e.t, e.sats.size()) + "      ";
        for (const rinex::SatObs& s : e.sats) out += fmt::format("G{:02}", s.prn);
        out += "\n\n";
        for (const rinex::SatObs& s : e.sats)
            out += fmt::format("3&{} 3&{}\n", std::llround(s.c1 * 1000.0), std::llround(s.p2.value_or(0) * 1000.0));
    }
    return out;
}

inline std::string rinex2_obs(const std::vector<rinex::ObsEpoch>& epochs, std::array<double, 3> approx) {
    std::string out;
    out += header_line("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE");
    out += header_line(fmt::format("{:14.4f}{:14.4f}{:14.4f}", approx[0], approx[1], approx[2]), "APPROX POSITION XYZ");
    out += header_line("     2    P1    P2", "# / TYPES OF OBSERV");
    out += header_line("", "END OF HEADER");
    for (const rinex::ObsEpoch& e : epochs) {
        const base::UtcTime u = base::utc_from_unix(e.t);
        out += fmt::format(" {:02} {:2} {:2} {:2} {:2}{:11.7f}  0{:3}", u.year % 100, u.month, u.day, u.hour, u.minute,
                           u.second + u.fraction, e.sats.size());
        for (std::size_t i = 0; i < e.sats.size(); ++i) {
            if (i > 0 && i % 12 == 0) out += "\n" + std::string(32, ' ');
            out += fmt::format("G{:02}", e.sats[i].prn);
        }
        out += "\n";
        for (const rinex::SatObs& s : e.sats) out += fmt::format("{:14.3f}  {:14.3f}\n", s.c1, s.p2.value_or(0));
    }
    return out;
}

inline Channel channel(std::string name, std::vector<double> values, std::optional<std::vector<double>> times = std::nullopt) {
    Channel c = fixture::channel(std::move(name), std::move(values));
    c.times = std::move(times);
    return c;
}

inline std::string gz(std::string_view s) { return fmtb::gzip(s); }

// `station` moved `north_m` metres north along the local vertical plane.
inline std::array<double, 3> moved_north(std::array<double, 3> station, double lat_deg, double lon_deg, double north_m) {
    const double p = lat_deg * kDeg, l = lon_deg * kDeg;
    return {station[0] - std::sin(p) * std::cos(l) * north_m, station[1] - std::sin(p) * std::sin(l) * north_m,
            station[2] + std::cos(p) * north_m};
}

// The files an archive serves for a EUREF base TEST00FRA at 45.2° N 5.7° E on 2024-02-14 whose
// observations, from 09:40 to 11:20 UTC, see it `north_m` metres north of its true place.
struct EurefArchive {
    double session_start = seconds_of(2024, 2, 14, 10);  // UTC
    std::array<double, 3> station = geodetic_to_ecef(45.2, 5.7, 310.0);
    std::map<std::string, std::string> files;
    rtk::BaseStation base() const {
        return {.official = rtk::StationCoordinates{station[0], station[1], station[2], 0, 0, 0, 2010.0},
                .id = "TEST00FRA", .info = "30 s", .lat = 45.2, .lon = 5.7, .distance_km = 3.2, .downloadable = true,
                .network = rtk::BaseNetwork::Euref};
    }
};
inline EurefArchive euref_archive(double north_m) {
    EurefArchive a;
    const auto eph = constellation(seconds_of(2024, 2, 14), 24);
    const auto epochs = observe_span(eph, moved_north(a.station, 45.2, 5.7, north_m), a.session_start - 1200 + 18,
                                     a.session_start + 4800 + 18);
    const std::string day = "/root_ftp/EUREF/obs/2024/045/", name = "TEST00FRA_R_20240450000_01D_30S_MO.crx.gz";
    a.files[day] = name;
    a.files[day + name] = gz(crx3(epochs, a.station));
    a.files["/root_ftp/IGS/BRDC/2024/045/BRDC00IGS_R_20240450000_01D_MN.rnx.gz"] = gz(rinex3_nav(eph));
    return a;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace gnss_test
