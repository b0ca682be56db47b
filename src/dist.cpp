/*
 * Turns a fixed sector step into labelled cut points along a lap.
 */
#include "dist.hpp"

#include <cmath>

#include "base.hpp"
#include "i18n.hpp"

namespace dist {

std::vector<std::pair<double, std::string>> step_boundaries(double step, std::size_t count, double length) {
    std::vector<std::pair<double, std::string>> out;
    for (std::size_t i = 1; i <= count; ++i) {
        const double x = static_cast<double>(i) * step;
        // Strict: step 250, count 4 and length 1000 keep 250, 500 and 750. A NaN length keeps
        // none.
        if (!(x < length)) continue;
        // No decimals, ties to even.
        out.emplace_back(x, i18n::localize_number_text(base::fixed(std::nearbyint(x), 0) + " m"));
    }
    return out;
}

}  // namespace dist
