#pragma once
// How the RINEX readers cut their text: lines at line feeds, byte slices that never split a
// character, trimming and the strict integer reads of the fixed-column fields.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/base.hpp"

namespace gnss::rinex::text {

// Lines split at LF, one CR before it removed; no empty line after a final LF. Walks the bytes
// without keeping the lines, so a text of short lines costs nothing beyond itself.
class LineCursor {
  public:
    explicit LineCursor(std::string_view text) : text_(text) {}
    bool done() const { return at_ >= text_.size(); }
    // The next line; an empty one once the text is exhausted.
    std::string_view take();
    // Passes over up to n lines.
    void skip(std::uint64_t n) {
        for (; n > 0 && !done(); --n) (void)take();
    }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
};

inline bool char_boundary(std::string_view line, std::size_t at) {
    return at >= line.size() || (static_cast<unsigned char>(line[at]) & 0xC0) != 0x80;
}

// Bytes [a, b): absent when b runs past the line or a bound splits a character.
inline std::optional<std::string_view> slice(std::string_view line, std::size_t a, std::size_t b) {
    if (b < a || b > line.size() || !char_boundary(line, a) || !char_boundary(line, b)) return std::nullopt;
    return line.substr(a, b - a);
}
// Bytes [a, b) cut at the end of the line: absent when a lies past the end or a bound splits a
// character.
inline std::optional<std::string_view> slice_cut(std::string_view line, std::size_t a, std::size_t b) {
    if (a > line.size()) return std::nullopt;
    return slice(line, a, std::min(b, line.size()));
}

inline bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}
inline std::string_view trim(std::string_view s) {
    return sys::base::trim(s);
}
inline std::string_view trim_end(std::string_view s) {
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Optional "+", decimal digits, no overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view s);
// Optional "+" or "-", decimal digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_signed(std::string_view s);
// The whole text as a double (standard decimal form, inf and nan words).
inline std::optional<double> parse_decimal(std::string_view s) {
    return sys::base::parse_f64(s);
}

// The label of a header line: bytes 60 to the end, trimmed (empty for a shorter line).
inline std::string_view label(std::string_view line) {
    return line.size() > 60 ? trim(line.substr(60)) : std::string_view{};
}

// The version of a "RINEX VERSION / TYPE" line: bytes 0..9 as a number, 0 when unreadable.
inline double header_version(std::string_view line) {
    if (const auto s = slice(line, 0, 9))
        if (const auto v = parse_decimal(trim(*s))) return *v;
    return 0.0;
}

// Calls `f(line, label)` for each header line until "END OF HEADER", which it takes too; the
// cursor then stands on the first body line. The first failure text `f` gives ends the walk;
// else whether "END OF HEADER" was met.
template <class F>
std::expected<bool, std::string> walk_header(LineCursor& lines, F f) {
    while (!lines.done()) {
        const std::string_view line = lines.take();
        const std::string_view l = label(line);
        if (l == "END OF HEADER") return true;
        if (std::optional<std::string> failure = f(line, l)) return std::unexpected(std::move(*failure));
    }
    return false;
}

// Days from 1970-01-01 of a valid proleptic Gregorian date.
std::optional<std::int64_t> valid_days(std::int64_t year, std::int64_t month, std::int64_t day);

}  // namespace gnss::rinex::text
