#pragma once
// Small builders that turn lists of records into rows, points or palette entries for the tool
// windows.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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

// A colour written "#rrggbb", else opaque grey A0A0A0 (R, G, B, A bytes).
std::array<std::uint8_t, 4> team_colour_of(std::string_view text);

struct DriverRow {
    std::string text;
    std::uint32_t number = 0;
    std::array<std::uint8_t, 4> colour{0xA0, 0xA0, 0xA0, 0xFF};
};
// "<number>  <acronym> — <team>", the number and the team colour of each driver.
template <class Driver>
std::vector<DriverRow> driver_row(std::span<const Driver> drivers) {
    std::vector<DriverRow> out;
    for (const Driver& d : drivers) {
        DriverRow r;
        r.number = static_cast<std::uint32_t>(d.driver_number);
        r.text = std::to_string(d.driver_number) + "  " + std::string(d.name_acronym) + " \u2014 " +
                 std::string(d.team_name);
        r.colour = team_colour_of(d.team_colour);
        out.push_back(std::move(r));
    }
    return out;
}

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

// Per split position: the smallest positive finite split time among the laps numbered 2 up to
// the last lap excluded whose split list is complete; infinity when there is none.
std::vector<double> best_split_times(std::span<const Lap> laps,
                                     std::span<const std::vector<double>> split_times,
                                     std::size_t split_count);

// A piece of the ticked-laps view: recording span and where it starts in the view.
struct CutSegment {
    double rec_start = 0, rec_end = 0, view_start = 0;
};
// Cut times of the view mapped to the recording's time base.
std::vector<double> cuts_to_recording_time(std::span<const double> cuts,
                                           std::span<const CutSegment> segments);

// "old → new" per renamed file joined with " · "; "Déjà à ce nom."/"Already named so." for none.
std::string labels_of_renames(std::span<const std::pair<std::string, std::string>> renames);

// One file probed by the folder analysis.
struct ProbeEntry {
    enum class Source : std::uint8_t { None, Gps, Camera, File };
    std::string file_name;  // invalid UTF-8 bytes replaced
    std::optional<double> start_utc, end_utc;
    std::optional<std::string> error;
    Source source = Source::None;
};
// Start and end of each save file from its header and metadata; a file that cannot be read gives
// its error text. `progress` gets (files done, files in total) after each file.
std::vector<ProbeEntry> probe_save_file_times(std::span<const std::filesystem::path> files,
                                              const std::function<void(std::size_t, std::size_t)>& progress);
// The text with every byte that is not valid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// In one row: the icon at 14 points tinted with the colour, then the text in that colour.
void icon_label(std::string_view icon, std::array<std::uint8_t, 4> colour, std::string_view text);
// "Ouvrir…" button (raises `open`) and the name of the file shown.
void qrn_metadata_header(bool& open, std::string_view file_name);

}  // namespace app
