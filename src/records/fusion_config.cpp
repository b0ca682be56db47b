/*
 * Picks the channel and unit factor for one fusion input from three candidate names.
 */
#include "records/fusion_config.hpp"

namespace fusion {

InputRef find_input_channel(std::span<const Channel> channels,
                            std::span<const std::pair<std::string_view, double>, 3> candidates) {
    // Candidates form the outer loop, so an earlier name wins whatever the channel order.
    for (const auto& [name, mult] : candidates)
        for (const Channel& c : channels)
            if (c.name == name) return InputRef{std::string(name), mult};
    // Without a match the input stays unfed but keeps the first candidate's factor.
    return InputRef{std::nullopt, candidates[0].second};
}

}  // namespace fusion
