#pragma once
// Bodies of the numeric table and the histogram.
#include "plot_window/mod.hpp"

namespace plot_window::table_hist {

void table_ui(PlotWindow& w, const Recording& rec, double& cursor);
void histogram_ui(PlotWindow& w, const Recording& rec, double cursor);

}  // namespace plot_window::table_hist
