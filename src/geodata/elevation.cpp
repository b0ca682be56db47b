/*
 * Gets ground altitudes from web elevation services, either for a square grid around a point or
 * for the samples of a GPS track. Both paths format coordinates as text, send them in batches with
 * a pause between, and go through http_get_retry, which turns the two reply formats into one list
 * of numbers. For a track, fill_altitude first merges samples into grid cells to save requests,
 * then smooths the steps between cells by interpolating over time. Errors come back as bilingual
 * text, and a failed batch discards the whole result. spawn_altitude_job runs the track path as a
 * job.
 */
#include "geodata/elevation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "geodata/web.hpp"
#include "records/elevation_replies.hpp"
#include "system/lang.hpp"

namespace geodata::elevation {

namespace {

// The number of points per request. 250 points make batches of 100, 100 and 50, with two pauses
// between them.
constexpr std::size_t BATCH = 100;

std::string join(std::span<const std::string> items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += sep;
        out += items[i];
    }
    return out;
}

// Converting a double outside the range of int32 is undefined behaviour, so such values are pinned
// to the limits first: 3e9 becomes 2147483647. NaN fails both comparisons and needs its own test,
// giving 0.
std::int32_t saturate_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

sys::Bilingual incomplete_text() {
    return sys::in_both(
        [] { return sys::tr("Réponse d'élévation incomplète.", "Incomplete elevation response."); });
}

}  // namespace

// Cell size in degrees. In latitude 0.0003 is about 33 m, 0.00025 about 28 m and 0.001 about 111
// m. A smaller step gives finer altitudes but more cells, hence more requests and pauses.
double cell_step(DemSource source) {
    switch (source) {
        case SRTM30M:
            return 0.0003;
        case EUDEM25M:
            return 0.00025;
        default:
            return 0.001;
    }
}

double batch_pause_s(DemSource source) {
    return source == OPEN_METEO ? 0.4 : 1.1;
}

// elevation_url appends a path that starts with a slash, so a base address must not end with one.
std::string open_meteo_base() {
    return net::host_setting("VELKOR_OPEN_METEO_URL", "https://api.open-meteo.com");
}
std::string opentopodata_base() {
    return net::host_setting("VELKOR_OPENTOPODATA_URL", "https://api.opentopodata.org");
}

// Rounds to the nearest multiple of step, so index times step is the cell's centre. With a step of
// 0.0003, latitude 48.8566 gives 162855, whose centre is 48.8565.
Cell cell_of(double latitude, double longitude, double step) {
    return {saturate_i32(std::round(latitude / step)), saturate_i32(std::round(longitude / step))};
}

// Writes a decimal point whatever the locale. This matters because a comma separates the values in
// the request.
std::string fixed_text(double value, int decimals) {
    return fmt::format("{:.{}f}", value, decimals);
}

// Asks for the cell's centre, not for a sample's own position. Five decimals write the steps of
// cell_step exactly, the finest being 0.00025.
std::vector<std::string> cell_latitude_texts(std::span<const Cell> cells, double step) {
    std::vector<std::string> out;
    out.reserve(cells.size());
    for (const Cell& c : cells) out.push_back(fixed_text(static_cast<double>(c.first) * step, 5));
    return out;
}

std::vector<std::string> cell_longitude_texts(std::span<const Cell> cells, double step) {
    std::vector<std::string> out;
    out.reserve(cells.size());
    for (const Cell& c : cells) out.push_back(fixed_text(static_cast<double>(c.second) * step, 5));
    return out;
}

// Pairs the texts by position and stops at the shorter list.
std::vector<std::string> location_pair_texts(std::span<const std::string> latitudes,
                                             std::span<const std::string> longitudes) {
    const std::size_t n = std::min(latitudes.size(), longitudes.size());
    std::vector<std::string> out;
    out.reserve(n);
    for (std::size_t k = 0; k < n; ++k) out.push_back(latitudes[k] + "," + longitudes[k]);
    return out;
}

// Open-Meteo takes two parallel lists, the other service "lat,lon" pairs separated by %7C, the
// encoded form of "|". Any source other than OPEN_METEO and EUDEM25M asks for srtm30m.
std::string elevation_url(DemSource source, std::span<const std::string> latitudes,
                          std::span<const std::string> longitudes) {
    if (source == OPEN_METEO) {
        return open_meteo_base() + "/v1/elevation?latitude=" + join(latitudes, ",") +
               "&longitude=" + join(longitudes, ",");
    }
    const char* dataset = source == EUDEM25M ? "eudem25m" : "srtm30m";
    return opentopodata_base() + "/v1/" + dataset +
           "?locations=" + join(location_pair_texts(latitudes, longitudes), "%7C") +
           "&interpolation=bilinear";
}

Clients::Clients() {
    fetch.max_body = geodata::MAX_BODY;
    fetch.user_agent = geodata::user_agent();
}

