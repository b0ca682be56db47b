/*
 * Finds GNSS base stations near a point by reading three public catalogues: a coordinate list in
 * text, a paged JSON service and an NTRIP source table. Each has a parser that skips entries it
 * cannot use and gives the same BaseStation form. The search gathers them all, notes each
 * catalogue that failed or came back empty, then ranks by distance and keeps a limited number. One
 * failing catalogue does not stop the others, and the search fails only when no station at all was
 * found.
 */
#include "gnss/catalogues.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "gnss/series.hpp"
#include "gnss/spp.hpp"
#include "gnss/text.hpp"
#include "json/json_value.hpp"
#include "system/base.hpp"
#include "system/binio.hpp"
#include "system/lang.hpp"
#include "system/refusal.hpp"

namespace gnss::rtk {

const char* network_label(BaseNetwork n) {
    switch (n) {
        case BaseNetwork::Euref:
            return "EUREF/EPN";
        case BaseNetwork::NoaaCors:
            return "NOAA CORS";
        case BaseNetwork::Centipede:
            return "Centipede-RTK";
    }
    return "";
}

namespace {

std::string body_text(const std::vector<std::uint8_t>& b) {
    return sys::binio::utf8_lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// The fields are views into line, so they must not outlive its text.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> out;
    gnss::rinex::TokenReader tokens(line);
    while (const auto t = tokens.next()) out.push_back(*t);
    return out;
}

}  // namespace

// Reads stations as pairs of lines: one with the identifier and Earth-centred coordinates, then
// one with the velocities. Columns are not fixed, so the position is recognised by its size. A
// station is stored only once its velocity line has been accepted.
std::vector<BaseStation> parse_epn_ssc(std::string_view text) {
    struct Pending {
        std::string id;
        double x, y, z;
    };
    std::optional<Pending> pending;
    // Keyed by identifier: when a station appears several times the last complete pair wins, and
    // the output comes sorted by identifier.
    std::map<std::string, StationCoordinates> stored;
    for (gnss::rinex::text::LineCursor lines(text); !lines.done();) {
        const std::string_view line = lines.take();
        const auto f = fields_of(line);
        const std::size_t n = f.size();
        std::optional<std::size_t> position;
        std::array<double, 3> xyz{};
        if (n >= 8) {
            // Slides a window of three fields, k - 1 to k + 1, along the line. Starting at 3
            // leaves room for the identifier just before the window, at k - 2.
            for (std::size_t k = 3; k + 2 <= n && !position; ++k) {
                const auto x = sys::base::parse_f64(f[k - 1]), y = sys::base::parse_f64(f[k]),
                           z = sys::base::parse_f64(f[k + 1]);
                if (!x || !y || !z) continue;
                const double r = std::sqrt(*x * *x + *y * *y + *z * *z);
                // The distance from the Earth's centre must fit a point near the ground. For
                // example 4200000, 170000, 4780000 gives about 6365321 and is accepted, while
                // three small numbers such as sigmas are not.
                if (r >= 6200000.0 && r < 6600000.0) position = k, xyz = {*x, *y, *z};
            }
        }
        if (position) {
            const std::string_view id = f[*position - 2];
            // Short identifiers and ones that could not name a file are left out.
            if (id.size() < 4 || !valid_station_id(id)) continue;
            pending = Pending{std::string(id), xyz[0], xyz[1], xyz[2]};
            continue;
        }
        if (!pending) continue;
        if (n >= 4) {
            const auto vx = sys::base::parse_f64(f[1]), vy = sys::base::parse_f64(f[2]),
                       vz = sys::base::parse_f64(f[3]);
            // Station velocities are a few centimetres a year, so a value of 1 or more means this
            // is some other kind of line.
            if (vx && vy && vz && std::abs(*vx) < 1.0 && std::abs(*vy) < 1.0 && std::abs(*vz) < 1.0) {
                // The list's coordinates hold at the IGS14 reference epoch, whatever its data span says.
                stored[pending->id] = {pending->x, pending->y, pending->z, *vx, *vy, *vz, 2010.0};
            }
        }
        // Only the line right after a position can complete it; if that one does not fit, the
        // station is dropped.
        pending.reset();
    }
    std::vector<BaseStation> out;
    out.reserve(stored.size());
    for (const auto& [id, c] : stored) {
        const auto geo = gnss::geo::ecef_to_geodetic({c.x, c.y, c.z});
        out.push_back({.official = c,
                       .id = id,
                       .info = "30 s",
                       .lat = geo[0] * 57.29577951308232,
                       .lon = geo[1] * 57.29577951308232,
                       .downloadable = true,
                       .network = BaseNetwork::Euref});
    }
    return out;
}

// Reads one page of the query. Only a body that is not JSON is an error; a missing feature list
// gives an empty page, and features without a text identifier or both coordinates are passed over.
std::expected<CorsPage, std::string> parse_cors_page(std::span<const std::uint8_t> body) {
    auto doc = json::from_bytes<json::Value>(body);
    if (!doc) return std::unexpected("JSON ArcGIS : " + doc.error());
    CorsPage page;
    const json::Value* features = member(*doc, "features");
    if (features && features->kind == json::Value::Kind::Array) {
        // Counts every feature received, including those skipped below, because the caller uses it
        // to move the offset of the next page.
        page.elements = features->items.size();
        for (const json::Value& f : features->items) {
            const json::Value* a = member(f, "attributes");
            if (!a) continue;
            const json::Value* site = member(*a, "SITEID");
            const auto lat = number_of(member(*a, "LAT")), lon = number_of(member(*a, "LON"));
            if (!site || site->kind != json::Value::Kind::String || !lat || !lon) continue;
            const json::Value* status = member(*a, "STATUS");
            const bool has_status = status && status->kind == json::Value::Kind::String;
            // Closed sites are left out whatever the letter case. A site with no status text is
            // kept, with an empty info.
            if (has_status &&
                sys::binio::ascii_lower(status->string).find("decommission") != std::string::npos)
                continue;
            std::string id = sys::binio::ascii_lower(site->string);
            if (!valid_station_id(id)) continue;
            page.bases.push_back({.id = std::move(id),
                                  .info = has_status ? status->string : std::string(),
                                  .lat = *lat,
                                  .lon = *lon,
                                  .downloadable = true,
                                  .network = BaseNetwork::NoaaCors});
        }
    }
    const json::Value* more = member(*doc, "exceededTransferLimit");
    // A missing flag counts as the last page.
    page.more = more && more->kind == json::Value::Kind::Bool && more->boolean;
    return page;
}

std::vector<BaseStation> parse_sourcetable(std::string_view text) {
    std::vector<BaseStation> out;
    for (gnss::rinex::text::LineCursor lines(text); !lines.done();) {
        const std::string_view line = lines.take();
        if (line.size() < 4 || !line.starts_with("STR;")) continue;
        std::vector<std::string_view> f;
        // Empty fields are kept so that later ones stay at their index: "STR;A;;B" gives four
        // fields, the third empty.
        for (std::size_t at = 0;;) {
            const std::size_t semi = line.find(';', at);
            f.push_back(line.substr(at, semi == std::string_view::npos ? std::string_view::npos : semi - at));
            if (semi == std::string_view::npos) break;
            at = semi + 1;
        }
        // Index 10, the longitude, is the highest one read.
        if (f.size() < 11) continue;
        const auto lat = sys::base::parse_f64(f[9]), lon = sys::base::parse_f64(f[10]);
        // Zero for both coordinates is taken as no position given; a single zero is a valid place
        // on the equator or the prime meridian.
        if (!lat || !lon || (*lat == 0.0 && *lon == 0.0)) continue;
        if (!valid_station_id(f[1])) continue;
        out.push_back({.id = std::string(f[1]),
                       .info = sys::tr("temps réel (NTRIP) seulement", "real-time (NTRIP) only"),
                       .lat = *lat,
                       .lon = *lon,
                       .downloadable = false,
                       .network = BaseNetwork::Centipede});
    }
    return out;
}

// Haversine great-circle distance on a sphere, 12742 being twice the mean radius of 6371 km. One
// degree of latitude gives 12742 × 0.0087266, about 111.2 km.
double distance_km(double lat0, double lon0, double lat, double lon) {
    constexpr double d = 0.017453292519943295;
    const double s1 = std::sin((lat - lat0) * d / 2.0), s2 = std::sin((lon - lon0) * d / 2.0);
    const double a = s1 * s1 + std::cos(lat0 * d) * std::cos(lat * d) * s2 * s2;
    return 12742.0 * std::asin(std::sqrt(a));
}

// Archives and live streams have separate quotas, so many nearby streams cannot push out the
// stations whose data can be downloaded. With 30 archives and 3 streams, 12 + 3 = 15 are returned,
// still mixed in order of distance.
std::vector<BaseStation> select_bases(std::vector<BaseStation> bases, double lat0, double lon0) {
    for (BaseStation& b : bases) b.distance_km = distance_km(lat0, lon0, b.lat, b.lon);
    // The sort must come before the quotas, which keep the first entries they meet. Being stable,
    // it leaves equal distances in catalogue order.
    std::stable_sort(bases.begin(), bases.end(), [](const BaseStation& a, const BaseStation& b) {
        return total_less(a.distance_km, b.distance_km);
    });
    std::vector<BaseStation> out;
    std::size_t archives = 0, streams = 0;
    for (BaseStation& b : bases) {
        std::size_t& kept = b.downloadable ? archives : streams;
        if (kept < (b.downloadable ? 12u : 5u)) {
            ++kept;
            out.push_back(std::move(b));
        }
    }
    return out;
}

namespace {

// "<catalogue> : <text>" in both languages.
sys::Bilingual note(const char* catalogue, const sys::Bilingual& text) {
    return sys::Bilingual{std::string(catalogue) + " : " + text.fr, std::string(catalogue) + " : " + text.en};
}

}  // namespace

BaseSearchResult find_nearby_bases(const Web& web, double lat0, double lon0) {
    std::vector<sys::Bilingual> notes;
    std::vector<BaseStation> all;

    const FetchResult epn = http_get(web, web.hosts.epn + "/pub/station/coord/EPN/EPN_A_IGS14.SSC");
    if (const auto* f = std::get_if<Failed>(&epn)) {
        notes.push_back(note("EUREF", f->text));
    } else if (std::holds_alternative<NotFound>(epn)) {
        notes.push_back(note("EUREF", {"fichier SSC introuvable", "SSC file not found"}));
    } else {
        // The decoded text is a temporary that lasts until the end of this statement; the parser
        // copies what it keeps into its own strings.
        auto list = parse_epn_ssc(body_text(std::get<Body>(epn).bytes));
        if (list.empty()) notes.push_back(note("EUREF", {"SSC EPN illisible.", "Unreadable EPN SSC."}));
        all.insert(all.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    }

    // Pages are collected apart from the main list, so a failure on a later page also leaves out
    // the stations of the earlier ones.
    std::vector<BaseStation> cors;
    std::optional<sys::Bilingual> cors_failure;
    for (std::size_t offset = 0;;) {
        const std::string url =
            web.hosts.cors_catalogue +
            "/C8EMgrsFcRFL6LrL/arcgis/rest/services/NOAA_CORS_Network_Test/FeatureServer/0/query"
            "?where=1%3D1&outFields=SITEID,LAT,LON,STATUS&returnGeometry=false&resultOffset=" +
            std::to_string(offset) + "&f=json";
        const FetchResult r = http_get(web, url);
        if (const auto* f = std::get_if<Failed>(&r)) {
            cors_failure = f->text;
            break;
        }
        if (std::holds_alternative<NotFound>(r)) {
            cors_failure = sys::either("service ArcGIS introuvable");
            break;
        }
        const auto& bytes = std::get<Body>(r).bytes;
        auto page = parse_cors_page(bytes);
        if (!page) {
            cors_failure =
                sys::base::refusal_in_both(std::move(page.error()), [&] { return parse_cors_page(bytes); });
            break;
        }
        cors.insert(cors.end(), std::make_move_iterator(page->bases.begin()),
                    std::make_move_iterator(page->bases.end()));
        offset += page->elements;
        // An empty page would leave the offset unchanged and repeat the same request forever, even
        // with the flag set. The cap bounds a service that never clears it: with pages of 1000,
        // the loop ends after 21 requests.
        if (!page->more || page->elements == 0 || offset > 20000) break;
    }
    // A catalogue that answered but gave no usable station is reported like a failed one.
    if (!cors_failure && cors.empty()) cors_failure = sys::either("catalogue vide.");
    if (cors_failure)
        notes.push_back(note("NOAA CORS", *cors_failure));
    else
        all.insert(all.end(), std::make_move_iterator(cors.begin()), std::make_move_iterator(cors.end()));

    const FetchResult caster = http_get(web, web.hosts.caster + "/", true);
    if (const auto* f = std::get_if<Failed>(&caster)) {
        notes.push_back(note("Centipede", f->text));
    } else if (std::holds_alternative<NotFound>(caster)) {
        notes.push_back(note("Centipede", sys::either("caster injoignable")));
    } else {
        auto list = parse_sourcetable(body_text(std::get<Body>(caster).bytes));
        if (list.empty()) notes.push_back(note("Centipede", sys::either("sourcetable vide.")));
        all.insert(all.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    }

    // The notes become part of the error here; when at least one station was found they travel
    // beside the result instead.
    if (all.empty()) {
        sys::Bilingual text{"Aucun catalogue de bases accessible.", "No base catalogue reachable."};
        for (std::size_t i = 0; i < notes.size(); ++i) text.append(notes[i], i == 0 ? " " : " — ");
        return std::unexpected(std::move(text));
    }
    return BasesFound{select_bases(std::move(all), lat0, lon0), std::move(notes)};
}

// Runs the search as a job and hands back the receiving end. The job owns its own web settings, so
// the caller's need not outlive the call, and a failure of the job itself is turned into the same
// result type as a failed search.
sys::jobs::Receiver<BaseSearchResult> spawn_base_search(Web web, double lat0, double lon0) {
    return sys::jobs::spawn<BaseSearchResult>(
        [web = std::move(web), lat0, lon0](const sys::jobs::Sender<BaseSearchResult>& tx) {
            tx.send(find_nearby_bases(web, lat0, lon0));
        },
        [](sys::Bilingual failure) { return BaseSearchResult(std::unexpected(std::move(failure))); });
}

}  // namespace gnss::rtk
