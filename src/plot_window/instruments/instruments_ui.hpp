#pragma once
// Bodies of the frequency views and of the cursor instruments.
#include <span>

#include "plot_window/mod.hpp"
#include "plot_window/sources.hpp"

namespace plot_window::spectre {
void psd_ui(PlotWindow& w, const Recording& rec);
void rainfall_ui(PlotWindow& w, const Recording& rec, double& cursor);
}  // namespace plot_window::spectre

namespace plot_window::instruments {
void gg_ui(PlotWindow& w, const Recording& rec, double cursor);
void bars_ui(PlotWindow& w, const Recording& rec, double cursor);
// `compared`: the compared sources (empty outside compare mode).
void gauge_ui(PlotWindow& w, const Recording& rec, double cursor, std::span<const InstrumentSource> compared);
void value_ui(PlotWindow& w, const Recording& rec, double cursor, std::span<const InstrumentSource> compared);
}  // namespace plot_window::instruments
