/*
 * Runs net::fetch against a small HTTP server inside the test process and checks what comes back:
 * the reply, the error text, or the requests the server recorded. The route function picks a
 * canned reply from the path, and the HttpFetch fixture owns the server and builds addresses on
 * it. Error texts exist in French and English, so tests that compare wording first set the
 * language in force. The remaining tests call the address, header, retry and host helpers
 * directly, mostly without a server.
 */
#include "net/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "format_builders.hpp"
#include "support/fake_http_server.hpp"
#include "system/lang.hpp"

namespace {

using test_support::FakeHttpServer;
using test_support::FakeReply;
using test_support::FakeRequest;

std::string body_text(const net::HttpResponse& r) {
    return std::string(r.body.begin(), r.body.end());
}

using fmtb::gzip;

// The path alone selects the reply, so a test changes behaviour by changing its address. An
// unlisted path gets a 500, which shows up as a wrong status rather than as a transfer error.
FakeReply route(const FakeRequest& req) {
    using test_support::reply;
    if (req.path == "/ok")
        return reply(200, "hello", {{"X-Zeta", "1"}, {"Content-Type", "text/plain"}, {"x-alpha", "2"}});
    if (req.path == "/missing") return reply(404, "no such thing");
    // Builds a 1000-byte body but cuts it after 10 bytes. A GET must report this as a failure,
    // while a HEAD, which expects no body, must accept it.
    if (req.path == "/short") {
        auto r = reply(200, std::string(1000, 'x'));
        r.cut_after = 10;
        return r;
    }
    if (req.path == "/big") return reply(200, std::string(5000, 'y'));
    if (req.path == "/slow") {
        auto r = reply(200, "late");
        // Must stay well above the 1 s timeouts used with this path, and no lower than the 3 s
        // bound that TransferFailuresAreErrors measures against.
        r.delay_ms = 3000;
        return r;
    }
    if (req.path == "/gz") return reply(200, gzip(std::string(4000, 'z')), {{"Content-Encoding", "gzip"}});
    // Decodes to 1,048,576 bytes, sixteen times the 64 KiB cap the test sets.
    if (req.path == "/bomb")
        return reply(200, gzip(std::string(1 << 20, 'z')), {{"Content-Encoding", "gzip"}});
    if (req.path == "/moved") return reply(302, "", {{"Location", "/ok"}});
    if (req.path == "/away") return reply(302, "", {{"Location", "http://127.0.0.2:9/ok"}});
    if (req.path == "/loop") return reply(302, "", {{"Location", "/loop"}});
    if (req.path == "/to-file") return reply(302, "", {{"Location", "file:///etc/passwd"}});
    // Carries a user name, password, query and fragment; only scheme, host, port and path may
    // reach the error text.
    if (req.path == "/secret")
        return reply(302, "", {{"Location", "http://user:pw@127.0.0.3:8/p?token=abc#frag"}});
    if (req.path == "/echo") return reply(200, req.method + " " + req.body);
    return reply(500, "?");
}

// GoogleTest builds a new fixture object for each test, so every test gets its own server. The
// exact request counts checked below depend on that.
class HttpFetch : public ::testing::Test {
  protected:
    FakeHttpServer server{route};
    std::string url(const char* path) const { return server.base_url() + path; }
};

TEST_F(HttpFetch, ReplyCarriesStatusSortedHeadersAndBody) {
    net::FetchOptions options;
    options.user_agent = "Velkor/test";
    const auto r = net::fetch(net::http_get(url("/ok")), options);
    ASSERT_TRUE(r.has_value()) << r.error().now();
    EXPECT_TRUE(r->ok);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->status_text, "OK");
    EXPECT_EQ(body_text(*r), "hello");
    // This is a plain string comparison, with upper case before lower. Names left as sent but
    // sorted without regard to case (x-alpha, then X-Zeta) would fail it.
    EXPECT_TRUE(std::is_sorted(r->headers.begin(), r->headers.end(),
                               [](const auto& a, const auto& b) { return a.first < b.first; }));
    // Both lookups use a different case from the one the server sent.
    EXPECT_EQ(net::find_header(r->headers, "x-zeta"), "1");
    EXPECT_EQ(net::find_header(r->headers, "X-ALPHA"), "2");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    // The test sets no Accept header, so this value comes from the client side.
    EXPECT_EQ(net::find_header(seen[0].headers, "accept"), "*/*");
    EXPECT_EQ(net::find_header(seen[0].headers, "user-agent"), "Velkor/test");
}

TEST_F(HttpFetch, ErrorStatusIsAResponseNotAFailure) {
    const auto r = net::fetch(net::http_get(url("/missing")));
    ASSERT_TRUE(r.has_value()) << r.error().now();
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(body_text(*r), "no such thing");
}

