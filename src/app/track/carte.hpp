#pragma once
// The GPS map's exchanges with the application in each frame.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "map/map_window.hpp"
#include "plot_window/time_graph/compare_overlay.hpp"

namespace app {
struct App;
}

namespace app::carte {

// Before the central area: the automatic position pair, the compared cars and laps' tracks, the
// corners (detected again when their inputs change), the gate, the split lines and the time span
// of the linked time graphs.
void hand_over(App& app);
// Each compared source's car at the cursor mapped into its own time; sources without a pose left
// out.
std::vector<map::window::GhostCar> compared_cars(const App& app,
                                                 const std::vector<plot_window::CompareOverlay>& overlays,
                                                 const std::string& lat, const std::string& lng,
                                                 const std::optional<std::pair<std::string, double>>& slip);
// After it: a gate placed on the map becomes the lap gate, a split line joins the circuit's
// lines, and the laps are computed again.
void take_results(App& app);
// The lap window's "draw the gate" (the map is opened when there is none) and the circuits
// window's "add a split".
void start_gate_placement(App& app);
void start_split_placement(App& app);
// The circuit thumbnail with the car at the cursor, while it is open.
void thumbnail(App& app);

}  // namespace app::carte
