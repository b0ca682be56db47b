/*
 * Tests the elevation client against a fake HTTP server: the texts and URLs of its requests, its
 * retries and errors, the square grid and the altitude fill along a track. The fixture starts the
 * server and points both services' environment variables at it, and each handler builds its reply
 * from the request path. The client's waits go to a hook that only records them, so the pauses are
 * compared as lists and cost no time. The variables and the language are shared by the whole
 * process, so tests put them back when they end.
 */
#include "geodata/elevation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <sstream>

#include "format_builders.hpp"
#include "support/fake_http_server.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"

namespace {

using test_support::FakeHttpServer;
using test_support::FakeReply;
using test_support::FakeRequest;
using test_support::reply;

// Query value of `key` in a request path.
std::string query_value(const std::string& path, const std::string& key) {
    // The value comes back raw, without percent-decoding, which is why a caller splits locations
    // on "%7C" and not on "|". A missing key and an empty value both give an empty string.
    const auto q = path.find('?');
    if (q == std::string::npos) return {};
    std::string rest = path.substr(q + 1);
    for (std::size_t at = 0; at <= rest.size();) {
        const auto amp = rest.find('&', at);
        const std::string item = rest.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
        // The "=" belongs to the prefix, so a key does not match a longer one that starts the same
        // way.
        if (item.starts_with(key + "=")) return item.substr(key.size() + 1);
        if (amp == std::string::npos) break;
        at = amp + 1;
    }
    return {};
}

// Empty pieces are kept: n separators give n + 1 pieces, and an empty s gives one empty piece. sep
// may be several characters long but must not be empty, or `at` would never advance.
std::vector<std::string> split(const std::string& s, const std::string& sep) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        const auto next = s.find(sep, at);
        out.push_back(s.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) return out;
        at = next + sep.size();
    }
}

// Open-Meteo stand-in: the elevation of a point is 100 + latitude × 10 (a ramp to the north).
FakeReply open_meteo_ramp(const FakeRequest& req) {
    const auto lats = split(query_value(req.path, "latitude"), ",");
    std::string body = "{\"elevation\":[";
    for (std::size_t i = 0; i < lats.size(); ++i) {
        // std::to_string writes six decimals: latitude 45.001 becomes 550.010000.
        body += (i ? "," : "") + std::to_string(100.0 + std::stod(lats[i]) * 10.0);
    }
    return reply(200, body + "]}");
}

using fmtb::gzip;

// Records the waits the client asks for, in order and in seconds, in place of sleeping.
struct SleepLog {
    std::vector<double> waits;
    geodata::elevation::Clients clients() {
        geodata::elevation::Clients c;
        // The hook keeps a pointer to this log, so the log must outlive the Clients and stay where
        // it is.
        c.sleep = [this](double s) { waits.push_back(s); };
        c.fetch.timeout_s = 5;
        return c;
    }
};

class ElevationServer : public ::testing::Test {
  protected:
    // Call this before anything that builds a service URL. Both services share the one server, so
    // a handler tells them apart by the path alone.
    void serve(std::function<FakeReply(const FakeRequest&)> handler) {
        server_ = std::make_unique<FakeHttpServer>(std::move(handler));
        sys::platform::set_env("VELKOR_OPEN_METEO_URL", server_->base_url());
        sys::platform::set_env("VELKOR_OPENTOPODATA_URL", server_->base_url());
    }
    // Without this, a later test in the same process would inherit the address of a server that is
    // gone, or another language.
    void TearDown() override {
        sys::platform::unset_env("VELKOR_OPEN_METEO_URL");
        sys::platform::unset_env("VELKOR_OPENTOPODATA_URL");
        sys::set_language(sys::Lang::Fr);
    }
    std::unique_ptr<FakeHttpServer> server_;
    // Grows over all the calls of a test unless it is cleared between them.
    SleepLog log_;
};

