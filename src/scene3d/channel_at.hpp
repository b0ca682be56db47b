#pragma once
// A channel's value at a time, for the 3D windows: the sample nearest in time on the channel's
// own times (the recording's common base when it has none).
#include <optional>
#include <string_view>

#include "recording/data.hpp"

namespace scene3d {

// The first channel named exactly `name`; its nearest sample to t (a tie goes to the earlier);
// none when the channel is missing, has fewer than two times, or the value is not finite.
std::optional<double> value_at(const Recording& rec, std::string_view name, double t);

}  // namespace scene3d