TEST_F(HttpFetch, RedirectIsFollowedAndTheFinalAddressKept) {
    const auto r = net::fetch(net::http_get(url("/moved")));
    ASSERT_TRUE(r.has_value()) << r.error().now();
    EXPECT_EQ(r->status, 200);
    // The Location header held only "/ok", so the kept address must have been resolved against the
    // one requested.
    EXPECT_EQ(r->url, url("/ok"));
    EXPECT_EQ(body_text(*r), "hello");
}

TEST_F(HttpFetch, PlainHttpRedirectsStayOnTheLoopbackAddress) {
    sys::ScopedLanguage en(sys::Lang::En);
    const auto away = net::fetch(net::http_get(url("/away")));
    ASSERT_FALSE(away.has_value());
    EXPECT_EQ(away.error().now(), "address refused (https only): http://127.0.0.2:9/ok");
    // A redirect to itself stops after five hops.
    const auto loop = net::fetch(net::http_get(url("/loop")));
    ASSERT_FALSE(loop.has_value());
    // One request for /away, then six for /loop: the first one and its five hops. The count is
    // read before the next two fetches, which would add to it.
    EXPECT_EQ(server.request_count(), 1u + 6u);
    // The address refused is shown, without the credentials and the query it carries.
    const auto file = net::fetch(net::http_get(url("/to-file")));
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().now(), "address refused (https only): file:///etc/passwd");
    const auto secret = net::fetch(net::http_get(url("/secret")));
    ASSERT_FALSE(secret.has_value());
    EXPECT_EQ(secret.error().now(), "address refused (https only): http://127.0.0.3:8/p");
}

