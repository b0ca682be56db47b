#pragma once
// An error's RMS and worst magnitude over a run; a non-finite error counts as a huge one.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace fusion_test {

struct Stat {
    double sum = 0, worst = 0;
    std::size_t n = 0;
    void add(double e) {
        if (!std::isfinite(e)) e = 1e6;
        sum += e * e;
        worst = std::max(worst, std::abs(e));
        ++n;
    }
    double rms() const {
        return n ? std::sqrt(sum / static_cast<double>(n)) : std::numeric_limits<double>::quiet_NaN();
    }
    double max() const { return n ? worst : std::numeric_limits<double>::quiet_NaN(); }
};

}  // namespace fusion_test
