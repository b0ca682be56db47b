#pragma once
// A model's placement on the Earth: its record and file beside the model, the local
// east-north-up frame of the track, and the model-to-local transform.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "scene3d/metadata.hpp"
#include "system/lang.hpp"

namespace scene3d::splat_window {

struct GeoRef {
    double lat = 0, lon = 0, alt = 0;
    double yaw_deg = 0, pitch_deg = 0, roll_deg = 0;
    double scale = 1.0;
    bool z_up = false;
    std::uint8_t axes = 0;  // 0 not chosen (z_up decides), 1 Y down, 2 Z up, 3 Y up
};

using LatLon = std::pair<double, double>;
using Vec3d = std::array<double, 3>;
using Mat3d = std::array<double, 9>;  // column by column

// WGS-84 radii at a latitude in degrees: meridian M and prime vertical N.
struct Radii {
    double m = 0, n = 0, cos_lat = 1;
};
Radii radii_at(double lat_deg);

// (east, north) in metres of (lat, lon) around `origin`, and back.
std::pair<double, double> enu_offset(const LatLon& origin, double lat, double lon);
LatLon from_offset(const LatLon& origin, double east, double north);

// The convention actually used: `axes` when not 0, else 2 with z_up and 1 without.
std::uint8_t effective_axes(const GeoRef& g);

// L = scale · Rz(yaw) · Ry(pitch) · Rx(roll) · A, column by column.
Mat3d georef_transform(const GeoRef& g);
Vec3d transform_point(const Mat3d& m, const Vec3d& p);

// Where the model's origin lies in the local frame: (E, N, alt), (0, 0, alt) without origin.
Vec3d georef_translation(const GeoRef& g, const std::optional<LatLon>& origin);

// Any of the seven numbers or the effective convention differs (NaN counts as a change).
bool georef_differs(const GeoRef& a, const GeoRef& b);

// "<model path>.georef.json".
std::filesystem::path georef_path(const std::filesystem::path& model);
// The file's record; none when it is missing, unreadable or invalid. A record off the Earth is
// none too, with its refusal in `refused` when given.
std::optional<GeoRef> load_georef(const std::filesystem::path& model, std::string* refused = nullptr);

// Why a georeference cannot place a model on the Earth (|lat| > 90, |lon| > 180, |alt| > 100 km,
// scale ≤ 0, a number not finite), naming the field; none when it can.
std::optional<std::string> georef_refusal(const GeoRef& g);
// Written whole to a temporary sibling renamed over the file; the error is a message.
std::expected<void, sys::Bilingual> save_georef(const GeoRef& g, const std::filesystem::path& model);
// The file's text (pretty JSON, keys in the record's order); an error for non-finite numbers.
std::expected<std::string, std::string> georef_json(const GeoRef& g);
// A record off the Earth is refused with its `georef_refusal`.
std::expected<GeoRef, std::string> georef_from_json(std::string_view text);

// The placement a metadata.xml gives: its frame's origin moved by the model origin's offset,
// altitude tied to the first fix, Z up.
GeoRef georef_from_metadata(const scene3d::splat::MetadataGeoref& m, const std::optional<double>& origin_alt);
// Without file or metadata: at the track's first fix, Y up for a mesh, Y down for a scene.
GeoRef default_georef(const std::optional<LatLon>& origin, bool mesh);

// "origine ENU 45.2000000° / 5.7000000° — Z haut, échelle 1, …" (localised numbers).
std::string metadata_message(const scene3d::splat::MetadataGeoref& m,
                             const std::optional<double>& origin_alt);

}  // namespace scene3d::splat_window
