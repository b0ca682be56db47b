#pragma once
// Window-free rules of the application state: status joining, preference values, alias
// channels, lap maxima, circuit recognition and the save proposal.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/laps.hpp"
#include "recording/data.hpp"
#include "records/channel_records.hpp"
#include "records/circuits.hpp"

namespace app {

// The status slot after one more message: appended after " · ", warning flags or-ed.
void append_status(std::optional<std::string>& status, bool& warning, std::string text, bool warn);

// Folder-analysis column widths: the stored value when finite and at least 60, else 300.
std::array<float, 4> analyse_column_widths(const std::vector<float>& stored);

// Channels made from the aliases, in creation order (the recording is not changed).
std::vector<Channel> alias_channels_for(const Recording& rec, const std::vector<AliasConfig>& aliases);

// Highest finite speed sample of each lap (NaN when none), from the first of gps_speed_kmh,
// fus_speed_kmh and speed_kmh; empty without such a channel or without laps.
std::vector<double> lap_top_speeds(const Recording& rec, const std::vector<Lap>& laps);

// The first circuit whose bounding box holds the recording's mean GPS position.
std::optional<std::size_t> recognise_circuit(const Recording& rec, const records::circuits::Library& library);

// The status of a recognised circuit, saying what it brought: "Circuit reconnu : X. Appliqué :
// ligne d'arrivée, 2 lignes de split.", or that it had nothing to apply.
std::string circuit_applied_text(std::string_view name, bool finish, std::size_t splits, bool georef);

// "<stem>.qrn" of the source's file name, "capture.qrn" without one.
std::string proposed_save_name(const std::string& source);

// Manual cuts at the joins of laps placed end to end.
LapConfig kept_laps_config(const SegmentedRecording& seg);

// One entry of the built-in file chooser.
struct FolderEntry {
    std::string name;
    bool is_folder = false;
};
// The sub-folders, then the files whose extension (ASCII case ignored) is one of `extensions`
// (all files when empty), each group sorted by name; hidden entries are left out.
std::vector<FolderEntry> list_folder(const std::string& folder, const std::vector<std::string>& extensions);

}  // namespace app

namespace app::canaux_calcules {
// Cumulative distance (m) on its times, from a speed channel, else from the GPS positions.
std::optional<std::pair<std::vector<double>, std::vector<double>>> compute_distance(const Recording& rec);
// The reference lap of the delta channels: the designated one when in the list, else
// `analysis::laps::fastest_lap`.
std::optional<std::size_t> delta_reference_lap(const std::vector<Lap>& laps,
                                               std::optional<std::size_t> designated);
}  // namespace app::canaux_calcules

namespace app {
// A channel of the file (or a formula) named so: a computed channel of that name would hide
// behind it in every lookup.
bool computed_channel_hidden(const Recording& rec, std::string_view name);
// The refusal of such a channel: "Le fichier a déjà un canal « x » : le canal calculé n'est pas ajouté."
std::string already_in_file_text(std::string_view name);
}  // namespace app
