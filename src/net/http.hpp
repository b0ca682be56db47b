#pragma once
// HTTP requests through libcurl: one blocking call per request, for worker threads only.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/lang.hpp"

namespace net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;
    std::string url;
    std::vector<std::uint8_t> body;
    Headers headers;  // sent in this order
};

struct HttpResponse {
    std::string url;  // after redirects
    bool ok = false;  // false for a status of 400 and above
    std::uint16_t status = 0;
    std::string status_text;
    Headers headers;  // sorted by name
    std::vector<std::uint8_t> body;
};

struct FetchOptions {
    std::size_t max_body = std::size_t{64} << 20;  // a longer body is a failure
    long timeout_s = 60;                           // the whole transfer
    long connect_timeout_s = 15;
    long low_speed_bytes_s = 0;  // with low_speed_time_s > 0: slower for that long fails
    long low_speed_time_s = 0;
    std::string user_agent;       // empty: none sent
    bool accept_encoding = true;  // gzip and deflate bodies decoded
    // Plain http:// to any host, for public listings served only so (no redirect is followed,
    // a reply without a status line is taken as the body).
    bool plain_http = false;
    // Set from another thread, ends the transfer within about a second.
    const std::atomic<bool>* cancel = nullptr;
};

// "GET" with the single header ("Accept", "*/*").
HttpRequest http_get(std::string_view url);

// Sends a request and collects the reply. A failure to reach the server or of the transfer
// (resolution, connection, TLS, time-out, a body over the cap) is an error text; a status of
// 400 and above is a response with ok = false. Only https:// addresses are taken, and plain
// http:// to this machine's loopback address (or anywhere with `plain_http`); TLS peers are
// verified. A cancelled transfer fails with the text of `cancelled_text`. Failures are in both
// languages, read in the one in force when shown.
std::expected<HttpResponse, sys::Bilingual> fetch(const HttpRequest& request,
                                                  const FetchOptions& options = {});

sys::Bilingual cancelled_text();

// Whether a URL may be requested (https, or http to 127.0.0.1, localhost or [::1]).
bool allowed_url(std::string_view url);

Headers header_pairs_to_owned(std::span<const std::pair<std::string_view, std::string_view>> pairs);
void push_header(Headers& list, std::string_view name, std::string_view value);
// Stable sort by name in byte order; values are not compared.
void sort_headers(Headers& list);
// The value of the first pair whose name matches once both are lower-cased.
std::optional<std::string> find_header(const Headers& list, std::string_view name);

// Wait before retry number `attempt` (0 for the first retry) of an overloaded or rate-limited
// reply: its "Retry-After" seconds (white space around, an optional '+', decimal digits within
// 64 bits) raised to 1 and lowered to `cap`; otherwise 2^attempt seconds, at most `cap`.
unsigned retry_wait_seconds(const Headers& reply_headers, unsigned attempt, unsigned cap = 60);

// How a client waits between requests; tests pass a recorder instead of sleeping.
using Sleeper = std::function<void(double seconds)>;
void real_sleep(double seconds);

// A web host setting: the environment variable's value when set and not empty, else the default.
std::string host_setting(const char* env_var, std::string_view default_base);

}  // namespace net
