#pragma once
// Conversions between the live plot windows and their layout records, and the re-matching of
// curves by channel name. Curves are stored with channel names, so a layout survives a change of
// file.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plot_window/mod.hpp"
#include "recording/data.hpp"
#include "records/layout_records.hpp"

namespace app::disposition {

CurveConfig curve_config_of(const plot_window::Curve& curve, const Recording& rec);
std::vector<CurveConfig> curve_configs_of(std::span<const plot_window::Curve> curves, const Recording& rec);
WindowConfig window_config_of(const plot_window::PlotWindow& window, const Recording& rec);
// The records of a panel's windows, in window order.
std::vector<WindowConfig> window_configs_fold(std::span<const plot_window::PlotWindow> windows,
                                              const Recording& rec);

// A live curve on the first channel of `rec` named exactly like the record's, else on the first
// whose name is the record's behind a source prefix ("src:name"), its series built; none when
// `rec` has neither.
std::optional<plot_window::Curve> curve_from_config(const CurveConfig& config, const Recording& rec);

// Records the current recording cannot show (their channels are missing), each with its place in
// its list. They stay with their panel, are written back with every snapshot and are rebuilt when
// a recording has the channels again.
struct DormantCurve {
    std::size_t position = 0;
    CurveConfig config;
};
struct DormantCurves {
    std::vector<DormantCurve> curves;
    std::vector<DormantCurve> x_curves;
    bool empty() const { return curves.empty() && x_curves.empty(); }
};
struct DormantWindow {
    std::size_t position = 0;
    WindowConfig config;
};

// A live window rebuilt from its record on `rec`. Curves whose channel `rec` lacks are left out
// (into `dormant` when given); a time, X/Y or table window left without a curve is not rebuilt and
// takes no id. Otherwise the window takes `next_id` as its id and the counter advances.
std::optional<plot_window::PlotWindow> window_from_config(const WindowConfig& config, const Recording& rec,
                                                          std::uint64_t& next_id,
                                                          DormantCurves* dormant = nullptr);

// The dormant entries put back into a list at their places (in order, a place past the end going
// to the end).
void merge_dormant(std::vector<CurveConfig>& list, std::span<const DormantCurve> dormant);
void merge_dormant(std::vector<WindowConfig>& list, std::span<const DormantWindow> dormant);

}  // namespace app::disposition

namespace app {

// The channel name of each curve and X curve of one window, recorded before the channel list
// changes (empty when a curve's index is past the list).
struct WindowCurveNames {
    std::vector<std::string> curves;
    std::vector<std::string> x_curves;
};

std::vector<WindowCurveNames> window_curve_names(std::span<const plot_window::PlotWindow> windows,
                                                 const Recording& rec);

// After the change: windows and recorded lists are paired by position. Each curve whose recorded
// name is still a channel takes that channel's index and is refreshed; the others, and curves
// beyond the recorded names, are dropped. The same for the X curves.
void rematch_window_curves(std::vector<plot_window::PlotWindow>& windows,
                           std::span<const WindowCurveNames> names, const Recording& rec);

}  // namespace app
