// Computed-channel commands of the Channels menu and the palette. The commands come later,
// except the vehicle-dynamics channels of the vehicle profile window.
#include <fmt/format.h>

#include "analysis/vchan.hpp"
#include "analysis/vehicle.hpp"
#include "app/mod.hpp"

namespace app {

void App::add_distance_channel() {}

void App::add_gps_acceleration_channels() {}

void App::add_delta_channels(bool by_gps_point) {
    (void)by_gps_point;
}

// Stores the computed channels in the open recording, then refreshes the formulas, the lap view
// and the status, in that order. Without a result only error_text changes.
void App::add_vehicle_dynamics_channels() {
    const VehicleConfig profile = vehicle;
    if (!session) return;
    std::optional<vehicle::VehicleDynamicsResult> res = vehicle::compute_vehicle_channels(*session, profile);
    if (!res) {
        error_text = tarsk::tr(
            "Trace GPS inexploitable : les canaux de dynamique en dépendent (courbure de la trajectoire).",
            "Unusable GPS track: the vehicle dynamics channels depend on it (trajectory curvature).");
        return;
    }
    // One time base serves all the channels, so it is copied into each call below while the values
    // are moved.
    const std::optional<std::vector<double>> times = vehicle::gps_profile_times(*session);
    std::string names;
    for (vehicle::VehicleChannel& c : res->channels) {
        // Builds "a, b, c": the separator is skipped for the first name.
        names += (names.empty() ? "" : ", ") + c.name;
        data::upsert_channel(*session, c.name, std::move(c.values), times, c.unit);
    }
    // Formulas may read the channels just stored, so they are evaluated after the loop and before
    // the lap view is rebuilt.
    vchan::eval_virtual_channels(*session);
    rebuild_selected_laps_view();  // the curves follow the new values
    status = fmt::format(fmt::runtime(tarsk::tr("{} canaux de dynamique ajoutés ({}) — accélérations issues de : {}.",
                                                "{} vehicle dynamics channels added ({}) — accelerations from: {}.")),
                         res->channels.size(), names, vehicle::accel_source_label(res->source));
    status_warning = false;
}

}  // namespace app
