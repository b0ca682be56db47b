#pragma once
// What a reader leaves out of a file cut short: the names it lists in its note.
#include <string>
#include <vector>

namespace formats::left_out {

// The first names joined by ", ", the count of the others after them: "A, B, C … (+12)".
std::string name_list(const std::vector<std::string>& names);

}  // namespace formats::left_out
