/*
 * Downloads files over HTTP with retries, cancellation and an optional disk cache, and reads
 * station coordinates from NGS text files. A Web value carries the hosts, the cache directory, the
 * cancel flag and replaceable clock and sleep functions through the calls. http_get sorts each
 * outcome into a body, a not-found or a failure; fetch_cached puts the disk in front of it, while
 * fetch_ngs_coordinates calls it directly and parses the result.
 */
#include "gnss/fetch.hpp"

#include <fmt/format.h>

#include "geodata/web.hpp"
#include "gnss/series.hpp"
#include "system/base.hpp"
#include "system/binio.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "system/refusal.hpp"

namespace gnss::rtk {

namespace fs = std::filesystem;

Hosts default_hosts() {
    return {
        .epn = net::host_setting("VELKOR_GNSS_EPN_HOST", "https://epncb.oma.be"),
        .cors_catalogue = net::host_setting("VELKOR_GNSS_CORS_LIST_HOST", "https://services2.arcgis.com"),
        .caster = net::host_setting("VELKOR_GNSS_CASTER_HOST", "http://caster.centipede.fr:2101"),
        .ngs = net::host_setting("VELKOR_GNSS_NGS_HOST", "https://geodesy.noaa.gov"),
        .bkg = net::host_setting("VELKOR_GNSS_BKG_HOST", "https://igs.bkg.bund.de"),
        .noaa = net::host_setting("VELKOR_GNSS_NOAA_HOST", "https://noaa-cors-pds.s3.amazonaws.com"),
    };
}

// A supplied `sleep` gets the whole duration in one call, so the slicing below applies only to the
// real sleep: 0.12 s is slept as 0.05, 0.05 and 0.02.
void Web::wait(double seconds) const {
    if (cancelled()) return;
    if (sleep) {
        sleep(seconds);
        return;
    }
    // In slices, so that a cancel ends the wait at once.
    for (double left = seconds; left > 0.0 && !cancelled(); left -= 0.05)
        net::real_sleep(std::min(left, 0.05));
}
double Web::now() const {
    return now_unix_s ? now_unix_s() : system_now();
}

Web default_web() {
    return {.hosts = default_hosts(), .cache = cache_dir()};
}

// Makes at most four attempts. Network errors, 429 and 5xx are tried again; 403 and 404 mean the
// file does not exist there and return at once, as does any other status from 400 up, as a
// failure.
FetchResult http_get(const Web& web, const std::string& url, bool plain_http) {
    net::FetchOptions options;
    options.max_body = kMaxBodyBytes;
    options.timeout_s = 1800;
    options.connect_timeout_s = web.stall_s;
    options.low_speed_bytes_s = 512;
    options.low_speed_time_s = web.stall_s;
    options.accept_encoding = false;  // archives stay as delivered
    options.plain_http = plain_http;
    options.cancel = web.cancel.get();
    const auto cancelled = [] {
        return Failed{sys::in_both([] { return sys::tr("Annulé.", "Cancelled."); })};
    };
    for (unsigned a = 0;; ++a) {
        if (web.cancelled()) return cancelled();
        auto reply = net::fetch(net::http_get(url), options);
        // Checked again before the reply is looked at, so that a cancelled transfer is reported as
        // cancelled and not as a network error or a reason to retry.
        if (web.cancelled()) return cancelled();
        if (!reply) {
            if (a == 3)
                return Failed{sys::in_both([&] {
                    return fmt::format(fmt::runtime(sys::tr("réseau : {} — {}", "network: {} — {}")),
                                       reply.error().now(), url);
                })};
            // The pause doubles: 0.5, 1, then 2 seconds; the fourth failure is returned instead.
            web.wait(0.5 * static_cast<double>(1u << a));
            continue;
        }
        if (reply->status < 400) return Body{std::move(reply->body)};
        const unsigned s = reply->status;
        if (s == 403 || s == 404) return NotFound{};
        if ((s == 429 || s >= 500) && a < 3) {
            // Here the reply's headers take part in choosing the pause, unlike after a network
            // error.
            web.wait(net::retry_wait_seconds(reply->headers, a, 30));
            continue;
        }
        return Failed{sys::either(fmt::format("HTTP {} — {}", s, url))};
    }
}

fs::path cache_dir() {
    // Without a home directory, the cache goes under the current one.
    return sys::platform::home_dir().value_or(fs::path(".")) / ".quarn_rinex_cache";
}

// Accepts 1 to 200 ASCII letters, digits, '_', '-' and '.', not starting with a dot. That excludes
// separators, "." and "..", so the name stays a single path component.
bool bare_cache_name(std::string_view name) {
    if (name.empty() || name.size() > 200 || name.front() == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

namespace {

std::optional<fs::path> cache_path(const Web& web, std::string_view name) {
    if (!bare_cache_name(name) || web.cache.empty()) return std::nullopt;
    fs::path p = web.cache / fs::path(std::string(name));
    // Confirms that the joined path is a direct child of the cache. The comparison is by path
    // elements, so a cache directory written with a trailing separator does not match and yields
    // no path.
    if (p.parent_path() != web.cache || p.filename() != fs::path(std::string(name))) return std::nullopt;
    return p;
}

}  // namespace

// A cached copy is served without asking the server and has no expiry; it stays until
// forget_cached removes it. With `use_cache` false, or a name that cache_path refuses, the disk is
// neither read nor written.
FetchResult fetch_cached(const Web& web, bool use_cache, const std::string& url, std::string_view file_name) {
    const auto path = use_cache ? cache_path(web, file_name) : std::nullopt;
    if (path) {
        std::error_code ec;
        if (fs::is_regular_file(*path, ec)) {
            // An empty or unreadable file counts as absent and is downloaded again. The `true`
            // marks the bytes as coming from the disk.
            if (auto text = sys::platform::read_file(*path, kMaxBodyBytes); text && !text->empty())
                return Body{std::vector<std::uint8_t>(text->begin(), text->end()), true};
        }
    }
    FetchResult r = http_get(web, url);
    if (path) {
        // Only bodies are stored, so a not-found or a failure is asked again next time. A failed
        // write is ignored: the caller still gets the download.
        if (auto* body = std::get_if<Body>(&r)) {
            std::error_code ec;
            fs::create_directories(web.cache, ec);
            (void)sys::platform::write_file_atomic(
                *path,
                std::string_view(reinterpret_cast<const char*>(body->bytes.data()), body->bytes.size()));
        }
    }
    return r;
}

void forget_cached(const Web& web, std::string_view file_name) {
    if (const auto path = cache_path(web, file_name)) {
        std::error_code ec;
        fs::remove(*path, ec);
    }
}

namespace {

bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The number after the first '=' that follows the first occurrence of the label.
std::optional<double> label_value(std::string_view text, std::string_view label) {
    const std::size_t at = text.find(label);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t eq = text.find('=', at + label.size());
    if (eq == std::string_view::npos) return std::nullopt;
    std::size_t a = eq + 1;
    while (a < text.size() && is_ws(text[a])) ++a;
    std::size_t b = a;
    while (b < text.size() && !is_ws(text[b])) ++b;
    return sys::base::parse_f64(text.substr(a, b - a));
}

}  // namespace

// Needs the position section with X, Y and Z; velocities are optional and become 0 when absent.
// The search takes the first match, and "X " also occurs inside "VX ", so the position lines have
// to precede the velocity lines.
std::expected<StationCoordinates, std::string> parse_ngs_coordinates(std::string_view text) {
    const std::size_t pos = text.find("ITRF2014 POSITION");
    if (pos == std::string_view::npos)
        return std::unexpected(std::string(sys::tr("section ITRF2014 absente", "ITRF2014 section missing")));
    const std::string_view p = text.substr(pos);
    StationCoordinates c;
    if (const std::size_t e = p.find("EPOCH"); e != std::string_view::npos) {
        // Skips the five letters of the word, then blanks and opening brackets: "EPOCH 2010.0)"
        // gives 2010.0, also the fallback when no number follows.
        std::size_t a = e + 5;
        while (a < p.size() && (p[a] == ' ' || p[a] == '(')) ++a;
        std::size_t b = a;
        while (b < p.size() && (p[b] == '.' || (p[b] >= '0' && p[b] <= '9'))) ++b;
        c.epoch = sys::base::parse_f64(p.substr(a, b - a)).value_or(2010.0);
    }
    const auto x = label_value(p, "X "), y = label_value(p, "Y "), z = label_value(p, "Z ");
    if (!x) return std::unexpected(std::string("X absent"));
    if (!y) return std::unexpected(std::string("Y absent"));
    if (!z) return std::unexpected(std::string("Z absent"));
    c.x = *x, c.y = *y, c.z = *z;
    const std::size_t v = text.find("ITRF2014 VELOCITY");
    // Without the heading the view is empty, so no velocity can be picked up from another section.
    const std::string_view vel = v == std::string_view::npos ? std::string_view{} : text.substr(v);
    c.vx = label_value(vel, "VX ").value_or(0.0);
    c.vy = label_value(vel, "VY ").value_or(0.0);
    c.vz = label_value(vel, "VZ ").value_or(0.0);
    return c;
}

std::expected<StationCoordinates, sys::Bilingual> fetch_ngs_coordinates(const Web& web,
                                                                        std::string_view site) {
    const sys::Bilingual not_found{"fichier coord introuvable", "coord file not found"};
    const std::string id = sys::binio::ascii_lower(site);
    // Checked before the URL is built, so a malformed identifier costs no request and gets the
    // same answer as a missing file.
    if (!valid_station_id(id)) return std::unexpected(not_found);
    const std::string url =
        web.hosts.ngs + "/corsdata/coord/coord_14/" + geodata::percent_encode(id) + "_14.coord.txt";
    FetchResult r = http_get(web, url);
    if (auto* f = std::get_if<Failed>(&r)) return std::unexpected(std::move(f->text));
    if (std::holds_alternative<NotFound>(r)) return std::unexpected(not_found);
    const auto& bytes = std::get<Body>(r).bytes;
    const std::string text =
        sys::binio::utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    auto c = parse_ngs_coordinates(text);
    // The error is a single text, so the parse is passed along to be run again on the same input
    // for the message in both languages.
    if (!c)
        return std::unexpected(
            sys::base::refusal_in_both(std::move(c.error()), [&] { return parse_ngs_coordinates(text); }));
    return *c;
}

// Four to nine ASCII letters or digits, which covers both four-character site names and
// nine-character RINEX 3 ones.
bool valid_station_id(std::string_view id) {
    if (id.size() < 4 || id.size() > 9) return false;
    for (char c : id)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

}  // namespace gnss::rtk
