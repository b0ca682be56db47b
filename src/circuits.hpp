#pragma once
// Circuit records: lines across the track (finish line, split lines).
#include <utility>

// One line across the track, two points given as (latitude, longitude) in degrees.
struct Seg {
    std::pair<double, double> a{0.0, 0.0};
    std::pair<double, double> b{0.0, 0.0};
    friend bool operator==(const Seg&, const Seg&) = default;
};
