#pragma once
// Settings of the corner detection, and their stored form.
#include <string_view>
#include <tuple>

struct CornerConfig {
    double r_enter = 150.0;  // m; under 5 acts as 5
    double min_angle_deg = 25.0;
    double merge_gap_m = 25.0;
    friend bool operator==(const CornerConfig&, const CornerConfig&) = default;
};
