#pragma once
// French presentation of numbers and reading of numbers typed in either convention.
#include <optional>
#include <string>
#include <string_view>

namespace sys::i18n {

// In French: decimal point between digits → comma, a hyphen starting a number → U+2212.
// In English the text is returned untouched.
std::string localize_number_text(std::string text);

// A finite number typed by the user: either decimal separator, either minus sign, spaces around.
std::optional<double> parse_number(std::string_view text);

// Number text of a drag field. The decimal counts lo…hi follow the drag speed: lo is
// ⌈log10(pixel / |speed|)⌉ held within 0…15 (plus one during a fine drag), hi = lo + 2, with
// `pixel` the size of one physical pixel in points.
struct DragDecimals {
    int lo = 0, hi = 2;
};
DragDecimals drag_decimals(double speed, double pixel, bool fine);
// The fewest decimals from lo up to (not including) min(hi, 16) that read back as the same
// single-precision number, else min(hi, 16) decimals; localised.
std::string drag_number_text(double value, DragDecimals d);
// Typed text of a drag field: a number brought within [min, max], or nothing.
std::optional<double> drag_typed_value(std::string_view text, double min, double max);

}  // namespace sys::i18n