TEST(ElevationTexts, CellsLocationsAndUrls) {
    const geodata::elevation::Cell cells[] = {{45123, 1}, {-1500, -2}};
    // A text is the index times the cell size, with five decimals: 45123 × 0.001 = 45.12300, and
    // below -1500 × 0.0003 = -0.45000. A cell's first index is its latitude, the second its
    // longitude.
    EXPECT_EQ(geodata::elevation::cell_latitude_texts(std::span(cells, 1), 0.001),
              std::vector<std::string>{"45.12300"});
    EXPECT_EQ(geodata::elevation::cell_latitude_texts(std::span(cells + 1, 1), 0.0003),
              std::vector<std::string>{"-0.45000"});
    EXPECT_EQ(geodata::elevation::cell_longitude_texts(cells, 0.5),
              (std::vector<std::string>{"0.50000", "-1.00000"}));
    {
        sys::ScopedLanguage fr(sys::Lang::Fr);  // never a decimal comma in a request
        EXPECT_EQ(geodata::elevation::fixed_text(-0.25, 6), "-0.250000");
    }
    // The lists differ in length on purpose: pairing stops at the shorter one, while the
    // Open-Meteo URL below carries each list whole.
    const std::vector<std::string> la{"1.00000", "2.00000", "3.00000"}, lo{"4.00000", "5.00000"};
    EXPECT_EQ(geodata::elevation::location_pair_texts(la, lo),
              (std::vector<std::string>{"1.00000,4.00000", "2.00000,5.00000"}));
    sys::platform::set_env("VELKOR_OPEN_METEO_URL", "https://om.test");
    sys::platform::set_env("VELKOR_OPENTOPODATA_URL", "https://otd.test");
    EXPECT_EQ(geodata::elevation::elevation_url(geodata::elevation::OPEN_METEO, la, lo),
              "https://om.test/v1/elevation?latitude=1.00000,2.00000,3.00000&longitude=4.00000,5.00000");
    // OpenTopoData takes "lat,lon" pairs joined by "|", escaped here as %7C.
    EXPECT_EQ(
        geodata::elevation::elevation_url(geodata::elevation::SRTM30M, la, lo),
        "https://otd.test/v1/srtm30m?locations=1.00000,4.00000%7C2.00000,5.00000&interpolation=bilinear");
    // 29 characters reach just past the "?", enough to show that the source picks the dataset in
    // the path.
    EXPECT_EQ(geodata::elevation::elevation_url(geodata::elevation::EUDEM25M, la, lo).substr(0, 29),
              "https://otd.test/v1/eudem25m?");
    sys::platform::unset_env("VELKOR_OPEN_METEO_URL");
    sys::platform::unset_env("VELKOR_OPENTOPODATA_URL");
    // Cells: nearest index, halves away from zero, saturated.
    EXPECT_EQ(geodata::elevation::cell_of(0.0015, -0.0015, 0.001), (geodata::elevation::Cell{2, -2}));
    // The quotient is far outside 32 bits, where a plain cast to an integer would be undefined, so
    // the index must be clamped first.
    EXPECT_EQ(geodata::elevation::cell_of(1e300, -1e300, 0.001),
              (geodata::elevation::Cell{std::numeric_limits<std::int32_t>::max(),
                                        std::numeric_limits<std::int32_t>::min()}));
}

