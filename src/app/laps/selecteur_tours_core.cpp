/*
 * Gives marker bytes their words and builds the lap button text from them.
 */
#include "app/laps/selecteur_tours.hpp"

namespace app::barre_menus {

std::optional<std::string_view> marker_text(std::uint8_t marker) {
    switch (marker) {
        case 0:
            return "IN";
        case 1:
            return "OUT";
        case 2:
            return "LAP";
        case 3:
            return "BEST";
        default:
            return std::nullopt;
    }
}

std::string lap_button_text(std::string_view label, std::uint8_t marker) {
    std::string out(label);
    // Marker 1 turns label "3" into "3·OUT" but leaves "OUT" alone, and an unknown byte adds
    // nothing.
    if (auto m = marker_text(marker); m && *m != label) {
        out += "\u00b7";
        out += *m;
    }
    return out;
}

}  // namespace app::barre_menus
