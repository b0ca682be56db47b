#pragma once
// Bounded pairing of a channel's values with its sample times. A channel on the recording's time
// base may hold a different number of values than the base has times (a save file may say so);
// every "value i at time i" walk goes through these.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "recording/data.hpp"

namespace analysis::data {

// Number of (time, value) pairs that exist for `c`.
inline std::size_t paired_count(const Recording& rec, const Channel& c) {
    return std::min(c.values.size(), rec.times_of(c).size());
}

// Time and value of sample i, or nothing past the paired count.
inline std::optional<std::pair<double, double>> sample_at(const Recording& rec, const Channel& c,
                                                          std::size_t i) {
    if (i >= paired_count(rec, c)) return std::nullopt;
    return std::pair{rec.times_of(c)[i], c.values[i]};
}

}  // namespace analysis::data

namespace analysis::data {

// The values of `c` at `times` (sorted): its own values when it is sampled on those very times,
// else interpolated linearly (analysis::vchan::resample_linear) or, with `hold`, the last sample at or
// before each time; NaN outside its samples and where a neighbour is missing.
std::vector<double> values_on_times(const Recording& rec, const Channel& c, const std::vector<double>& times,
                                    bool hold = false);

}  // namespace analysis::data
