#pragma once
// The GPS map window of a panel: the channels it shows, its colouring, corners, background and
// rectangles. Window-free; the drawing comes with the map view.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "analysis/corners.hpp"
#include "recording/data.hpp"
#include "records/layout_records.hpp"

namespace map_window {

struct MapWindow {
    std::uint64_t id = 0;
    bool open = true;
    std::string lat_channel;
    std::string lng_channel;
    bool auto_channels = true;                 // the position pair is re-picked when the recording changes
    std::optional<std::array<float, 4>> rect;  // as kept by the window
    std::optional<std::array<float, 4>> requested_rect;  // placement asked for the next drawing
    bool car = true;
    std::optional<std::string> slip_channel;
    double slip_sign = 1.0;
    std::optional<std::string> color_channel;
    bool color_auto = true;
    double color_lo = 0.0;
    double color_hi = 1.0;
    bool corners = false;
    CornerConfig corner_cfg;
    MapBackground background = MapBackground::Plan;
};

// A map for the automatically chosen latitude/longitude pair of `rec`; none without a usable pair.
std::optional<MapWindow> display_track_auto(const Recording& rec, std::uint64_t id);
// A map on the named pair; none when either channel is missing.
std::optional<MapWindow> display_track(const Recording& rec, std::uint64_t id, const std::string& lat,
                                       const std::string& lng);

}  // namespace map_window
