#pragma once
// The bodies of the report windows and of the 3D views, as the body dispatch calls them.
#include <span>

#include "plot_window/mod.hpp"
#include "plot_window/reports/rapports.hpp"

namespace plot_window::rapports {

void lap_report_ui(PlotWindow& w, const Recording& rec);
void session_stats_ui(PlotWindow& w, const Recording& rec);
void trend_ui(PlotWindow& w, const Recording& rec);
void delta_report_ui(PlotWindow& w, const Recording& rec, double cursor,
                     std::span<const ReportOverlay> overlays);
void corner_report_ui(PlotWindow& w, const Recording& rec, double cursor,
                      std::span<const ReportOverlay> overlays);

}  // namespace plot_window::rapports

namespace plot_window::vues3d {

void xyz_ui(PlotWindow& w, const Recording& rec, double& cursor);
void stack3d_ui(PlotWindow& w, const Recording& rec, double& cursor);

}  // namespace plot_window::vues3d
