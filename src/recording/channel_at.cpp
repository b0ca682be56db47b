/*
 * Finds a channel by exact name and reads one sample near a given time. nearest_index picks the
 * slot by binary search, so times must ascend; value_at walks outwards from that slot when its
 * value is missing or not finite.
 */
#include "recording/channel_at.hpp"

#include <algorithm>
#include <cmath>

namespace recording {

std::size_t nearest_index(std::span<const double> times, double t) {
    if (times.size() < 2) return 0;
    const std::size_t i =
        static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), t) - times.begin());
    if (i == 0) return 0;
    if (i == times.size()) return times.size() - 1;
    // Here times[i - 1] < t <= times[i]. The strict > sends a tie to the earlier index: with times
    // 1 and 2, t = 1.5 compares 0.5 with 0.5 and gives i - 1.
    return std::abs(times[i - 1] - t) > std::abs(times[i] - t) ? i : i - 1;
}

std::optional<double> value_at(const Recording& rec, std::string_view name, double t) {
    const auto it = std::find_if(rec.channels.begin(), rec.channels.end(),
                                 [&](const Channel& c) { return c.name == name; });
    if (it == rec.channels.end()) return std::nullopt;
    std::span<const double> times = rec.times_of(*it);
    if (it->times) times = times.first(std::min(times.size(), it->values.size()));
    if (times.size() < 2) return std::nullopt;
    const std::size_t i = nearest_index(times, t);
    const std::size_t n = std::min(times.size(), it->values.size());
    if (i < n && std::isfinite(it->values[i])) return it->values[i];
    // Sparse logging: the nearest finite sample on either side, the earlier one on a tie.
    std::optional<std::size_t> before, after;
    // Starting from min(i, n) keeps the reads inside values when i lies past them. j-- compares
    // before decrementing, so index 0 is still tested and the loop ends there.
    for (std::size_t j = std::min(i, n); j-- > 0 && std::abs(times[j] - t) < SAMPLE_REACH_S;)
        if (std::isfinite(it->values[j])) {
            before = j;
            break;
        }
    for (std::size_t j = i + 1; j < n && std::abs(times[j] - t) < SAMPLE_REACH_S; ++j)
        if (std::isfinite(it->values[j])) {
            after = j;
            break;
        }
    if (before && (!after || std::abs(times[*before] - t) <= std::abs(times[*after] - t)))
        return it->values[*before];
    if (after) return it->values[*after];
    return std::nullopt;
}

}  // namespace recording
