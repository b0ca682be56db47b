#pragma once
// Loading a data file into a recording: the reader is chosen by the file's extension.
#include <optional>
#include <string>

#include "recording/data.hpp"

namespace formats {

// The extension of the path's file name: after its last '.', ASCII letters lower-cased; none for
// a name without a dot, whose only dot leads, or "..", or that is not valid UTF-8.
std::optional<std::string> file_extension(const std::string& path);

// Anything but a regular file (or a WinTAX run folder) fails with "Cannot open file"; an
// allocation failure anywhere in the reading gives the "not enough memory" text.
ImportResult load_session_file(const std::string& path);

}  // namespace formats
