/*
 * Fetches OpenF1 replies through a disk cache keyed by the request's URL. A request first looks
 * for a kept file; failing that, it pauses, then loops over network attempts until a 2xx reply, a
 * final failure or a cancel. The fetch does not write the cache itself: it marks the reply fresh,
 * and the caller stores the body once its reader has accepted it, so an unreadable reply is not
 * kept. Lists without a row are refused on both the store and the read side. The client's cancel
 * flag is looked at around each wait and each attempt.
 */
#include "f1/client.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>

#include "system/lang.hpp"
#include "system/platform.hpp"

namespace f1 {

namespace fs = std::filesystem;

std::string api_base() {
    // The URL builders add their own slash, and the cache name hashes the whole URL: without the
    // trimming, "…/v1" and "…/v1/" would keep separate copies of the same replies.
    std::string base = net::host_setting(kBaseEnv, "https://api.openf1.org/v1");
    while (base.ends_with('/')) base.pop_back();
    return base;
}

std::optional<fs::path> f1_cache_dir() {
    auto home = sys::platform::home_dir();
    if (!home) return std::nullopt;
    return *home / ".velkor" / "f1cache";
}

std::string cache_file_name(std::string_view url) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    std::string out;
    // SHA-256 gives 32 bytes, so the name is 64 hex digits and ".json"; byte 0xa7 becomes "a7".
    // The name is empty if the digest fails.
    if (EVP_Digest(url.data(), url.size(), digest, &len, EVP_sha256(), nullptr) != 1) return out;
    static constexpr char hex[] = "0123456789abcdef";
    for (unsigned i = 0; i < len; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out + ".json";
}

Client default_client() {
    return Client{api_base(), f1_cache_dir(), {}, {}};
}

GetLimits list_limits(std::optional<double> max_age_s) {
    // 16 MiB and 60 s; the age decides how long a kept list may stand in for a request.
    return GetLimits{std::size_t{16} << 20, 60, max_age_s};
}

GetLimits sample_limits() {
    // 256 MiB and 600 s, with no expiry: samples kept once are not asked for again while their
    // file remains.
    return GetLimits{std::size_t{256} << 20, 600, std::nullopt};
}

namespace {

void pause(const Client& client, double seconds) {
    if (client.cancelled()) return;
    // A sleeper set on the client gets the whole wait in one call, so tests can record it without
    // waiting.
    if (client.sleep) {
        client.sleep(seconds);
        return;
    }
    // In slices, so that a cancel ends the wait at once.
    for (double left = seconds; left > 0.0 && !client.cancelled(); left -= 0.05)
        net::real_sleep(std::min(left, 0.05));
}

double now_s(const Client& client) {
    if (client.now_unix_s) return client.now_unix_s();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A reply without a row: a session that has not run yet answers so, and would stay empty.
bool no_rows(std::string_view body) {
    // Looks at the outer brackets without parsing: "[ ]\n" has no row, while "[{}]", an object or
    // an empty body returns false.
    const std::size_t a = body.find_first_not_of(" \t\r\n");
    if (a == std::string_view::npos || body[a] != '[') return false;
    const std::size_t b = body.find_first_not_of(" \t\r\n", a + 1);
    return b != std::string_view::npos && body[b] == ']' &&
           body.find_first_not_of(" \t\r\n", b + 1) == std::string_view::npos;
}

std::optional<std::vector<std::uint8_t>> read_cached(const Client& client, std::string_view url,
                                                     const GetLimits& limits) {
    if (!client.cache_dir) return std::nullopt;
    const fs::path file = *client.cache_dir / cache_file_name(url);
    std::error_code ec;
    if (limits.max_age_s) {
        const auto written = fs::last_write_time(file, ec);
        if (ec) return std::nullopt;
        // File stamps may count from another epoch; to_sys brings them to the system clock's, to
        // compare with `now_s`.
        const double at =
            std::chrono::duration<double>(std::chrono::file_clock::to_sys(written).time_since_epoch())
                .count();
        // Negated so that a NaN age counts as expired. With a limit of 86400 s, a file exactly
        // that old is asked again.
        if (!(now_s(client) - at < *limits.max_age_s)) return std::nullopt;
    }
    auto text = sys::platform::read_file(file, limits.max_body);
    // An empty list kept by an earlier version is asked again.
    if (!text || text->empty() || no_rows(*text)) return std::nullopt;
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

sys::Bilingual http_failure(std::uint16_t status) {
    return sys::in_both([&] {
        return fmt::format(fmt::runtime(sys::tr("OpenF1 : HTTP {} (limite de débit ? réessayez plus tard)",
                                                "OpenF1: HTTP {} (rate limit? try again later)")),
                           status);
    });
}

}  // namespace

std::expected<Reply, sys::Bilingual> openf1_get(const Client& client, std::string_view url,
                                                const GetLimits& limits) {
    // A hit returns before the pause and is not fresh: storing it again would renew the file's
    // time and stretch its lifetime.
    if (auto cached = read_cached(client, url, limits)) return Reply{std::move(*cached), false};
    const auto cancelled = [] {
        return std::unexpected(sys::in_both([] { return sys::tr("Annulé.", "Cancelled."); }));
    };
    pause(client, 0.35);
    net::FetchOptions options;
    options.max_body = limits.max_body;
    options.timeout_s = limits.timeout_s;
    options.connect_timeout_s = client.stall_s;
    options.low_speed_bytes_s = kStallBytes;
    options.low_speed_time_s = client.stall_s;
    options.cancel = client.cancel.get();
    for (unsigned attempt = 0;; ++attempt) {
        if (client.cancelled()) return cancelled();
        auto r = net::fetch(net::http_get(url), options);
        // Checked before the result, since a cancelled request would otherwise be reported as a
        // network failure.
        if (client.cancelled()) return cancelled();
        if (!r)
            return std::unexpected(sys::in_both([&] {
                return fmt::format(fmt::runtime(sys::tr("Réseau : {}", "Network: {}")), r.error().now());
            }));
        // Only a 2xx reply is a body to keep; a redirect that was not followed is not one.
        if (r->ok && r->status >= 200 && r->status < 300) return Reply{std::move(r->body), true};
        const bool retry = r->status == 429 || r->status >= 500;
        // `attempt` starts at 0, so a busy server gets six requests at most. Other statuses, such
        // as 404, fail at once, as do transport errors above.
        if (!retry || attempt >= 5) return std::unexpected(http_failure(r->status));
        pause(client, net::retry_wait_seconds(r->headers, attempt));
    }
}

void store_in_cache(const Client& client, std::string_view url, std::span<const std::uint8_t> body) {
    if (!client.cache_dir || body.empty() ||
        no_rows(std::string_view(reinterpret_cast<const char*>(body.data()), body.size())))
        return;
    std::error_code ec;
    // An error here is not looked at: the download already succeeded, and a body that is not kept
    // only costs another request later.
    fs::create_directories(*client.cache_dir, ec);
    (void)sys::platform::write_file_atomic(
        *client.cache_dir / cache_file_name(url),
        std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

std::string meetings_url(std::string_view base, std::int64_t year) {
    // The text is also the cache key: reordering or respelling a parameter, here or in the
    // builders below, orphans the replies already kept.
    return fmt::format("{}/meetings?year={}", base, year);
}
std::string sessions_url(std::string_view base, std::int64_t meeting_key) {
    return fmt::format("{}/sessions?meeting_key={}", base, meeting_key);
}
std::string drivers_url(std::string_view base, std::int64_t session_key) {
    return fmt::format("{}/drivers?session_key={}", base, session_key);
}
std::string car_data_url(std::string_view base, std::int64_t session_key, std::int64_t driver_number) {
    return fmt::format("{}/car_data?session_key={}&driver_number={}", base, session_key, driver_number);
}
std::string location_url(std::string_view base, std::int64_t session_key, std::int64_t driver_number) {
    return fmt::format("{}/location?session_key={}&driver_number={}", base, session_key, driver_number);
}
std::string laps_url(std::string_view base, std::int64_t session_key, std::int64_t driver_number) {
    return fmt::format("{}/laps?session_key={}&driver_number={}", base, session_key, driver_number);
}

}  // namespace f1
