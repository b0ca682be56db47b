/*
 * Maps the camera-view records to JSON by field lists, Angles holding the list of Regard entries.
 */
#pragma once
// How the records of camera_views.hpp read and write as JSON.
#include "json/json.hpp"
#include "records/camera_views.hpp"

template <>
struct json::Record<Regard> {
    static constexpr std::string_view name = "Regard";
    static constexpr auto fields = std::tuple{
        json::field("lacet", &Regard::lacet, json::required),
        json::field("tangage", &Regard::tangage, json::required),
        json::field("champ", &Regard::champ, json::required),
    };
};
// Neither field is demanded, unlike those of Regard, where a view lacking one of its three angles
// does not read.
template <>
struct json::Record<Angles> {
    static constexpr std::string_view name = "Angles";
    static constexpr auto fields = std::tuple{
        json::field("vues", &Angles::vues),
        json::field("montage_deg", &Angles::montage_deg),
    };
};
