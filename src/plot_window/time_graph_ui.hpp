#pragma once
// Drawing of a time window's body.
#include "plot_window/mod.hpp"

namespace plot_window {

// Draws the time graph of `w` in the remaining space of the current window, reading and moving
// the shared cursor (seconds). Time axis, outside compare mode.
void time_graph_ui(PlotWindow& w, const Recording& rec, double& cursor);

}  // namespace plot_window
