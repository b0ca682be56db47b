/*
 * Places a model on the Earth and keeps that placement in a JSON file beside it. A GeoRef comes
 * from the file, from metadata or from defaults; georef_transform and georef_translation then turn
 * it into the linear part and the offset that carry model points into the track's east-north-up
 * frame. Loading and parsing share georef_refusal, so both apply the same limits. Angles are
 * stored in degrees and converted to radians where they are used.
 */
#include "scene3d/georef.hpp"

#include <fmt/format.h>

#include <cmath>

#include "json/json.hpp"
#include "system/binio.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"

template <>
struct json::Record<scene3d::splat_window::GeoRef> {
    using G = scene3d::splat_window::GeoRef;
    // The seven numbers are required, while z_up and axes may be missing and then keep their
    // defaults, false and 0, which effective_axes reads as Y down.
    static constexpr std::string_view name = "GeoRef";
    static constexpr auto fields = std::tuple{
        json::field("lat", &G::lat, json::required),
        json::field("lon", &G::lon, json::required),
        json::field("alt", &G::alt, json::required),
        json::field("yaw_deg", &G::yaw_deg, json::required),
        json::field("pitch_deg", &G::pitch_deg, json::required),
        json::field("roll_deg", &G::roll_deg, json::required),
        json::field("scale", &G::scale, json::required),
        json::field("z_up", &G::z_up),
        json::field("axes", &G::axes),
    };
};