// The first part of each path names one behaviour of the server, so a single handler covers all
// the cases. `seen` counts requests by path without the query, which tells a first try from a
// retry.
TEST_F(ElevationServer, RepliesRetriesAndErrors) {
    std::mutex m;
    std::map<std::string, int> seen;
    serve([&](const FakeRequest& req) {
        const std::string name = req.path.substr(0, req.path.find('?'));
        int n;
        {
            std::lock_guard lock(m);
            // The old value is kept, so n is 0 on the first request.
            n = seen[name]++;
        }
        if (name == "/retry-after/v1/elevation") {
            // The spaces around the 3 must be trimmed before it is read as seconds. Two refusals
            // come first, so the call succeeds on its third request.
            if (n == 0) return reply(503, "", {{"Retry-After", " 3 "}});
            if (n == 1) return reply(429, "", {{"retry-after", "Wed, 21 Oct 2026 07:28:00 GMT"}});
            return reply(200, "{\"elevation\":[12.5]}");
        }
        if (name == "/always-503/v1/elevation") return reply(503, "busy");
        if (name == "/missing/v1/elevation") return reply(404, "no");
        if (name == "/denied/v1/elevation") return reply(401, "key?");
        if (name == "/garbage/v1/elevation") return reply(200, "{\"elevation\":[1,");
        if (name == "/nulls/v1/elevation") return reply(200, "{\"elevation\":[1,null]}");
        if (name == "/gzipped/v1/elevation") return reply(200, gzip("{\"elevation\":[7.0]}"));
        if (name == "/topo/v1/srtm30m")
            return reply(200, "{\"results\":[{\"elevation\":3},{\"elevation\":null},{}],\"status\":\"OK\"}");
        if (name == "/topo-bad/v1/srtm30m")
            return reply(200, "{\"results\":[],\"status\":\"INVALID_REQUEST\"}");
        if (name == "/short/v1/elevation") {
            auto r = reply(200, "{\"elevation\":[1,2,3,4,5,6,7,8]}");
            r.cut_after = 5;
            return r;
        }
        return reply(500, "?");
    });
    sys::ScopedLanguage en(sys::Lang::En);
    // Clears the log first, so the waits checked afterwards belong to one call. The prefix goes
    // between the server's address and the path, so the URL is built here and the environment
    // variables play no part.
    const auto get = [&](const char* prefix,
                         geodata::elevation::DemSource s = geodata::elevation::OPEN_METEO) {
        log_.waits.clear();
        const std::string path = s == geodata::elevation::OPEN_METEO ? "/v1/elevation?latitude=1&longitude=2"
                                                                     : "/v1/srtm30m?locations=1,2";
        return geodata::elevation::http_get_retry(s, server_->base_url() + prefix + path, log_.clients());
    };
    auto r = get("/retry-after");
    ASSERT_TRUE(r.has_value()) << r.error().now();
    EXPECT_EQ(*r, std::vector<double>{12.5});
    EXPECT_EQ(log_.waits, (std::vector<double>{3, 2}));  // the header's 3 s, then 2^1 for a date

    r = get("/always-503");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), (sys::Bilingual{"API élévation : HTTP 503 (limite de débit ? réessayez plus tard)",
                                         "Elevation API: HTTP 503 (rate limit? try again later)"}));
    // One try and five retries, with waits doubling from 2^0 to 2^4 s between them and none after
    // the last.
    EXPECT_EQ(seen["/always-503/v1/elevation"], 6);
    EXPECT_EQ(log_.waits, (std::vector<double>{1, 2, 4, 8, 16}));

    r = get("/missing");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().now().find("HTTP 404"), std::string::npos);
    // A 404 ends the call at once, unlike 429 and 503 above: asked once, no wait.
    EXPECT_EQ(seen["/missing/v1/elevation"], 1);
    EXPECT_TRUE(log_.waits.empty());
    r = get("/denied");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().now().find("HTTP 401"), std::string::npos);

    // Truncated JSON and a null value are both errors for Open-Meteo, whereas OpenTopoData's null
    // below is read as a height that is not known.
    for (const char* bad : {"/garbage", "/nulls"}) {
        r = get(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_TRUE(r.error().now().starts_with("Unreadable response: ")) << r.error().now();
    }
    r = get("/gzipped");  // compressed without saying so
    ASSERT_TRUE(r.has_value()) << r.error().now();
    EXPECT_EQ(*r, std::vector<double>{7.0});

    r = get("/topo", geodata::elevation::SRTM30M);
    ASSERT_TRUE(r.has_value()) << r.error().now();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0], 3.0);
    // A null elevation and a result without the field both become NaN and keep their place, so the
    // values still line up with the points asked for.
    EXPECT_TRUE(std::isnan((*r)[1]) && std::isnan((*r)[2]));
    // The HTTP code is 200 here: the failure shows only in the body's status, which becomes the
    // error text.
    r = get("/topo-bad", geodata::elevation::SRTM30M);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              (sys::Bilingual{"API élévation : INVALID_REQUEST", "Elevation API: INVALID_REQUEST"}));

    // A reply that breaks off counts as a network failure, apart from the "Unreadable response" of
    // a complete reply with broken JSON.
    r = get("/short");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().now().starts_with("network: reply cut short (detail: ")) << r.error().now();
}

