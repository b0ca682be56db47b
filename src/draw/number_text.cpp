/*
 * Formats numbers for edit fields and reads typed ones back through the i18n helpers.
 */
#include "draw/number_text.hpp"

#include <cmath>
#include <limits>

#include "system/base.hpp"
#include "system/i18n.hpp"

namespace draw {

std::string edit_number_text(double v) {
    if (!std::isfinite(v)) return "0";
    std::string s = sys::base::fixed(v, 6);
    // Zeros are trimmed only after a point: 2.500000 becomes 2.5 and 3.000000 becomes 3.
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    // A tiny negative such as -0.0000001 rounds to -0.000000, which the trimming leaves as -0.
    if (s == "-0") s = "0";
    return s;
}

std::optional<double> typed_number(std::string_view text, std::optional<double> min,
                                   std::optional<double> max) {
    constexpr double big = std::numeric_limits<double>::max();
    return sys::i18n::drag_typed_value(text, min.value_or(-big), max.value_or(big));
}

std::string number_field_text(double value, std::string_view suffix) {
    std::string s = sys::i18n::localize_number_text(edit_number_text(value));
    s += suffix;
    return s;
}

}  // namespace draw