namespace scene3d::splat_window {
namespace {

constexpr double kA = 6378137.0;
constexpr double kE2 = 0.0066943799901413165;
// Equals kA · (1 − kE2), worked out beforehand; the three values must change together.
constexpr double kA1E2 = 6335439.3272928195;
constexpr double kDeg = 0.017453292519943295;  // π/180
constexpr double kRad = 57.29577951308232;     // 180/π

}  // namespace

// At the equator w is 1, so one degree spans about 110574 m northwards (m) and 111319 m eastwards
// (n · cos_lat).
Radii radii_at(double lat_deg) {
    const double phi = lat_deg * kDeg;
    const double s = std::sin(phi);
    const double w = 1.0 - kE2 * s * s;
    return {kA1E2 / (w * std::sqrt(w)), kA / std::sqrt(w), std::cos(phi)};
}

std::pair<double, double> enu_offset(const LatLon& origin, double lat, double lon) {
    const Radii r = radii_at(origin.first);
    return {(lon - origin.second) * kDeg * r.n * r.cos_lat, (lat - origin.first) * kDeg * r.m};
}

// Takes the radii at the origin's latitude, as enu_offset does, so that the two undo each other up
// to rounding.
LatLon from_offset(const LatLon& origin, double east, double north) {
    const Radii r = radii_at(origin.first);
    return {origin.first + north / r.m * kRad, origin.second + east / (r.n * r.cos_lat) * kRad};
}

std::uint8_t effective_axes(const GeoRef& g) {
    if (g.axes != 0) return g.axes;
    return g.z_up ? 2 : 1;
}

Mat3d georef_transform(const GeoRef& g) {
    // Half angles, because the rotation is first built as the unit quaternion (w, x, y, z) and
    // then expanded into matrix rows.
    const double hr = 0.5 * g.roll_deg * kDeg, hp = 0.5 * g.pitch_deg * kDeg, hy = 0.5 * g.yaw_deg * kDeg;
    const double cr = std::cos(hr), sr = std::sin(hr), cp = std::cos(hp), sp = std::sin(hp);
    const double cy = std::cos(hy), sy = std::sin(hy);
    const double w = cr * cp * cy + sr * sp * sy;
    const double x = sr * cp * cy - cr * sp * sy;
    const double y = cr * sp * cy + sr * cp * sy;
    const double z = cr * cp * sy - sr * sp * cy;
    // Rotation rows.
    const double r[3][3] = {
        {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
        {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
        {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)},
    };
    // Axis matrix rows.
    double a[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Turns the model's own axes into Z up before the rotation applies. A value other than 2 or 3
    // takes the Y-down case.
    switch (effective_axes(g)) {
        case 2:
            break;
        // The model's up vector (0, 1, 0) becomes (0, 0, 1).
        case 3:  // (x, −z, y)
            a[1][1] = 0, a[1][2] = -1, a[2][1] = 1, a[2][2] = 0;
            break;
        default:  // Y down: (x, z, −y)
            a[1][1] = 0, a[1][2] = 1, a[2][1] = -1, a[2][2] = 0;
            break;
    }
    Mat3d m{};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            double v = 0;
            for (int k = 0; k < 3; ++k) v += r[row][k] * a[k][col];
            // Stored column by column, the layout transform_point expects. With yaw 90, scale 1, Z
            // up and no other angle, m[0] is 0 and m[1] is 1: the model's x axis points north.
            m[static_cast<std::size_t>(col * 3 + row)] = g.scale * v;
        }
    return m;
}

// Applies the linear part alone; the caller adds the translation.
Vec3d transform_point(const Mat3d& m, const Vec3d& p) {
    return {m[0] * p[0] + m[3] * p[1] + m[6] * p[2], m[1] * p[0] + m[4] * p[1] + m[7] * p[2],
            m[2] * p[0] + m[5] * p[1] + m[8] * p[2]};
}

Vec3d georef_translation(const GeoRef& g, const std::optional<LatLon>& origin) {
    if (!origin) return {0, 0, g.alt};
    const auto [e, n] = enu_offset(*origin, g.lat, g.lon);
    return {e, n, g.alt};
}

// Compares the convention in effect, so axes 0 with z_up equals axes 2 and does not count as a
// change.
bool georef_differs(const GeoRef& a, const GeoRef& b) {
    // `!=` is true for NaN on either side.
    return a.lat != b.lat || a.lon != b.lon || a.alt != b.alt || a.yaw_deg != b.yaw_deg ||
           a.pitch_deg != b.pitch_deg || a.roll_deg != b.roll_deg || a.scale != b.scale ||
           effective_axes(a) != effective_axes(b);
}

std::filesystem::path georef_path(const std::filesystem::path& model) {
    std::filesystem::path p = model;
    // Appends to the whole name instead of replacing the extension: "a.ply" gives
    // "a.ply.georef.json", so models that differ in extension keep separate files.
    p += ".georef.json";
    return p;
}

std::expected<std::string, std::string> georef_json(const GeoRef& g) {
    for (double v : {g.lat, g.lon, g.alt, g.yaw_deg, g.pitch_deg, g.roll_deg, g.scale})
        if (!std::isfinite(v))
            return std::unexpected(sys::tr("géoréférence non finie", "georeference is not finite"));
    auto text = json::to_pretty_checked(g);
    if (!text) return std::unexpected(text.error());
    return *text;
}

std::optional<std::string> georef_refusal(const GeoRef& g) {
    // NaN fails each test because its comparisons are false. Scale needs the extra finite test,
    // since infinity is above 0. The first failing row is the one named in the message.
    const struct {
        const char* name;
        double value;
        bool ok;
    } fields[] = {
        {"lat", g.lat, std::abs(g.lat) <= 90},
        {"lon", g.lon, std::abs(g.lon) <= 180},
        {"alt", g.alt, std::abs(g.alt) <= 1e5},
        {"yaw_deg", g.yaw_deg, std::isfinite(g.yaw_deg)},
        {"pitch_deg", g.pitch_deg, std::isfinite(g.pitch_deg)},
        {"roll_deg", g.roll_deg, std::isfinite(g.roll_deg)},
        {"scale", g.scale, g.scale > 0 && std::isfinite(g.scale)},
    };
    for (const auto& f : fields)
        if (!f.ok)
            return sys::i18n::localize_number_text(fmt::format(
                fmt::runtime(sys::tr("Géoréférence refusée : {} = {} place le modèle hors de la Terre.",
                                     "Georeference refused: {} = {} puts the model off the Earth.")),
                f.name, f.value));
    return std::nullopt;
}

std::expected<GeoRef, std::string> georef_from_json(std::string_view text) {
    auto g = json::from_json<GeoRef>(text);
    if (!g) return g;
    if (auto refused = georef_refusal(*g)) return std::unexpected(std::move(*refused));
    return g;
}

std::optional<GeoRef> load_georef(const std::filesystem::path& model, std::string* refused) {
    // A georeference is a few hundred bytes: anything far larger is not one.
    std::error_code ec;
    // The error_code overload does not throw. If the size cannot be had, the read below decides;
    // above 1048576 bytes the file is not read.
    const auto size = std::filesystem::file_size(georef_path(model), ec);
    if (!ec && size > (std::uintmax_t{1} << 20)) return std::nullopt;
    const auto bytes = sys::binio::read_file(georef_path(model));
    if (!bytes) return std::nullopt;
    auto g = json::from_json<GeoRef>(*bytes);
    if (!g) return std::nullopt;
    // Only this failure fills `refused`, so a caller can tell a placement off the Earth from a
    // missing or malformed file.
    if (auto why = georef_refusal(*g)) {
        if (refused) *refused = std::move(*why);
        return std::nullopt;
    }
    return *g;
}

std::expected<void, sys::Bilingual> save_georef(const GeoRef& g, const std::filesystem::path& model) {
    // The text is made before the file is touched, so a non-finite number leaves the previous file
    // as it was.
    const auto text = georef_json(g);
    if (!text) return std::unexpected(sys::either(text.error()));
    if (auto w = sys::platform::write_file_atomic(georef_path(model), *text); !w)
        return std::unexpected(std::move(w.error()));
    return {};
}

GeoRef georef_from_metadata(const scene3d::splat::MetadataGeoref& m,
                            const std::optional<double>& origin_alt) {
    GeoRef g;
    const LatLon placed = from_offset({m.lat, m.lon}, m.origin[0], m.origin[1]);
    g.lat = placed.first;
    g.lon = placed.second;
    // Height relative to the first fix: a model origin at 250 m with a fix at 240 m gives 10.
    // Without a fix the height stays as given.
    g.alt = m.origin[2] - origin_alt.value_or(0.0);
    g.axes = 2;
    g.z_up = true;
    return g;
}

// Without an origin, latitude and longitude stay 0. For a scene, axes 0 with z_up false resolves
// to Y down.
GeoRef default_georef(const std::optional<LatLon>& origin, bool mesh) {
    GeoRef g;
    if (origin) g.lat = origin->first, g.lon = origin->second;
    g.axes = mesh ? 3 : 0;
    return g;
}

std::string metadata_message(const scene3d::splat::MetadataGeoref& m,
                             const std::optional<double>& origin_alt) {
    // Seven decimals of a degree resolve about 1 cm on the ground.
    std::string s = fmt::format("{} {:.7f}° / {:.7f}° — {}", sys::tr("origine ENU", "ENU origin"), m.lat,
                                m.lon, sys::tr("Z haut, échelle 1", "Z up, scale 1"));
    if (origin_alt)
        s += fmt::format(", {} {:.1f} m", sys::tr("zéro vertical au 1er fix", "vertical zero at 1st fix"),
                         *origin_alt);
    return sys::i18n::localize_number_text(std::move(s));
}

}  // namespace scene3d::splat_window
