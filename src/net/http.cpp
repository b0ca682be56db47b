/*
 * Performs HTTP requests through libcurl and gives back either the reply or a failure text in both
 * languages. fetch checks the address and the cancel flag, sets up one handle and runs it through
 * perform; meanwhile on_header and on_body fill a Transfer on fetch's stack, whose contents are
 * then moved into the response. Redirects of https are followed by libcurl, those of loopback http
 * by a loop in fetch that checks each address. A status such as 404 is a reply, not a failure.
 * Other functions help callers with header lists and with the wait before another attempt.
 */
#include "net/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "system/base.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"

namespace net {

namespace {

// The result is a view into the same bytes, so it lives no longer than the text given.
std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// Changes A to Z only, whatever the locale; bytes of UTF-8 characters pass through untouched.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // lower case, without port or brackets
};

std::optional<UrlParts> split_url(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    UrlParts parts;
    parts.scheme = ascii_lower(url.substr(0, sep));
    std::string_view rest = url.substr(sep + 3);
    // The path, query and fragment go first, so that an '@' or ':' in them is not taken for part
    // of the host.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // The last '@' ends the user part, as that part may itself hold one.
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    // An IPv6 address contains colons, so its end is the bracket and not the first ':'.
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        parts.host = ascii_lower(rest.substr(1, close - 1));
    } else {
        parts.host = ascii_lower(rest.substr(0, rest.find(':')));
    }
    if (parts.host.empty()) return std::nullopt;
    return parts;
}

bool loopback_host(std::string_view host) {
    return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

// What a message may show of an address: the address without its user and password, its query and
// its fragment (where keys and tokens travel), control characters and bytes that are not UTF-8
// made "?", at most kShownAddressBytes long.
constexpr std::size_t kShownAddressBytes = 200;
std::string shown_address(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    std::string out;
    if (const auto sep = url.find("://"); sep != std::string_view::npos) {
        out = ascii_lower(url.substr(0, sep)) + "://";
        std::string_view rest = url.substr(sep + 3);
        // Without a '/' the find gives npos, which is brought down to the length; otherwise the
        // second substr would throw.
        const std::size_t path = std::min(rest.find('/'), rest.size());
        std::string_view authority = rest.substr(0, path);
        if (const auto at = authority.rfind('@'); at != std::string_view::npos)
            authority.remove_prefix(at + 1);
        out += ascii_lower(authority);
        out += rest.substr(path);
    } else {
        out = url;
    }
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    // One invalid sequence is enough to replace the non-ASCII bytes of the whole text; a valid
    // text keeps its accents.
    if (!sys::base::valid_utf8(out))
        for (char& c : out)
            if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    if (out.size() > kShownAddressBytes) out = out.substr(0, kShownAddressBytes) + "\u2026";
    if (out.empty()) return sys::tr("(adresse vide)", "(empty address)");
    return out;
}

// libcurl's global start has to come before the first handle. fetch calls this again, at no cost
// once it is done, which also covers a fetch made before this file's static below has been set.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// At start, on the main thread: begun on a worker, the TLS library's per-thread state of that
// start stays with a thread that may still be ending when the program does.
const bool initialised_at_start = (global_init(), true);

// Stands in for the reason text when the status line has none, as with HTTP/2, where the protocol
// dropped it.
const char* reason_phrase(unsigned status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}

// Used both by libcurl for https and by the loop in fetch for loopback http, so that the two stop
// at the same count.
constexpr long kMaxRedirects = 5;

// What the callbacks gather during one transfer. libcurl keeps its address, so the object must
// stay in place until the transfer ends. over_cap tells a stop made by on_body from a real write
// error, and got_status tells a reply that broke off from one that never began.
struct Transfer {
    std::size_t max_body = 0;
    bool over_cap = false;
    bool got_status = false;
    std::uint16_t status = 0;
    std::string status_text;
    Headers headers;
    std::vector<std::uint8_t> body;
};

// Room for a whole body is set aside at its first bytes, up to this: the system maps only the
// pages written, and the body is never copied into a buffer twice its size as it grows.
constexpr std::size_t kBodyReserve = std::size_t{1} << 30;

// libcurl's write callback, called with each piece of the body; returning a count other than the
// one received makes it give up with a write error.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // Compares with the room left instead of adding sizes, which could overflow. With max_body 10
    // and 8 bytes held, the room is 2: a piece of 2 is taken, a piece of 3 refused as a whole.
    if (n > t.max_body - std::min(t.max_body, t.body.size())) {
        t.over_cap = true;
        return 0;  // stops the transfer
    }
    // True at the first bytes only, as the vector has no storage before them.
    if (t.body.capacity() == 0 && n > 0) {
        try {
            t.body.reserve(std::min(t.max_body, kBodyReserve));
        } catch (const std::bad_alloc&) {
            // Grown as it comes instead.
        }
    }
    t.body.insert(t.body.end(), reinterpret_cast<std::uint8_t*>(data),
                  reinterpret_cast<std::uint8_t*>(data) + n);
    return n;
}