TEST_F(ElevationServer, GridPointsRunSouthToNorthInBatchesOfAHundred) {
    serve(open_meteo_ramp);
    auto g = geodata::elevation::fetch_elevation_grid(45.0, 7.0, 220.0, 17, log_.clients());
    ASSERT_TRUE(g.has_value()) << g.error().now();
    ASSERT_EQ(g->size(), 289u);
    const auto reqs = server_->requests();
    // 17 × 17 = 289 points go out as 100 + 100 + 89, with a pause between requests but none after
    // the last, hence two waits.
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(split(query_value(reqs[0].path, "latitude"), ",").size(), 100u);
    EXPECT_EQ(split(query_value(reqs[2].path, "latitude"), ",").size(), 89u);
    EXPECT_EQ(log_.waits, (std::vector<double>{0.4, 0.4}));
    // Row 0 is the southern edge, rows 220 m apart in latitude each way from the centre.
    const double step_deg = 440.0 / 16 / 6378137.0 * 57.29577951308232;
    // Points are 440 / 16 = 27.5 m apart and the centre has index 8 on each side, so the edge rows
    // lie 8 steps, or 220 m, from it. The grid is stored row by row: 8 × 17 + 8 = 144 is the
    // centre.
    EXPECT_NEAR((*g)[0], 100 + (45.0 - 8 * step_deg) * 10, 1e-4);
    EXPECT_NEAR((*g)[288], 100 + (45.0 + 8 * step_deg) * 10, 1e-4);
    EXPECT_NEAR((*g)[8 * 17 + 8], 100 + 45.0 * 10, 1e-4);
    const auto first_lons = split(query_value(reqs[0].path, "longitude"), ",");
    EXPECT_LT(std::stod(first_lons[0]), std::stod(first_lons[16]));  // west to east within a row

    // A side of one point would leave no interval to divide the width by; the result is a 2 × 2
    // grid.
    g = geodata::elevation::fetch_elevation_grid(45.0, 7.0, 220.0, 1, log_.clients());
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->size(), 4u);
}

TEST_F(ElevationServer, AltitudeFillBatchesCellsAndSmoothsBetweenRuns) {
    serve(open_meteo_ramp);
    // 250 distinct cells along a northward line, three samples each.
    std::vector<double> t, la, lo;
    for (int c = 0; c < 250; ++c) {
        for (int k = 0; k < 3; ++k) {
            // The time equals the sample's index, so the middles of the runs fall at 1, 4, 7 s and
            // so on.
            t.push_back(static_cast<double>(t.size()));
            la.push_back(45.0 + c * 0.001);
            lo.push_back(7.0);
        }
    }
    const std::vector<bool> valid(t.size(), true);
    auto r =
        geodata::elevation::fill_altitude(geodata::elevation::OPEN_METEO, t, la, lo, valid, log_.clients());
    ASSERT_TRUE(r.has_value()) << r.error().now();
    // Cells are asked for, not samples: 750 samples in 250 cells need 100 + 100 + 50 points.
    EXPECT_EQ(server_->request_count(), 3u);
    EXPECT_EQ(log_.waits, (std::vector<double>{0.4, 0.4}));
    ASSERT_EQ(r->size(), t.size());
    // Knots at each run's middle sample: the profile is the ramp itself there, and linear between.
    EXPECT_NEAR((*r)[4], 100 + 45.001 * 10, 1e-6);
    // Sample 5 is a third of the way from the knot at 4 s to the one at 7 s, and the next cell,
    // 0.001° further north, is 0.01 higher.
    EXPECT_NEAR((*r)[5], 100 + 45.001 * 10 + 0.01 / 3, 1e-6);
    EXPECT_NEAR((*r)[0], (*r)[1], 1e-12);  // before the first knot: its value
}

