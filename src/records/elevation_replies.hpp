/*
 * Describes two JSON reply shapes and the calls that read them from bytes. The record
 * specialisations tie keys to members, and both calls hand back either the filled record or an
 * error text.
 */
#pragma once
// Replies of the elevation services, read only.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/json.hpp"

struct OpenMeteoResp {
    std::vector<double> elevation;  // metres, one per requested point
};

// The optional keeps a missing height apart from a true 0 m at sea level, so test it before using
// the number.
struct TopoResult {
    std::optional<double> elevation;  // none where the dataset has no value
};

struct TopoResp {
    std::vector<TopoResult> results;
    std::optional<std::string> status;  // "OK" on success
};

// The key is marked required, since without the list there is nothing to use.
template <>
struct json::Record<OpenMeteoResp> {
    static constexpr std::string_view name = "OpenMeteoResp";
    static constexpr auto fields =
        std::tuple{json::field("elevation", &OpenMeteoResp::elevation, json::required)};
};

// Not marked required, so an entry without the key stays in the list with no height.
template <>
struct json::Record<TopoResult> {
    static constexpr std::string_view name = "TopoResult";
    static constexpr auto fields = std::tuple{json::field("elevation", &TopoResult::elevation)};
};

template <>
struct json::Record<TopoResp> {
    static constexpr std::string_view name = "TopoResp";
    static constexpr auto fields = std::tuple{json::field("results", &TopoResp::results, json::required),
                                              json::field("status", &TopoResp::status)};
};

std::expected<OpenMeteoResp, std::string> open_meteo_resp_from_json(std::span<const std::uint8_t> body);
// The status text is handed on without being compared with "OK", so that test falls to the caller.
std::expected<TopoResp, std::string> topo_resp_from_json(std::span<const std::uint8_t> body);
