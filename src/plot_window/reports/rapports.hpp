#pragma once
// What the report windows share, window-free: the laps a report covers, the compared sources,
// channel labels, number texts, and a fingerprint of the recording data a report cache rests on.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/laps.hpp"
#include "plot_window/mod.hpp"
#include "plot_window/time_graph/compare_overlay.hpp"
#include "recording/data.hpp"

namespace plot_window::rapports {

// One compared source of compare mode: a span of a recording, in the colour the compare list
// gave it. The application fills the list; it is empty outside compare mode.
struct ReportOverlay {
    std::string label;
    const Recording* recording = nullptr;
    double start = 0.0;
    double end = 0.0;
    Rgba8 colour{};
    bool highlight = false;
    double offset = 0.0;     // the compare entry's: lap-relative X = time − start + offset
    bool reference = false;  // the delta reference of compare mode
};

// The compare overlays of a window as report sources, in their order.
std::vector<ReportOverlay> report_overlays(std::span<const CompareOverlay> overlays);

// One compared lap or span as a report shows it.
struct ReportSource {
    std::string name;   // the source label of the recording the span belongs to
    std::string label;  // header text
    double start = 0.0;
    double end = 0.0;
    Rgba8 colour{};
    const Recording* recording = nullptr;  // the recording the span belongs to
    // Compare mode: the offset placing the span on the compared graphs' lap-relative X; none
    // outside it, where the graphs show the recording's own times.
    std::optional<double> offset;
    bool reference = false;  // the delta reference: compare mode's, or the best lap outside it
    // A fingerprint of the recording's position and speed data (compare mode), so another file
    // at the same address or an edit of a compared file's channels is never taken for this one.
    std::uint64_t data = 0;
    friend bool operator==(const ReportSource&, const ReportSource&) = default;
};

// The laps of a report: the window's laps, else the whole recording as lap 1 when its time base
// runs forward; empty when neither exists.
struct ReportLaps {
    std::vector<Lap> laps;
    bool whole_file = false;
};
ReportLaps report_laps(std::span<const Lap> laps, const Recording& rec);

// The sources of the delta and corner reports: the overlays in compare mode; otherwise the lap
// under the cursor (the first when it lies in none) and, with `include_best`, the fastest other
// lap; otherwise the whole file. `highlight` and `plain` are the colours of the current and best
// sources.
std::vector<ReportSource> report_sources(std::span<const Lap> laps, const Recording& rec, double cursor,
                                         std::span<const ReportOverlay> overlays, bool include_best,
                                         Rgba8 highlight, Rgba8 plain);

// The source the rows are measured against, among those `usable` accepts: the delta reference of
// compare mode, else the first in order; none when none is usable.
std::optional<std::size_t> reference_source(std::span<const ReportSource> sources,
                                            const std::function<bool(std::size_t)>& usable);

// A zoom of the current recording's windows for a span of `source`: in compare mode the span on
// the compared graphs' lap-relative X (through the source's offset); otherwise the span itself
// when it is a span of `current`, none for another recording (its times mean nothing here).
std::optional<std::pair<double, double>> zoom_for(const ReportSource& source, const Recording& current,
                                                  double start, double end);

// The lap's name as the lap bar numbers it ("Tour 2" / "Lap 2", "OUT", "IN"), `laps` its list.
std::string lap_text(const Lap& lap, std::span<const Lap> laps);

// The channel's name and " [unit]" when its unit is not blank; empty for an index out of range.
std::string channel_label(const Recording& rec, std::size_t channel);

// `v` with `decimals` decimals, localised; "—" when not finite.
std::string number_cell(double v, int decimals);
// `v` with its sign always written and three decimals, localised; "—" when not finite.
std::string signed_cell(double v);

// Decimals of a range's values: 0 when (high − low) / 100 ≥ 1, else min(6, −floor(log10 r)).
int range_decimals(double low, double high);

// Each byte × k, rounded and limited to 0 … 255.
Rgba8 faded(Rgba8 c, double k);

// A fingerprint of the data that the named channels and the time base hold: lengths, sampled
// values and calibrations, so another file or a calibration edit changes it.
std::uint64_t data_fingerprint(const Recording& rec, std::span<const std::string_view> channels);

// The best position pair of the recording and the fingerprint of it and of the speed channels:
// what the GPS profiles of the delta and corner reports are built on.
struct PositionData {
    std::string lat, lng;
    std::uint64_t data = 0;
};
PositionData position_data(const Recording& rec);

}  // namespace plot_window::rapports

namespace plot_window {

// The visible range of the first linked 2D time window already drawn; none without one.
std::optional<std::pair<double, double>> linked_visible_range(std::span<const PlotWindow> windows);
// Gives every window that is not a 2D time graph the linked visible range as its followed period.
void hand_over_followed_period(std::span<PlotWindow> windows);

}  // namespace plot_window
