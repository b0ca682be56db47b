/*
 * Resamples a channel onto another list of times, holding the last sample or interpolating
 * linearly between neighbours, and leaves NaN where the channel has no samples to draw on.
 */
#include "recording/channel_samples.hpp"

#include <cmath>
#include <limits>

namespace data {

std::vector<double> values_on_times(const Recording& rec, const Channel& c, const std::vector<double>& times,
                                    bool hold) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double>& own = rec.times_of(c);
    const std::size_t n = paired_count(rec, c);
    std::vector<double> out(times.size(), nan);
    if (&own == &times || own == times) {
        std::copy(c.values.begin(), c.values.begin() + static_cast<std::ptrdiff_t>(std::min(n, times.size())), out.begin());
        return out;
    }
    if (n == 0) return out;
    const auto begin = own.begin(), end = own.begin() + static_cast<std::ptrdiff_t>(n);
    for (std::size_t i = 0; i < times.size(); ++i) {
        const double t = times[i];
        // Written as negations so that a NaN time is skipped too. Past this test at least one
        // sample is at or before t, so the subtraction for k cannot wrap.
        if (!(t >= own.front()) || !(t <= own[n - 1])) continue;
        const auto after = std::upper_bound(begin, end, t);  // first sample later than t
        const std::size_t k = static_cast<std::size_t>(after - begin) - 1;  // last at or before t
        if (hold || own[k] == t || k + 1 >= n) {
            out[i] = c.values[k];
            continue;
        }
        const double span = own[k + 1] - own[k];
        // With own times 10 and 12, t = 10.5 gives f = 0.5 / 2 = 0.25.
        const double f = span > 0 ? (t - own[k]) / span : 0.0;
        out[i] = c.values[k] + f * (c.values[k + 1] - c.values[k]);
    }
    return out;
}

}  // namespace data
