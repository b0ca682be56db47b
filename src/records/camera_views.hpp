#pragma once
// The camera-view file beside a 360° video: the views chosen in it and the camera's mount angle.
#include <vector>

#include "json/json.hpp"

struct Regard {
    float lacet = 0.0f;    // yaw, degrees
    float tangage = 0.0f;  // pitch, degrees
    float champ = 0.0f;    // field of view, degrees
    friend bool operator==(const Regard&, const Regard&) = default;
};

struct Angles {
    std::vector<Regard> vues;
    float montage_deg = 0.0f;
    friend bool operator==(const Angles&, const Angles&) = default;
};

template <>
struct json::Record<Regard> {
    static constexpr std::string_view name = "Regard";
    static constexpr auto fields = std::tuple{
        json::field("lacet", &Regard::lacet, json::required),
        json::field("tangage", &Regard::tangage, json::required),
        json::field("champ", &Regard::champ, json::required),
    };
};
template <>
struct json::Record<Angles> {
    static constexpr std::string_view name = "Angles";
    static constexpr auto fields = std::tuple{
        json::field("vues", &Angles::vues),
        json::field("montage_deg", &Angles::montage_deg),
    };
};
