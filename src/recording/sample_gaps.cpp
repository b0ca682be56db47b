/*
 * Measures the usual spacing of a series' finite samples, and from it how long a run of missing
 * values may be bridged.
 */
#include "recording/sample_gaps.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace recording::data {

double finite_interval_median(std::span<const double> t, std::span<const double> y) {
    const std::size_t n = std::min(t.size(), y.size());
    std::size_t finite = 0;
    for (std::size_t i = 0; i < n; ++i) finite += std::isfinite(y[i]) ? 1 : 0;
    if (finite < 2) return 0.0;
    // Samples the intervals evenly in long series: 200000 finite values give a stride of 3, so
    // every third interval is kept.
    const std::size_t stride = std::max<std::size_t>(1, finite / 65536);
    std::vector<double> gaps;
    gaps.reserve(finite / stride + 1);
    constexpr std::size_t none = SIZE_MAX;
    std::size_t prev = none, seen = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(y[i])) continue;
        // Counting from 0 keeps the first interval, so two finite samples are enough to leave gaps
        // non-empty for the median below.
        if (prev != none && seen++ % stride == 0) gaps.push_back(t[i] - t[prev]);
        prev = i;
    }
    // With an even count this is the upper middle value: 1, 2, 3, 10 gives 3, not 2.5.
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
    // Times that are not finite or run backwards can spoil the median; the result is then 0,
    // meaning no bridging.
    return std::isfinite(span) && span > 0.0 ? span : 0.0;
}

}  // namespace recording::data
