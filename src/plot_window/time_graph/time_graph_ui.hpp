#pragma once
// Drawing of a time window's body.
#include <optional>
#include <utility>
#include <vector>

#include "plot_window/mod.hpp"
#include "plot_window/time_graph/time_graph.hpp"

namespace plot_window {

// Draws the time graph of `w` in the remaining space of the current window (from the layout
// cursor to the end of the content region), reading and moving the shared cursor (seconds).
// Time or distance axis, outside compare mode. Everything it keeps lives in `w`.
void time_graph_ui(PlotWindow& w, const Recording& rec, double& cursor);
// The same in compare mode: every curve once per compared source, on lap-relative X (the cursor
// is lap-relative too).
void compare_graph_ui(PlotWindow& w, const Recording& rec, double& cursor);

// The Max & Min window of a time graph: its rows over the visible range, or the whole one; with
// given rows.
void maxmin_window(PlotWindow& w, const Recording& rec, Range visible, Range full, double& cursor);
void maxmin_table_window(PlotWindow& w, const std::vector<CurveRangeStats>& rows, Range r, double& cursor);

// Keys of a hovered time graph, read from this frame's input (each press consumed); returns the
// cursor asked for by ← or →. See apply_time_graph_keys.
std::optional<double> time_graph_keys(double cursor, double step, PlotWindow& w, Range current, Range full_x,
                                      const std::optional<XMapping>& map);

}  // namespace plot_window

// The names the rest of the program knows the time graph by.
namespace plot_window::trace_temps {
using plot_window::nearest_sample_time;
using plot_window::time_graph_ui;
}  // namespace plot_window::trace_temps
