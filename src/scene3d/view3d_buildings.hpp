#pragma once
// Buildings around a point from OpenStreetMap through the Overpass API: the query, the reading of
// its reply into footprints in metres and heights from the tags, and the worker of the 3D view.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_value.hpp"
#include "net/http.hpp"
#include "system/jobs.hpp"
#include "system/lang.hpp"

namespace scene3d {

struct Building {
    std::vector<std::array<double, 2>> footprint;  // (east, north) metres from the set's centre, open ring
    double height = 5.0;                           // metres, 2 … 400
};

struct BuildingSet {
    std::vector<Building> buildings;
    std::array<double, 2> centre{};  // latitude, longitude of the query
};
// The failure kept in both languages, read in the one in force when drawn.
using BuildingsResult = std::expected<BuildingSet, sys::Bilingual>;

inline constexpr double BUILDINGS_RADIUS_M = 400.0;

// The Overpass host (a setting; VELKOR_OVERPASS_URL overrides it).
std::string overpass_base();
// [out:json][timeout:25];way["building"](around:400,LAT,LON);out geom 600; with 6 decimals.
std::string overpass_query(double latitude, double longitude);
std::string overpass_url(std::string_view base, double latitude, double longitude);

std::optional<double> parse_osm_number(std::string_view value);
// From "height", else "building:levels" × 3, else 5; `tags` may be absent or not an object.
double building_height(const json::Value* tags);
// The reply's ways with at least three distinct points, in reply order.
BuildingsResult parse_buildings(std::span<const std::uint8_t> body, double latitude, double longitude);

// The connect and total time-outs and the body cap of the 3D view's requests.
net::FetchOptions view3d_fetch_options();
inline constexpr const char* VIEW3D_USER_AGENT = "Quarn-Viewer/1.0 (3D view)";
// GET with the 3D view's headers.
net::HttpRequest view3d_get(std::string url);

BuildingsResult download_buildings(double latitude, double longitude, const net::FetchOptions& options);
// The worker's body: one message, then the sender is dropped.
void fetch_buildings(sys::jobs::Sender<BuildingsResult> tx, double latitude, double longitude);

}  // namespace scene3d