TEST_F(HttpFetch, TransferFailuresAreErrors) {
    sys::ScopedLanguage en(sys::Lang::En);
    const auto shortened = net::fetch(net::http_get(url("/short")));
    ASSERT_FALSE(shortened.has_value());
    EXPECT_TRUE(shortened.error().now().starts_with("reply cut short (detail: ")) << shortened.error().now();
    // Our sentence in the language shown, libcurl's English only after it as a detail.
    const auto refused = net::fetch(net::http_get("http://127.0.0.1:9/x"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().now().starts_with("could not connect (detail: ")) << refused.error().now();
    {
        sys::ScopedLanguage fr(sys::Lang::Fr);
        const auto refused_fr = net::fetch(net::http_get("http://127.0.0.1:9/x"));
        ASSERT_FALSE(refused_fr.has_value());
        // Compares the whole text, unlike the English check above, so a detail appended to the
        // French sentence fails here.
        EXPECT_EQ(refused_fr.error().now(), "connexion impossible") << "libcurl's English inside French";
    }

    net::FetchOptions capped;
    // Below the 5000 bytes of /big, and the error text must name this number.
    capped.max_body = 4096;
    const auto big = net::fetch(net::http_get(url("/big")), capped);
    ASSERT_FALSE(big.has_value());
    EXPECT_NE(big.error().now().find("4096"), std::string::npos) << big.error().now();
    // The cap holds on the decoded body, so a small compressed reply cannot inflate past it.
    capped.max_body = 64 * 1024;
    const auto bomb = net::fetch(net::http_get(url("/bomb")), capped);
    EXPECT_FALSE(bomb.has_value());

    net::FetchOptions quick;
    quick.timeout_s = 1;
    const auto t0 = std::chrono::steady_clock::now();
    const auto slow = net::fetch(net::http_get(url("/slow")), quick);
    EXPECT_FALSE(slow.has_value());
    // The server holds its reply for 3 s, so finishing sooner shows that the client gave up by
    // itself. The 1 s timeout leaves about 2 s of slack for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

// A failure made while the interface is French carries its English words too: a message kept
// for later reads in the language in force when it is shown.
TEST_F(HttpFetch, FailuresCarryBothLanguages) {
    struct Case {
        const char* what;
        // Owned, because several rows build their address at run time from the server's port.
        std::string url;
        std::size_t max_body;
        long timeout_s;
        const char* fr;  // the whole French text: the program's own words alone
        const char* en;  // the start of the English one, which may go on with libcurl's detail
    };
    // A row that is not about size or time gets a 1 MiB cap and 60 s, so neither limit can hide
    // the cause under test. Names under .invalid are reserved and do not resolve, and the expected
    // text also covers having no network. The TLS row speaks https to the plain HTTP server.
    const std::vector<Case> cases = {
        {"cut short", url("/short"), 1 << 20, 60, "réponse interrompue", "reply cut short (detail: "},
        {"nothing listening", "http://127.0.0.1:9/x", 1 << 20, 60, "connexion impossible",
         "could not connect (detail: "},
        {"time-out", url("/slow"), 1 << 20, 1, "délai dépassé", "timed out (detail: "},
        {"host not found", "https://velkor-test.invalid/x", 1 << 20, 60,
         "serveur introuvable (nom inconnu ou pas de réseau)",
         "server not found (unknown name or no network) (detail: "},
        {"no TLS on the other end", "https://127.0.0.1:" + std::to_string(server.port()) + "/ok", 1 << 20, 60,
         "connexion sécurisée refusée", "secure connection refused (detail: "},
        {"over the cap", url("/big"), 4096, 60, "réponse trop longue (plus de 4096 octets)",
         "reply too long (over 4096 bytes)"},
        {"not https", "http://example.org/x?key=1", 1 << 20, 60,
         "adresse refusée (https seulement) : http://example.org/x",
         "address refused (https only): http://example.org/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        net::FetchOptions options;
        options.max_body = c.max_body;
        options.timeout_s = c.timeout_s;
        // Outlives the inner block, so the error made under French can be read again after the
        // language changes.
        std::optional<sys::Bilingual> failure;
        {
            sys::ScopedLanguage fr(sys::Lang::Fr);
            auto r = net::fetch(net::http_get(c.url), options);
            ASSERT_FALSE(r.has_value());
            failure = r.error();
        }
        EXPECT_EQ(failure->fr, c.fr);
        EXPECT_TRUE(failure->en.starts_with(c.en)) << failure->en;
        // Only the "not https" row has this query in its address; for the other rows the check
        // holds trivially.
        EXPECT_EQ(failure->en.find("key=1"), std::string::npos) << failure->en;
        sys::ScopedLanguage en(sys::Lang::En);
        // The same stored error now reads in English, so now() picks the language when called, not
        // when the error was made.
        EXPECT_TRUE(failure->now().starts_with(c.en)) << failure->now();
    }
    sys::ScopedLanguage fr(sys::Lang::Fr);
    EXPECT_EQ(net::cancelled_text().fr, "annulé");
    EXPECT_EQ(net::cancelled_text().en, "cancelled");
}

TEST_F(HttpFetch, CompressedBodyIsDecodedAndOtherMethodsSendTheirBody) {
    const auto gz = net::fetch(net::http_get(url("/gz")));
    ASSERT_TRUE(gz.has_value()) << gz.error().now();
    // The caller gets the 4000 decoded bytes without asking for decompression.
    EXPECT_EQ(body_text(*gz), std::string(4000, 'z'));

    net::HttpRequest post{"POST", url("/echo"), {'a', 'b', 'c'}, {}};
    const auto echoed = net::fetch(post);
    ASSERT_TRUE(echoed.has_value()) << echoed.error().now();
    EXPECT_EQ(body_text(*echoed), "POST abc");
}

TEST_F(HttpFetch, HeadAcceptsAMissingBody) {
    // GET on this path fails as cut short. A HEAD reply has no body whatever length it announces,
    // so the missing bytes must not count as an error.
    net::HttpRequest head{"HEAD", url("/short"), {}, {}};
    const auto r = net::fetch(head);
    ASSERT_TRUE(r.has_value()) << r.error().now();
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->body.empty());
}

TEST(Http, OnlyHttpsOrLoopbackAddressesAreRequested) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://api.example.org/v1/x", true},
        {"HTTPS://API.EXAMPLE.ORG/", true},
        {"http://127.0.0.1:8080/x", true},
        {"http://localhost/x", true},
        {"http://[::1]:9/x", true},
        {"http://example.org/x", false},
        {"http://127.0.0.1.example.org/x", false},
        {"http://127.0.0.1@example.org/x", false},
        {"ftp://127.0.0.1/x", false},
        {"file:///etc/passwd", false},
        {"/relative/path", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(net::allowed_url(c.url), c.allowed) << c.url;
}

TEST(Http, RefusedAddressIsNamedWithoutItsQuery) {
    sys::ScopedLanguage en(sys::Lang::En);
    const auto r = net::fetch(net::http_get("http://example.org/tiles/1/2/3.png?key=SECRET123"));
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().now().find("http://example.org"), std::string::npos) << r.error().now();
    EXPECT_EQ(r.error().now().find("SECRET123"), std::string::npos) << r.error().now();
}

TEST(Http, UnreachableServerIsAnError) {
    int port = 0;
    {
        // Borrows a port from a server that is gone by the end of the block, so the address is
        // well formed but nobody should answer there.
        FakeHttpServer gone(route);
        port = gone.port();
    }
    net::FetchOptions quick;
    quick.connect_timeout_s = 2;
    const auto r = net::fetch(net::http_get("http://127.0.0.1:" + std::to_string(port) + "/ok"), quick);
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().now().empty());
}

