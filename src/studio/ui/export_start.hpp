#pragma once
// The studio's export button in the running program: the checks and the job prepared with a GL
// context shared with the window's, the save request, the start once its path came (at once from
// the system's dialog, in a later frame from the program's own chooser), and the polling of the
// running export.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <utility>

struct Lap;
struct Recording;
namespace studio {
struct StudioState;
}
namespace sys::platform {
struct DialogRequest;
}
namespace video::window {
struct VideoWindow;
}

namespace studio::ui {

// The ticked laps' span in session seconds: the earliest start to the latest end, none when no
// lap is ticked (or the span is empty).
std::optional<std::pair<double, double>> ticked_span(std::span<const Lap> laps,
                                                     const std::set<std::size_t>& excluded);

// On the UI thread, with the window's context current, when the export button was pressed: the
// checks, then the job prepared and kept in `s.waiting_export`; the save request it asks its file
// with, none when refused (the studio's message says why).
std::optional<sys::platform::DialogRequest> request_export(studio::StudioState& s,
                                                           const video::window::VideoWindow* video,
                                                           const Recording* session,
                                                           std::span<const Lap> laps);
// The path given for the waiting export, at once or later: the path's checks, then the start of
// the job prepared by `request_export` (nothing when none waits).
void export_chosen(studio::StudioState& s, const std::filesystem::path& output);
// Every frame: the running export's messages, and the contexts no export uses any more. True
// while an export runs (the frame asks for a repaint within 200 ms).
bool export_frame(studio::StudioState& s);

}  // namespace studio::ui
