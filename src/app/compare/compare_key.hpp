#pragma once
// What a compare entry designates, and how the deltas' reference is chosen.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace app {

// What a compare entry designates: a lap (none: the whole file) of the current recording (file
// none) or of a compared file.
struct CompareKey {
    std::optional<std::size_t> file;
    std::optional<std::size_t> lap;
    friend bool operator==(const CompareKey&, const CompareKey&) = default;
};

enum class DeltaRefMode : std::uint8_t { Fastest = 0, First = 1, Chosen = 2 };

}  // namespace app
