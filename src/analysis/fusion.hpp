#pragma once
// GNSS/INS fusion: the automatic choice of the fusion inputs of a recording.
#include <span>
#include <string_view>
#include <utility>

#include "recording/data.hpp"
#include "records/fusion_config.hpp"

namespace analysis {
// The first of three (name, multiplier) candidates present by exact name; unset with the first
// candidate's multiplier when none is.
InputRef find_input_channel(std::span<const Channel> channels,
                            std::span<const std::pair<std::string_view, double>, 3> candidates);

// The settings of a recording that becomes current: the mono-antenna mode, each input on the
// first of its candidate channels present (exact names), the noise figures and gates of a new
// recording.
FusionConfig auto_input_refs(const Recording& rec);
}  // namespace analysis
