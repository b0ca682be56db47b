#pragma once
// The correction's downloads: GET with retries, a flat per-user cache of archive files, and the
// official coordinates of NOAA CORS sites. Blocking: worker threads only.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/http.hpp"

namespace gnss::rtk {

// Web hosts, each with its scheme and port; the environment variables override the defaults.
struct Hosts {
    std::string epn;             // EPN station coordinate list
    std::string cors_catalogue;  // the feature service of NOAA's CORS layer
    std::string caster;          // Centipede-RTK NTRIP caster
    std::string ngs;             // NGS coordinate files
    std::string bkg;             // EUREF and IGS archives
    std::string noaa;            // NOAA CORS daily archive
};
Hosts default_hosts();

// A host that accepts and then sends nothing is given up after this long, per attempt.
inline constexpr long kStallSeconds = 20;

// What the downloads need, copied into each worker.
struct Web {
    Hosts hosts;
    std::filesystem::path cache;
    net::Sleeper sleep;                  // empty: the thread sleeps
    std::function<double()> now_unix_s;  // empty: the system clock
    // Shared with the window that started the worker: set, it ends requests and waits at once.
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    long stall_s = kStallSeconds;  // per attempt: connecting, or nothing received
    void wait(double seconds) const;
    double now() const;
    bool cancelled() const { return cancel && cancel->load(); }
};
Web default_web();

inline constexpr std::size_t kMaxBodyBytes = std::size_t{200} << 20;

struct Body {
    std::vector<std::uint8_t> bytes;
    bool from_cache = false;
};
struct NotFound {};
struct Failed {
    sys::Bilingual text;
};
using FetchResult = std::variant<Body, NotFound, Failed>;

// GET with up to three retries: transport errors after 0.5, 1, 2 s; 429 and 5xx after their
// Retry-After (1 … 30 s) or 1, 2, 4 s; 403 and 404 are NotFound at once. A silent host costs at
// most four stalls and 3.5 s of waits. With `plain_http` the URL may be plain http:// (a public
// listing served only so).
FetchResult http_get(const Web& web, const std::string& url, bool plain_http = false);

// "<home>/.quarn_rinex_cache" (not created).
std::filesystem::path cache_dir();
// Whether a cache file name is a bare name of archive characters.
bool bare_cache_name(std::string_view name);
// A non-empty cached file, else the download, stored atomically. Without `use_cache`, or with a
// name that is not bare, the cache is neither read nor written.
FetchResult fetch_cached(const Web& web, bool use_cache, const std::string& url, std::string_view file_name);
// Removes a cached file that turned out unreadable.
void forget_cached(const Web& web, std::string_view file_name);

struct StationCoordinates {
    double x = 0, y = 0, z = 0;     // m, ITRF2014
    double vx = 0, vy = 0, vz = 0;  // m per year
    double epoch = 2010.0;          // decimal year
    friend bool operator==(const StationCoordinates&, const StationCoordinates&) = default;
};

std::expected<StationCoordinates, std::string> parse_ngs_coordinates(std::string_view text);
// The failure kept in both languages.
std::expected<StationCoordinates, sys::Bilingual> fetch_ngs_coordinates(const Web& web,
                                                                        std::string_view site);

// Station identifiers that may enter a URL or a cache name: 4 to 9 ASCII letters or digits.
bool valid_station_id(std::string_view id);

}  // namespace gnss::rtk
