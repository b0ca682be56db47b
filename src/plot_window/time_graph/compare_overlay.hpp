#pragma once
// One compared source as the plot windows draw it: a lap or a whole file of some recording,
// placed on a lap-relative time axis by its start and offset. Rebuilt every frame; it borrows the
// recording. Window-free.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plot_window/decimation.hpp"
#include "recording/data.hpp"

namespace plot_window {

// Turns recording times into X values and back, linear between samples and held at both ends.
struct XMapping {
    std::vector<double> times, xs;  // both ascending, same length, at least 2
    double to_x(double t) const;
    double to_t(double x) const;
    // The first members of points (times in ascending order) turned into X in place: one search
    // that starts where the previous one ended.
    void to_x_ascending(std::span<std::pair<double, double>> points) const;
};

// How a compared graph on a distance axis shows one source: the graph's X mapping (its first
// mapped source's time since start to metres) and the source's own, from `start`.
struct DistanceCrossing {
    XMapping shown, source;
    double start = 0.0;
    // The lap-relative time whose X is where the source is at its time t, and back.
    double to_display(double t) const { return shown.to_t(source.to_x(t - start)); }
    double to_source(double x) const { return start + source.to_t(shown.to_x(x)); }
};

struct CompareOverlay {
    // Distance (m) from the lap start at which the reference is at the cursor; none: by time.
    std::optional<double> distance;
    std::string label;
    std::size_t entry = 0;  // the compare-list entry it shows
    const Recording* recording = nullptr;
    double start = 0.0, end = 0.0;  // span on the recording's time base (s)
    double offset = 0.0;            // lap-relative X = source time − start + offset
    std::array<std::uint8_t, 4> colour{255, 255, 255, 255};
    bool selected = false;   // the entry picked in the compare list
    bool reference = false;  // the delta reference
    // The source time at `distance`, when a graph's mapping already gave it.
    std::optional<double> distance_time;

    // The source time under lap-relative time x: by distance when one is given and the source
    // has a "distance" channel over its lap, else x + start − offset.
    double map_time(double x) const;
    // The lap-relative X of a source time.
    double to_x(double source_time) const { return source_time - start + offset; }
};

// A curve's display points for one source, with the data they were computed from.
struct OverlayPointsCache {
    const Recording* recording = nullptr;
    const double* data = nullptr;
    std::size_t len = 0;
    std::uint64_t generation = 0;
    double start = 0.0, end = 0.0;
    DecimatedSeries points;
    // The finite minimum and maximum of the source's samples within its span.
    bool range_known = false;
    std::optional<std::pair<double, double>> range;
};

// The distance or position mappings of a compared graph's sources, with the data each was built from.
struct OverlayMapsCache {
    struct Key {
        const Recording* recording = nullptr;
        const double* data = nullptr;
        std::size_t len = 0;
        double start = 0.0, end = 0.0;
        friend bool operator==(const Key&, const Key&) = default;
    };
    std::vector<Key> keys;
    bool by_position = false;                   // the maps are positions along the first source's path
    std::vector<std::optional<XMapping>> maps;  // one per overlay
};

}  // namespace plot_window
