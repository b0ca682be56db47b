#pragma once
// Settings of the corner detection, and their stored form.
#include <string_view>
#include <tuple>

#include "json/json.hpp"

struct CornerConfig {
    double r_enter = 150.0;  // m; under 5 acts as 5
    double min_angle_deg = 25.0;
    double merge_gap_m = 25.0;
    friend bool operator==(const CornerConfig&, const CornerConfig&) = default;
};

template <>
struct json::Record<CornerConfig> {
    static constexpr std::string_view name = "CornerConfig";
    static constexpr auto fields = std::tuple{
        json::field("r_enter", &CornerConfig::r_enter, json::required),
        json::field("min_angle_deg", &CornerConfig::min_angle_deg, json::required),
        json::field("merge_gap_m", &CornerConfig::merge_gap_m, json::required),
    };
};
