#pragma once
// Single-point positioning of a fixed receiver from GPS code pseudoranges and broadcast
// ephemerides (ionosphere-free, Saastamoinen troposphere, weighted least squares).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gnss/rinex.hpp"

namespace gnss::geo {

inline constexpr double kWgs84A = 6378137.0;
inline constexpr double kWgs84E2 = 0.0066943799901413165;

// ECEF metres to latitude, longitude (radians) and ellipsoidal height (metres), WGS-84.
std::array<double, 3> ecef_to_geodetic(std::array<double, 3> xyz);

}  // namespace gnss::geo

namespace gnss::rtk {

struct SppFix {
    double t = 0.0;
    double x = 0.0, y = 0.0, z = 0.0;
    std::uint64_t nsat = 0;
    double rms = 0.0;
};

inline constexpr double kLightSpeed = 299792458.0;
inline constexpr double kEarthRotation = 7.2921151467e-5;

// The ephemeris of `prn` nearest to t within 7500 s (the earlier one on a tie).
const gnss::rinex::GpsEphemeris* choose_ephemeris(const gnss::rinex::EphemerisMap& eph, std::uint8_t prn,
                                                  double t);

struct SatState {
    std::array<double, 3> xyz;  // ECEF at transmission, before the Earth-rotation turn
    double clock = 0.0;         // s
};
// Position and clock of a satellite whose signal reached the receiver at t with range p.
SatState satellite_at(const gnss::rinex::GpsEphemeris& e, double t, double pseudorange);
// The satellite position turned by the Earth's rotation during the signal's transit to `receiver`.
std::array<double, 3> earth_rotation(std::array<double, 3> sat, std::array<double, 3> receiver);

// Zenith tropospheric delay (m) of the standard atmosphere at height h.
double saastamoinen_zenith(double height_m);

// The accepted fixes, in epoch order.
std::vector<SppFix> spp_solve(std::span<const gnss::rinex::ObsEpoch> epochs,
                              const gnss::rinex::EphemerisMap& eph, std::array<double, 3> initial_position);

}  // namespace gnss::rtk