// libcurl's header callback, called once per line, line end included. It returns the full length
// for lines it ignores too, since a smaller count would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new status line (a redirect or an interim reply came before): start again.
        t.headers.clear();
        t.got_status = true;
        std::string_view rest =
            line.substr(line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
        // Reads up to three digits by hand: "HTTP/1.1 404 Not Found" leaves "404 Not Found",
        // giving 404 and the text "Not Found". A line without a number gives 0.
        unsigned code = 0;
        std::size_t i = 0;
        while (i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9')
            code = code * 10 + (rest[i++] - '0');
        t.status = static_cast<std::uint16_t>(code);
        t.status_text = std::string(trim_ascii(rest.substr(i)));
        if (t.status_text.empty()) t.status_text = reason_phrase(code);
        return n;
    }
    const auto colon = line.find(':');
    // The blank line that closes the headers ends here, like one with no name before the colon.
    if (colon == std::string_view::npos || colon == 0) return n;
    push_header(t.headers, trim_ascii(line.substr(0, colon)), trim_ascii(line.substr(colon + 1)));
    return n;
}

// A result other than 0 makes libcurl end with CURLE_ABORTED_BY_CALLBACK, the same code perform
// uses for a cancel, so fetch has one case to handle.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel->load() ? 1 : 0;
}

