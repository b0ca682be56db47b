#pragma once
// Quasi-static vehicle-dynamics channels: grip use, wheel loads, front load share, sideslip rate.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recording/data.hpp"
#include "records/vehicle_config.hpp"

namespace analysis::vehicle {

enum class AccelSource : std::uint8_t { LoggerFusion = 0, ClientFusion = 1, GpsOnly = 2 };
// Label of an acceleration source in the current language.
const char* accel_source_label(AccelSource source);

struct VehicleChannel {
    std::vector<double> values;
    std::string name;
    std::string unit;
};

struct VehicleDynamicsResult {
    std::vector<VehicleChannel> channels;
    AccelSource source = AccelSource::GpsOnly;
};

// The vehicle profile's numbers, as stored (bounds are applied by the computation).
struct VehicleNumbers {
    double mass_kg = 0.0;
    double wheelbase_m = 0.0;
    double track_m = 0.0;
    double cg_height_m = 0.0;
    double front_mass_pct = 0.0;
    double grip_g = 0.0;
};

// A channel's calibrated values × factor, read at `query` times; none when the channel is
// absent, empty, or its values and times differ in count (or number one).
std::optional<std::vector<double>> channel_at_times(const Recording& rec, std::string_view name,
                                                    std::span<const double> query, double factor);

// Channels on the whole recording's track profile: `times` and `dist` of the profile and the
// signed curvature at each of its points. None for an empty time base or profile.
std::optional<VehicleDynamicsResult> compute_vehicle_channels(const Recording& rec,
                                                              const VehicleNumbers& vehicle,
                                                              std::span<const double> times,
                                                              std::span<const double> dist,
                                                              std::span<const double> curvature);

// Same, from any vehicle profile record with the six numeric fields.
template <class Profile>
std::optional<VehicleDynamicsResult> compute_vehicle_channels(const Recording& rec, const Profile& p,
                                                              std::span<const double> times,
                                                              std::span<const double> dist,
                                                              std::span<const double> curvature) {
    return compute_vehicle_channels(
        rec, VehicleNumbers{p.mass_kg, p.wheelbase_m, p.track_m, p.cg_height_m, p.front_mass_pct, p.grip_g},
        times, dist, curvature);
}

// Times of the whole recording's track profile (best position pair): the time base of the
// vehicle channels. None for an empty time base or when no profile can be built.
std::optional<std::vector<double>> gps_profile_times(const Recording& rec);

// The channels for the recording's own track profile.
std::optional<VehicleDynamicsResult> compute_vehicle_channels(const Recording& rec,
                                                              const VehicleConfig& vehicle);

}  // namespace analysis::vehicle
