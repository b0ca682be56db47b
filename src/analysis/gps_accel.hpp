#pragma once
// The recording's GPS position pairs, ranked, and the accelerations and slope derived from the
// GPS track.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recording/data.hpp"

namespace analysis::gps_accel {

// Source kind of a position pair; also its rank (lower is preferred).
enum class PositionSourceKind : std::uint8_t {
    LoggerRtk = 0,
    Logger = 1,
    OtherLogger = 2,
    GpsBox = 3,
    Camera = 4
};
inline constexpr std::uint8_t not_a_candidate = 0xFF;

struct PositionCandidate {
    std::string lat_name;
    std::string lng_name;
    std::uint8_t kind = 0;  // a PositionSourceKind value
    friend bool operator==(const PositionCandidate&, const PositionCandidate&) = default;
};

// Label of a kind in the current language, as the map settings show it.
const char* position_source_label(std::uint8_t kind);

std::vector<PositionCandidate> position_candidates(const Recording& rec);
// Names of the best pair; "gps_lat", "gps_lng" when there is none.
std::pair<std::string, std::string> best_position_channels(const Recording& rec);
std::optional<std::pair<std::size_t, std::size_t>> best_position_indices(const Recording& rec);
std::optional<PositionCandidate> best_position_candidate(const Recording& rec);
std::uint8_t position_source_kind(const Recording& rec, std::string_view lat_name);

// ---- accelerations and slope ------------------------------------------------------------

inline constexpr double standard_gravity = 9.80665;

struct GpsAccelResult {
    std::vector<double> times;      // s, the track profile's times
    std::vector<double> a_long;     // g, positive when speeding up (gravity along the slope included)
    std::vector<double> a_lat;      // g, positive in a left turn
    std::vector<double> slope_pct;  // %, within ±35; 0 where unknown
    std::optional<std::string> altitude_channel;
};

// Least-squares slope of y against x over the samples within ±h of each x (x ascending). With
// `spread`, also Σ(x − x̄)² of each fit (0 where there is no slope): a noise σ on y gives the
// slope a standard error of σ/√spread. A side of the window that holds no sample but x itself
// reaches out to the next sample on that side when it lies within `reach` (sparse samples, as
// 1 Hz GPS fixes under a window made for 10 Hz); a `reach` of h or less never widens.
std::vector<double> local_slope(std::span<const double> x, std::span<const double> y, double h,
                                std::vector<double>* spread = nullptr, double reach = 0.0);

// How far the derivative windows of the accelerations (s) and of the slope (m) reach out to the
// next GPS fix when their ±0.25 s and ±15 m hold none on one side.
inline constexpr double derivative_reach_s = 1.5;
inline constexpr double slope_reach_m = 100.0;

// The altitude channel names tried after the one paired with the latitude channel.
std::array<std::string, 3> names_to_owned(std::string_view a, std::string_view b, std::string_view c);

// Accelerations and slope along the whole recording's track profile: `times` and `dist`
// (cumulative metres) of the profile of the best position pair, and the signed curvature at
// each profile point (1/m, positive in a left turn). None for an empty time base or an empty
// profile.
std::optional<GpsAccelResult> compute_gps_accel(const Recording& rec, std::span<const double> times,
                                                std::span<const double> dist,
                                                std::span<const double> curvature);

// The same over the track profile of the whole recording, built from its best position pair.
std::optional<GpsAccelResult> compute_gps_accel(const Recording& rec);

// Stores gps_a_long, gps_a_lat (g) and gps_slope (%) on the result's times.
void add_gps_accel_channels(Recording& rec, GpsAccelResult result);

}  // namespace analysis::gps_accel
