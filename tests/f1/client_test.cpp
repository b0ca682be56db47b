// The OpenF1 client against a fake server: cache, pause, retries and their waits, failures.
#include "f1/client.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "f1/download.hpp"
#include "f1/openf1_fixture.hpp"

namespace {

using f1_test::OpenF1Fixture;
using test_support::FakeReply;
using test_support::FakeRequest;

using OpenF1Client = OpenF1Fixture;

// Asks for one year's meetings through get_read, with the URL built on the client's own base. A
// call therefore passes through the cache, the pause, the retries and the parser together, and the
// tests below tell these apart by request count, recorded waits and cache files.
f1::ListResult<records::f1::Meeting> meetings(const f1::Client& c, std::int64_t year = 2023) {
    return f1::get_read(c, f1::meetings_url(c.base, year), f1::list_limits(),
                        records::f1::meetings_from_reply);
}

TEST_F(OpenF1Client, SecondRequestIsServedFromTheCacheUnderAHashedName) {
    const f1::Client c = client();
    EXPECT_EQ(c.base, server_->base_url() + "/v1");
    auto m = meetings(c);
    ASSERT_TRUE(m) << m.error();
    ASSERT_EQ(m->size(), 2u);
    EXPECT_EQ((*m)[1].meeting_name, "Singapore Grand Prix");
    EXPECT_EQ((*m)[1].country_name, "");  // null in a display field
    ASSERT_EQ(server_->request_count(), 1u);
    EXPECT_EQ(server_->requests()[0].path, "/v1/meetings?year=2023");
    // One network request costs one courtesy pause of 0.35 s, recorded by the sleeper.
    EXPECT_EQ(sleeper_.taken(), (std::vector<double>{0.35}));
    // One file, named by a hash of the URL.
    const std::string name = f1::cache_file_name(f1::meetings_url(c.base, 2023));
    EXPECT_EQ(name.size(), 64u + 5u);
    // The first character that isn't lowercase hex stands at index 64, so the name is 64 hash
    // digits and then a five-character suffix. Nothing of the URL shows in it, and another year
    // gives another name.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 64u);
    EXPECT_NE(name, f1::cache_file_name(f1::meetings_url(c.base, 2024)));
    EXPECT_TRUE(std::filesystem::is_regular_file(cache_dir() / name));
    EXPECT_EQ(cache_files(), 1u);

    m = meetings(c);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->size(), 2u);
    EXPECT_EQ(server_->request_count(), 1u);
    EXPECT_EQ(sleeper_.taken().size(), 1u);  // no pause for a cached reply
}

TEST_F(OpenF1Client, RateLimitWaitsTheRetryAfterSeconds) {
    int calls = 0;
    serve([&](const FakeRequest& r) {
        // The header value has blanks around it on purpose: it must still read as 3 s, which then
        // replaces the 1 s that a first retry waits without the header.
        if (++calls == 1) return test_support::reply(429, "slow down", {{"Retry-After", " 3 "}});
        return f1_test::replay(r);
    });
    const auto m = meetings(client());
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(server_->request_count(), 2u);
    EXPECT_EQ(sleeper_.taken(), (std::vector<double>{0.35, 3}));
    EXPECT_EQ(cache_files(), 1u);  // the 429 body was not kept
}

TEST_F(OpenF1Client, ServerErrorsBackOffThenGiveUp) {
    serve([](const FakeRequest&) { return test_support::reply(503, "busy"); });
    sys::set_language(sys::Lang::En);
    const auto m = meetings(client());
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().now(), "OpenF1: HTTP 503 (rate limit? try again later)");
    EXPECT_EQ(server_->request_count(), 6u);
    // The pause is taken once, before the first attempt; then the wait doubles between attempts.
    // Six attempts have five waits between them, 31 s in all, and nothing is waited after the last
    // failure.
    EXPECT_EQ(sleeper_.taken(), (std::vector<double>{0.35, 1, 2, 4, 8, 16}));
    EXPECT_EQ(cache_files(), 0u);
}

TEST_F(OpenF1Client, OneServerErrorIsRetriedAndOtherStatusesFailAtOnce) {
    int calls = 0;
    serve([&](const FakeRequest& r) {
        if (++calls == 1) return test_support::reply(500, "oops");
        return f1_test::replay(r);
    });
    ASSERT_TRUE(meetings(client()));
    EXPECT_EQ(sleeper_.taken(), (std::vector<double>{0.35, 1}));

    const auto none = meetings(client(), 1999);  // the fixture answers 404
    ASSERT_FALSE(none);
    // This test sets no language, so the message is expected in French; the tests that compare
    // English text set it first.
    EXPECT_EQ(none.error().now(), "OpenF1 : HTTP 404 (limite de débit ? réessayez plus tard)");
    // Two requests for the 500 and its retry, one for the 404: a status outside the retried ones
    // ends the call at the first answer.
    EXPECT_EQ(server_->request_count(), 3u);
}

