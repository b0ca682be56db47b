#pragma once
// The three fusion filters over a whole recording, each returning its `fused_*` channels (an
// empty list when the run cannot start).
#include <string>
#include <vector>

#include "recording/data.hpp"
#include "records/fusion_config.hpp"

namespace fusion {

// Attitude from the accelerometers, gyros and GPS course (6-state filter): fused_roll,
// fused_pitch, fused_yaw.
std::vector<Channel> run_orientation(const Recording& rec, const FusionConfig& cfg);

// Loosely coupled GNSS/INS on WGS-84 (21-state filter): fused_lat, fused_lon, fused_alt,
// fused_vn, fused_ve, fused_vd, fused_roll, fused_pitch, fused_yaw.
std::vector<Channel> run_navigation(const Recording& rec, const FusionConfig& cfg);

// The filter of the settings' mode.
std::vector<Channel> run_mode(const Recording& rec, const FusionConfig& cfg);

// A channel made by a filter: one value per time stamp, no unit, computed.
Channel fused_channel(std::string name, std::vector<double> values);

}  // namespace fusion
