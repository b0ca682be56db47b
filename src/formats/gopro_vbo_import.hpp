#pragma once
// Camera and GPS-box telemetry as recordings: GoPro GPMF tracks and VBOX logs, with the video
// that goes with them and the clock correction of loggers running on local time.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "brimo-gpmf/gpmf.hpp"
#include "recording/data.hpp"
#include "recording/video_link.hpp"

namespace formats::gopro_vbo_import {

struct ImportedTelemetry {
    Recording recording;
    std::optional<VideoLink> video;
};
using ImportOutcome = std::expected<ImportedTelemetry, std::string>;

// A ".vbo" file (any case) goes to the VBOX import, every other file to the GoPro import.
ImportOutcome import_telemetry_file(const std::string& path);
ImportOutcome import_gopro_telemetry(const std::string& path);
ImportOutcome import_vbox_log(const std::string& path);

// A recording of channels on their own times; its time base is their first and last time. Names
// met twice get "_2", "_3"… so that no two channels share a name.
Recording build_recording(const std::string& path, std::vector<Channel> channels, bool anchor_known,
                          double utc0);
// Gives names met twice "_2", "_3"… (a suffix another channel already has is skipped).
void rename_repeated(std::vector<Channel>& channels);
Channel new_channel(std::string name, std::vector<double> values, std::vector<double> times,
                    const std::string& unit);

// The channels of the GoPro file a link names, as "GoPro:…" on the timeline of a session whose
// UTC origin is `session_epoch`.
std::expected<std::vector<Channel>, std::string> add_gopro_channels(const VideoLink& link,
                                                                    std::optional<double> session_epoch);
// Replaces the first channel of each incoming name, appends the others; gives the count given.
std::size_t merge_channels_by_name(Recording& rec, std::vector<Channel> channels);

// Moves the UTC origin, the video epoch and "gps_unix" by `hours`; a non-finite value does nothing.
void shift_clock_hours(ImportedTelemetry& import, double hours);
// The same for a recording alone: its UTC origin and "gps_unix".
void shift_recording_clock(Recording& rec, double hours);

enum class FixField { T, Lat, Lon, Alt, SpeedKmh, Valid };
std::vector<double> collect_fix_field(const std::vector<brimo_gpmf::GpsFix>& fixes, FixField field);
std::vector<double> add_scalar(const std::vector<double>& v, double x);

// The UTC time of the first row of a VBOX log from its first line's date and clock words and the
// first time of day; none when they do not give one.
std::optional<double> vbox_anchor(const std::string& first_line, double first_time_of_day);

// The file extensions read as camera or GPS-box telemetry when opened as a data file.
bool is_telemetry_extension(const std::string& lowered_extension);

}  // namespace formats::gopro_vbo_import