TEST_F(OpenF1Client, CutAndTruncatedBodiesAreReportedAndNotCached) {
    // The handler holds this flag by reference, so changing it below switches the same server from
    // a broken connection to a complete reply with unusable JSON. The first must surface as a
    // network error, the second as a parse error.
    bool cut = true;
    serve([&](const FakeRequest& r) {
        FakeReply rep = f1_test::replay(r);
        if (cut) {
            rep.cut_after = 40;
        } else {
            rep.body.resize(rep.body.size() / 2);  // a whole HTTP reply, half a JSON array
        }
        return rep;
    });
    sys::set_language(sys::Lang::En);
    auto m = meetings(client());
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().now().rfind("Network: ", 0), 0u) << m.error();
    EXPECT_EQ(cache_files(), 0u);
    cut = false;
    m = meetings(client());
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().now().rfind("Unreadable OpenF1 response: ", 0), 0u) << m.error();
    // A reply that can't be parsed must leave no cache file, or the next call would read the same
    // half array from disk instead of asking again.
    EXPECT_EQ(cache_files(), 0u);
    // The next try goes to the network again and keeps the good reply.
    serve(f1_test::replay);
    // client() is called again because serve replaces the server, and a client made earlier would
    // keep the old base address.
    m = meetings(client());
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(cache_files(), 1u);
}

TEST_F(OpenF1Client, TransportFailuresAreNotRetried) {
    sys::set_language(sys::Lang::En);
    f1::Client c = client();
    // The address has to be copied before serve, which replaces the server it belongs to.
    const std::string closed = server_->base_url() + "/v1";
    serve(f1_test::replay);  // the first server is gone: its port refuses connections
    auto r = f1::openf1_get(c, f1::meetings_url(closed, 2023), f1::list_limits());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().now().rfind("Network: ", 0), 0u) << r.error();
    // The single pause shows that a refused connection gets no back-off waits, unlike a 503.
    EXPECT_EQ(sleeper_.taken(), (std::vector<double>{0.35}));
    // Plain HTTP goes to this machine only.
    r = f1::openf1_get(c, "http://example.com/v1/meetings?year=2023", f1::list_limits());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().now().rfind("Network: ", 0), 0u) << r.error();
}

TEST_F(OpenF1Client, EmptyOrStaleCacheFilesAreFetchedAgain) {
    const f1::Client c = client();
    const std::string url = f1::meetings_url(c.base, 2023);
    std::filesystem::create_directories(cache_dir());
    // A zero-length file under the right name must count as no cache entry; the request below
    // proves that the network was asked.
    std::ofstream(cache_dir() / f1::cache_file_name(url)).flush();  // empty
    ASSERT_TRUE(meetings(c));
    EXPECT_EQ(server_->request_count(), 1u);

    // The current season's list lives a day.
    f1::Client later = c;
    // The clock is replaced rather than waited for. With the file dated 1694952180, its age is
    // 172800 s, twice the day allowed for the running season, so the next read must fetch it
    // again.
    later.now_unix_s = [] { return 1694952180.0 + 2 * 86400.0; };  // 2023, two days after the write
    const auto file = cache_dir() / f1::cache_file_name(url);
    std::filesystem::last_write_time(
        file, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1694952180))));
    const f1::GetLimits running = f1::meetings_limits(2023, later.now_unix_s());
    ASSERT_TRUE(running.max_age_s);
    ASSERT_TRUE(f1::get_read(later, url, running, records::f1::meetings_from_reply));
    EXPECT_EQ(server_->request_count(), 2u);
    // Within the day, and for a past season, the cache answers.
    std::filesystem::last_write_time(file, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(
                                               std::chrono::seconds(1694952180 + 86400 + 3600))));
    // That fetch rewrote the file, so its date is set once more: two days less 25 hours makes it
    // 23 hours old, just within the limit, and the request count stays at 2.
    ASSERT_TRUE(f1::get_read(later, url, running, records::f1::meetings_from_reply));
    EXPECT_FALSE(f1::meetings_limits(2022, later.now_unix_s()).max_age_s);
    EXPECT_EQ(server_->request_count(), 2u);
}

TEST_F(OpenF1Client, NoHomeFolderMeansNoCache) {
    sys::platform::unset_env("HOME");
    EXPECT_FALSE(f1::f1_cache_dir());
    const f1::Client c = client();
    ASSERT_TRUE(meetings(c));
    ASSERT_TRUE(meetings(c));
    // With no folder to keep replies in, the same call made twice costs two requests and still
    // succeeds both times.
    EXPECT_EQ(server_->request_count(), 2u);
}

}  // namespace
