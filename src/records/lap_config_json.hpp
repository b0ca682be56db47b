/*
 * Maps the lap settings to JSON keys, with the trigger, gate and lap 0 records nested in the outer
 * one.
 */
#pragma once
// How the records of lap_config.hpp read and write as JSON.
#include "json/json.hpp"
#include "records/lap_config.hpp"

// Names follow the enumerator order, from Rising as 0 to Both as 2.
template <>
struct json::Enum<TriggerEdge> {
    static constexpr std::string_view name = "TriggerEdge";
    static constexpr std::array<std::string_view, 3> names{"Rising", "Falling", "Both"};
};
// A trigger stored without an edge reads as Rising, the struct's default.
template <>
struct json::Record<TriggerConfig> {
    static constexpr std::string_view name = "TriggerConfig";
    static constexpr auto fields = std::tuple{
        json::field("channel", &TriggerConfig::channel, json::required),
        json::field("threshold", &TriggerConfig::threshold, json::required),
        json::field("edge", &TriggerConfig::edge),
    };
};
// Both ends are marked required, as one point gives no line.
template <>
struct json::Record<GateConfig> {
    static constexpr std::string_view name = "GateConfig";
    static constexpr auto fields = std::tuple{
        json::field("a", &GateConfig::a, json::required),
        json::field("b", &GateConfig::b, json::required),
    };
};
// The two speeds are marked required together, since the struct's 0.0 defaults are no useful
// setting.
template <>
struct json::Record<Lap0Config> {
    static constexpr std::string_view name = "Lap0Config";
    static constexpr auto fields = std::tuple{
        json::field("stop_kmh", &Lap0Config::stop_kmh, json::required),
        json::field("go_kmh", &Lap0Config::go_kmh, json::required),
    };
};
// No key is marked required: an empty object gives no cuts, trigger, gate or lap 0, and a 5 s
// minimum lap.
template <>
struct json::Record<LapConfig> {
    static constexpr std::string_view name = "LapConfig";
    static constexpr auto fields = std::tuple{
        json::field("manual", &LapConfig::manual), json::field("trigger", &LapConfig::trigger),
        json::field("gate", &LapConfig::gate),     json::field("min_lap_s", &LapConfig::min_lap_s),
        json::field("lap0", &LapConfig::lap0),
    };
};
