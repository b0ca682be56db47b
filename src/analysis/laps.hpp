#pragma once
// Laps: the GPS track and line crossings, lap cutting, lap labels, split times and the
// extraction of laps into a recording of their own.
#include <cstddef>
#include <cstdint>
#include <optional>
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
    bool piece = false;    // its ends lie apart on the track: a lap cut short, not a whole one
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

namespace analysis::laps {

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

// What the cutting left out, for the user to be told.
struct CutNotes {
    std::size_t trigger_dropped = 0;  // trigger crossings closer than the minimum lap time
    double min_lap_s = 0.0;           // the minimum lap time applied
};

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
// Laps whose ends lie apart on the track are marked as pieces.
std::vector<Lap> compute_laps(const Recording& rec, const LapConfig& cfg, std::string_view lat_name,
                              std::string_view lng_name, CutNotes* notes = nullptr);

// The position at time t on the straight between the fixes around it; none outside the track.
std::optional<std::pair<double, double>> position_at(const TrackPoints& track, double t);

// Two lap ends farther apart than this (m) are not the same place on the track.
constexpr double kSamePlaceM = 50.0;
// Sets `piece` on every lap whose start and end positions, read on the track between its fixes,
// lie more than kSamePlaceM apart; a lap with an end outside the track is left as it is.
void mark_pieces(std::span<Lap> laps, const TrackPoints& track);

// A whole lap: neither the first of its list (the out lap or lap 0) nor the last (the in lap),
// nor a piece. Only whole laps are the best or the reference and give the best sectors.
bool is_whole_lap(const Lap& lap, std::size_t lap_count);
// Laps counted for the best times: the whole ones, or every lap when none is whole.
std::vector<bool> counted_laps(std::span<const Lap> laps);
// The shortest counted lap other than `except`, the first on ties; laps whose duration is not a
// number never; none without such a lap.
std::optional<std::size_t> fastest_lap(std::span<const Lap> laps,
                                       std::optional<std::size_t> except = std::nullopt);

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

}  // namespace analysis::laps
