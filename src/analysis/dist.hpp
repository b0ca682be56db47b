#pragma once
// Distance along a lap: interpolation, the "distance" channel, sectors and split distances.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/corners.hpp"
#include "recording/data.hpp"
#include "records/circuits.hpp"
#include "records/prefs_enums.hpp"

// Samples of the recording's "distance" channel (m).
struct DistanceSeries {
    std::vector<double> times;
    std::vector<double> values;
};

// Elapsed time and distance since a lap start, both from 0 and strictly increasing.
struct LapTimeDistance {
    std::vector<double> elapsed;
    std::vector<double> travelled;
};

struct Sector {
    std::string name;
    double start = 0.0;  // m along the lap
    double end = 0.0;
    friend bool operator==(const Sector&, const Sector&) = default;
};

namespace analysis::dist {

// Linear interpolation of ys over ascending xs, holding the end values outside.
double interp_clamped(std::span<const double> xs, std::span<const double> ys, double x);

// Cut points i × step (i = 1 … count) strictly below `length`, each labelled "250 m" (localised).
std::vector<std::pair<double, std::string>> step_boundaries(double step, std::size_t count, double length);

std::optional<DistanceSeries> distance_channel(const Recording& rec);

std::optional<LapTimeDistance> lap_time_distance(const Recording& rec, double t0, double t1);

// A lap of length L cut at the split distances, at the corner ends or every `step` metres.
std::vector<Sector> lap_sectors(double length, std::span<const Corner> corners,
                                std::span<const double> splits, SegMode mode, double step);

// Ascending distances along `profile` at which the lap [t0, t1] first crosses each split line.
std::vector<double> split_distances(const Recording& rec, const LapProfile& profile, double t0, double t1,
                                    std::span<const Seg> splits, std::string_view lat_name,
                                    std::string_view lng_name);

// `analysis::corners::lap_gps_profile` of the lap [t0, t1] carried to its two ends: the positions at t0
// and at t1, read on the track between the fixes around them, open and close it, so that its
// distance 0 is where its time 0 is, the lap's start.
std::optional<LapProfile> lap_profile_to_ends(const Recording& rec, double t0, double t1,
                                              std::string_view lat_name, std::string_view lng_name);

// Per lap, the elapsed time at 0 and at every sector end (NaN past the lap's end); none
// for a lap without profile.
std::vector<std::optional<std::vector<double>>> sample_laps_at_distance(
    std::span<const std::optional<LapProfile>> laps, std::span<const Sector> sectors);

}  // namespace analysis::dist
