#pragma once
// Distance along a lap and fixed-length sectors.
#include <string>
#include <utility>
#include <vector>

namespace dist {

// Cut points i × step (i = 1 … count) strictly below `length`, each labelled "250 m" (localised).
std::vector<std::pair<double, std::string>> step_boundaries(double step, std::size_t count, double length);

}  // namespace dist
