/*
 * Joins the first six names and counts the rest: eight names end in " … (+2)", and an empty list
 * gives an empty text.
 */
#include "formats/left_out.hpp"

#include <fmt/format.h>

namespace formats::left_out {

std::string name_list(const std::vector<std::string>& names) {
    constexpr std::size_t kShown = 6;
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
        if (i > 0) text += ", ";
        text += names[i];
    }
    if (names.size() > kShown) text += fmt::format(" \u2026 (+{})", names.size() - kShown);
    return text;
}

}  // namespace formats::left_out