TEST(HttpHeaders, SortIsStableByNameAndLookupIgnoresCase) {
    net::Headers h;
    net::push_header(h, "b", "1");
    net::push_header(h, "a", "2");
    // Added after "1" with a smaller value: a sort that also compared values would swap the two.
    net::push_header(h, "b", "0");
    net::push_header(h, "ÉTAT", "x");
    net::sort_headers(h);
    ASSERT_EQ(h.size(), 4u);
    EXPECT_EQ(h[0], (std::pair<std::string, std::string>{"a", "2"}));
    EXPECT_EQ(h[1].second, "1");  // equal names keep their order
    EXPECT_EQ(h[2].second, "0");
    // With a repeated name, the first entry in order wins.
    EXPECT_EQ(net::find_header(h, "B"), "1");
    // Case folding has to reach beyond ASCII for this match.
    EXPECT_EQ(net::find_header(h, "état"), "x");
    EXPECT_EQ(net::find_header(h, "c"), std::nullopt);
    const std::pair<std::string_view, std::string_view> raw[] = {{"k", "v"}, {"a", "b"}};
    // The pairs keep their given order; "k" stays ahead of "a" because this step does not sort.
    const auto owned = net::header_pairs_to_owned(raw);
    ASSERT_EQ(owned.size(), 2u);
    EXPECT_EQ(owned[0].first, "k");
    EXPECT_EQ(owned[1].second, "b");
}

// A usable Retry-After number is held between 1 and 60; otherwise the wait is 2 to the power of
// the attempt, up to 60. So " 7 " at attempt 3 gives 7, but "7.5" gives 8, and attempt 9 without a
// header gives 512 cut to 60. 18446744073709551615 still fits in 64 bits and is capped to 60,
// while 99999999999999999999 does not and falls back to doubling.
TEST(HttpHeaders, RetryWaitReadsRetryAfterOrDoublesPerAttempt) {
    struct Case {
        // No value means the header is absent, which is distinct from a header present with empty
        // text; both fall back to doubling.
        std::optional<const char*> value;
        unsigned attempt;
        unsigned wait;
    } cases[] = {
        {"0", 0, 1},
        {"120", 0, 60},
        {" 7 ", 3, 7},
        {"+5", 2, 5},
        {"\u00a05\u2003", 0, 5},
        {"-5", 2, 4},
        {"+", 1, 2},
        {"7.5", 3, 8},
        {"", 0, 1},
        {"Wed, 21 Oct 2026 07:28:00 GMT", 4, 16},
        {"99999999999999999999", 1, 2},
        {"18446744073709551615", 0, 60},
        {std::nullopt, 0, 1},
        {std::nullopt, 4, 16},
        {std::nullopt, 9, 60},
    };
    for (const auto& c : cases) {
        net::Headers h;
        if (c.value) net::push_header(h, "Retry-After", *c.value);
        EXPECT_EQ(net::retry_wait_seconds(h, c.attempt), c.wait)
            << (c.value ? *c.value : "(none)") << " #" << c.attempt;
    }
    // A lower cap bounds both the header's wait and the doubling.
    net::Headers h;
    net::push_header(h, "Retry-After", "120");
    EXPECT_EQ(net::retry_wait_seconds(h, 0, 30), 30u);
    // Attempt 6 would give 64, so the cap of 30 applies; attempt 2 below gives 4 and stays under
    // it.
    EXPECT_EQ(net::retry_wait_seconds({}, 6, 30), 30u);
    EXPECT_EQ(net::retry_wait_seconds({}, 2, 30), 4u);
}

// An empty variable counts as unset and yields the default. The environment is shared by the whole
// process, so the variable is removed before the last check and does not leak into later tests.
TEST(HttpHeaders, HostSettingTakesANonEmptyEnvironmentValue) {
    ::setenv("VELKOR_TEST_HOST", "", 1);
    EXPECT_EQ(net::host_setting("VELKOR_TEST_HOST", "https://a.example"), "https://a.example");
    ::setenv("VELKOR_TEST_HOST", "http://127.0.0.1:9", 1);
    EXPECT_EQ(net::host_setting("VELKOR_TEST_HOST", "https://a.example"), "http://127.0.0.1:9");
    ::unsetenv("VELKOR_TEST_HOST");
    EXPECT_EQ(net::host_setting("VELKOR_TEST_HOST", "https://a.example"), "https://a.example");
}

}  // namespace
