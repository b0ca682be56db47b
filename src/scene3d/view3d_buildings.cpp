/*
 * Downloads the OpenStreetMap buildings around a point and turns them into footprints in metres
 * with a height each. fetch_buildings runs the whole chain on a worker: query, GET request, status
 * check, decompression, then parse_buildings. A failure of the network, the status or the reply's
 * overall shape comes back as a bilingual message in the result, while a single unusable element
 * is skipped so that the others survive. Nothing is kept between calls.
 */
#include "scene3d/view3d_buildings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "geodata/web.hpp"
#include "system/lang.hpp"

namespace scene3d {

namespace {

// Radius in metres that turns an angle in radians into a distance on the ground: one degree of
// latitude gives about 111,319 m.
constexpr double R = 6378137.0;

// Absent tags, a missing key, a value that is not a string and an unreadable number all give
// nullopt, which lets building_height move on to its next source.
std::optional<double> string_tag(const json::Value* tags, std::string_view key) {
    const json::Value* v = tags ? member(*tags, key) : nullptr;
    if (!v || v->kind != json::Value::Kind::String) return std::nullopt;
    return parse_osm_number(v->string);
}

}  // namespace

std::string overpass_base() {
    // Trailing slashes are removed because overpass_url adds its own before the path.
    std::string b = net::host_setting("VELKOR_OVERPASS_URL", "https://overpass-api.de");
    while (!b.empty() && b.back() == '/') b.pop_back();
    return b;
}

// "out geom" puts the node coordinates inside each way, where parse_buildings reads them, and 600
// caps the number of elements. Six decimals of a degree are about 0.1 m.
std::string overpass_query(double latitude, double longitude) {
    return fmt::format("[out:json][timeout:25];way[\"building\"](around:{:.0f},{:.6f},{:.6f});out geom 600;",
                       BUILDINGS_RADIUS_M, latitude, longitude);
}

// The query holds quotes, brackets and semicolons, so it is encoded to travel as a single
// parameter value.
std::string overpass_url(std::string_view base, double latitude, double longitude) {
    return fmt::format("{}/api/interpreter?data={}", base,
                       geodata::percent_encode(overpass_query(latitude, longitude)));
}

// Reads the number a tag starts with and ignores what follows: "12,5 m" gives 12.5, while "~10"
// gives nothing because its first character is refused.
std::optional<double> parse_osm_number(std::string_view value) {
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!value.empty() && space(value.front())) value.remove_prefix(1);
    while (!value.empty() && space(value.back())) value.remove_suffix(1);
    std::string prefix;
    for (char c : value) {
        if (c == ',') c = '.';
        if (!((c >= '0' && c <= '9') || c == '-' || c == '.')) break;
        prefix += c;
    }
    if (prefix.empty()) return std::nullopt;
    double v = 0;
    const auto [end, ec] =
        std::from_chars(prefix.data(), prefix.data() + prefix.size(), v, std::chars_format::fixed);
    // The whole prefix must form one number. "10-12" is collected entirely, but the conversion
    // stops at the minus, so the range is refused rather than read as 10. A value out of range is
    // refused too.
    if (ec != std::errc() || end != prefix.data() + prefix.size()) return std::nullopt;
    return v;
}

// A readable height wins over the level count, and an unreadable one falls through to it. Four
// levels give 12 m, zero levels are raised to 2.5 m, and a height of 1 becomes 2 m.
double building_height(const json::Value* tags) {
    if (!tags || tags->kind != json::Value::Kind::Object) return 5.0;
    if (const auto h = string_tag(tags, "height")) return std::clamp(*h, 2.0, 400.0);
    if (const auto levels = string_tag(tags, "building:levels")) return std::clamp(3.0 * *levels, 2.5, 400.0);
    return 5.0;
}

BuildingsResult parse_buildings(std::span<const std::uint8_t> body, double latitude, double longitude) {
    auto doc = json::from_bytes<json::Value>(body);
    if (!doc)
        return std::unexpected(
            geodata::words_then("réponse illisible : ", "unreadable response: ", doc.error()));
    const json::Value* elements = member(*doc, "elements");
    if (!elements || elements->kind != json::Value::Kind::Array)
        return std::unexpected(sys::Bilingual{"réponse sans « elements »", "response without “elements”"});
    BuildingSet set;
    set.centre = {latitude, longitude};
    // One cosine, taken at the query's latitude, serves for each point, which is adequate over a
    // few hundred metres. At 60° it is 0.5, so 0.001° of longitude is about 56 m against 111 m for
    // latitude.
    const double cos0 = std::cos(latitude * (std::numbers::pi / 180));
    for (const json::Value& e : elements->items) {
        const json::Value* type = member(e, "type");
        const json::Value* geometry = member(e, "geometry");
        if (!type || type->kind != json::Value::Kind::String || type->string != "way") continue;
        if (!geometry || geometry->kind != json::Value::Kind::Array) continue;
        Building b;
        for (const json::Value& node : geometry->items) {
            const auto lat = number_of(member(node, "lat"));
            const auto lon = number_of(member(node, "lon"));
            // A node without both coordinates is left out and the rest of the ring is kept.
            if (!lat || !lon) continue;
            b.footprint.push_back({(*lon - longitude) * (std::numbers::pi / 180) * R * cos0,
                                   (*lat - latitude) * (std::numbers::pi / 180) * R});
        }
        if (b.footprint.size() > 1) {
            const auto& first = b.footprint.front();
            const auto& last = b.footprint.back();
            // A closed way repeats its first node at the end. That copy, matched within 1 cm on
            // each axis, is removed to keep the ring open: five nodes around a rectangle leave
            // four corners.
            if (std::abs(first[0] - last[0]) < 0.01 && std::abs(first[1] - last[1]) < 0.01)
                b.footprint.pop_back();
        }
        // Tested after the closing point is gone, so a ring A, B, A counts as two points and is
        // dropped.
        if (b.footprint.size() < 3) continue;
        b.height = building_height(member(e, "tags"));
        set.buildings.push_back(std::move(b));
    }
    return set;
}

// The 45 s total is longer than the 25 s the query allows the server, which leaves time for the
// reply to travel.
net::FetchOptions view3d_fetch_options() {
    net::FetchOptions o;
    o.max_body = geodata::MAX_BODY;
    o.connect_timeout_s = 10;
    o.timeout_s = 45;
    return o;
}

net::HttpRequest view3d_get(std::string url) {
    net::HttpRequest request;
    request.method = "GET";
    request.url = std::move(url);
    net::push_header(request.headers, "Accept", "*/*");
    net::push_header(request.headers, "User-Agent", VIEW3D_USER_AGENT);
    return request;
}

BuildingsResult download_buildings(double latitude, double longitude, const net::FetchOptions& options) {
    auto reply = net::fetch(view3d_get(overpass_url(overpass_base(), latitude, longitude)), options);
    if (!reply) return std::unexpected(geodata::words_then("réseau : ", "network: ", reply.error()));
    // Checked before parsing, so an error page is reported by its status and not as unreadable
    // JSON.
    if (reply->status < 200 || reply->status >= 300)
        return std::unexpected(sys::either(fmt::format("Overpass : HTTP {}", reply->status)));
    return parse_buildings(geodata::inflate_if_gzip(std::move(reply->body)), latitude, longitude);
}

// Success and failure both travel as the one message, so the receiver has a single case to wait
// for.
void fetch_buildings(sys::jobs::Sender<BuildingsResult> tx, double latitude, double longitude) {
    tx.send(download_buildings(latitude, longitude, view3d_fetch_options()));
}

}  // namespace scene3d
