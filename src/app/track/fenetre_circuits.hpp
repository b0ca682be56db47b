#pragma once
// The circuit library window "Circuits", the georeferencing window of track-frame traces, and
// the window-free rules they use: a latitude/longitude pair read on a common time, the box of a
// saved circuit and the placement of pos_x/pos_y on the map.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "recording/data.hpp"
#include "records/circuits.hpp"

namespace app {
struct App;
}

namespace app::circuits_ui {

// Two channels read together: the second is interpolated onto the first's finite samples (never
// beyond its own first and last finite samples). When both are on the same times they pair by
// position over the shorter length. Pairs with a non-finite member are kept as they are.
struct PairedSeries {
    std::vector<double> times;  // the first channel's times
    std::vector<std::pair<double, double>> values;
};
PairedSeries paired_on_common_time(const Recording& rec, std::size_t first, std::size_t second);

// The recognition box of the recording's best position pair: the finite pairs not both 0, with a
// margin of 10 % of each span plus 0.0001°. None without a pair or such a sample.
std::optional<std::array<double, 4>> track_box(const Recording& rec);

// gps_lat/gps_lng placed from pos_x/pos_y: on pos_x's times, the mean taken over the finite
// pairs only; a pair with a missing member gives a NaN point. None without both channels or
// without a finite pair.
struct PlacedTrace {
    std::vector<double> times, lat, lng;
};
std::optional<PlacedTrace> place_track_positions(const Recording& rec, const GeoTransform& g);

// Stores gps_lat/gps_lng of the placed trace in the recording; false when nothing was placed.
bool georeference_track_positions(Recording& rec, const GeoTransform& g);

// ---- Windows ----------------------------------------------------------------------------

// Saves the current circuit under `circuit_name` (trimmed; an empty name does nothing). A failed
// write restores the library as it was and reports the error.
void save_current_circuit(App& app);
// Removes circuit i and writes the library; a failed write restores it and reports the error.
void delete_circuit(App& app, std::size_t i);
// The georeferencing window, then the circuits window, with what the frame does after each.
void circuit_windows(App& app);

}  // namespace app::circuits_ui

namespace app::circuits_ui {
// pos_x/pos_y placed with the App's working transform into gps_lat/gps_lng, then the map's
// track rebuilt (or built when there is none yet).
void georeference_track_positions(App& app);
}  // namespace app::circuits_ui
