#pragma once
// Conversions between the live plot windows and their layout records. Curves are stored with
// channel names, so a layout survives a change of file.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "data.hpp"
#include "layout_records.hpp"
#include "plot_window/mod.hpp"

namespace app::disposition {

CurveConfig curve_config_of(const plot_window::Curve& curve, const Recording& rec);
std::vector<CurveConfig> curve_configs_of(std::span<const plot_window::Curve> curves, const Recording& rec);
WindowConfig window_config_of(const plot_window::PlotWindow& window, const Recording& rec);

// A live window rebuilt from its record on `rec` with id `id`; curves whose channel `rec` lacks are
// left out, and none comes back when the record had curves and all are missing.
std::optional<plot_window::PlotWindow> window_from_config(const WindowConfig& config, const Recording& rec,
                                                          std::uint64_t id);

}  // namespace app::disposition
