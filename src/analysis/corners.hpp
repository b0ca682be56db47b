#pragma once
// Lap profiles from the GPS track, curvature, corner detection and corner metrics.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.hpp"
#include "recording/data.hpp"
#include "records/corner_config.hpp"

// A time span of the position track in local metres, with the distance along the path.
struct LapProfile {
    std::vector<double> times;
    std::vector<double> dist;  // from 0, strictly increasing
    std::vector<double> x;     // east of the first point
    std::vector<double> y;     // north of the first point
};

// Signed curvature (1/m, positive turning left) every 2 m along the path.
struct CurvatureProfile {
    std::vector<double> s;
    std::vector<double> k;
};

struct Corner {
    std::uint64_t number = 0;
    double start = 0.0;  // distances along the profile, m
    double apex = 0.0;
    double end = 0.0;
    double min_radius = 0.0;  // m, +inf for a straight
    double angle_deg = 0.0;   // total heading change, ≥ 0
    bool left = false;
    friend bool operator==(const Corner&, const Corner&) = default;
};

// Sample times and speeds in km/h.
struct SpeedSeries {
    std::vector<double> times;
    std::vector<double> kmh;
};

struct CornerMetrics {
    std::optional<double> brake_before_entry;  // m from the braking point to the corner start
    std::optional<double> brake_to_apex;       // m from the braking point to the apex
    double v_entry = 0.0;
    double v_min = 0.0;
    double v_exit = 0.0;
    double lat_g = 0.0;
    double duration_s = 0.0;
    double t_start = 0.0;
    double t_end = 0.0;
};

// One lap shown on the map; the first one is the reference lap.
struct LapSpan {
    std::string label;
    const Recording* recording = nullptr;
    double start = 0.0;
    double end = 0.0;
};

struct LapCornerInfo {
    std::string label;
    double v_min = 0.0;
    double duration_s = 0.0;
};

struct MapCorner {
    std::vector<std::pair<double, double>> outline;  // (latitude, longitude)
    std::vector<LapCornerInfo> laps;
    Corner corner;
    double apex_lat = 0.0;
    double apex_lng = 0.0;
};

using Rgba = std::array<std::uint8_t, 4>;

struct CornerMarker {
    std::string label;
    std::vector<std::pair<double, double>> outline;
    std::vector<std::pair<double, Rgba>> lap_speeds;  // (v_min, lap colour)
    std::pair<double, double> apex{0.0, 0.0};
    Rgba colour{0, 0, 0, 255};
};

namespace analysis::corners {

// A corner's short label: "T3 G" / "T3 D" (gauche, droite), "T3 L" / "T3 R" in English.
std::string corner_label(const Corner& c);

// The track between `start` and `end` in local metres; none for a span too short to use.
std::optional<LapProfile> lap_gps_profile(const Recording& rec, double start, double end,
                                          std::string_view lat_name, std::string_view lng_name);

CurvatureProfile curvature_profile(const LapProfile& profile);

// Smoothed curvature at each profile point.
std::vector<double> curvature_at_points(const LapProfile& profile);

std::vector<Corner> segment_corners(const LapProfile& profile, const SpeedSeries* speed,
                                    const CornerConfig& cfg);

// The recording's speed in km/h from the first usable of the known speed channels; missing
// samples are left out.
std::optional<SpeedSeries> speed_channel_kmh(const Recording& rec);

CornerMetrics corner_metrics(const LapProfile& profile, const SpeedSeries* speed, const Corner& corner);

// Corners of the first span, outlined on the map and measured on every span.
std::vector<MapCorner> compute_corners(std::span<const LapSpan> spans, std::string_view lat_name,
                                       std::string_view lng_name, const CornerConfig& cfg);

CornerMarker corner_marker(const MapCorner& corner, std::size_t index, std::span<const Rgba> lap_colours);

// A text colour that reads on a label box of colour `box`: `text` itself when its contrast with
// the box is at least 4.5:1, else mixed towards white (dark box) or black (light box) just far
// enough, so the hue still tells the laps apart.
Rgba legible_on(Rgba text, Rgba box);

}  // namespace analysis::corners
