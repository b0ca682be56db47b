#pragma once
// The frame of a plot window: the body with its channel drop zone, and the floating window with
// its title bar and placement requests.
#include <array>
#include <optional>
#include <span>

#include "imgui.h"
#include "plot_window/mod.hpp"

namespace plot_window {

// Drag payload type of a channel index (std::size_t) dragged from the channel panel.
inline constexpr const char* channel_payload = "velkor_channel";

// The palette's eight series colours.
std::array<Rgba8, 8> series_colors();

// The kind's body in a drop zone for channels; a dropped channel is taken in at once.
void frame(PlotWindow& window, const Recording& rec, double& cursor);

struct FloatingResult {
    ImVec2 min, max;
    bool dragged = false;
};
// A floating window over the area [area_min, area_max]; none when the window is closed or not shown.
std::optional<FloatingResult> floating_window(PlotWindow& window, const Recording& rec, double& cursor,
                                              ImVec2 area_min, ImVec2 area_max);

}  // namespace plot_window
