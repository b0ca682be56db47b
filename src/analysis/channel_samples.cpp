/*
 * Reads a channel at another list of times in one of three ways: a copy when the times are its
 * own, linear interpolation, or holding the last sample.
 */
#include "analysis/channel_samples.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "analysis/vchan.hpp"
#include "recording/sample_gaps.hpp"

namespace analysis::data {

std::vector<double> values_on_times(const Recording& rec, const Channel& c, const std::vector<double>& times,
                                    bool hold) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double>& own = rec.times_of(c);
    const std::size_t n = paired_count(rec, c);
    std::vector<double> out(times.size(), nan);
    if (&own == &times || own == times) {
        // Times past the paired count keep their NaN, and hold makes no difference here.
        std::copy(c.values.begin(), c.values.begin() + static_cast<std::ptrdiff_t>(std::min(n, times.size())),
                  out.begin());
        return out;
    }
    if (!hold)
        return analysis::vchan::resample_linear(std::span<const double>(own.data(), n),
                                                std::span<const double>(c.values.data(), n), times);
    if (n == 0) return out;
    const auto begin = own.begin(), end = own.begin() + static_cast<std::ptrdiff_t>(n);
    for (std::size_t i = 0; i < times.size(); ++i) {
        const double t = times[i];
        // The negated tests also skip a NaN time. Passing them puts t at or after the first
        // sample, so the −1 below can't go under index 0.
        if (!(t >= own.front()) || !(t <= own[n - 1])) continue;
        // The last sample at or before t.
        out[i] = c.values[static_cast<std::size_t>(std::upper_bound(begin, end, t) - begin) - 1];
    }
    return out;
}

}  // namespace analysis::data
