#pragma once
// Lap settings: manual cuts, a channel trigger, a GPS gate, the minimum lap time and the
// standing-start lap 0, with their stored form.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

enum class TriggerEdge : std::uint8_t { Rising, Falling, Both };

struct TriggerConfig {
    std::string channel;     // exact channel name
    double threshold = 0.0;  // in the channel's displayed unit
    TriggerEdge edge = TriggerEdge::Rising;
    friend bool operator==(const TriggerConfig&, const TriggerConfig&) = default;
};

// A gate line between two points, each [latitude, longitude] in decimal degrees.
struct GateConfig {
    std::pair<double, double> a{0.0, 0.0};
    std::pair<double, double> b{0.0, 0.0};
    friend bool operator==(const GateConfig&, const GateConfig&) = default;
};

struct Lap0Config {
    double stop_kmh = 0.0;
    double go_kmh = 0.0;
    friend bool operator==(const Lap0Config&, const Lap0Config&) = default;
};

struct LapConfig {
    std::vector<double> manual;  // cut times in seconds, any order
    std::optional<TriggerConfig> trigger;
    std::optional<GateConfig> gate;
    double min_lap_s = 5.0;
    std::optional<Lap0Config> lap0;
    friend bool operator==(const LapConfig&, const LapConfig&) = default;
};
