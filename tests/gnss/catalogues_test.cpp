// The three base-station catalogues, the distances and the selection.
#include "gnss/catalogues.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "gnss/gnss_fixture.hpp"
#include "gnss/web_fixture.hpp"
#include "gnss/window_state.hpp"
#include "support/texts_now.hpp"
#include "system/lang.hpp"

namespace {

using GnssCatalogues = gnss_test::WebFixture;

// The fixture's files are keyed by path, so this text has to equal the query the search sends,
// character for character. The one placeholder is the offset of the page's first record.
constexpr const char* kCorsPathFormat =
    "/C8EMgrsFcRFL6LrL/arcgis/rest/services/NOAA_CORS_Network_Test/FeatureServer/0/"
    "query?where=1%3D1&outFields=SITEID,"
    "LAT,LON,STATUS&returnGeometry=false&resultOffset={}&f=json";

std::string cors_path(std::size_t offset) {
    return fmt::format(fmt::runtime(kCorsPathFormat), offset);
}

// One station line of the SSC text: site number, identifier padded to nine columns, then X, Y, Z
// in metres. The remaining columns only fill the line out.
std::string position(std::string_view domes, std::string_view id, std::array<double, 3> x) {
    return fmt::format("{} {:<9} {:14.3f} {:14.3f} {:14.3f}  0.001 0.001 0.001 10:001:00000 00:000:00000\n",
                       domes, id, x[0], x[1], x[2]);
}
// A velocity line carries no station identifier, so it means something only right after the
// position line it belongs to.
std::string velocity(std::string_view domes, double vx, double vy, double vz) {
    return fmt::format("{} {:9.4f} {:9.4f} {:9.4f}  0.0001 0.0001 0.0001\n", domes, vx, vy, vz);
}

// Seven stations go in and two come out. Each one dropped breaks a single rule: too fast, no
// velocity line after it, an identifier that is too short or holds path characters, or a position
// too far from the Earth's centre.
TEST(GnssEpnList, PositionAndVelocityPairs) {
    const auto a = gnss_test::geodetic_to_ecef(45.0, 5.0, 200.0),
               b = gnss_test::geodetic_to_ecef(46.0, 6.0, 300.0);
    std::string ssc = "+SOLUTION/ESTIMATE header line\n";
    ssc += position("10001M001", "AAAA00FRA", a) + velocity("10001M001", -0.01, 0.02, 0.01);
    ssc += position("10002M001", "BBBB00FRA", b) +
           velocity("10002M001", 1.0, 0.0, 0.0);  // a speed of 1 m/yr: no base
    // CCCC is followed by another position instead of a velocity, so it is lost, and the velocity
    // that comes next goes to DDDD. A speed of exactly zero is accepted.
    ssc += position("10003M001", "CCCC00FRA", a) + position("10004M001", "DDDD00FRA", b) +
           velocity("10004M001", 0, 0, 0);
    ssc += position("10005M001", "EEE", a);  // a short identifier: the line is ignored, DDDD already stored
    ssc += position("10006M001", "AAAA00FRA", b) + velocity("10006M001", 0.001, 0.002, 0.003);  // replaces
    ssc += position("10007M001", "../x/y", a) + velocity("10007M001", 0, 0, 0);
    ssc += fmt::format("10008M001 FFFF00FRA {} 0 0 0.001 0.001 0.001 x y\n0 0 0 0\n",
                       6600000.0);  // norm too large
    const auto bases = gnss::rtk::parse_epn_ssc(ssc);
    ASSERT_EQ(bases.size(), 2u);
    const auto& first = bases[0];
    EXPECT_EQ(first.id, "AAAA00FRA");
    ASSERT_TRUE(first.official);
    // 0.003 comes from the second AAAA pair; the first had 0.01. The repeated station takes over
    // the entry at index 0 instead of adding one at the end, which is why its latitude is now 46.
    EXPECT_EQ(first.official->vz, 0.003);
    EXPECT_EQ(first.official->epoch, 2010.0);  // the reference epoch, not the data span
    EXPECT_NEAR(first.lat, 46.0, 1e-7);
    EXPECT_NEAR(first.lon, 6.0, 1e-7);
    EXPECT_EQ(first.info, "30 s");
    EXPECT_TRUE(first.downloadable);
    EXPECT_EQ(bases[1].id, "DDDD00FRA");
}

// Six elements yield two stations. The decommissioned one, the numeric identifier, the identifier
// with path characters and the element without attributes are dropped, while a missing status is
// accepted and leaves the info text empty.
TEST(GnssCorsPages, ElementsStatusAndTypes) {
    const std::string page = R"({"features":[
        {"attributes":{"SITEID":"ABCD","LAT":45,"LON":-100.5,"STATUS":"Operational"}},
        {"attributes":{"SITEID":"dead","LAT":1.0,"LON":2.0,"STATUS":"DeCommissioned"}},
        {"attributes":{"SITEID":"nost","LAT":-3,"LON":4}},
        {"attributes":{"SITEID":7,"LAT":1,"LON":2}},
        {"attributes":{"SITEID":"a/../b","LAT":1,"LON":2}},
        {"nothing":1}], "exceededTransferLimit":true})";
    const auto r = gnss::rtk::parse_cors_page(gnss_test::bytes_of(page));
    ASSERT_TRUE(r) << r.error();
    // The count covers the dropped elements too. It measures how far the page reached on the
    // server, which the number of stations kept would understate.
    EXPECT_EQ(r->elements, 6u);
    EXPECT_TRUE(r->more);
    ASSERT_EQ(r->bases.size(), 2u);
    // The identifier is stored in lower case although the page has ABCD.
    EXPECT_EQ(r->bases[0].id, "abcd");
    EXPECT_EQ(r->bases[0].lat, 45.0);
    EXPECT_EQ(r->bases[0].info, "Operational");
    EXPECT_EQ(r->bases[1].info, "");
    EXPECT_FALSE(r->bases[1].official);
    const auto bad = gnss::rtk::parse_cors_page(gnss_test::bytes_of("{"));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("JSON ArcGIS : "));
}

