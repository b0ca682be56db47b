#pragma once
// The GPS map's exchanges with the application in each frame.
namespace app {
struct App;
}

namespace app::carte {

// Before the central area: the automatic position pair, the gate, the split lines and the time
// span of the linked time graphs.
void hand_over(App& app);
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
