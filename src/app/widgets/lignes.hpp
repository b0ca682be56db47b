#pragma once
// Small builders that turn lists of records into rows, points or palette entries for the tool
// windows.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/laps.hpp"
#include "records/circuits.hpp"
#include "widgets/command_palette.hpp"

namespace app {

// Appends a palette command whose id is its position in the list, and its action beside it.
template <class Action>
void push_entry_with_numeric_id(std::vector<tarsk::PaletteCommand>& commands, std::vector<Action>& actions,
                                tarsk::PaletteCommand command, Action action) {
    command.id = std::to_string(commands.size());
    commands.push_back(std::move(command));
    actions.push_back(std::move(action));
}

// Element k is `start` plus the sum of values 0 to k.
std::vector<double> running_sum_from(std::span<const double> values, double start);

// Per lap: its short label and its duration.
std::vector<std::pair<std::string, double>> lap_labels_and_durations(std::span<const Lap> laps,
                                                                     std::size_t lap_count);

// "<name>  (<n> split(s)[ · arrivée])" per circuit.
std::vector<std::string> circuit_row(std::span<const Circuit> circuits);

// Per span [start, end]: the points whose time lies in it (times sorted ascending).
std::vector<std::vector<std::pair<double, double>>> points_in_spans(
    std::span<const std::pair<double, double>> spans, std::span<const double> times,
    std::span<const std::pair<double, double>> points);

// Screen points of a G-G dial of maximum `max_g` and radius `radius` around `centre`; samples
// beyond the maximum sit on the edge. Nothing when the maximum is not a positive number.
std::vector<std::array<float, 2>> gg_points(std::span<const std::pair<double, double>> samples, double max_g,
                                            float radius, std::array<float, 2> centre);

// A copy of the value list of each selected lap; an index past the lists gives an empty list.
std::vector<std::vector<double>> lap_value_lists(std::span<const std::size_t> selected,
                                                 std::span<const std::vector<double>> per_lap);

// Per split position: the smallest positive finite split time among the whole laps whose split
// list is complete; infinity when there is none.
std::vector<double> best_split_times(std::span<const Lap> laps,
                                     std::span<const std::vector<double>> split_times,
                                     std::size_t split_count);

// In one row: the icon at 14 points tinted with the colour, then the text in that colour.
void icon_label(std::string_view icon, std::array<std::uint8_t, 4> colour, std::string_view text);

}  // namespace app
