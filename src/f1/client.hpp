#pragma once
// The OpenF1 web client: a cached GET with a fixed pause before each network request and
// retries with back-off for overloaded or rate-limited replies. Blocking: worker threads only.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.hpp"
#include "system/refusal.hpp"

namespace f1 {

// The environment variable that overrides the API's base address (tests point it at a local server).
inline constexpr const char* kBaseEnv = "VELKOR_OPENF1_BASE";
// The API's base address: the setting, without a trailing slash.
std::string api_base();

// "<home>/.velkor/f1cache"; none without a home folder (then nothing is cached).
std::optional<std::filesystem::path> f1_cache_dir();
// The cache file's name of a URL: a hash of the whole URL, never its text.
std::string cache_file_name(std::string_view url);

// A host that connects, or sends under kStallBytes a second, for this long is given up.
inline constexpr long kStallSeconds = 20;
inline constexpr long kStallBytes = 512;

// What a download needs, copied into each worker.
struct Client {
    std::string base;
    std::optional<std::filesystem::path> cache_dir;
    net::Sleeper sleep;                  // empty: the thread sleeps for real
    std::function<double()> now_unix_s;  // empty: the system clock
    // Shared with the dialog that started the worker: set, it ends the request or the wait at once.
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    long stall_s = kStallSeconds;
    bool cancelled() const { return cancel && cancel->load(); }
};
// The setting's base, the home folder's cache, real sleeps and clock.
Client default_client();

// Per-request limits and the cache lifetime (none: a cached reply never expires).
struct GetLimits {
    std::size_t max_body = std::size_t{16} << 20;
    long timeout_s = 60;
    std::optional<double> max_age_s;
};
GetLimits list_limits(std::optional<double> max_age_s = std::nullopt);
GetLimits sample_limits();  // car data, positions, laps: long replies

struct Reply {
    std::vector<std::uint8_t> body;
    bool fresh = false;  // from the network, not yet in the cache
};

// The body of a cached reply, else of a GET after the 350 ms pause, retried on 429 and 5xx.
// Failures: "Réseau : {}" / "Network: {}", "OpenF1 : HTTP {} (…)" / "OpenF1: HTTP {} (…)", and
// "Annulé." / "Cancelled." once the client's cancel is set (the request and the waits end then);
// each in both languages.
std::expected<Reply, sys::Bilingual> openf1_get(const Client& client, std::string_view url,
                                                const GetLimits& limits);
// Keeps a fresh body that read well (write errors are ignored).
void store_in_cache(const Client& client, std::string_view url, std::span<const std::uint8_t> body);

// The GET, then the reader; the body is cached only when it came fresh and read well. A body
// that does not read is read again in the other language for its words there.
template <class Read>
auto get_read(const Client& client, std::string_view url, const GetLimits& limits, Read read)
    -> std::expected<typename decltype(read(std::span<const std::uint8_t>{}))::value_type, sys::Bilingual> {
    auto reply = openf1_get(client, url, limits);
    if (!reply) return std::unexpected(std::move(reply.error()));
    const std::span<const std::uint8_t> body(reply->body);
    auto rows = read(body);
    if (!rows)
        return std::unexpected(
            sys::base::refusal_in_both(std::move(rows.error()), [&] { return read(body); }));
    if (reply->fresh) store_in_cache(client, url, reply->body);
    return std::move(*rows);
}

// Request URLs (numbers in decimal, whatever the locale).
std::string meetings_url(std::string_view base, std::int64_t year);
std::string sessions_url(std::string_view base, std::int64_t meeting_key);
std::string drivers_url(std::string_view base, std::int64_t session_key);
std::string car_data_url(std::string_view base, std::int64_t session_key, std::int64_t driver_number);
std::string location_url(std::string_view base, std::int64_t session_key, std::int64_t driver_number);
std::string laps_url(std::string_view base, std::int64_t session_key, std::int64_t driver_number);

}  // namespace f1
