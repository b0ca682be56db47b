#pragma once
// The lap bar: the lap card texts, the frame's reference lap, best sectors and card order, the
// lap and duration texts, the mapping of recording times onto the display time axis, and the
// bar itself with its keys and requests.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/laps.hpp"
#include "app/compare/comparaison.hpp"
#include "system/base.hpp"

struct ImGuiContext;

namespace app {

struct App;

// ---- Texts ------------------------------------------------------------------------------

using analysis::laps::format_lap_time;
// The same with a decimal comma unless `keep_point`.
std::string format_lap_time_localized(double seconds, bool keep_point);
// "45 s", "12 min", "1 h 30".
using sys::base::format_duration;
// Fixed decimals, U+2212 for negatives, a decimal comma unless `english`.
std::string format_number_localized(double value, std::size_t decimals, bool english);
// "14/11/2023 22:13:20 → 23:13:20 UTC", or "(pas d'horloge UTC)" without a span.
std::string utc_clock_text(std::optional<std::pair<double, double>> span);

// ---- Lap card texts ---------------------------------------------------------------------

enum class LapCompare : std::uint8_t { Level = 0, Faster = 1, Slower = 2 };

struct SectorCell {
    std::string text;
    std::size_t number = 0;  // from 1
    double start = 0.0;      // recording time
    double end = 0.0;
    bool best = false;
    LapCompare compare = LapCompare::Level;
};

struct LapDelta {
    enum class Kind : std::uint8_t { Text, Reference, OutLap, InLap, StandingStart };
    Kind kind = Kind::Reference;
    std::string text;  // Text only
    LapCompare compare = LapCompare::Level;
};

struct LapBarLabel {
    std::string label;
    std::string time;
    std::vector<SectorCell> sectors;
    std::optional<std::string> top_speed;
    LapDelta delta;
    bool timed = false;
    bool full = false;
    bool best_lap = false;
};

// Everything a lap's card shows. `lap` must index `laps`.
LapBarLabel lap_bar_label(std::size_t lap, std::span<const Lap> laps,
                          const std::vector<std::vector<double>>& sectors, std::span<const double> top_speeds,
                          std::size_t reference, std::span<const double> best_sectors, bool cumulative,
                          bool english);

// ---- The frame's values -----------------------------------------------------------------

struct LapBarFrame {
    std::size_t reference = 0;
    std::size_t sector_count = 0;
    std::vector<double> best_sectors;  // empty below two sectors
    std::optional<double> theoretical_best;
    bool sectors_present = false;
    std::vector<std::size_t> order;  // lap indices in card order
};

// The reference lap: the chosen one when it exists, else the fastest full lap, else the
// shortest lap (the earliest on ties). `laps` must not be empty.
std::size_t lap_bar_reference(std::span<const Lap> laps, std::optional<std::size_t> reference_lap);
// 0 list order, 1 fastest first, 2 slowest first; stable.
std::vector<std::size_t> lap_display_order(std::span<const Lap> laps, std::uint8_t lap_order);
LapBarFrame lap_bar_frame(std::span<const Lap> laps, const std::vector<std::vector<double>>& sectors,
                          std::optional<std::size_t> reference_lap, std::uint8_t lap_order);

// ---- Display time -----------------------------------------------------------------------

// One lap of the selected-laps view: its span in the recording and its start on the view.
struct ViewSegment {
    double src_start = 0.0;
    double src_end = 0.0;
    double view_start = 0.0;
};
// The ticked laps (positions beyond the list skipped) sorted by start and placed end to end.
std::vector<ViewSegment> selected_laps_segments(std::span<const Lap> laps,
                                                std::span<const std::size_t> selected);

// How the display time axis relates to the recording's.
struct TimeAxis {
    bool view = false;  // the selected-laps view is shown
    std::vector<ViewSegment> segments;
    double view_length = 0.0;
    double compare_shift = 0.0;  // recording time = display time + shift, in compare mode
    // In compare mode while a compared graph shows distance: the source's time and the display
    // time meet at the same metres, in place of the shift.
    std::optional<plot_window::DistanceCrossing> distance;
};
// In compare mode the display time is the lap-relative X of `current`, the source through which
// the windows showing the current recording cross (`plot_window::current_overlay`); none outside
// compare mode.
TimeAxis time_axis(std::span<const Lap> laps, std::span<const std::size_t> selected, bool view_shown,
                   const plot_window::CompareOverlay* current);
struct App;
// The application's display axis: its ticked-laps view, or in compare mode the current
// recording's compared source (or `source`, one of `overlays`, the frame's compared sources).
TimeAxis display_axis(const App& app);
TimeAxis display_axis(const App& app, std::span<const plot_window::CompareOverlay> overlays,
                      const plot_window::CompareOverlay* source);
// A recording time on the display axis; none when not finite. On the view, a time between two
// shown laps goes to the start of the next, one after the last to the view's end.
std::optional<double> display_time(const TimeAxis& axis, double recording_time);
// A display time on the recording's axis.
double recording_time(const TimeAxis& axis, double display_time);
// The cursor once a video moved to recording time t: on the view, past the last lap it stops at
// the view's end and `playing` is cleared, or it wraps to 0 when it already stood there while
// playing; without a view, t.
double cursor_after_video(const TimeAxis& axis, double t, double cursor, bool& playing);
// A span of the current recording (or of the view) on the display axis: in compare mode through
// the source that holds it (`plot_window::span_overlay`), none when no source does.
std::optional<std::pair<double, double>> display_span(const App& app, double a, double b);

// ---- The bar ----------------------------------------------------------------------------

namespace barres {

// What the cards asked for in one frame.
struct LapBarRequests {
    std::optional<std::pair<double, double>> sector_zoom;  // recording time
    std::optional<std::size_t> clicked, shift_clicked, secondary_clicked;
    std::uint8_t sector_mode = 0;
    std::uint8_t lap_order = 0;
};

// Step 15 of the frame: while the bar is shown and there are laps, the keys, the bar above the
// status bar and its requests.
void lap_bar_step(App& app, ImGuiContext* ctx);
// ↓/↑ move the current lap (and the cursor to its start), R makes it the reference; nothing
// while a text field has the keyboard or a menu is open.
void lap_bar_keys(App& app);
// The requests applied to the application, in order.
void apply_lap_bar_requests(App& app, const LapBarRequests& requests);

}  // namespace barres
}  // namespace app
