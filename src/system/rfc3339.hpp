#pragma once
// RFC 3339 date-times read to the microsecond.
#include <cstdint>
#include <optional>
#include <string_view>

namespace sys::base {

// An RFC 3339 date-time (date, 'T', 't' or a space, time with an optional fraction, then 'Z' or a
// zone offset) as UTC microseconds since the epoch.
std::optional<std::int64_t> parse_rfc3339_micros(std::string_view text);

}  // namespace sys::base
