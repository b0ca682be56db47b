#pragma once
// Circuit records: lines across the track (finish line, split lines).
#include <utility>

// One line across the track, two points given as (latitude, longitude) in degrees.
struct Seg {
    std::pair<double, double> a{0.0, 0.0};
    std::pair<double, double> b{0.0, 0.0};
    friend bool operator==(const Seg&, const Seg&) = default;
};

#include <array>
#include <optional>
#include <string>
#include <vector>

// A circuit of the library: its box (latitude bounds, then longitude bounds), finish line and
// split lines.
struct Circuit {
    std::string name;
    std::array<double, 4> bbox{0.0, 0.0, 0.0, 0.0};
    std::optional<Seg> finish;
    std::vector<Seg> splits;
};

namespace circuits {
struct Library {
    std::vector<Circuit> circuits;
};
// The user's circuit library; empty until circuit files are read by the map tools.
inline Library load_library() {
    return {};
}
}  // namespace circuits
