/*
 * Turns compare overlays into the sources an instrument reads, and picks the overlay that stands
 * for a given recording. The picks match recordings by address, not by label, and return pointers
 * into the caller's span, so these last only as long as the overlays do.
 */
#include <cmath>

#include "plot_window/sources.hpp"

namespace plot_window {

std::vector<InstrumentSource> instrument_sources(const Recording& rec,
                                                 std::span<const InstrumentSource> compared, Rgba8 colour) {
    if (!compared.empty()) return {compared.begin(), compared.end()};
    InstrumentSource s;
    s.label = rec.source;
    s.recording = &rec;
    // An empty time base leaves the span at 0 to 0.
    if (!rec.time.empty()) s.lap_start = rec.time.front(), s.lap_end = rec.time.back();
    s.colour = colour;
    return {std::move(s)};
}

std::vector<InstrumentSource> compared_sources(std::span<const CompareOverlay> overlays,
                                               const Recording& rec) {
    std::vector<InstrumentSource> out;
    out.reserve(overlays.size());
    for (const CompareOverlay& o : overlays) {
        InstrumentSource s;
        s.label = o.label;
        // An overlay without a recording falls back to `rec` and so counts as current below.
        s.recording = o.recording ? o.recording : &rec;
        s.lap_start = o.start;
        s.lap_end = o.end;
        s.colour = o.colour;
        s.highlight = o.selected;
        s.current = s.recording == &rec;
        // The overlay is captured by value, so the source may outlive the span, though not the
        // recording.
        s.map_time = [o](double x) { return o.map_time(x); };
        out.push_back(std::move(s));
    }
    return out;
}

const CompareOverlay* current_overlay(std::span<const CompareOverlay> overlays, const Recording& rec) {
    const CompareOverlay* first = nullptr;
    const CompareOverlay* reference = nullptr;
    for (const CompareOverlay& o : overlays) {
        if (o.recording != &rec) continue;
        if (o.selected) return &o;
        if (o.reference && !reference) reference = &o;
        if (!first) first = &o;
    }
    return reference ? reference : first;
}

const CompareOverlay* span_overlay(std::span<const CompareOverlay> overlays, const Recording& rec, double a,
                                   double b) {
    if (!std::isfinite(a) || !std::isfinite(b)) return nullptr;
    // Absorbs rounding at the bounds: with a lap starting at 100, a span from 99.9999995 is still
    // held.
    constexpr double slack = 1e-6;
    auto holds = [&](const CompareOverlay& o) {
        return o.recording == &rec && o.start - slack <= a && b <= o.end + slack;
    };
    const CompareOverlay* pick = current_overlay(overlays, rec);
    // The preferred overlay goes first, since another lap of the same recording may also hold the
    // span.
    if (pick && holds(*pick)) return pick;
    for (const CompareOverlay& o : overlays)
        if (holds(o)) return &o;
    return nullptr;
}

}  // namespace plot_window
