// Computed-channel commands of the Channels menu and the palette. The commands come later.
#include "app/mod.hpp"

namespace app {

void App::add_distance_channel() {}

void App::add_gps_acceleration_channels() {}

void App::add_delta_channels(bool by_gps_point) {
    (void)by_gps_point;
}

void App::add_vehicle_dynamics_channels() {}

}  // namespace app