TEST(GnssSourceTable, StreamLines) {
    sys::ScopedLanguage l(sys::Lang::En);
    // Latitude and longitude are the tenth and eleventh fields, so a line of ten fields has no
    // longitude. Only 0 for both means no position: EQTR, on the equator at 9.5 degrees east, is
    // kept. The record type must be in capitals.
    const std::string table =
        "SOURCETABLE 200 OK\r\n"
        "STR;ABCD;Lyon;RTCM3;;2;GPS;NET;FRA;45.70;4.80;0;0;x\r\n"
        "STR;SHRT;X;RTCM3;;2;GPS;NET;FRA;45.70\r\n"  // 10 fields
        "STR;ZERO;X;RTCM3;;2;GPS;NET;FRA;0;0;0\r\n"  // 0, 0
        "str;LOWR;X;RTCM3;;2;GPS;NET;FRA;1;1;0\r\n"
        "STR;EQTR;X;RTCM3;;2;GPS;NET;FRA;0;9.5;0\r\n"
        "ENDSOURCETABLE\r\n";
    const auto bases = gnss::rtk::parse_sourcetable(table);
    ASSERT_EQ(bases.size(), 2u);
    EXPECT_EQ(bases[0].id, "ABCD");
    EXPECT_EQ(bases[0].info, "real-time (NTRIP) only");
    EXPECT_FALSE(bases[0].downloadable);
    EXPECT_EQ(bases[1].lon, 9.5);
}

TEST(GnssSelection, NearestTwelveAndFive) {
    std::vector<gnss::rtk::BaseStation> all;
    // Thirteen downloadable bases and six Centipede ones, each group one more than its limit. The
    // second group starts 0.05 degree further north, so the two alternate by distance.
    for (int i = 0; i < 13; ++i)
        all.push_back(
            {.id = fmt::format("d{:03}", i), .lat = 45.0 + i * 0.1, .lon = 5.0, .downloadable = true});
    for (int i = 0; i < 6; ++i)
        all.push_back({.id = fmt::format("s{:03}", i),
                       .lat = 45.05 + i * 0.1,
                       .lon = 5.0,
                       .network = gnss::rtk::BaseNetwork::Centipede});
    // Reversed so that the farthest come first: a selection that merely kept the input order would
    // fail.
    std::reverse(all.begin(), all.end());
    const auto kept = gnss::rtk::select_bases(all, 45.0, 5.0);
    ASSERT_EQ(kept.size(), 17u);
    EXPECT_EQ(kept[0].id, "d000");
    EXPECT_EQ(kept[0].distance_km, 0.0);
    EXPECT_EQ(kept[1].id, "s000");
    // Index 2 is d001, a tenth of a degree north: 0.1 x 111.19 km = 11.119 km.
    EXPECT_NEAR(kept[2].distance_km, 11.119, 0.001);
    EXPECT_TRUE(std::none_of(kept.begin(), kept.end(),
                             [](const auto& b) { return b.id == "d012" || b.id == "s005"; }));
    // A quarter of the equator. The haversine term is sin²(45°) = 0.5, and with a diameter of
    // 12742 km the distance is 12742 x π/4, about 10007.5 km.
    EXPECT_NEAR(gnss::rtk::distance_km(0, 0, 0, 90), 12742.0 * std::asin(std::sqrt(0.5)), 1e-9);
}

