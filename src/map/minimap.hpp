#pragma once
// The circuit thumbnail: a small window in the bottom-right corner with the whole run's track
// and the car, whose frame can be hidden (transparent mode) and comes back for 1.5 s on a click.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "map/map_window.hpp"
#include "recording/data.hpp"
#include "records/layout_records.hpp"

namespace map::minimap {

using Clock = std::chrono::steady_clock;

struct State {
    bool frame_shown = false;
    std::vector<map::window::LatLon> points;  // at most 2000
    std::optional<std::tuple<std::string, std::uint64_t, std::string, std::string>> key;
    std::optional<Clock::time_point> reveal_at;
    std::optional<std::array<float, 4>> rect;    // x, y, w, h of the last frame
    std::optional<std::array<float, 2>> anchor;  // from the area's bottom-right corner
    std::uint32_t id_salt = 0;
    std::uint64_t placements_applied = 0;  // the last placement request taken
    bool size_pending = false;             // `rect`'s size is given to the window at its next frame
};

// The track's points for the recording and pair, rebuilt only when the key changes.
void refresh_points(State& s, const Recording* rec, const std::string& lat, const std::string& lng);
// Transparent mode: hides the frame 1.5 s after the last reveal; the milliseconds until then.
std::optional<int> frame_timer(State& s, bool transparent, Clock::time_point now);

// Takes a placement (x0, y0, x1, y1, as a layout restores it): its size, and its place kept from
// the area's bottom-right corner.
void request_placement(State& s, std::array<float, 4> rect, std::array<float, 4> area);

// One frame (does nothing while `cfg.open` is false). `area` is x0, y0, x1, y1.
void show_circuit_thumbnail(State& s, MinimapConfig& cfg, const Recording* rec, const std::string& lat,
                            const std::string& lng, const std::vector<map::window::GhostCar>& cars,
                            std::array<float, 4> area, Clock::time_point now = Clock::now());

}  // namespace map::minimap
