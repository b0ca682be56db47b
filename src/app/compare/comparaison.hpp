#pragma once
// Compare mode: the compared files, the compare list of laps and files shown one over the other,
// the delta reference, the overlays handed to the windows, the delta channels and the time
// alignment. Window-free, except the panel drawn by `window_ui`.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/laps.hpp"
#include "app/compare/compare_key.hpp"
#include "formats/filemeta.hpp"
#include "plot_window/time_graph/compare_overlay.hpp"
#include "recording/data.hpp"
#include "recording/video_link.hpp"
#include "theme.hpp"

namespace plot_window {
struct PlotWindow;
}

namespace app {

// A recording added to the comparison, its channels already calibrated and filtered.
struct ComparedFile {
    Recording recording;
    std::string label;  // the file name
    std::vector<Lap> laps;
    formats::filemeta::FileMeta meta;
    bool fixed_laps = false;         // laps that came with the file, never recomputed
    std::optional<VideoLink> video;  // its own video, found while it was read
};

// One compared item: a lap, or the whole file, of the current recording or of a compared file.
struct CompareEntry {
    std::optional<std::size_t> file;  // none: the current recording
    std::optional<std::size_t> lap;   // none: the whole file
    double offset = 0.0;              // seconds: lap-relative X = source time − start + offset
    tarsk::Rgba colour;
    CompareKey key() const { return {file, lap}; }
    friend bool operator==(const CompareEntry&, const CompareEntry&) = default;
};

// What the compare panel asks for in one frame, applied after it is drawn.
struct CompareRequests {
    std::vector<CompareKey> toggles;
    std::vector<std::pair<std::size_t, double>> offset_edits;
    std::optional<std::pair<bool, std::size_t>> drag_change;  // on or off, entry index
    std::vector<std::size_t> align_requests;
    std::optional<CompareKey> chosen_ref;
};

// The reference lap of the deltas: its entry and a copy of the lap.
struct DeltaRef {
    std::size_t entry = 0;
    Lap lap;
};

namespace comparaison {

// Everything an entry may point into.
struct Sources {
    const Recording* current = nullptr;
    std::string current_label;  // the file name of the current recording
    std::span<const Lap> current_laps;
    std::span<const ComparedFile> files;
};

// The file-name part of a path text, the whole text when it has none.
std::string file_label(const std::string& path);

// Removes the entry with this key, the drag target following its entry (off when it is the one
// removed); else appends one with offset 0 in series colour `counter` mod 8, and counts it.
void toggle_compared(std::vector<CompareEntry>& list, std::size_t& counter, const CompareKey& key,
                     std::span<const tarsk::Rgba> series_colours, std::optional<std::size_t>& drag);
// The entry of lap `lap` of the current recording, if compared.
const CompareEntry* compared_lap(const std::vector<CompareEntry>& list, std::size_t lap);

// The recording and laps of an entry's source; none when its file index is out of range.
const Recording* source_recording(const Sources& s, std::optional<std::size_t> file);
std::span<const Lap> source_laps(const Sources& s, std::optional<std::size_t> file);
// An entry's span on its source's time base: its lap, or the first and last time of the time base.
std::optional<std::pair<double, double>> entry_span(const Sources& s, const CompareEntry& e);

// The reference lap of the deltas by the mode's rule; none without a ticked lap.
std::optional<DeltaRef> delta_reference(const std::vector<CompareEntry>& list, DeltaRefMode mode,
                                        const std::optional<CompareKey>& chosen, const Sources& s);

// One overlay per entry whose source and lap exist, in list order; empty when not enabled.
std::vector<plot_window::CompareOverlay> build_overlays(bool enabled, const std::vector<CompareEntry>& list,
                                                        std::optional<std::size_t> selected,
                                                        std::optional<std::size_t> reference,
                                                        const Sources& s);

// The text that changes whenever the deltas' inputs change; empty outside compare mode.
std::string compare_key_text(bool compare_mode, DeltaRefMode mode, const std::vector<CompareEntry>& list,
                             const Sources& s);

// The series minus its value at each lap's start inside that lap, NaN outside every lap.
std::pair<std::vector<double>, std::vector<double>> rebase_per_lap(std::span<const double> times,
                                                                   std::span<const double> values,
                                                                   std::span<const Lap> laps);

// A recording the deltas are written into, with its laps and which of them are compared.
struct DeltaTarget {
    Recording* recording = nullptr;
    std::span<const Lap> laps;
    std::vector<Lap> compared;
};
// Names the program could not write because the file has a channel of its own by that name.
using Refused = std::vector<std::string>;
// The per-lap "distance", "delta_t" and "delta_gps" of every target against the reference lap of
// `reference` (its recording and lap).
Refused compute_comparison_deltas(std::span<DeltaTarget> targets, const Recording& reference, const Lap& lap);
// Every target's cumulative "distance" is written back and its delta channels removed; true
// when the first target lost a channel.
bool remove_comparison_deltas(std::span<Recording*> recordings);
// Removes the program-made channels of that name; the file's own are kept.
bool remove_generated_channel(Recording& rec, std::string_view name);
// Stores a program-made channel unless the file has a channel of its own by that name.
bool store_computed(Recording& rec, std::string_view name, std::vector<double> values,
                    std::optional<std::vector<double>> times, std::string_view unit, Refused& refused);

// An added file's channels made like the current recording's: its missing formula channels,
// the current display calibrations and filters taken over, then applied to the values.
void prepare_compared_recording(Recording& added, const Recording& current);

// The metadata line (car, track, driver, run, date joined by "  ·  ") and its hover text.
std::string metadata_summary(const formats::filemeta::FileMeta& m);
std::string metadata_tooltip(const formats::filemeta::FileMeta& m);
// "{}  ({:.1} s)" of a lap, localised.
std::string lap_tick_text(const Lap& lap, std::size_t lap_count);

// Distinct names, in byte order, of the recording's channels shown by the curves of the Time
// windows (hidden curves included).
std::vector<std::string> displayed_time_channels(std::span<const plot_window::PlotWindow> windows,
                                                 const Recording& rec);

enum class AlignError { NoChannel, NotFound, NoOverlap };
// The offset of entry i (≥ 1) aligned onto entry 0 over the named channels.
std::expected<double, AlignError> align_entry(const std::vector<CompareEntry>& list, std::size_t i,
                                              const Sources& s, std::span<const std::string> names);
// The error slot's text of a failed alignment.
const char* align_error_text(AlignError e);

}  // namespace comparaison

struct App;
namespace comparaison {
// The compare panel at the main window's right, while compare mode is on and a recording is open.
void panel(App& app);
}  // namespace comparaison

}  // namespace app
