/*
 * Maps channel aliases and their candidates to JSON by field lists.
 */
#pragma once
// How the records of channel_records.hpp read and write as JSON.
#include "json/json.hpp"
#include "records/channel_records.hpp"

// Only the channel is demanded. The struct's own initial values, scale 1 and offset 0, describe an
// unchanged copy of the source channel.
template <>
struct json::Record<AliasCandidate> {
    static constexpr std::string_view name = "AliasCandidate";
    static constexpr auto fields = std::tuple{
        json::field("channel", &AliasCandidate::channel, json::required),
        json::field("scale", &AliasCandidate::scale),
        json::field("offset", &AliasCandidate::offset),
    };
};
// Candidate order matters and must be preserved, since the first one present is used.
template <>
struct json::Record<AliasConfig> {
    static constexpr std::string_view name = "AliasConfig";
    static constexpr auto fields = std::tuple{
        json::field("target", &AliasConfig::target, json::required),
        json::field("candidates", &AliasConfig::candidates),
    };
};
