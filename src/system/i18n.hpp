#pragma once
// French presentation of numbers and reading of numbers typed in either convention.
#include <optional>
#include <string>
#include <string_view>

namespace i18n {

// In French: decimal point between digits → comma, a hyphen starting a number → U+2212.
// In English the text is returned untouched.
std::string localize_number_text(std::string text);

// A finite number typed by the user: either decimal separator, either minus sign, spaces around.
std::optional<double> parse_number(std::string_view text);

}  // namespace i18n
