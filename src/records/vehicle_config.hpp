#pragma once
// The vehicle profile: mass and geometry figures of the car for the vehicle-dynamics channels.
#include <string>

#include "json/json.hpp"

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

template <>
struct json::Record<VehicleConfig> {
    static constexpr std::string_view name = "VehicleConfig";
    static constexpr auto fields = std::tuple{
        json::field("name", &VehicleConfig::name, json::required),
        json::field("mass_kg", &VehicleConfig::mass_kg, json::required),
        json::field("wheelbase_m", &VehicleConfig::wheelbase_m, json::required),
        json::field("track_m", &VehicleConfig::track_m, json::required),
        json::field("cg_height_m", &VehicleConfig::cg_height_m, json::required),
        json::field("front_mass_pct", &VehicleConfig::front_mass_pct, json::required),
        json::field("grip_g", &VehicleConfig::grip_g, json::required),
    };
};
