/*
 * Conversions between raw values and text: numbers, UTC times, durations, UTF-8, paths and system
 * error codes. The functions keep no state between calls. Parsers must consume the whole input and
 * return an empty optional otherwise, while formatters give non-finite numbers a word where a
 * digit string would make no sense. Text trimming relies on the UTF-8 validator before it decodes,
 * because the decoder itself checks nothing. Time functions split a count into days and seconds of
 * the day, and leave the calendar arithmetic to civil day helpers.
 */
#include "system/base.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "system/lang.hpp"
#include "system/rfc3339.hpp"

namespace sys::base {
namespace {

// Expands a shortest scientific text ("1.5e-07") into plain decimal form.
std::string expand_scientific(const char* first, const char* last) {
    // Digits are gathered without their dot and the exponent says where the dot goes back.
    // "1.5e-07" gives digits "15" and exponent -7, so point is -6 and the result is "0.00000015".
    std::string_view s(first, static_cast<std::size_t>(last - first));
    std::string out;
    std::size_t i = 0;
    if (i < s.size() && s[i] == '-') {
        out.push_back('-');
        ++i;
    }
    std::string digits;
    int exp = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
        } else if (c == 'e') {
            // from_chars refuses a leading plus, so it is stepped over; a minus is left for it to
            // read.
            std::from_chars(s.data() + i + 1 + (s[i + 1] == '+'), s.data() + s.size(), exp);
            break;
        }
    }
    // value = 0.d1d2... x 10^(exp+1)
    const int point = exp + 1;
    const int n = static_cast<int>(digits.size());
    // The number is below 1: -point zeros separate the dot from the first digit.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        // No fractional digits are left, so zeros fill up to the units: "1e+03" has point 4 and
        // one digit, and becomes "1000". Zero itself arrives as "0e+00" and stays "0".
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
    } else {
        // The dot falls among the digits: "1.25e+01" has point 2 and becomes "12.5".
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

// Without a precision, to_chars writes the fewest digits that read back as the same value of type
// F. NaN and infinities leave first, since the expansion keeps only digits and would lose their
// letters.
template <class F>
std::string plain_impl(F v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    return expand_scientific(buf, res.ptr);
}

// The range '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
bool is_ascii_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

std::string plain_number(double v) {
    return plain_impl(v);
}
// A separate overload keeps the digits short: widened to double, 0.1f would print as
// 0.10000000149011612 instead of 0.1.
std::string plain_number(float v) {
    return plain_impl(v);
}

// Rounds to the given number of decimals and keeps trailing zeros, unlike plain_number. A negative
// count is taken as zero.
std::string fixed(double v, int decimals) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    return fmt::format("{:.{}f}", v, decimals < 0 ? 0 : decimals);
}

// Accepts decimal and exponent notation, plus the words for infinity and NaN. Surrounding spaces
// are refused, so callers trim first if they need to.
std::optional<double> parse_f64(std::string_view text) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first == last) return std::nullopt;
    // from_chars takes no plus sign, so one is removed by hand. A second sign is refused here,
    // otherwise "+-1" would read as -1.
    if (*first == '+') {
        ++first;
        if (first == last || *first == '-' || *first == '+') return std::nullopt;
    }
    double v = 0;
    auto res = std::from_chars(first, last, v, std::chars_format::general);
    // Tested before the range error, so that "1e999x" is refused for its tail instead of being
    // read as a huge number.
    if (res.ptr != last) return std::nullopt;
    if (res.ec == std::errc::result_out_of_range) {
        // Overflow and underflow read as the nearest representable value, like strtod.
        return std::strtod(std::string(text).c_str(), nullptr);
    }
    if (res.ec != std::errc()) return std::nullopt;
    // from_chars accepts "nan(chars)"; only the plain words are numbers here.
    if (std::memchr(first, '(', static_cast<std::size_t>(last - first))) return std::nullopt;
    return v;
}

// Reads the code point at pos and moves pos to the next one. pos must be below s.size(), and the
// bytes should already be known as valid: a stray continuation byte is taken for a two-byte lead.
// On a cut sequence pos still advances by the full length and can end past the size.
char32_t decode_utf8(std::string_view s, std::size_t& pos) {
    auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
        ++pos;
        return b;
    }
    int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    char32_t c = b & (0x7F >> len);
    for (int k = 1; k < len && pos + k < s.size(); ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3F);
    pos += static_cast<std::size_t>(len);
    return c;
}