// Values are returned in the order of the request, but their number is not checked here; callers
// compare it with what they asked for. A network error or an unreadable body ends the call at
// once, and only some HTTP statuses are tried again.
std::expected<std::vector<double>, sys::Bilingual> http_get_retry(DemSource source, const std::string& url,
                                                                  const Clients& clients) {
    for (unsigned retry = 0;; ++retry) {
        auto reply = net::fetch(net::http_get(url), clients.fetch);
        if (!reply) return std::unexpected(geodata::words_then("réseau : ", "network: ", reply.error()));
        if (reply->ok) {
            const std::vector<std::uint8_t> body = geodata::inflate_if_gzip(std::move(reply->body));
            if (source == OPEN_METEO) {
                auto r = open_meteo_resp_from_json(body);
                if (!r)
                    return std::unexpected(
                        geodata::words_then("Réponse illisible : ", "Unreadable response: ", r.error()));
                return std::move(r->elevation);
            }
            auto r = topo_resp_from_json(body);
            if (!r)
                return std::unexpected(
                    geodata::words_then("Réponse illisible : ", "Unreadable response: ", r.error()));
            // A reply without a status is accepted; only one that is present and differs from "OK"
            // is an error.
            if (r->status && *r->status != "OK") {
                return std::unexpected(
                    geodata::words_then("API élévation : ", "Elevation API: ", *r->status));
            }
            std::vector<double> out;
            out.reserve(r->results.size());
            for (const TopoResult& t : r->results) {
                // A point without altitude becomes NaN instead of being dropped, so that later
                // values stay aligned with their points.
                out.push_back(t.elevation.value_or(std::numeric_limits<double>::quiet_NaN()));
            }
            return out;
        }
        // Only 429 and the 5xx statuses are worth a wait. With retry running from 0, at most five
        // retries follow the first request, six in total; after that the status is reported.
        if ((reply->status == 429 || reply->status >= 500) && retry < 5) {
            clients.sleep(net::retry_wait_seconds(reply->headers, retry));
            continue;
        }
        return std::unexpected(sys::in_both([&] {
            return fmt::format(
                fmt::runtime(sys::tr("API élévation : HTTP {} (limite de débit ? réessayez plus tard)",
                                     "Elevation API: HTTP {} (rate limit? try again later)")),
                reply->status);
        }));
    }
}

// Returns n * n altitudes row by row, from south to north, and from west to east within a row. It
// always uses Open-Meteo, whatever source the track uses.
std::expected<std::vector<double>, sys::Bilingual> fetch_elevation_grid(double latitude, double longitude,
                                                                        double half_size_m,
                                                                        unsigned points_per_side,
                                                                        const Clients& clients) {
    // At least two points per side, so that span is never 0 in the divisions below.
    const std::size_t n = points_per_side < 3 ? 2 : points_per_side;
    constexpr double R = 6378137.0, D = 57.29577951308232, r = 0.017453292519943295;
    const double h = half_size_m;
    std::vector<std::string> lats, lons;
    lats.reserve(n * n);
    lons.reserve(n * n);
    const double span = static_cast<double>(n - 1);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            // Spreads the offsets evenly from -h to +h metres, then converts them to degrees on a
            // sphere of radius R. With h = 100 and n = 3 they are -100, 0 and 100 m, and 100 m is
            // about 0.0009°.
            const double la = (static_cast<double>(i) * 2 * h / span - h) / R * D + latitude;
            // Degrees of longitude shrink with the cosine of the latitude, so at 60° the same
            // distance takes twice as many degrees.
            const double lo =
                (static_cast<double>(j) * 2 * h / span - h) / (R * std::cos(r * latitude)) * D + longitude;
            lats.push_back(fixed_text(la, 6));
            lons.push_back(fixed_text(lo, 6));
        }
    }
    std::vector<double> out;
    out.reserve(n * n);
    for (std::size_t start = 0; start < lats.size(); start += BATCH) {
        if (start > 0) clients.sleep(batch_pause_s(OPEN_METEO));
        const std::size_t count = std::min(BATCH, lats.size() - start);
        const std::span<const std::string> la(lats.data() + start, count), lo(lons.data() + start, count);
        auto got = http_get_retry(OPEN_METEO, elevation_url(OPEN_METEO, la, lo), clients);
        if (!got) return std::unexpected(got.error());
        if (got->size() != count) return std::unexpected(incomplete_text());
        out.insert(out.end(), got->begin(), got->end());
    }
    return out;
}

