#pragma once
// The lap picker of the menu bar: one button per lap that ticks or unticks it, a marker menu
// per lap, and "Tout"/"All" to go back to the whole file.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "analysis/laps.hpp"

namespace app::barre_menus {

// The picked-lap value of "Tout"/"All".
inline constexpr std::uint64_t all_laps = std::numeric_limits<std::uint64_t>::max();
// Marker bytes: 0 IN, 1 OUT, 2 LAP, 3 BEST, 255 none; 254 in a choice means none was made.
inline constexpr std::uint8_t no_marker = 255;
inline constexpr std::uint8_t no_marker_choice = 254;

struct MarkerChoice {
    std::uint64_t lap = 0;
    std::uint8_t marker = no_marker_choice;
};

// "IN", "OUT", "LAP", "BEST"; none for any other byte.
std::optional<std::string_view> marker_text(std::uint8_t marker);
// The button text: the label, then "·" and the marker when it differs from the label.
std::string lap_button_text(std::string_view label, std::uint8_t marker);

// Draws the strip into the current row; writes only the two slots.
void lap_picker(std::span<const Lap> laps, std::span<const std::size_t> selected_laps,
                std::span<const std::uint8_t> lap_markers, std::optional<std::uint64_t>& picked,
                MarkerChoice& marker_choice);
// The body of a lap button's context menu.
void lap_marker_menu(std::uint8_t current, MarkerChoice& marker_choice, std::uint64_t lap);

}  // namespace app::barre_menus
