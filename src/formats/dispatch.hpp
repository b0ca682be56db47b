#pragma once
// Loading a data file into a recording: the one place that chooses a file's reader, by the road
// it is read for and its extension.
#include <expected>
#include <optional>
#include <string>

#include "formats/road.hpp"
#include "recording/data.hpp"
#include "recording/qrn.hpp"
#include "recording/qrn_video.hpp"
#include "recording/video_link.hpp"

namespace formats {

// The extension of the path's file name: after its last '.', ASCII letters lower-cased; none for
// a name without a dot, whose only dot leads, or "..", or that is not valid UTF-8.
std::optional<std::string> file_extension(const std::string& path);

// A file as its reader gives it.
struct FileRead {
    Recording recording;
    // Camera or VBOX telemetry: the video it names.
    std::optional<VideoLink> video;
    // A save file opened: the rest of the save (its recording is `recording`) and what was found
    // of its video.
    std::optional<recording::qrn::LoadedSave> save;
    std::optional<recording::qrn::LinkedVideo> linked;
};

// The reader of every road. A camera import reads camera or VBOX telemetry whatever the name; an
// open reads a save with what it brings besides, and a WinTAX run folder; every other file, and
// a merge source always, goes by its extension (.ld, .pds, .mat, .ztx, .zip, .qrn, camera and
// VBOX names), the logger CSV reader taking the rest. Anything but a regular file (or, opened,
// a run folder) fails with "Cannot open file"; an allocation failure anywhere in the reading
// gives the "not enough memory" text.
std::expected<FileRead, std::string> read_file(const std::string& path, Road road);

// The recording alone, as a merge source reads it.
ImportResult load_session_file(const std::string& path);

}  // namespace formats
