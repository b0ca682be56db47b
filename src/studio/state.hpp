#pragma once
// The studio's whole state in the application: the studio file's records, the layout being
// edited, the overlay cache, the canvas selection and drag, the export's progress and message,
// the side panel's texts and lap ticks, and when the file is next written.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "records/studio_pages.hpp"
#include "studio/settings.hpp"
#include "system/lang.hpp"

namespace studio {
namespace exporter {
struct Timings;
struct ExportJob;
}  // namespace exporter

using Clock = std::chrono::steady_clock;

// What the overlays need of a session that does not change with time.
struct OverlayData {
    std::string key;                               // source "|" channel count; empty without one
    std::vector<std::pair<double, double>> track;  // (latitude, longitude), at most 2000
    std::optional<std::pair<std::string, std::string>> position_channels;  // (latitude, longitude)
    std::map<std::string, std::pair<double, double>> ranges;               // channel → dial scale
};

enum class DragKind : std::uint8_t { None, Move, Resize, Orient };
struct Drag {
    DragKind kind = DragKind::None;
    std::size_t index = 0;
    std::array<float, 2> press{};  // screen points
    std::array<float, 4> cadre{};  // of the element at the press
};

// The toolkit's press on the canvas, as far as this window saw it begin: the button (0 primary,
// 1 secondary) and whether it became a drag.
struct CanvasPress {
    bool down = false;
    int button = 0;
    bool dragging = false;
};

// The running export as the studio window sees it: the bar shows it running while it exists and
// its Cancel button raises `cancel`. The export job keeps its own handle (receiver, thread) in
// `job`.
struct ExportTask {
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<void> job;
};

struct ExportMessage {
    std::string text;
    bool failed = false;
    std::string detail;                  // a tool's own lines, shown apart below the message
    std::optional<sys::Bilingual> both;  // the text in both languages, when made here
    // A refusal made in both languages.
    static ExportMessage refusal(sys::Bilingual text) { return {text.now(), true, {}, std::move(text)}; }
    // The text in the language in force.
    const std::string& now() const { return both ? both->now() : text; }
};

struct StudioState {
    // The studio file's records.
    std::optional<records::studio::MiseEnPage> courante;
    std::vector<records::studio::MiseEnPage> enregistrees;
    ReglagesExport export_;
    std::vector<std::string> canaux_gpmf;

    // The layout being edited.
    std::string nom;
    std::vector<records::studio::Element> elements;

    OverlayData overlay;

    // Canvas: the picture rectangle of the last frame ([x0, y0, x1, y1] screen points), the
    // selected element and the drag in progress.
    std::optional<std::array<float, 4>> picture;
    std::optional<std::size_t> selection;
    Drag drag;
    CanvasPress press;

    // Export.
    std::optional<ExportTask> export_task;
    std::pair<std::uint64_t, std::uint64_t> export_progress{0, 0};  // frames done, in all
    std::optional<Clock::time_point> export_started;
    std::optional<ExportMessage> export_message;
    bool export_requested = false;  // raised by the export button for this frame
    // The job the button prepared, waiting for its file while the save dialog or the program's
    // chooser asks for one; it starts with the path, or goes when the request is given up.
    std::shared_ptr<exporter::ExportJob> waiting_export;
    // Filled by the exports started from here when set (for measurements; kept alive by its owner).
    exporter::Timings* export_timings = nullptr;

    // Side panel.
    std::string save_name;
    std::string gpmf_filter;
    std::set<std::size_t> excluded_laps;
    std::optional<std::size_t> lap_count;  // the session's number of laps last seen
    float panel_width = 360.0f;            // points

    // Saving: when the last unsaved change was seen.
    std::optional<Clock::time_point> pending_save;
    // The studio file read at the last opening exists but did not read: it is kept aside before
    // anything is written over it.
    bool file_unreadable = false;
    // The last write of the studio file failed (said once, until one lands).
    bool save_failing = false;
};

// Reads the file again into the four library fields (an unreadable one gives the defaults and is
// noted); when the edited layout is empty, takes courante when it has elements, else `fallback`.
void load_into(StudioState& s, const std::optional<std::filesystem::path>& path,
               const records::studio::MiseEnPage& fallback);

// courante becomes a copy of the edited layout; the file is written whole (folder made first),
// an unreadable file being moved aside as ".bak" first (when that fails nothing is written);
// the pending save is cleared in every case. A failed write is said in the studio's message,
// naming the file, once until a write lands; failures change nothing else.
void save_settings_to(StudioState& s, const std::optional<std::filesystem::path>& path);
void save_settings(StudioState& s);

// What the change detection compares, taken before the window is drawn.
struct Snapshot {
    std::string nom;
    std::vector<records::studio::Element> elements;
    ReglagesExport export_;
    std::vector<std::string> canaux_gpmf;
};
Snapshot snapshot(const StudioState& s);
bool differs(const Snapshot& before, const StudioState& s);

// The end of a frame with the window open: a change restarts the wait; the file is written when
// the last change is more than 1 s old, or when the window was closed in this frame. True when
// the file was written.
bool after_frame(StudioState& s, const Snapshot& before, Clock::time_point now, bool closed_now,
                 const std::optional<std::filesystem::path>& path);
// A frame with the window closed: a save still pending is written. True when written.
bool while_closed(StudioState& s, const std::optional<std::filesystem::path>& path);
// How long until the pending save is due (none when nothing is pending), for a timed repaint.
std::optional<Clock::duration> save_due_in(const StudioState& s, Clock::time_point now);

}  // namespace studio