TEST_F(ElevationServer, AltitudeFillValidityHolesAndOneCell) {
    // OpenTopoData: the cell at 45.0003 has no value.
    serve([](const FakeRequest& req) {
        const auto points = split(query_value(req.path, "locations"), "%7C");
        std::string body = "{\"results\":[";
        for (std::size_t i = 0; i < points.size(); ++i) {
            // std::stod stops at the comma, so it reads the latitude of a "lat,lon" pair.
            const double lat = std::stod(points[i]);
            body += i ? "," : "";
            body += std::abs(lat - 45.0003) < 1e-7 ? "{\"elevation\":null}"
                                                   : "{\"elevation\":" + std::to_string(lat * 1000) + "}";
        }
        return reply(200, body + "],\"status\":\"OK\"}");
    });
    const std::vector<double> t{0, 1, 2, 3, 4, 5, 6};
    // Samples 0 and 1 share a cell, 2 and 3 share the one without a value, and 4 is alone in its
    // own. The last two have latitude 0 and differ only in longitude.
    const std::vector<double> la{45.0, 45.0, 45.0003, 45.0003, 45.0006, 0.0, 0.0};
    const std::vector<double> lo{7.0, 7.0, 7.0, 7.0, 7.0, 0.0, 3.0};
    auto r = geodata::elevation::fill_altitude(geodata::elevation::SRTM30M, t, la, lo,
                                               std::vector<bool>(7, true), log_.clients());
    ASSERT_TRUE(r.has_value()) << r.error().now();
    EXPECT_NEAR((*r)[0], 45000.0, 1e-6);
    // The null cell gives no knot, so one line spans it: 0.6 × 0.5 / 3.5, about 0.086 above the
    // first knot. Samples 2 and 3 are not filled from that line.
    EXPECT_NEAR((*r)[1], 45000.0 + 0.6 * 0.5 / 3.5, 1e-6);    // between the knots at 0.5 s and 4 s
    EXPECT_TRUE(std::isnan((*r)[2]) && std::isnan((*r)[3]));  // the null cell stays unknown
    EXPECT_TRUE(std::isnan((*r)[5]));                         // (0, 0) is no position
    EXPECT_NEAR((*r)[6], 0.0, 1e-6);                          // latitude 0 elsewhere is one
    EXPECT_NEAR((*r)[4], 45000.6, 1e-6);

    // One cell: the raw values. A validity list shorter than the track marks the rest invalid.
    const std::vector<double> t1{0, 1, 2}, la1{45.0, 45.0, 45.0}, lo1{7.0, 7.0, 7.0};
    // Sample 2 has the same good position as the others; only its missing flag makes it NaN.
    r = geodata::elevation::fill_altitude(geodata::elevation::SRTM30M, t1, la1, lo1,
                                          std::vector<bool>{true, true}, log_.clients());
    ASSERT_TRUE(r.has_value());
    EXPECT_NEAR((*r)[0], 45000.0, 1e-6);
    EXPECT_NEAR((*r)[1], 45000.0, 1e-6);
    EXPECT_TRUE(std::isnan((*r)[2]));

    sys::ScopedLanguage en(sys::Lang::En);
    // All three flags say valid, yet none of these latitudes is usable: NaN, infinity, and a
    // finite number far beyond any latitude. With no position left the call fails, where a track
    // with some good samples would only get NaN at the bad ones.
    const std::vector<double> bad{std::nan(""), INFINITY, 1e39};
    r = geodata::elevation::fill_altitude(geodata::elevation::SRTM30M, t1, bad, lo1,
                                          std::vector<bool>(3, true), log_.clients());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().now(), "No valid GPS position to query elevation for.");
}

// Two cells are asked for and one value comes back. The reply carries no coordinates, so nothing
// tells which cell it belongs to, and the call returns an error instead of a half-filled track.
TEST_F(ElevationServer, AltitudeFillFailsWholeOnAShortReply) {
    serve([](const FakeRequest&) { return reply(200, "{\"elevation\":[1]}"); });
    sys::ScopedLanguage en(sys::Lang::En);
    const std::vector<double> t{0, 1}, la{45.0, 46.0}, lo{7.0, 7.0};
    const auto r = geodata::elevation::fill_altitude(geodata::elevation::OPEN_METEO, t, la, lo,
                                                     std::vector<bool>(2, true), log_.clients());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().now(), "Incomplete elevation response.");
}

}  // namespace
