#pragma once
// Delta time against a reference lap: at equal distance (delta_t) and by nearest GPS point
// (delta_gps), and the matched position along the reference path.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "recording/data.hpp"

namespace analysis::delta {

// A lap as [start, end] on the recording's time base.
using LapSpan = std::pair<double, double>;

// Start and end of each lap of any lap list whose elements have `start` and `end`.
template <class Laps>
std::vector<LapSpan> lap_spans(const Laps& laps) {
    std::vector<LapSpan> out;
    for (const auto& lap : laps) out.emplace_back(lap.start, lap.end);
    return out;
}

struct ReferencePoint {
    double x = 0.0;  // m east of the mean position
    double y = 0.0;  // m north
    double t = 0.0;  // s since the reference lap's start
    double s = 0.0;  // m along the reference points
};

struct CellHash {
    std::size_t operator()(const std::pair<std::int64_t, std::int64_t>& k) const {
        return std::hash<std::int64_t>()(k.first) * 0x9E3779B97F4A7C15ull ^
               std::hash<std::int64_t>()(k.second);
    }
};

struct DeltaReference {
    std::vector<double> ref_dist;  // m, strictly increasing from 0
    std::vector<double> ref_time;  // s at each ref_dist
    std::vector<ReferencePoint> points;
    std::unordered_map<std::pair<std::int64_t, std::int64_t>, std::vector<std::size_t>, CellHash>
        cells;  // 10 m cells
    double lat0 = 0.0;
    double lng0 = 0.0;
    double kx = 1.0;  // m per degree of longitude
    double ky = 1.0;  // m per degree of latitude
};

struct GpsTrack {
    std::vector<double> times;
    std::vector<double> lat;
    std::vector<double> lng;
};

// Times and values (calibrated) of one channel.
using Series = std::pair<std::vector<double>, std::vector<double>>;

// A place on the reference path: its distance along it and the reference's time there.
struct ReferencePlace {
    double s = 0.0;
    double t = 0.0;
};

// One matching pass over a lap.
struct ReferenceMatcher {
    const DeltaReference* reference = nullptr;
    double progress = 0.0;
    std::uint32_t misses = 0;

    explicit ReferenceMatcher(const DeltaReference& ref) : reference(&ref) {}
    std::optional<std::size_t> locate(double lat, double lng);
    // `locate`, then the position projected on the reference path beside the point found (the
    // nearer of its two segments), its distance and time read there between the two fixes.
    std::optional<ReferencePlace> locate_along(double lat, double lng);
};

struct ComparedLap {
    const Recording* rec = nullptr;
    double start = 0.0;
    double end = 0.0;
};

std::optional<GpsTrack> gps_track(const Recording& rec);
Series channel_series(const Recording& rec, std::size_t channel);

// `distance`: (times, metres) of the same recording, absent without speed or GPS.
DeltaReference build_reference(
    const Recording& rec, LapSpan lap,
    std::optional<std::pair<std::span<const double>, std::span<const double>>> distance);

std::optional<Series> compute_delta_t(std::span<const LapSpan> laps, std::span<const double> times,
                                      std::span<const double> dist, const DeltaReference& ref);
std::optional<Series> compute_delta_gps(const Recording& rec, std::span<const LapSpan> laps,
                                        const DeltaReference& ref);

std::optional<std::size_t> nearest_reference_point(const DeltaReference& ref, double x, double y,
                                                   std::optional<std::pair<double, double>> window);

// For each compared lap: elapsed times and matched positions along the reference path, both
// strictly increasing.
std::vector<std::optional<Series>> delta_curves(std::span<const ComparedLap> laps, const DeltaReference& ref);

}  // namespace analysis::delta
