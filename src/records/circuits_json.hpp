/*
 * Maps the circuit records to JSON by field lists, from the library down to the points of a line.
 */
#pragma once
// How the records of circuits.hpp read and write as JSON.
#include "json/json.hpp"
#include "records/circuits.hpp"

// Both ends are demanded, so a line with one point does not read.
template <>
struct json::Record<Seg> {
    static constexpr std::string_view name = "Seg";
    static constexpr auto fields = std::tuple{
        json::field("a", &Seg::a, json::required),
        json::field("b", &Seg::b, json::required),
    };
};
// All four values are demanded, even though the struct has defaults: a partial placement is
// rejected instead of being filled in.
template <>
struct json::Record<GeoTransform> {
    static constexpr std::string_view name = "GeoTransform";
    static constexpr auto fields = std::tuple{
        json::field("lat0", &GeoTransform::lat0, json::required),
        json::field("lon0", &GeoTransform::lon0, json::required),
        json::field("rot_deg", &GeoTransform::rot_deg, json::required),
        json::field("scale", &GeoTransform::scale, json::required),
    };
};
// Only name and bbox are demanded. An entry lacking either is one that library_from_text_skipping
// leaves out.
template <>
struct json::Record<Circuit> {
    static constexpr std::string_view name = "Circuit";
    static constexpr auto fields = std::tuple{
        json::field("name", &Circuit::name, json::required),
        json::field("bbox", &Circuit::bbox, json::required),
        json::field("finish", &Circuit::finish),
        json::field("splits", &Circuit::splits),
        json::field("georef", &Circuit::georef),
    };
};
// library_from_text_skipping reads this record by hand and knows only the key "circuits". A field
// added here must be added there too, or it would be passed over as an unknown key.
template <>
struct json::Record<records::circuits::Library> {
    static constexpr std::string_view name = "Library";
    static constexpr auto fields = std::tuple{
        json::field("circuits", &records::circuits::Library::circuits),
    };
};
