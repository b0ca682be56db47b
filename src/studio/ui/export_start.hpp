#pragma once
// The studio's export button in the running program: the checks, the save dialog (the system's,
// else the program's own chooser, whose answer comes in a later frame), the start with a GL
// context shared with the window's, and the polling of the running export.
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "analysis/laps.hpp"
#include "recording/data.hpp"
#include "studio/export_job.hpp"
#include "video/window.hpp"

namespace studio_ui {

// The ticked laps' span in session seconds: the earliest start to the latest end, none when no
// lap is ticked (or the span is empty).
std::optional<std::pair<double, double>> ticked_span(std::span<const Lap> laps, const std::set<std::size_t>& excluded);

// The system's dialog, else the program's chooser: a path now, or none (cancelled, or the
// chooser opened and its path will come through `ExportStarter::chosen`).
using AskPath = std::function<std::optional<std::filesystem::path>(const platform::DialogRequest&)>;

// On the UI thread, with the window's context current, when the export button was pressed: the
// checks, then the save dialog; a path given at once starts the export.
void request_export(studio::StudioState& s, const video_window::VideoWindow* video, const Recording* session,
                    std::span<const Lap> laps, const AskPath& ask);
// The path the program's chooser gave later: the checks again (the session may have changed),
// then the start.
void export_chosen(studio::StudioState& s, const video_window::VideoWindow* video, const Recording* session,
                   std::span<const Lap> laps, const std::filesystem::path& output);
// Every frame: the running export's messages, and the contexts no export uses any more. True
// while an export runs (the frame asks for a repaint within 200 ms).
bool export_frame(studio::StudioState& s);

}  // namespace studio_ui
