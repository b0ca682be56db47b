#pragma once
// MoTeC .ld log files.
#include <optional>
#include <string>
#include <string_view>

#include "recording/data.hpp"

namespace formats::motec {

ImportResult read_motec_ld(const std::string& path);
// Same, from the file's bytes; `path` becomes the source label.
ImportResult parse_motec_ld(std::string_view bytes, const std::string& path);

// Unix seconds of a header date ("%d/%m/%Y", else "%m/%d/%Y") and time ("%H:%M:%S"), taken as UTC.
std::optional<double> header_time_utc(std::string_view date, std::string_view time);

}  // namespace formats::motec
