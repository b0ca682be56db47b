#pragma once
// Laps: the GPS track and line crossings, lap cutting, lap labels, split times and the
// extraction of laps into a recording of their own.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recording/data.hpp"
#include "records/circuits.hpp"
#include "records/lap_config.hpp"

struct Lap {
    std::uint64_t number = 0;  // 1-based position in the list
    double start = 0.0;        // seconds on the recording's time base
    double end = 0.0;
    bool is_lap0 = false;  // first lap trimmed to a standing start
    friend bool operator==(const Lap&, const Lap&) = default;
};

// Valid fixes of a latitude/longitude pair, in source order.
struct TrackPoints {
    std::vector<double> times;
    std::vector<std::pair<double, double>> points;  // (latitude, longitude) in degrees
};

struct SegmentSpan {
    double source_start = 0.0;
    double source_end = 0.0;
    double offset = 0.0;  // start of the span on the new time base
    friend bool operator==(const SegmentSpan&, const SegmentSpan&) = default;
};

struct SegmentedRecording {
    Recording recording;
    std::vector<SegmentSpan> spans;
    double total = 0.0;
    std::vector<Lap> laps;
};

namespace laps {

// The track of two channels found by exact name; empty when either is missing. Samples
// flagged invalid by a "gps_valid" channel, non-finite, out of range or at (0, 0) are dropped.
TrackPoints gps_track(const Recording& rec, std::string_view lat_name, std::string_view lng_name);

// Calibrated values of channel `index` at the `base` times (unfiltered).
std::vector<double> channel_on_time_base(const Recording& rec, std::span<const double> base,
                                         std::size_t index);

// Times at which the track crosses the line a–b, either direction, in track order.
std::vector<double> gate_crossings(std::span<const double> times,
                                   std::span<const std::pair<double, double>> points,
                                   std::pair<double, double> a, std::pair<double, double> b);

struct GateCrossing {
    double time = 0.0;
    bool rightwards = false;  // the track goes from the left of a→b to its right
    friend bool operator==(const GateCrossing&, const GateCrossing&) = default;
};
// The same crossings with the side the track goes to.
std::vector<GateCrossing> signed_gate_crossings(std::span<const double> times,
                                                std::span<const std::pair<double, double>> points,
                                                std::pair<double, double> a, std::pair<double, double> b);

// The crossings that end a lap: in the direction the track crosses the line most often (on a
// tie, that of its first crossing), and only those that take the car a lap further than at the
// last lap end (backward crossings take it back).
std::vector<double> lap_gate_crossings(std::span<const double> times,
                                       std::span<const std::pair<double, double>> points,
                                       std::pair<double, double> a, std::pair<double, double> b);

// Laps cut by manual times, trigger crossings and gate crossings; empty when nothing cuts.
std::vector<Lap> compute_laps(const Recording& rec, const LapConfig& cfg, std::string_view lat_name,
                              std::string_view lng_name);

// m:ss.sss, or s.sss below one minute; "—" when not finite.
std::string format_lap_time(double seconds);

// "0", "OUT", the running number, or "IN".
std::string lap_label(const Lap& lap, std::size_t lap_count);
// The lap named in a sentence or a heading: "Tour 3" / "Lap 3" (and lap 0), "OUT" and "IN" bare.
std::string lap_name(const Lap& lap, std::size_t lap_count);

// Sector durations of every lap, cut at the first crossing of each split line inside it.
std::vector<std::vector<double>> lap_sector_times(const Recording& rec, std::span<const Lap> laps,
                                                  std::span<const Seg> splits, std::string_view lat_name,
                                                  std::string_view lng_name);

// The spans of `rec` placed end to end in start order, as a new recording.
SegmentedRecording extract_segments(const Recording& rec, std::span<const Lap> spans);

}  // namespace laps
