#pragma once
// The "GPS alignment (DGNSS)" window: start time, channels, nearby bases, options, the job's
// progress and outcome; the corrected channels are handed back once.
#include <optional>
#include <vector>

#include "gnss/window_state.hpp"

struct ImGuiContext;

namespace gnss::rtk_window {

// Nothing while closed or when no result was applied in this frame.
std::optional<std::vector<gnss::rtk::NewChannel>> show(RtkWindowState& s, ImGuiContext* ctx,
                                                       const Recording& rec);

}  // namespace gnss::rtk_window