// Appends one to four bytes by the size of c, without checking that c is a legal code point.
// U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Strips Unicode white space, including the no-break space, from both ends. The result is a view
// into the caller's text and lives no longer than it; text made only of spaces gives an empty
// view.
std::string_view trim(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b) {
        auto c = static_cast<unsigned char>(s[a]);
        if (c < 0x80) {
            if (!is_ascii_space(c)) break;
            ++a;
        } else {
            // The slice has the length announced by the lead byte, clipped to what remains. An
            // invalid or cut sequence stops the trimming and stays in the result.
            std::size_t p = a;
            if (!valid_utf8(s.substr(a, std::min<std::size_t>(4, b - a))
                                .substr(0, c >= 0xF0   ? 4
                                           : c >= 0xE0 ? 3
                                                       : 2)))
                break;
            char32_t cp = decode_utf8(s, p);
            if (!u_isUWhiteSpace(static_cast<UChar32>(cp))) break;
            a = p;
        }
    }
    while (b > a) {
        auto c = static_cast<unsigned char>(s[b - 1]);
        if (c < 0x80) {
            if (!is_ascii_space(c)) break;
            --b;
        } else {
            // Going backwards, the lead byte is found by skipping continuation bytes (10xxxxxx),
            // never below a, so nothing already trimmed at the front is reread.
            std::size_t start = b - 1;
            while (start > a && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
            std::string_view piece = s.substr(start, b - start);
            if (!valid_utf8(piece)) break;
            std::size_t p = 0;
            char32_t cp = decode_utf8(piece, p);
            if (p != piece.size() || !u_isUWhiteSpace(static_cast<UChar32>(cp))) break;
            b = start;
        }
    }
    return s.substr(a, b - a);
}

// Strict check: overlong forms, surrogates and values above U+10FFFF are refused. On failure
// bad_offset, if given, receives the start of the faulty sequence, not the byte that broke it; on
// success it is left untouched.
bool valid_utf8(std::string_view s, std::size_t* bad_offset) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        // ASCII fast path, eight bytes at a time.
        while (i + 8 <= n) {
            // memcpy reads the word at any alignment. The mask tests the high bit of the eight
            // bytes at once, so byte order does not matter.
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (w & 0x8080808080808080ull) break;
            i += 8;
        }
        // The fast path may have consumed the text exactly, and p[i] would then be out of range.
        if (i >= n) break;
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        char32_t cp;
        // C0 and C1 could only start overlong forms, and leads above F4 would exceed U+10FFFF, so
        // they fall through to the error branch.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            if (bad_offset) *bad_offset = i;
            return false;
        }
        if (i + len > n) {
            if (bad_offset) *bad_offset = i;
            return false;
        }
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                if (bad_offset) *bad_offset = i;
                return false;
            }
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // The lead byte alone cannot exclude these: E0 80 80 decodes to 0, which is overlong, and
        // ED A0 80 to the surrogate D800. Two-byte forms need no test, as C2 80 already gives
        // 0x80.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
            if (bad_offset) *bad_offset = i;
            return false;
        }
        i += len;
    }
    return true;
}

