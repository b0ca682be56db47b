#pragma once
// A quiet NaN, the value of a sample that is missing.
#include <limits>

namespace test_support {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace test_support
