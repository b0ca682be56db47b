/*
 * Converts number text between the point-and-hyphen form and the French one, and picks how many
 * decimals a drag field shows. For display, drag_decimals turns a drag speed into a range of
 * decimal counts, drag_number_text searches that range, and localize_number_text rewrites the
 * result last. Typed text goes through drag_typed_value to parse_number, which accepts both forms
 * whatever the language, so a displayed number can be typed back.
 */
#include "system/i18n.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "system/base.hpp"
#include "system/lang.hpp"

namespace sys::i18n {
namespace {

bool is_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

bool is_alphanumeric(char32_t c) {
    auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    const int8_t t = u_charType(u);
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

}  // namespace

std::string localize_number_text(std::string text) {
    if (sys::is_english()) return text;
    std::vector<char32_t> cs;
    cs.reserve(text.size());
    if (!sys::base::valid_utf8(text)) return text;
    for (std::size_t p = 0; p < text.size();) cs.push_back(sys::base::decode_utf8(text, p));
    std::string out;
    out.reserve(text.size() + 4);
    for (std::size_t i = 0; i < cs.size(); ++i) {
        const char32_t c = cs[i];
        const bool has_prev = i > 0;
        const char32_t prev = has_prev ? cs[i - 1] : 0;
        const char32_t next = i + 1 < cs.size() ? cs[i + 1] : 0;
        const bool has_next = i + 1 < cs.size();
        // Neighbours come from the decoded input, not from the output, so "1.2.3" becomes "1,2,3";
        // a full stop ending a sentence stays.
        if (c == U'.' && has_prev && has_next && is_digit(prev) && is_digit(next)) {
            out.push_back(',');
            continue;
        }
        if (c == U'-') {
            const bool starts_number = (has_next && is_digit(next)) ||
                                       (has_next && next == U'.' && i + 2 < cs.size() && is_digit(cs[i + 2]));
            // The hyphens in "3-4", "A-4" and "1e-5" stay, since a letter or digit precedes them;
            // "(-3" and "-.5" get the minus sign.
            const bool free_standing =
                !has_prev || (!is_alphanumeric(prev) && prev != U'-' && prev != U'.' && prev != U'_');
            if (starts_number && free_standing) {
                out += "\u2212";
                continue;
            }
        }
        sys::base::append_utf8(out, c);
    }
    return out;
}

std::optional<double> parse_number(std::string_view text) {
    std::string s(sys::base::trim(text));
    std::string t;
    t.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 3, "\u2212") == 0) {
            t.push_back('-');
            // U+2212 takes three bytes in UTF-8; the loop's own step skips the third.
            i += 2;
        } else if (s[i] == ',') {
            // A comma is always a decimal separator, never a thousands one: "1,234" reads as
            // 1.234.
            t.push_back('.');
        } else {
            t.push_back(s[i]);
        }
    }
    // A typed nan, inf or out-of-range value would later be written where only numbers may stand.
    const std::optional<double> v = sys::base::parse_f64(t);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

DragDecimals drag_decimals(double speed, double pixel, bool fine) {
    const double l = std::ceil(std::log10(pixel / std::abs(speed)));
    // Speed 0.01 with pixel 0.5 gives log10(50), about 1.7, so lo is 2 and hi 4. A zero speed
    // gives infinity, held to 15; NaN is caught first because converting it to int is undefined.
    int lo = std::isnan(l) ? 0 : static_cast<int>(std::clamp(l, 0.0, 15.0));
    if (fine) ++lo;
    return {lo, lo + 2};
}

std::string drag_number_text(double value, DragDecimals d) {
    const int top = std::min(d.hi, 16);
    if (std::isfinite(value)) {
        const float want = static_cast<float>(value);
        constexpr float eps = 16.0f * std::numeric_limits<float>::epsilon();
        for (int n = std::max(d.lo, 0); n < top; ++n) {
            std::string text = sys::base::fixed(value, n);
            float back = 0.0f;
            // Read back before localising, as from_chars accepts only a point.
            std::from_chars(text.data(), text.data() + text.size(), back);
            const float big = std::max(std::abs(back), std::abs(want));
            // The tolerance is relative, except that when both values are within eps of zero they
            // match: 1e-7 is accepted at lo decimals.
            if (back == want || big <= eps || std::abs(back - want) / big <= eps)
                return localize_number_text(std::move(text));
        }
    }
    return localize_number_text(sys::base::fixed(value, top));
}

std::optional<double> drag_typed_value(std::string_view text, double min, double max) {
    const std::optional<double> v = parse_number(text);
    if (!v) return std::nullopt;
    // Unlike std::clamp, this order stays defined when min exceeds max, and gives max.
    return std::min(std::max(*v, min), max);
}

}  // namespace sys::i18n
