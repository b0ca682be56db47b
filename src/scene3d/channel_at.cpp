/*
 * Finds a channel by name, then its nearest sample in time by binary search, which needs the times
 * in ascending order.
 */
#include "scene3d/channel_at.hpp"

#include <algorithm>
#include <cmath>

namespace scene3d {

std::optional<double> value_at(const Recording& rec, std::string_view name, double t) {
    const auto it = std::find_if(rec.channels.begin(), rec.channels.end(), [&](const Channel& c) { return c.name == name; });
    if (it == rec.channels.end()) return std::nullopt;
    const std::vector<double>& times = rec.times_of(*it);
    if (times.size() < 2) return std::nullopt;
    // First time not before t. With times 0, 1, 2 and t = 1.5, i is 2; both distances are 0.5, so
    // k becomes 1.
    const std::size_t i = static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), t) - times.begin());
    std::size_t k = 0;
    if (i == 0)
        k = 0;
    else if (i == times.size())
        k = times.size() - 1;
    else
        k = std::abs(times[i - 1] - t) > std::abs(times[i] - t) ? i : i - 1;
    // Guards against a channel with fewer values than times.
    if (k >= it->values.size() || !std::isfinite(it->values[k])) return std::nullopt;
    return it->values[k];
}

}  // namespace scene3d
