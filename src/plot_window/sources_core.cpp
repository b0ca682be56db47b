#include "plot_window/sources.hpp"

namespace plot_window {

std::vector<InstrumentSource> instrument_sources(const Recording& rec, std::span<const InstrumentSource> compared,
                                                 Rgba8 colour) {
    if (!compared.empty()) return {compared.begin(), compared.end()};
    InstrumentSource s;
    s.label = rec.source;
    s.recording = &rec;
    if (!rec.time.empty()) s.lap_start = rec.time.front(), s.lap_end = rec.time.back();
    s.colour = colour;
    return {std::move(s)};
}

}  // namespace plot_window
