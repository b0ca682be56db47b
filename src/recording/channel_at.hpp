#pragma once
// A channel's value at a time, for the 3D windows, read on the channel's own times.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "recording/data.hpp"

namespace recording {

// How far a channel logged sparsely (NaN between its samples, a 10 Hz GPS in a 100 Hz log) is
// read from its nearest value.
inline constexpr double SAMPLE_REACH_S = 1.5;
// The value of the channel named exactly `name` at its sample nearest to `t` (a tie goes to the
// earlier sample), read on the channel's own times when it has them; where that sample holds no
// finite value, the nearest one less than SAMPLE_REACH_S from `t`. None when the channel is
// missing, has fewer than two times, or no finite value is that near.
std::optional<double> value_at(const Recording& rec, std::string_view name, double t);
// The index of the time nearest to `t` in ascending `times` (a tie goes to the earlier one); 0
// for fewer than two times.
std::size_t nearest_index(std::span<const double> times, double t);

}  // namespace recording