// Plain ASCII skips the conversion to UTF-16 and back. Other text goes through ICU, and its byte
// length may change.
std::string lower(std::string_view text) {
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    std::string out;
    if (ascii) {
        out.assign(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    u.toUTF8String(out);
    return out;
}

// Floors the time first, so the fraction is never negative, even before 1970: -0.5 is second -1
// plus 0.5, that is 23:59:59.5 on 31 December 1969.
UtcTime utc_from_unix(double t) {
    double whole = std::floor(t);
    auto secs = saturating_cast<std::int64_t>(whole);
    // Integer division truncates towards zero, so negative seconds are rounded down by hand: -1
    // gives day -1, and the remainder 86399 stays within the day.
    std::int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    std::int64_t rem = secs - days * 86400;
    CivilDate d = civil_from_days(days);
    return {d.year,
            d.month,
            d.day,
            static_cast<unsigned>(rem / 3600),
            static_cast<unsigned>(rem / 60 % 60),
            static_cast<unsigned>(rem % 60),
            t - whole};
}

// Drops the sign and picks the unit by size: seconds below 90, minutes below 5400, then hours.
// 5399 s reads "90 min" and 5400 s "1 h 30".
std::string format_duration(double t) {
    const double d = std::abs(t);
    // Written as a negation so that NaN, which fails every comparison, ends in this branch.
    if (!(d >= 90.0)) {
        return fmt::format("{} s", saturating_cast<std::int64_t>(std::round(d)));
    }
    // Whole minutes first, then hours and the minutes left (7190 s is 2 h 00).
    const auto minutes = saturating_cast<std::int64_t>(std::round(d / 60.0));
    if (d < 5400.0) return fmt::format("{} min", minutes);
    return fmt::format("{} h {:02}", minutes / 60, minutes % 60);
}

// Compares byte by byte, with both slashes equal and ASCII letters case-blind. Accented letters
// must match exactly, and "." or ".." parts are not resolved.
bool same_path(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto norm = [](char c) {
        if (c == '/') return '\\';
        if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
        return c;
    };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (norm(a[i]) != norm(b[i])) return false;
    return true;
}

std::string format_utc(double t, int decimals) {
    if (decimals > 0) {
        // With two decimals, 59.999 becomes 5999 hundredths, so the text ends in 59.99 instead of
        // rolling over to the next minute.
        double scale = std::pow(10.0, decimals);
        double r = std::floor(t * scale) / scale;  // truncate so the seconds never read 60
        UtcTime u = utc_from_unix(r);
        // The fraction was already truncated; adding a half only absorbs the floating-point error
        // of the subtraction, which could turn 29 hundredths into 28.99. The cap below keeps the
        // number within its digits.
        auto frac = static_cast<long long>(std::floor(u.fraction * scale + 0.5));
        if (frac >= static_cast<long long>(scale)) frac = static_cast<long long>(scale) - 1;
        return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:0{}}", u.year, u.month, u.day, u.hour,
                           u.minute, u.second, frac, decimals);
    }
    UtcTime u = utc_from_unix(t);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", u.year, u.month, u.day, u.hour, u.minute,
                       u.second);
}

namespace {
// Reads exactly n digits from position at. It returns false past the end or on another character,
// and out may then hold a partial value.
bool rfc_digits(std::string_view s, std::size_t at, std::size_t n, unsigned& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return true;
}
}  // namespace

