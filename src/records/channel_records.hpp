#pragma once
// Stored forms of the channel alias records.
#include <string>
#include <vector>

#include "json/json.hpp"

// An equivalent channel of an alias: alias value = scale × source value + offset.
struct AliasCandidate {
    std::string channel;
    double scale = 1.0;
    double offset = 0.0;
    friend bool operator==(const AliasCandidate&, const AliasCandidate&) = default;
};

// A channel name supplied, when the recording lacks it, by the first present candidate.
struct AliasConfig {
    std::string target;
    std::vector<AliasCandidate> candidates;
    friend bool operator==(const AliasConfig&, const AliasConfig&) = default;
};

template <>
struct json::Record<AliasCandidate> {
    static constexpr std::string_view name = "AliasCandidate";
    static constexpr auto fields = std::tuple{
        json::field("channel", &AliasCandidate::channel, json::required),
        json::field("scale", &AliasCandidate::scale),
        json::field("offset", &AliasCandidate::offset),
    };
};
template <>
struct json::Record<AliasConfig> {
    static constexpr std::string_view name = "AliasConfig";
    static constexpr auto fields = std::tuple{
        json::field("target", &AliasConfig::target, json::required),
        json::field("candidates", &AliasConfig::candidates),
    };
};
