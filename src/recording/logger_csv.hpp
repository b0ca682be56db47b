#pragma once
// The team logger's CSV file.
#include <string>
#include <string_view>

#include "recording/data.hpp"

namespace recording::data {

ImportResult read_logger_csv(const std::string& path);
// Same, from bytes already in memory (`source` is stored as the recording's source).
ImportResult parse_logger_csv(std::string_view bytes, const std::string& source);

}  // namespace recording::data