TEST_F(GnssCatalogues, SearchNotesPagesAndFailure) {
    const auto a = gnss_test::geodetic_to_ecef(45.0, 5.0, 200.0);
    // The velocity line has another site number than the position, and the station is still found:
    // the two are paired by their order, not by that number.
    files["/pub/station/coord/EPN/EPN_A_IGS14.SSC"] =
        position("10001M001", "AAAA00FRA", a) + velocity("x", 0, 0, 0);
    std::string first = R"({"features":[)";
    // Three stations at 45.1, 45.2 and 45.3 degrees. The doubled braces are fmt's escape for the
    // literal ones of the JSON.
    for (int i = 0; i < 3; ++i)
        first += fmt::format(R"({}{{"attributes":{{"SITEID":"c{:03}","LAT":45.{},"LON":5}}}})", i ? "," : "",
                             i, i + 1);
    files[cors_path(0)] = first + R"(],"exceededTransferLimit":true})";
    // The next offset is 3 because the first page held three elements. This page is empty yet
    // still announces more, so a reader that trusted the flag alone would ask for offset 3 again
    // and again.
    files[cors_path(3)] = R"({"features":[],"exceededTransferLimit":true})";
    files["/"] = "STR;NTRP;X;RTCM3;;2;GPS;NET;FRA;45.001;5.0;0\n";
    const auto found = gnss::rtk::find_nearby_bases(web(), 45.0, 5.0);
    ASSERT_TRUE(found) << found.error().now();
    EXPECT_TRUE(found->notes.empty());
    ASSERT_EQ(found->bases.size(), 5u);
    EXPECT_EQ(found->bases[0].id, "AAAA00FRA");
    EXPECT_EQ(found->bases[1].id, "NTRP");
    // One request for the SSC file, two for the CORS pages and one for the source table.
    EXPECT_EQ(paths().size(), 4u);  // the empty page ends the reading

    // A failing second page discards the first; the other catalogues give notes.
    sys::ScopedLanguage l(sys::Lang::En);
    files.erase(cors_path(3));
    // The handler answers for the second page and the caster only; nullopt leaves the other paths
    // to the files map, so the first CORS page is still served and its three stations must not
    // survive the failure.
    handler = [](const test_support::FakeRequest& r) -> std::optional<test_support::FakeReply> {
        if (r.path.find("resultOffset=3") != std::string::npos) return test_support::reply(400);
        if (r.path == "/") return test_support::reply(200, "nothing\n");
        return std::nullopt;
    };
    files["/pub/station/coord/EPN/EPN_A_IGS14.SSC"] = "garbage\n";
    const auto failed = gnss::rtk::find_nearby_bases(web(), 45.0, 5.0);
    ASSERT_FALSE(failed);
    EXPECT_EQ(
        failed.error().now(),
        fmt::format("No base catalogue reachable. EUREF : Unreadable EPN SSC. — NOAA CORS : HTTP 400 — {} — "
                    "Centipede : sourcetable vide.",
                    url(cors_path(3))));
    files.erase("/pub/station/coord/EPN/EPN_A_IGS14.SSC");
    files[cors_path(3)] = R"({"features":[]})";
    handler = nullptr;
    files.erase("/");
    // One catalogue that answers is enough for a result: the three CORS stations are returned, and
    // the two failures become notes beside them.
    const auto partial = gnss::rtk::find_nearby_bases(web(), 45.0, 5.0);
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->bases.size(), 3u);
    EXPECT_EQ(test_support::texts_now(partial->notes),
              (std::vector<std::string>{"EUREF : SSC file not found", "Centipede : caster injoignable"}));
}

