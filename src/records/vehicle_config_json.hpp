/*
 * Maps the vehicle profile to a JSON object whose seven keys are all required.
 */
#pragma once
// How the records of vehicle_config.hpp read and write as JSON.
#include "json/json.hpp"
#include "records/vehicle_config.hpp"

// A text that lacks one of these keys is refused, so the defaults in VehicleConfig, such as 1300
// kg, do not fill in an incomplete stored profile.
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
