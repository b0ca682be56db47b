/*
 * Cuts text into lines and tokens and reads integers and dates strictly. Lines and tokens are
 * views into the given text, which must outlive them. Input that does not fit gives an empty
 * optional, never a partial value.
 */
#include "gnss/text.hpp"

#include "gnss/rinex.hpp"

namespace gnss::rinex::text {

std::string_view LineCursor::take() {
    if (done()) return {};
    std::size_t end = text_.find('\n', at_);
    const bool last = end == std::string_view::npos;
    if (last) end = text_.size();
    std::string_view line = text_.substr(at_, end - at_);
    // A CR goes only with its LF; a last line without LF keeps it.
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    at_ = last ? text_.size() : end + 1;
    return line;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so n never wraps: 18446744073709551615 passes, and one more
        // is refused.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

std::optional<std::int64_t> parse_signed(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // parse_unsigned accepts a "+" of its own, so a second sign as in "-+5" is turned into the
    // empty text, which fails.
    const auto magnitude = parse_unsigned(s.empty() || s.front() == '+' ? std::string_view{} : s);
    if (!magnitude) return std::nullopt;
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    if (*magnitude > limit) return std::nullopt;
    // Negating as unsigned reaches −2^63 without signed overflow.
    return negative ? static_cast<std::int64_t>(0 - *magnitude) : static_cast<std::int64_t>(*magnitude);
}

std::optional<std::int64_t> valid_days(std::int64_t year, std::int64_t month, std::int64_t day) {
    if (year < -1000000 || year > 1000000 || month < 1 || month > 12 || day < 1) return std::nullopt;
    // The month is already known to be 1 to 12 here.
    if (day > sys::base::days_in_month(year, static_cast<unsigned>(month))) return std::nullopt;
    return sys::base::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

}  // namespace gnss::rinex::text

namespace gnss::rinex {

// Consumes the token it returns; once only blanks remain, each further call gives none.
std::optional<std::string_view> TokenReader::next() {
    std::size_t a = 0;
    while (a < s_.size() && text::is_space(s_[a])) ++a;
    if (a == s_.size()) {
        s_ = {};
        return std::nullopt;
    }
    std::size_t b = a;
    while (b < s_.size() && !text::is_space(s_[b])) ++b;
    const std::string_view token = s_.substr(a, b - a);
    s_.remove_prefix(b);
    return token;
}

}  // namespace gnss::rinex
