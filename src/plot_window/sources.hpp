#pragma once
// The recordings an instrument reads its values from. Outside compare mode the list holds only
// the current recording; compare mode adds one source per compared lap or file. Window-free.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plot_window/mod.hpp"

namespace plot_window {

struct InstrumentSource {
    std::string label;
    const Recording* recording = nullptr;
    double lap_start = 0.0, lap_end = 0.0;  // s, on that recording's time base
    Rgba8 colour{255, 255, 255, 255};
    bool highlight = false;
    bool current = true;  // the current recording itself, not a compared copy
    // The time in this source that matches the shared cursor; none: the cursor itself.
    std::function<double(double)> map_time;
    double mapped(double cursor) const { return map_time ? map_time(cursor) : cursor; }
};

// The sources of a body: the compared ones when there are any, else the current recording alone
// (spanning its time base, in `colour`).
std::vector<InstrumentSource> instrument_sources(const Recording& rec,
                                                 std::span<const InstrumentSource> compared, Rgba8 colour);

// The compare overlays as instrument sources, in their order: each maps the lap-relative cursor
// into its own recording; the selected one is highlighted.
std::vector<InstrumentSource> compared_sources(std::span<const CompareOverlay> overlays,
                                               const Recording& rec);

// The overlay through which the windows that show `rec` alone cross between its times and the
// compared graphs' lap-relative X: the selected overlay of `rec`, else its delta reference, else
// its first one; none outside compare mode or when `rec` is not compared.
const CompareOverlay* current_overlay(std::span<const CompareOverlay> overlays, const Recording& rec);
// The source through which a span [a, b] of `rec` reaches the compared graphs: the current
// overlay when it holds the span, else the first overlay of `rec` that does; none when no overlay
// holds it or a bound is not finite.
const CompareOverlay* span_overlay(std::span<const CompareOverlay> overlays, const Recording& rec, double a,
                                   double b);

}  // namespace plot_window
