#pragma once
// Stored forms of the channel alias records.
#include <string>
#include <vector>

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
