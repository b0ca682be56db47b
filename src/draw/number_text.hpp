#pragma once
// The texts of number fields: a value as a field shows it, and a typed text read back.
#include <optional>
#include <string>
#include <string_view>

namespace draw {

// A number as an edit field shows it: six decimals, trailing zeros and point removed; "0" when
// not finite.
std::string edit_number_text(double v);
// A number typed into a field: either decimal separator and minus sign, clamped into the range;
// none when the text is not a finite number.
std::optional<double> typed_number(std::string_view text, std::optional<double> min,
                                   std::optional<double> max);
// The value a field shows, localised, with its suffix.
std::string number_field_text(double value, std::string_view suffix);

}  // namespace draw
