#pragma once
// Drawing of the X/Y window's body, its context menu, keys and best-fit coefficients window.
#include <optional>

#include "plot_window/mod.hpp"
#include "plot_window/xy/xy.hpp"

namespace plot_window::xy {

// The body in the remaining space of the current toolkit window; reads and moves the shared
// cursor (seconds).
void xy_ui(PlotWindow& w, const Recording& rec, double& cursor);
// The context menu's body; `current` is the plot's view in Graph mode, none otherwise.
void context_menu(PlotWindow& w, const Recording& rec, Range x_data, std::optional<Rect> current);
// This frame's keys of a hovered Graph-mode plot, consumed; true when a view was asked for.
bool xy_keys(PlotWindow& w, const Rect& current, Range x_data);
// The "Best Fit — coefficients" window while show_fit_window is set.
void best_fit_window(PlotWindow& w, const Recording& rec);

}  // namespace plot_window::xy
