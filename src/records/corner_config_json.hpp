#pragma once
// How the records of corner_config.hpp read and write as JSON.
#include "json/json.hpp"
#include "records/corner_config.hpp"

template <>
struct json::Record<CornerConfig> {
    static constexpr std::string_view name = "CornerConfig";
    static constexpr auto fields = std::tuple{
        json::field("r_enter", &CornerConfig::r_enter, json::required),
        json::field("min_angle_deg", &CornerConfig::min_angle_deg, json::required),
        json::field("merge_gap_m", &CornerConfig::merge_gap_m, json::required),
    };
};
