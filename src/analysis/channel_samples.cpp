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
        if (!(t >= own.front()) || !(t <= own[n - 1])) continue;
        // The last sample at or before t.
        out[i] = c.values[static_cast<std::size_t>(std::upper_bound(begin, end, t) - begin) - 1];
    }
    return out;
}

double finite_interval_median(std::span<const double> t, std::span<const double> y) {
    const std::size_t n = std::min(t.size(), y.size());
    std::size_t finite = 0;
    for (std::size_t i = 0; i < n; ++i) finite += std::isfinite(y[i]) ? 1 : 0;
    if (finite < 2) return 0.0;
    const std::size_t stride = std::max<std::size_t>(1, finite / 65536);
    std::vector<double> gaps;
    gaps.reserve(finite / stride + 1);
    constexpr std::size_t none = SIZE_MAX;
    std::size_t prev = none, seen = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(y[i])) continue;
        if (prev != none && seen++ % stride == 0) gaps.push_back(t[i] - t[prev]);
        prev = i;
    }
    auto mid = gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2);
    std::nth_element(gaps.begin(), mid, gaps.end());
    return *mid;
}

double nan_bridge_span(std::span<const double> t, std::span<const double> y) {
    const std::size_t n = std::min(t.size(), y.size());
    if (std::all_of(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(n),
                    [](double v) { return std::isfinite(v); }))
        return 0.0;
    const double span = 3.0 * finite_interval_median(t, y);
    return std::isfinite(span) && span > 0.0 ? span : 0.0;
}

}  // namespace analysis::data
