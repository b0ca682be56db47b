#pragma once
// The vehicle profile: mass and geometry figures of the car for the vehicle-dynamics channels.
#include <string>

struct VehicleConfig {
    std::string name;
    double mass_kg = 1300.0;  // running mass with driver and fuel
    double wheelbase_m = 2.6;
    double track_m = 1.55;
    double cg_height_m = 0.5;
    double front_mass_pct = 52.0;
    double grip_g = 1.2;  // 100 % of grip use
    friend bool operator==(const VehicleConfig&, const VehicleConfig&) = default;
};
