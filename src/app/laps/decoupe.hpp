#pragma once
// Lap splitting: manual cuts, the split-mode confirmation, the lap list edits (erase, merge), the
// requests the panes post in a frame, and the texts of the lap split window.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/laps.hpp"
#include "records/lap_config.hpp"

struct ImGuiContext;

namespace plot_window {
struct PlotWindow;
}

namespace app {
struct App;
}

namespace app::decoupe {

// Two cuts closer than this are one cut.
constexpr double same_cut_s = 1e-6;

// Appends the finite `cuts` to `manual`, sorts it and drops every cut closer than 1 µs to the
// previous one kept (the earlier stays). True when `manual` changed.
bool add_cuts(std::vector<double>& manual, std::span<const double> cuts);

// The lap the split window's list marks: `analysis::laps::fastest_lap`.
std::optional<std::size_t> list_best_lap(std::span<const Lap> laps);

// Lap list edits, with the per-lap markers and the ticked laps kept in step; the laps are
// numbered 1, 2, 3… again. False (nothing changed) for an index out of range.
struct LapList {
    std::vector<Lap>& laps;
    std::vector<std::uint8_t>& markers;
    std::vector<std::size_t>& ticked;
};
bool erase_lap(LapList list, std::size_t i);
bool merge_with_next(LapList list, std::size_t i);

// What the panes asked for in one frame, taken from the windows (their requests are cleared).
struct PaneRequests {
    std::vector<double> cuts;  // display time, in posting order
    double time_shift = 0.0;
};
PaneRequests take_pane_requests(std::vector<plot_window::PlotWindow>& windows);
// The zoom ranges the windows posted in one frame: the last one posted, the others cleared too.
std::optional<std::pair<double, double>> take_zoom_request(std::vector<plot_window::PlotWindow>& windows);

// ---- Texts ------------------------------------------------------------------------------

// "{} (t = {:.3} s)" of "Couper au curseur".
std::string cut_at_cursor_text(double cursor, bool english);
// The trigger crossings the minimum lap time left out, and that minimum.
std::string dropped_trigger_text(std::size_t count, double min_lap_s, bool english);
// "{:.2} s ×" of one manual cut.
std::string cut_chip_text(double cut, bool english);
// "(a0 ; a1) — (b0 ; b1)" in French, "(a0, a1) — (b0, b1)" in English, six decimals.
std::string gate_points_text(const GateConfig& gate, bool english);
// "Tour 0 mesuré : {:.3} s, départ à {:.3} s." when the first lap is a measured lap 0, else the
// warning that no standing start was found.
std::string lap0_text(std::span<const Lap> laps, bool english);
// "{}  {:8.3}→{:8.3} ({:.3}s)" of one lap of the list.
std::string lap_row_text(const Lap& lap, std::size_t lap_count, bool english);
// "Appliquer N coupe(s) au fichier ?".
std::string confirm_question(std::size_t count, bool english);
// "• {:.3} s" of one pending cut.
std::string pending_cut_text(double cut, bool english);

// ---- Operations on the application ------------------------------------------------------

// Right after the central area: the panes' cuts (to recording time, added, laps recomputed),
// the time shift of the selected compared entry, and the gate and split lines posted by the map.
void apply_pane_requests(App& app);
// The split-mode confirmation: the pending cuts (display time, mapped through the selected-laps
// view or the compare shift) join the manual cuts, the laps are recomputed, split mode and the
// confirmation end.
void confirm_pending_cuts(App& app);
// "Cut at cursor": the cursor time on the recording's axis joins the manual cuts.
bool cut_at_cursor(App& app);
// The split window's list edits, then the laps-edited mark and the rebuilt view.
void erase_lap(App& app, std::size_t i);
void merge_with_next(App& app, std::size_t i);

// ---- Windows ----------------------------------------------------------------------------

// Pane requests, then the "Laps (split)" window and the "Confirm split" window, with what the
// frame does after each.
void frame_step(App& app, ImGuiContext* ctx);

}  // namespace app::decoupe