// Microseconds since 1970 in UTC. A zone is required, either Z or a signed hh:mm, and a space may
// stand in for the T.
std::optional<std::int64_t> parse_rfc3339_micros(std::string_view s) {
    unsigned y, mo, d, h, mi, se;
    // The length test precedes the fixed positions: with 19 characters present, the indexes up to
    // 18 can be read without further checks.
    if (!rfc_digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !rfc_digits(s, 5, 2, mo) || s[7] != '-' ||
        !rfc_digits(s, 8, 2, d))
        return std::nullopt;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    if (!rfc_digits(s, 11, 2, h) || s[13] != ':' || !rfc_digits(s, 14, 2, mi) || s[16] != ':' ||
        !rfc_digits(s, 17, 2, se))
        return std::nullopt;
    // Second 60 is let through for leap seconds and counts as the first second of the next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > sys::base::days_in_month(y, mo) || h > 23 || mi > 59 || se > 60)
        return std::nullopt;
    std::size_t p = 19;
    std::int64_t micros = 0;
    if (p < s.size() && s[p] == '.') {
        ++p;
        const std::size_t first = p;
        // Each digit weighs a tenth of the previous one. After six digits the scale is 0, so
        // further digits are read but add nothing.
        std::int64_t scale = 100000;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
            micros += (s[p] - '0') * scale;
            scale /= 10;
            ++p;
        }
        if (p == first) return std::nullopt;
    }
    if (p >= s.size()) return std::nullopt;
    std::int64_t offset_s = 0;
    if (s[p] == 'Z' || s[p] == 'z') {
        ++p;
    } else if (s[p] == '+' || s[p] == '-') {
        unsigned oh, om;
        if (!rfc_digits(s, p + 1, 2, oh) || p + 3 >= s.size() || s[p + 3] != ':' ||
            !rfc_digits(s, p + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        // A local time ahead of UTC has a positive offset, which is subtracted below:
        // 12:00:00+02:00 is 10:00:00 UTC.
        offset_s = (s[p] == '-' ? -1 : 1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
        p += 6;
    } else {
        return std::nullopt;
    }
    if (p != s.size()) return std::nullopt;
    const std::int64_t seconds =
        sys::base::days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se - offset_s;
    return seconds * 1000000 + micros;
}

// Looser than parse_rfc3339_micros on widths, with one or two digits for month to second, but it
// takes no zone: the text is read as UTC, with one space between date and time.
std::optional<std::int64_t> parse_utc_micros(std::string_view s) {
    std::size_t i = 0;
    // Both helpers advance the shared cursor i, so the order of the calls is the grammar. This one
    // stops after max_n digits, which also keeps out from overflowing.
    auto digits = [&](std::size_t min_n, std::size_t max_n, std::int64_t& out) {
        std::size_t start = i;
        out = 0;
        while (i < s.size() && i - start < max_n && s[i] >= '0' && s[i] <= '9')
            out = out * 10 + (s[i++] - '0');
        return i - start >= min_n;
    };
    auto expect = [&](char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    std::int64_t y, mo, d, h, mi, sec;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    if (!digits(4, 9, y)) return std::nullopt;
    if (neg) y = -y;
    // Outside the calendar's four-digit years the microsecond count would overflow.
    if (y < 1 || y > 9999) return std::nullopt;
    // The chain stops at the first mismatch; when it passes, every field has been set.
    if (!expect('-') || !digits(1, 2, mo) || !expect('-') || !digits(1, 2, d) || !expect(' ') ||
        !digits(1, 2, h) || !expect(':') || !digits(1, 2, mi) || !expect(':') || !digits(1, 2, sec))
        return std::nullopt;
    std::int64_t micros = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        std::size_t start = i;
        std::int64_t frac = 0;
        int n = 0;
        // Up to nine digits are accepted and the first six kept. A tenth stays unread and makes
        // the final length check fail.
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 9) {
            if (n < 6) {
                frac = frac * 10 + (s[i] - '0');
                ++n;
            }
            ++i;
        }
        if (i == start) return std::nullopt;
        // Pads to microseconds: ".5" is read as 5 and becomes 500000.
        while (n < 6) {
            frac *= 10;
            ++n;
        }
        micros = frac;
    }
    if (i != s.size()) return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 ||
        d > static_cast<std::int64_t>(days_in_month(y, static_cast<unsigned>(mo))) || h > 23 || mi > 59 ||
        sec > 60)
        return std::nullopt;
    std::int64_t days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    // The fraction is added forwards even before 1970: 1969-12-31 23:59:59.75 is -1000000 + 750000
    // = -250000.
    return ((days * 86400 + h * 3600 + mi * 60 + sec) * 1000000) + micros;
}

std::string errno_text(int err) {
    // The common failures in the interface's language; the system's text (English) otherwise.
    struct Text {
        int err;
        const char* fr;
        const char* en;
    };
    static constexpr Text texts[] = {
        {ENOENT, "Aucun fichier ou dossier de ce nom", "No such file or directory"},
        {EACCES, "Permission refusée", "Permission denied"},
        {EPERM, "Opération non autorisée", "Operation not permitted"},
        {EISDIR, "C'est un dossier", "Is a directory"},
        {ENOTDIR, "Un élément du chemin n'est pas un dossier", "Not a directory"},
        {ENAMETOOLONG, "Nom de fichier trop long", "File name too long"},
        {ELOOP, "Trop de niveaux de liens symboliques", "Too many levels of symbolic links"},
        {EMFILE, "Trop de fichiers ouverts", "Too many open files"},
        {ENOSPC, "Plus de place sur le disque", "No space left on device"},
        {EROFS, "Système de fichiers en lecture seule", "Read-only file system"},
        {EIO, "Erreur d'entrée-sortie", "Input/output error"},
        {EEXIST, "Le fichier existe déjà", "File exists"},
        {EFBIG, "Fichier trop volumineux", "File too large"},
    };
    for (const Text& t : texts)
        if (t.err == err) return sys::tr(t.fr, t.en);
    char buf[256];
    // GNU strerror_r returns the text, which may not be in buf.
    const char* msg = strerror_r(err, buf, sizeof buf);
    // Copied into the returned string, so the local buffer need not outlive the call.
    return msg;
}

}  // namespace sys::base
