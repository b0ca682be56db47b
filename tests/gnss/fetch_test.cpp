// Downloads with retries, the archive cache and the NGS coordinate files.
#include "gnss/fetch.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "gnss/web_fixture.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"

namespace {

using test_support::FakeReply;
using test_support::FakeRequest;

using GnssFetch = gnss_test::WebFixture;

// std::get throws when the result is not a Body, so a failed download ends the test instead of
// comparing as an empty text. The bytes are copied, so passing a temporary result is fine.
std::string text_of(const gnss::rtk::FetchResult& r) {
    const auto& b = std::get<gnss::rtk::Body>(r).bytes;
    return {b.begin(), b.end()};
}

// Each row scripts the server's replies, then the request count, the recorded waits and the kind
// of result are compared with the row.
TEST_F(GnssFetch, RetriesWaitsAndFailures) {
    struct Case {
        std::vector<FakeReply> replies;  // the last one repeats
        // Counts the first attempt too, so a row has one wait fewer than it has requests.
        std::size_t requests;
        std::vector<double> waits;
        // Compared with the index of the result variant, so reordering the alternatives of
        // FetchResult changes what these numbers mean.
        int outcome;  // 0 body, 1 not found, 2 failed
    };
    // An empty `after` leaves the Retry-After header out altogether.
    const auto r = [](int status, std::string after = "") {
        return after.empty() ? test_support::reply(status, "x")
                             : test_support::reply(status, "x", {{"Retry-After", after}});
    };
    // A plain 500 is retried after 1, 2 and 4 s. Retry-After replaces that wait but is held
    // between 1 and 30 s: 120 becomes 30 and 0 becomes 1. A date, a word or a negative number
    // counts as no header, so the last row waits 1, 2 and 4 s again.
    const std::vector<Case> cases = {
        {{r(404)}, 1, {}, 1},
        {{r(403)}, 1, {}, 1},
        {{r(400)}, 1, {}, 2},
        {{r(500)}, 4, {1, 2, 4}, 2},
        {{r(503, "120"), r(200)}, 2, {30}, 0},
        {{r(503, "0"), r(200)}, 2, {1}, 0},
        {{r(429, " +5 "), r(200)}, 2, {5}, 0},
        {{r(503, "Wed, 21 Oct 2015 07:28:00 GMT"), r(503, "x"), r(503, "-3"), r(200)}, 4, {1, 2, 4}, 0},
    };
    for (const Case& c : cases) {
        std::size_t n = 0;
        // The handler refers to this iteration's `n` and `c`, so it must be replaced before a
        // later request. The index stops at the last reply: the single 500 is served for all four
        // requests.
        handler = [&](const FakeRequest&) -> std::optional<FakeReply> {
            return c.replies[std::min(n++, c.replies.size() - 1)];
        };
        // The recorded waits and the request count run on through the test, so the first is
        // cleared and the second is measured as a difference.
        waits_.clear();
        const std::size_t before = server_->request_count();
        sys::ScopedLanguage l(sys::Lang::En);
        const gnss::rtk::FetchResult got = gnss::rtk::http_get(web(), url("/f"));
        EXPECT_EQ(server_->request_count() - before, c.requests);
        EXPECT_EQ(waits(), c.waits);
        EXPECT_EQ(static_cast<int>(got.index()), c.outcome);
        // The message carries the status and the address. Both failing rows have one reply, so the
        // first status is also the last one received.
        if (c.outcome == 2) {
            EXPECT_EQ(std::get<gnss::rtk::Failed>(got).text.now(),
                      fmt::format("HTTP {} — {}", c.replies[0].status, url("/f")));
        }
    }
    // Only the Accept header is asked for.
    EXPECT_EQ(net::find_header(server_->requests().back().headers, "accept"), "*/*");
}

TEST_F(GnssFetch, TransportFailureAfterThreeWaits) {
    gnss::rtk::Web w = web();
    sys::ScopedLanguage l(sys::Lang::Fr);
    // Nothing is expected to listen on this loopback port, so the attempt ends without any HTTP
    // status.
    const std::string dead = "http://127.0.0.1:1/x";
    const auto got = gnss::rtk::http_get(w, dead);
    ASSERT_TRUE(std::holds_alternative<gnss::rtk::Failed>(got));
    const std::string& text = std::get<gnss::rtk::Failed>(got).text.now();
    EXPECT_TRUE(text.starts_with("réseau : ")) << text;
    EXPECT_TRUE(text.ends_with(" — " + dead)) << text;
    // Transport failures start at half a second, whereas the HTTP statuses above start at one.
    EXPECT_EQ(waits(), (std::vector<double>{0.5, 1, 2}));
}

// A host that accepts and never answers: each attempt ends at the stall limit, the retries wait
// as for any transport failure, and a cancel ends the request at once.
TEST_F(GnssFetch, SilentHostIsBoundedAndCancelled) {
    sys::ScopedLanguage l(sys::Lang::En);
    handler = [](const FakeRequest&) -> std::optional<FakeReply> {
        FakeReply r = test_support::reply(200, "late");
        // Ten minutes is far beyond the stall limit, so the client and not the server ends the
        // attempt.
        r.delay_ms = 600000;
        return r;
    };
    // The default is checked on a fresh Web because the next lines shorten the limit to keep the
    // test quick.
    EXPECT_EQ(gnss::rtk::Web{}.stall_s, 20);
    gnss::rtk::Web w = web();
    w.stall_s = 1;
    const auto t0 = std::chrono::steady_clock::now();
    const auto got = gnss::rtk::http_get(w, url("/silent"));
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(std::holds_alternative<gnss::rtk::Failed>(got));
    EXPECT_TRUE(std::get<gnss::rtk::Failed>(got).text.now().starts_with("network: "))
        << std::get<gnss::rtk::Failed>(got).text;
    EXPECT_EQ(server_->request_count(), 4u);
    EXPECT_EQ(waits(), (std::vector<double>{0.5, 1, 2}));
    EXPECT_LT(spent, 40.0);  // four stalls of 1 s, not four of the library's minute

    // This copy keeps the stall limit that web() gives, so a quick return can be put down to the
    // cancel.
    gnss::rtk::Web patient = web();
    patient.sleep = nullptr;  // real waits, which the cancel cuts short too
    std::atomic<bool> done = false;
    // Written by the worker and read after join(), which orders the two accesses without a lock.
    gnss::rtk::FetchResult late;
    std::thread worker([&] {
        late = gnss::rtk::http_get(patient, url("/silent"));
        done = true;
    });
    while (server_->request_count() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above waits for the fifth request, the first four being those of the earlier call.
    // The cancel therefore meets a request already under way, not one that has yet to start.
    const auto asked = std::chrono::steady_clock::now();
    // The flag is reached through a pointer, and the worker is using this same Web.
    patient.cancel->store(true);
    worker.join();
    const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    ASSERT_TRUE(std::holds_alternative<gnss::rtk::Failed>(late));
    EXPECT_EQ(std::get<gnss::rtk::Failed>(late).text.now(), "Cancelled.");
    EXPECT_EQ(server_->request_count(), 5u);  // no retry after a cancel
    EXPECT_LT(after, 15.0);                   // a hang would be the 20 s stall four times
    RecordProperty("cancel_to_return_s", fmt::format("{:.3f}", after));
}

TEST_F(GnssFetch, CacheReadsWritesAndBareNames) {
    files["/a.gz"] = "first";
    const gnss::rtk::Web w = web();
    auto got = gnss::rtk::fetch_cached(w, true, url("/a.gz"), "a.gz");
    EXPECT_EQ(text_of(got), "first");
    EXPECT_FALSE(std::get<gnss::rtk::Body>(got).from_cache);
    // The served text changes while the address stays the same, so the text returned tells whether
    // it came from the cache or the server.
    files["/a.gz"] = "second";
    got = gnss::rtk::fetch_cached(w, true, url("/a.gz"), "a.gz");
    EXPECT_EQ(text_of(got), "first");
    EXPECT_TRUE(std::get<gnss::rtk::Body>(got).from_cache);
    EXPECT_EQ(server_->request_count(), 1u);
    // Without the cache: neither read nor replaced.
    EXPECT_EQ(text_of(gnss::rtk::fetch_cached(w, false, url("/a.gz"), "a.gz")), "second");
    // The call without the cache got "second", yet the stored file must still hold "first".
    EXPECT_EQ(sys::platform::read_file(cache_path() / "a.gz").value(), "first");
    // An empty cached file is downloaded again; a forgotten one too.
    std::ofstream(cache_path() / "a.gz", std::ios::trunc).flush();
    EXPECT_EQ(text_of(gnss::rtk::fetch_cached(w, true, url("/a.gz"), "a.gz")), "second");
    EXPECT_EQ(sys::platform::read_file(cache_path() / "a.gz").value(), "second");
    gnss::rtk::forget_cached(w, "a.gz");
    EXPECT_FALSE(std::filesystem::exists(cache_path() / "a.gz"));
    // NotFound and failures write nothing; names that are not bare never touch the folder.
    EXPECT_TRUE(
        std::holds_alternative<gnss::rtk::NotFound>(gnss::rtk::fetch_cached(w, true, url("/none"), "none")));
    EXPECT_FALSE(std::filesystem::exists(cache_path() / "none"));
    // Parent paths, both kinds of slash, a leading dot, the empty name and a blank are refused as
    // cache names, but the download itself still returns its body.
    for (const char* name : {"../evil", "a/b", "..", ".hidden", "", "a\\b", "x y"}) {
        EXPECT_FALSE(gnss::rtk::bare_cache_name(name)) << name;
        EXPECT_EQ(text_of(gnss::rtk::fetch_cached(w, true, url("/a.gz"), name)), "second");
    }
    EXPECT_FALSE(std::filesystem::exists(cache_.path / "evil"));
    EXPECT_TRUE(gnss::rtk::bare_cache_name("ABCD00FRA_R_20240450000_01D_30S_MO.crx.gz"));
    // A folder where the file should be is no cache hit.
    std::filesystem::create_directories(cache_path() / "dir.gz");
    // The name is taken by a folder, and the caller must still get the downloaded text.
    EXPECT_EQ(text_of(gnss::rtk::fetch_cached(w, true, url("/a.gz"), "dir.gz")), "second");
}

TEST_F(GnssFetch, NgsCoordinateFiles) {
    const std::string good =
        "  ITRF2014 POSITION (EPOCH 2010.0)\n"
        "     X =  -2389025.447 m     latitude    =  40 00 00\n"
        "     Y =  -4801165.412 m\n"
        "     Z =   4076852.001 m\n"
        "  ITRF2014 VELOCITY\n"
        "     VX =    -0.0142 m/yr     northward =  -0.0005 m/yr\n"
        "     VY =     0.0011 m/yr\n"
        "     VZ =    -0.0049 m/yr\n";
    // The identifier is asked for below as "ABCD" while the path is in lower case, so the fetch
    // has to fold the case.
    files["/corsdata/coord/coord_14/abcd_14.coord.txt"] = good;
    const auto c = gnss::rtk::fetch_ngs_coordinates(web(), "ABCD");
    ASSERT_TRUE(c) << c.error();
    // The order is X, Y, Z in metres, the three velocities in metres a year, then the epoch. The
    // latitude and northward columns on the same lines must not be picked up.
    EXPECT_EQ(*c, (gnss::rtk::StationCoordinates{-2389025.447, -4801165.412, 4076852.001, -0.0142, 0.0011,
                                                 -0.0049, 2010.0}));

    const auto parse = [](std::string t) { return gnss::rtk::parse_ngs_coordinates(t); };
    // The epoch is read from the form "EPOCH 2005.5"; with an equals sign it is not taken and
    // 2010.0 stands. A missing velocity section gives zeros.
    EXPECT_EQ(parse("ITRF2014 POSITION EPOCH = 1997.0\n X = 1\n Y = 2\n Z = 3\n")->epoch, 2010.0);
    EXPECT_EQ(parse("ITRF2014 POSITION (EPOCH 2005.5)\n X = 1\n Y = 2\n Z = 3\n")->epoch, 2005.5);
    EXPECT_EQ(parse("ITRF2014 POSITION\n X = 1\n Y = 2\n Z = 3\n")->vx, 0.0);
    // "Y 2" has no equals sign, so Y counts as absent even though Z was read.
    EXPECT_EQ(parse("ITRF2014 POSITION\n X = 1\n Z = 3\n Y 2\n").error(), "Y absent");
    EXPECT_EQ(parse("ITRF2014 POSITION\n Y = 2\n Z = 3\n").error(), "X absent");
    for (const sys::Lang lang : {sys::Lang::Fr, sys::Lang::En}) {
        sys::ScopedLanguage l(lang);
        const bool en = lang == sys::Lang::En;
        EXPECT_EQ(parse("nothing").error(), en ? "ITRF2014 section missing" : "section ITRF2014 absente");
        EXPECT_EQ(gnss::rtk::fetch_ngs_coordinates(web(), "wxyz").error(),
                  (sys::Bilingual{"fichier coord introuvable", "coord file not found"}));
        // A file that came but does not read: the reader's words in both languages.
        files["/corsdata/coord/coord_14/efgh_14.coord.txt"] = "nothing";
        // Both halves of the error are compared, so the expected value is the same in either pass
        // of the loop, unlike the parser's text above.
        EXPECT_EQ(gnss::rtk::fetch_ngs_coordinates(web(), "EFGH").error(),
                  (sys::Bilingual{"section ITRF2014 absente", "ITRF2014 section missing"}));
    }
    // An identifier that could change the path is never requested.
    const std::size_t before = server_->request_count();
    // The unchanged request count shows that the refusal comes before any network access.
    EXPECT_FALSE(gnss::rtk::fetch_ngs_coordinates(web(), "../x"));
    EXPECT_EQ(server_->request_count(), before);
}

TEST(GnssStationIds, OnlyShortAlphanumericIds) {
    // Lengths of four and nine are the accepted ends; the next list holds three and ten.
    for (const char* ok : {"abcd", "ABCD00FRA", "a1b2"}) EXPECT_TRUE(gnss::rtk::valid_station_id(ok)) << ok;
    // "abçd" has an accepted length even when counted in bytes, so it must be refused for its
    // non-ASCII letter.
    for (const char* bad : {"abc", "ABCD00FRA0", "ab/d", "ab d", "ab%2e", "abçd", ""})
        EXPECT_FALSE(gnss::rtk::valid_station_id(bad)) << bad;
}

}  // namespace
