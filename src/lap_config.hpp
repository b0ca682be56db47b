#pragma once
// Lap-splitting settings: manual cuts, a trigger channel, a GPS gate, a minimum lap and
// the standing-start lap 0.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

enum class TriggerEdge : std::uint8_t { Rising, Falling, Both };

struct TriggerConfig {
    std::string channel;
    double threshold = 0.0;
    TriggerEdge edge = TriggerEdge::Rising;
    friend bool operator==(const TriggerConfig&, const TriggerConfig&) = default;
};

// The gate line's two ends as (latitude, longitude) in degrees.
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
    std::vector<double> manual;
    std::optional<TriggerConfig> trigger;
    std::optional<GateConfig> gate;
    double min_lap_s = 5.0;
    std::optional<Lap0Config> lap0;
    friend bool operator==(const LapConfig&, const LapConfig&) = default;
};
