#pragma once
// Several observation texts read into one epoch list.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "gnss/rinex.hpp"

namespace gnss::rtk {

// Reads the texts in order, appending their epochs; the first text with an approximate position
// sets it once. Stops at the first text that fails and returns its error; else the number of
// epochs lost to unreadable lines.
std::expected<std::uint64_t, std::string> read_observation_files(
    std::vector<std::string> texts, double t_lo, double t_hi, std::vector<gnss::rinex::ObsEpoch>& epochs,
    std::optional<std::array<double, 3>>& approx_position);

}  // namespace gnss::rtk