// An NTRIP 1 caster answers its source table without an HTTP status line; the search reads it
// over plain http.
TEST(GnssCaster, SourceTableWithoutStatusLine) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    // The port was left at 0, so the system chose a free one at bind; getsockname reads it back
    // for the address given to the client.
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::string asked;
    // The caster needs its own thread because http_get blocks until it has the answer. It serves
    // one connection and then ends.
    std::thread caster([&] {
        const int c = accept(listener, nullptr, nullptr);
        char buffer[4096];
        while (asked.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(c, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            asked.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string reply =
            "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\n"
            "STR;CT01;Somewhere;RTCM3;;2;GPS;NET;FRA;45.001;5.0;0\r\nENDSOURCETABLE\r\n";
        (void)send(c, reply.data(), reply.size(), 0);
        // The reply announces no length, so closing the connection is what marks the end of the
        // table.
        close(c);
    });
    gnss::rtk::Web w;
    w.hosts.caster = fmt::format("http://127.0.0.1:{}", ntohs(a.sin_port));
    w.sleep = [](double) {};
    const gnss::rtk::FetchResult got = gnss::rtk::http_get(w, w.hosts.caster + "/", true);
    // The join comes before asked is read, since the caster thread writes that string.
    caster.join();
    close(listener);
    EXPECT_TRUE(asked.starts_with("GET / HTTP/1.1\r\n")) << asked;
    ASSERT_TRUE(std::holds_alternative<gnss::rtk::Body>(got))
        << (std::holds_alternative<gnss::rtk::Failed>(got) ? std::get<gnss::rtk::Failed>(got).text.now()
                                                           : "");
    const auto& bytes = std::get<gnss::rtk::Body>(got).bytes;
    const auto bases = gnss::rtk::parse_sourcetable(std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(bases.size(), 1u);
    EXPECT_EQ(bases[0].id, "CT01");
}

// A search that failed, or left notes, while the window spoke French reads in English once the
// interface is switched: the window keeps both forms.
TEST_F(GnssCatalogues, SearchTextsFollowTheLanguage) {
    // Polls until the search has delivered, as poll_search returns true while it is still pending.
    // The limit of 120 s turns a search that never answers into a failed assertion instead of a
    // hang.
    const auto answered = [](gnss::rtk_window::RtkWindowState& s) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (gnss::rtk_window::poll_search(s)) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    };
    sys::ScopedLanguage fr(sys::Lang::Fr);
    gnss::rtk_window::RtkWindowState s;
    s.search_rx = gnss::rtk::spawn_base_search(web(), 45.0, 5.0);  // nothing served
    ASSERT_TRUE(answered(s));
    ASSERT_TRUE(s.status);
    EXPECT_EQ(s.status->now(),
              "Aucun catalogue de bases accessible. EUREF : fichier SSC introuvable — NOAA CORS : service "
              "ArcGIS introuvable — Centipede : caster injoignable");
    // Nothing is searched again here: the same stored status is read after the switch. The ArcGIS
    // message has a single form, so it stays French inside the English sentence.
    sys::set_language(sys::Lang::En);
    EXPECT_EQ(s.status->now(),
              "No base catalogue reachable. EUREF : SSC file not found — NOAA CORS : service ArcGIS "
              "introuvable — Centipede : caster injoignable");

    sys::set_language(sys::Lang::Fr);
    files[cors_path(0)] = R"({"features":[{"attributes":{"SITEID":"c000","LAT":45.1,"LON":5}}]})";
    // Two of the three catalogues fail this time. The CORS page gives one base, so the search
    // succeeds and the failures land in search_notes instead of the status.
    files["/pub/station/coord/EPN/EPN_A_IGS14.SSC"] = "garbage\n";
    s.search_rx = gnss::rtk::spawn_base_search(web(), 45.0, 5.0);
    ASSERT_TRUE(answered(s));
    ASSERT_EQ(s.bases.size(), 1u);
    const std::vector<std::string> fr_notes{"EUREF : SSC EPN illisible.", "Centipede : caster injoignable"};
    const std::vector<std::string> en_notes{"EUREF : Unreadable EPN SSC.", "Centipede : caster injoignable"};
    EXPECT_EQ(test_support::texts_now(s.search_notes), fr_notes);
    sys::set_language(sys::Lang::En);
    EXPECT_EQ(test_support::texts_now(s.search_notes), en_notes);
}

TEST_F(GnssCatalogues, SpawnedSearchSendsOneResult) {
    auto rx = gnss::rtk::spawn_base_search(web(), 45.0, 5.0);
    // At most 2000 polls of 5 ms, about 10 s, before the test gives up.
    for (int i = 0; i < 2000; ++i) {
        auto polled = rx.try_recv();
        if (auto* r = std::get_if<gnss::rtk::BaseSearchResult>(&polled)) {
            EXPECT_FALSE(*r);  // nothing served
            // Once the result is taken the channel must hold no second one. The sender may or may
            // not have gone by then, so both the closed and the empty state are accepted.
            EXPECT_TRUE(std::holds_alternative<sys::jobs::Disconnected>(rx.try_recv()) ||
                        std::holds_alternative<sys::jobs::Empty>(rx.try_recv()));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "no answer";
}

}  // namespace