// The transfer, and with a cancel flag a loop that looks at it ten times a second: a host that
// sends nothing would otherwise let the transfer notice it only about once a second.
CURLcode perform(CURL* c, const std::atomic<bool>* cancel) {
    if (!cancel) return curl_easy_perform(c);
    // If the multi interface cannot be had, the plain call does the work, and a cancel is then
    // noticed through on_progress alone.
    CURLM* multi = curl_multi_init();
    if (!multi || curl_multi_add_handle(multi, c) != CURLM_OK) {
        if (multi) curl_multi_cleanup(multi);
        return curl_easy_perform(c);
    }
    CURLcode rc = CURLE_OK;
    // Starts at 1 only to enter the loop; curl_multi_perform then sets it to the number of
    // transfers still going.
    for (int running = 1; running > 0;) {
        if (cancel->load()) {
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            rc = CURLE_RECV_ERROR;
            break;
        }
        int queued = 0;
        // The transfer's own result is found in this message; curl_multi_perform reports only
        // trouble of the multi handle itself.
        if (CURLMsg* m = curl_multi_info_read(multi, &queued); m && m->msg == CURLMSG_DONE) {
            rc = m->data.result;
            break;
        }
        // Sleeps until there is traffic or 100 ms have passed, which bounds the time before the
        // cancel flag is read again.
        if (running > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    // The handle is detached before the multi handle goes; it remains the caller's, who still
    // reads the status and address from it.
    curl_multi_remove_handle(multi, c);
    curl_multi_cleanup(multi);
    return rc;
}

// Lets a unique_ptr release the handle on each of fetch's early returns.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

HttpRequest http_get(std::string_view url) {
    HttpRequest r;
    r.method = "GET";
    r.url = std::string(url);
    push_header(r.headers, "Accept", "*/*");
    return r;
}

bool allowed_url(std::string_view url) {
    const auto parts = split_url(url);
    if (!parts) return false;
    if (parts->scheme == "https") return true;
    return parts->scheme == "http" && loopback_host(parts->host);
}

sys::Bilingual cancelled_text() {
    return sys::in_both([] { return sys::tr("annulé", "cancelled"); });
}

namespace {

// Our sentence for a failed transfer. libcurl's own text is English: it follows as a detail in
// English only; in French an unnamed failure gives the client's code.
std::string transfer_failure_now(CURLcode rc, bool body_phase, const std::string& detail) {
    using sys::tr;
    const char* what = nullptr;
    // Once a reply has begun, how it broke off matters less than the fact that it is incomplete,
    // so the code is not looked at.
    if (body_phase)
        what = tr("réponse interrompue", "reply cut short");
    else
        switch (rc) {
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
                what = tr("serveur introuvable (nom inconnu ou pas de réseau)",
                          "server not found (unknown name or no network)");
                break;
            case CURLE_COULDNT_CONNECT:
                what = tr("connexion impossible", "could not connect");
                break;
            case CURLE_OPERATION_TIMEDOUT:
                what = tr("délai dépassé", "timed out");
                break;
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_CIPHER:
            case CURLE_USE_SSL_FAILED:
                what = tr("connexion sécurisée refusée", "secure connection refused");
                break;
            case CURLE_GOT_NOTHING:
                what = tr("le serveur n'a rien répondu", "the server sent no reply");
                break;
            case CURLE_SEND_ERROR:
            case CURLE_RECV_ERROR:
                what = tr("connexion interrompue", "connection lost");
                break;
            case CURLE_TOO_MANY_REDIRECTS:
                what = tr("trop de redirections", "too many redirects");
                break;
            // With the protocol limits set in fetch, this is what libcurl gives when an https
            // address redirects to http.
            case CURLE_UNSUPPORTED_PROTOCOL:
                what = tr("redirection refusée (https seulement)", "redirect refused (https only)");
                break;
            default:
                break;
        }
    // what is null for codes without a sentence of their own; both languages have to cover that
    // case.
    if (sys::is_english()) return fmt::format("{} (detail: {})", what ? what : "request failed", detail);
    if (what) return what;
    return fmt::format("échec de la requête (code {} du client HTTP)", static_cast<int>(rc));
}

sys::Bilingual transfer_failure(CURLcode rc, bool body_phase, const std::string& detail) {
    return sys::in_both([&] { return transfer_failure_now(rc, body_phase, detail); });
}

// A failure of ours, in both languages.
template <class F>
std::unexpected<sys::Bilingual> failure(F&& make) {
    return std::unexpected(sys::in_both(std::forward<F>(make)));
}

}  // namespace

std::expected<HttpResponse, sys::Bilingual> fetch(const HttpRequest& request, const FetchOptions& options) {
    const auto refused = [](std::string_view url) {
        return failure([&] {
            return fmt::format(fmt::runtime(sys::tr("adresse refusée (https seulement) : {}",
                                                    "address refused (https only): {}")),
                               shown_address(url));
        });
    };
    // Plain http to a host other than loopback needs the caller's explicit option; the option
    // changes nothing for other schemes.
    const bool plain =
        options.plain_http && split_url(request.url) && split_url(request.url)->scheme == "http";
    // Past this line split_url is known to succeed for the address, through plain or through
    // allowed_url, which is why its result is used below without a test.
    if (!plain && !allowed_url(request.url)) return refused(request.url);
    // A request cancelled beforehand opens no connection.
    if (options.cancel && options.cancel->load()) return std::unexpected(cancelled_text());
    global_init();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return failure([] { return sys::tr("client HTTP indisponible", "HTTP client unavailable"); });
    CURL* c = curl.get();
    // Plain http follows redirects only to the loopback address, each checked below.
    const bool http = split_url(request.url)->scheme == "http";
    // Redirects are followed by hand in this case alone. With plain_http and another host, neither
    // libcurl nor the loop follows them, and the 3xx reply itself is returned.
    const bool loopback = http && loopback_host(split_url(request.url)->host);
    // Empty at the start, so that a text found there later comes from this transfer. libcurl
    // writes to it while the handle uses it.
    char errbuf[CURL_ERROR_SIZE] = {};
    Transfer t;
    t.max_body = options.max_body;
    std::unique_ptr<curl_slist, SlistDeleter> list;
    for (const auto& [name, value] : request.headers) {
        // libcurl reads "name:" with nothing after it as an order to remove that header; the form
        // "name;" sends it with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        // Copies the line and returns the list's head, or null with the old list left intact,
        // which the unique_ptr then frees.
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (!next) return failure([] { return sys::tr("mémoire insuffisante", "out of memory"); });
        (void)list.release();
        // The old pointer is given up before this, because it is usually the same head as next:
        // reset alone would free the list just extended.
        list.reset(next);
    }
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    // Keeps libcurl from using signals for its timeouts, which does not go well with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The scheme of the first address is the only one allowed, for the request and its redirects,
    // so https cannot fall back to http.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, http ? "http" : "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, http ? "http" : "https");
    // Plain http goes to the loopback address alone, after a redirect too: its redirects are
    // followed below, each address checked before it is asked.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, http ? 0L : 1L);
    // Accepts a server that answers with a bare body and no status line, which libcurl refuses by
    // default.
    if (plain) curl_easy_setopt(c, CURLOPT_HTTP09_ALLOWED, 1L);
    if (options.cancel) {
        // The progress callback is called only when progress reporting is switched on.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, options.cancel);
    }
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, options.timeout_s);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
    // Gives up as timed out when the speed stays below the limit for that many seconds, which
    // catches a stalled transfer well before a long overall timeout.
    if (options.low_speed_time_s > 0) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes_s);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.low_speed_time_s);
    }
    // Refuses a reply by its announced length, before the body arrives; on_body still counts the
    // bytes for replies that announce none.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body));
    if (options.accept_encoding) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    if (!options.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
    if (list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    const bool head = request.method == "HEAD";
    // HEAD needs its own option: with only the method's name changed, libcurl would wait for a
    // body that never comes.
    if (head) {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (!request.body.empty()) {
        // The size is given because the body may contain zero bytes, at which libcurl would
        // otherwise stop measuring.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        // The body is not copied: request has to stay alive through each perform below.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        // Setting the fields turns the request into a POST, so another method's name has to be put
        // back.
        if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);

    CURLcode rc = perform(c, options.cancel);
    // Each turn looks for a redirect in the reply just received and leaves when there is none.
    // hops counts those already followed: five are followed, and a sixth ends in the "too many
    // redirects" failure.
    for (long hops = 0; loopback && rc == CURLE_OK; ++hops) {
        char* location = nullptr;
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
        if (!location) break;
        // Copied at once, as the text belongs to the handle and the next transfer replaces it.
        // libcurl gives the full address even when the server sent a relative one.
        const std::string next(location);
        const auto parts = split_url(next);
        if (!parts || parts->scheme != "http" || !loopback_host(parts->host)) return refused(next);
        if (hops == kMaxRedirects) {
            rc = CURLE_TOO_MANY_REDIRECTS;
            break;
        }
        long code = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
        // As the library does: a 303, or a POST answered 301 or 302, goes on as a GET.
        if (!head && request.method != "GET" &&
            (code == 303 || (request.method == "POST" && (code == 301 || code == 302)))) {
            // A custom method name would win over HTTPGET, so it is cleared first. A DELETE
            // answered 303 becomes a GET; a POST answered 307 is sent again as it was, body
            // included.
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        }
        curl_easy_setopt(c, CURLOPT_URL, next.c_str());
        // Assigned in place, so the address libcurl holds stays right. The reset also puts
        // max_body back to 0, which would refuse the first byte if it were not set again.
        t = Transfer{};
        t.max_body = options.max_body;
        errbuf[0] = '\0';
        rc = perform(c, options.cancel);
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(cancelled_text());
    const std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    // Comes before the general failures: a stop by on_body appears as CURLE_WRITE_ERROR and would
    // otherwise read as a reply cut short.
    if (t.over_cap || rc == CURLE_FILESIZE_EXCEEDED) {
        return failure([&] {
            return fmt::format(fmt::runtime(sys::tr("réponse trop longue (plus de {} octets)",
                                                    "reply too long (over {} bytes)")),
                               options.max_body);
        });
    }
    if (rc != CURLE_OK) {
        // The same timeout thus has two texts: "timed out" before a status line has come, "reply
        // cut short" after it.
        const bool body_phase = t.got_status && (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR ||
                                                 rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_WRITE_ERROR ||
                                                 rc == CURLE_BAD_CONTENT_ENCODING);
        if (body_phase && head) {
            // A HEAD reply may announce a length it never sends.
        } else {
            return std::unexpected(transfer_failure(rc, body_phase, detail));
        }
    }
    HttpResponse r;
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    char* final_url = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &final_url);
    // Copied out, because the handle owning the text is freed when fetch returns. After redirects
    // this is the last address, not the one asked for.
    r.url = final_url ? std::string(final_url) : request.url;
    // libcurl's code comes first; the one parsed by on_header serves when libcurl has none.
    r.status = static_cast<std::uint16_t>(code > 0 ? code : t.status);
    // Redirect and 304 replies count as ok too; callers who need a body should look at the status.
    r.ok = r.status < 400;
    r.status_text = std::move(t.status_text);
    r.headers = std::move(t.headers);
    sort_headers(r.headers);
    // A body far smaller than the room set aside for it keeps only its own size.
    if (t.body.capacity() > 2 * t.body.size() && t.body.capacity() > (std::size_t{1} << 20))
        t.body = std::vector<std::uint8_t>(t.body.begin(), t.body.end());
    r.body = std::move(t.body);
    return r;
}

// Copies names and values, so the list no longer depends on the texts the views point to.
Headers header_pairs_to_owned(std::span<const std::pair<std::string_view, std::string_view>> pairs) {
    Headers out;
    out.reserve(pairs.size());
    for (const auto& [n, v] : pairs) out.emplace_back(std::string(n), std::string(v));
    return out;
}

void push_header(Headers& list, std::string_view name, std::string_view value) {
    list.emplace_back(std::string(name), std::string(value));
}

// Sorts by the names as spelled, capitals before small letters. The sort is stable, so repeated
// headers such as Set-Cookie keep the order in which they came.
void sort_headers(Headers& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Ignores case on both sides and gives the first match, so the list need not be sorted; later
// headers of the same name are not reported.
std::optional<std::string> find_header(const Headers& list, std::string_view name) {
    const std::string wanted = sys::base::lower(name);
    for (const auto& [n, v] : list) {
        if (sys::base::lower(n) == wanted) return v;
    }
    return std::nullopt;
}

// Prefers the server's number of seconds, held between 1 and cap, else doubles with each attempt.
// With a cap of 60, attempts 0, 1 and 3 wait 1, 2 and 8 seconds, and attempt 6 waits 60 instead of
// 64. A retry-after of "120" gives 60 and "0" gives 1.
unsigned retry_wait_seconds(const Headers& reply_headers, unsigned attempt, unsigned cap) {
    // A cap of 0 becomes 1, which keeps the lower bound of the clamp at the end from exceeding its
    // upper one.
    cap = std::max(cap, 1u);
    // The test on attempt keeps the shift within the width of an unsigned.
    const unsigned fallback = attempt >= 31 ? cap : std::min(cap, 1u << attempt);
    const auto value = find_header(reply_headers, "retry-after");
    if (!value) return fallback;
    // Unicode white space around the number.
    std::string_view v = *value;
    // Tells whether a white space character starts at byte i, and its length in UTF-8: 1 to 3
    // bytes.
    const auto space_at = [](std::string_view s, std::size_t i, std::size_t& len) {
        static constexpr std::string_view spaces[] = {
            " ",      "\t",     "\n",     "\v",     "\f",     "\r",     "\u0085", "\u00a0", "\u1680",
            "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
            "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
        for (std::string_view sp : spaces) {
            if (s.substr(i, sp.size()) == sp) {
                len = sp.size();
                return true;
            }
        }
        return false;
    };
    for (std::size_t len = 0; !v.empty() && space_at(v, 0, len);) v.remove_prefix(len);
    for (bool trimmed = true; trimmed && !v.empty();) {
        trimmed = false;
        for (std::size_t back = 1; back <= 3 && back <= v.size(); ++back) {
            std::size_t len = 0;
            // Tries the last 1, 2, then 3 bytes; the length must match exactly so that the
            // character found is the one ending the text. A no-break space takes two bytes and is
            // found at the second try.
            if (space_at(v, v.size() - back, len) && len == back) {
                v.remove_suffix(back);
                trimmed = true;
                break;
            }
        }
    }
    // One sign is accepted, so "+7" is 7; "++7" and "-7" fail on the next character and use the
    // fallback.
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty()) return fallback;
    std::uint64_t n = 0;
    for (char c : v) {
        // The date form of retry-after ends here as well, and gets the doubling wait.
        if (c < '0' || c > '9') return fallback;
        const unsigned d = static_cast<unsigned>(c - '0');
        // Tested before multiplying, so n cannot wrap round: a number too large for 64 bits gives
        // the fallback, while a large one that fits is brought down to cap.
        if (n > (UINT64_MAX - d) / 10) return fallback;
        n = n * 10 + d;
    }
    return static_cast<unsigned>(std::clamp<std::uint64_t>(n, 1, cap));
}

// Zero and negative times return at once. The sleep blocks the calling thread and looks at no
// cancel flag.
void real_sleep(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::string host_setting(const char* env_var, std::string_view default_base) {
    // A variable that is set but empty counts as not set.
    if (auto v = sys::platform::env(env_var); v && !v->empty()) return *v;
    return std::string(default_base);
}

}  // namespace net
