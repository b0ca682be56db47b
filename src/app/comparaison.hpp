#pragma once
// The compare list: the laps and files shown one over the other in compare mode.
#include <cstddef>
#include <optional>
#include <vector>

#include "theme.hpp"

namespace app {

// One compared item: a lap, or the whole file, of the current recording or of a compared file.
struct CompareEntry {
    std::optional<std::size_t> file;  // none: the current recording
    std::optional<std::size_t> lap;   // none: the whole file
    double offset = 0.0;              // seconds added to the item's own start
    tarsk::Rgba colour;
    friend bool operator==(const CompareEntry&, const CompareEntry&) = default;
};

namespace comparaison {

// Removes the entry of this source and lap when the list holds it; otherwise appends one in the
// next of the palette's eight series colours (`next_colour` counts them).
void toggle_compared(std::vector<CompareEntry>& list, std::size_t& next_colour,
                     std::optional<std::size_t> file, std::optional<std::size_t> lap);

// The entry of lap `lap` of the current recording, if compared.
const CompareEntry* compared_lap(const std::vector<CompareEntry>& list, std::size_t lap);

}  // namespace comparaison
}  // namespace app