// Works in four passes: assign samples to distinct cells, query each cell once, copy the altitudes
// back, then interpolate. The result has one entry per latitude, with NaN where a sample was
// rejected or its cell has no altitude. Times must not decrease, since the search among knots
// relies on their order.
AltitudeResult fill_altitude(DemSource source, std::span<const double> times,
                             std::span<const double> latitudes, std::span<const double> longitudes,
                             const std::vector<bool>& valid, const Clients& clients) {
    const std::size_t n = latitudes.size();
    const double step = cell_step(source);
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // A sample counts when it is flagged valid, has a time and a position on the globe other than (0, 0).
    std::vector<std::int64_t> cell_of_sample(n, -1);
    std::vector<Cell> cells;
    std::unordered_map<std::uint64_t, std::size_t> seen;
    for (std::size_t i = 0; i < n; ++i) {
        // The other lists may be shorter than latitudes; samples beyond their end are skipped, not
        // read.
        if (i >= valid.size() || !valid[i] || i >= longitudes.size() || i >= times.size()) continue;
        const double la = latitudes[i], lo = longitudes[i];
        // Outside the globe (a corrupt 1e39) is no position either.
        if (!(std::abs(la) <= 90.0) || !(std::abs(lo) <= 180.0) || (la == 0.0 && lo == 0.0)) continue;
        const Cell c = cell_of(la, lo, step);
        // Packs both indices into one key. The cast to uint32 comes first because a negative index
        // widened directly would fill the upper half with ones and overwrite the latitude part.
        const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.first)) << 32) |
                                  static_cast<std::uint32_t>(c.second);
        // A new cell gets the current size as its index, which is where the push_back below puts
        // it. A known cell keeps its first index, so a long stop costs one point.
        const auto [it, fresh] = seen.try_emplace(key, cells.size());
        if (fresh) cells.push_back(c);
        cell_of_sample[i] = static_cast<std::int64_t>(it->second);
    }
    if (cells.empty()) {
        return std::unexpected(sys::in_both([] {
            return sys::tr("Aucune position GPS valide pour interroger l'altitude.",
                           "No valid GPS position to query elevation for.");
        }));
    }
    std::vector<double> cell_alt(cells.size(), nan);
    for (std::size_t start = 0; start < cells.size(); start += BATCH) {
        if (start > 0) clients.sleep(batch_pause_s(source));
        const std::size_t count = std::min(BATCH, cells.size() - start);
        const std::span<const Cell> batch(cells.data() + start, count);
        const auto la = cell_latitude_texts(batch, step);
        const auto lo = cell_longitude_texts(batch, step);
        auto got = http_get_retry(source, elevation_url(source, la, lo), clients);
        if (!got) return std::unexpected(got.error());
        // Answers are matched to cells by position alone, so a list of another length cannot be
        // assigned and fails the whole call.
        if (got->size() != count) return std::unexpected(incomplete_text());
        std::copy(got->begin(), got->end(), cell_alt.begin() + static_cast<std::ptrdiff_t>(start));
    }
    std::vector<double> raw(n, nan);
    for (std::size_t i = 0; i < n; ++i) {
        if (cell_of_sample[i] >= 0) raw[i] = cell_alt[static_cast<std::size_t>(cell_of_sample[i])];
    }
    // One knot per run of samples sharing a cell with a finite altitude, at the run's middle time.
    std::vector<std::pair<double, double>> knots;
    for (std::size_t i = 0; i < n;) {
        if (cell_of_sample[i] < 0 || !std::isfinite(raw[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j + 1 < n && cell_of_sample[j + 1] == cell_of_sample[i] && std::isfinite(raw[j + 1])) ++j;
        // Three samples at 0, 1 and 2 s in one cell give a single knot at 1 s. Returning to the
        // cell later makes another knot.
        knots.emplace_back((times[i] + times[j]) / 2.0, raw[i]);
        i = j + 1;
    }
    // With fewer than two knots there is nothing to interpolate between, and the cell altitudes
    // are returned as they are.
    if (knots.size() < 2) return raw;
    std::vector<double> out(n, nan);
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(raw[i])) continue;
        const double t = times[i];
        // Before the first knot and after the last one the altitude is held constant, not
        // extrapolated.
        if (t <= knots.front().first) {
            out[i] = knots.front().second;
        } else if (t >= knots.back().first) {
            out[i] = knots.back().second;
        } else {
            // The last knot whose time is below t, and the next one.
            auto next = std::lower_bound(knots.begin(), knots.end(), t,
                                         [](const auto& k, double v) { return k.first < v; });
            // t lies strictly between the first and last knot times here, so next is neither begin
            // nor end and the step back is valid.
            const auto prev = next - 1;
            const double span = next->first - prev->first;
            // Knots (1 s, 100 m) and (4 s, 106 m) at t = 2 give f = 1/3 and 102 m. The test on
            // span avoids dividing by zero when two knots share a time.
            const double f = span > 0 ? (t - prev->first) / span : 0.0;
            out[i] = prev->second + f * (next->second - prev->second);
        }
    }
    return out;
}

// The lists are taken by value and moved into the job, which then owns them, so the caller may
// change or free its own data meanwhile. The second callable wraps a text as a failed
// AltitudeResult, giving it the same form as the errors of fill_altitude.
sys::jobs::Receiver<AltitudeResult> spawn_altitude_job(DemSource source, std::vector<double> times,
                                                       std::vector<double> latitudes,
                                                       std::vector<double> longitudes,
                                                       std::vector<bool> valid, Clients clients) {
    return sys::jobs::spawn<AltitudeResult>(
        [source, times = std::move(times), latitudes = std::move(latitudes),
         longitudes = std::move(longitudes), valid = std::move(valid),
         clients = std::move(clients)](const sys::jobs::Sender<AltitudeResult>& tx) {
            tx.send(fill_altitude(source, times, latitudes, longitudes, valid, clients));
        },
        [](sys::Bilingual text) { return AltitudeResult(std::unexpected(std::move(text))); });
}

}  // namespace geodata::elevation
