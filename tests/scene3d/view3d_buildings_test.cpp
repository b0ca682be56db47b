// Buildings from the Overpass API: the encoded query, heights from tags, footprints from the
// reply's ways, and the replies of a fake server (errors in both languages).
#include "scene3d/view3d_buildings.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/fake_http_server.hpp"
#include "support/view3d_web.hpp"
#include "system/lang.hpp"

namespace {

// Turns a literal JSON text into the byte vector that parse_buildings takes; just the characters
// are copied, with no terminating zero.
std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

}  // namespace

TEST(View3dBuildings, QueryTextAndItsEncoding) {
    // Coordinates are written with six decimals, so 48.85837 becomes 48.858370 and 2.294481 stays
    // as it is.
    EXPECT_EQ(scene3d::overpass_query(48.85837, 2.294481),
              "[out:json][timeout:25];way[\"building\"](around:400,48.858370,2.294481);out geom 600;");
    // The whole query is one percent-encoded parameter: brackets, quotes, colons, commas,
    // semicolons and spaces (%20, not +) are escaped, while digits, letters and points pass
    // through.
    EXPECT_EQ(scene3d::overpass_url("https://example.test", 48.85837, 2.294481),
              "https://example.test/api/"
              "interpreter?data=%5Bout%3Ajson%5D%5Btimeout%3A25%5D%3Bway%5B%22building%22%5D%"
              "28around%3A400%2C48.858370%2C2.294481%29%3Bout%20geom%20600%3B");
    // Southern and western points keep their signs, unencoded.
    EXPECT_NE(scene3d::overpass_query(-33.5, -70.25).find("around:400,-33.500000,-70.250000"),
              std::string::npos);
}

TEST(View3dBuildings, TagNumbersAndHeights) {
    // The number is read from the front of the text and a trailing unit or second value is
    // ignored, so "12;15" gives 12. A comma counts as the decimal point, an exponent is not read
    // ("1e3" gives 1), and a second point spoils the number instead of ending it.
    const std::pair<const char*, std::optional<double>> numbers[] = {
        {"12", 12},
        {"12 m", 12},
        {" 3,5 ", 3.5},
        {"-4", -4},
        {"7.", 7},
        {".5", 0.5},
        {"m12", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"1.2.3", std::nullopt},
        {"12;15", 12},
        {"1e3", 1},
    };
    for (const auto& [text, want] : numbers) EXPECT_EQ(scene3d::parse_osm_number(text), want) << text;

    const auto height = [](std::string_view tags) {
        auto v = json::from_json<json::Value>(tags);
        EXPECT_TRUE(v.has_value()) << tags;
        return scene3d::building_height(&*v);
    };
    // A null pointer stands for a way without tags and gives the default of 5 m.
    EXPECT_EQ(scene3d::building_height(nullptr), 5);
    // A readable "height" wins and is held between 2 and 400 m: "1" gives 2, "900" gives 400.
    // Otherwise each level counts 3 m, so 4 levels give 12, with 0 levels raised to 2.5. Tag
    // values count only as JSON strings: the bare number 12 is passed over, leaving the levels (3
    // × 3 = 9) or the default 5.
    const std::pair<const char*, double> heights[] = {
        {R"({"height":"12 m"})", 12},
        {R"({"height":"1"})", 2},
        {R"({"height":"900"})", 400},
        {R"({"building:levels":"4"})", 12},
        {R"({"building:levels":"0"})", 2.5},
        {R"({"height":"tall","building:levels":"2"})", 6},
        {R"({"name":"x"})", 5},
        {R"({"height":12})", 5},
        {R"({"height":12,"building:levels":"3"})", 9},
        {R"([1,2])", 5},
    };
    for (const auto& [tags, want] : heights) EXPECT_EQ(height(tags), want) << tags;
}

TEST(View3dBuildings, WaysBecomeFootprints) {
    // A closed way of 5 nodes, an open one of 3, a closed triangle of 3, a node, a relation, a way
    // without geometry, a node entry with a text latitude, and one that is not an object.
    const std::string reply = R"({"version":0.6,"elements":[
      {"type":"way","id":1,"geometry":[{"lat":45.0,"lon":7.0},{"lat":45.0,"lon":7.001},{"lat":45.001,"lon":7.001},
                                        {"lat":45.001,"lon":7.0},{"lat":45.0,"lon":7.0}],"tags":{"building:levels":"2"}},
      {"type":"way","id":2,"geometry":[{"lat":45,"lon":7},{"lat":"45.1","lon":7.2},{"lat":45.0005,"lon":7},7,
                                        {"lat":45.0005,"lon":7.0005}]},
      {"type":"way","id":3,"geometry":[{"lat":45,"lon":7},{"lat":45.001,"lon":7},{"lat":45,"lon":7}]},
      {"type":"node","id":4,"lat":45,"lon":7},
      {"type":"relation","id":5,"members":[]},
      {"type":"way","id":6},
      {"type":"way","id":7,"geometry":{"lat":45,"lon":7}}
    ]})";
    const auto set = scene3d::parse_buildings(bytes(reply), 45.0, 7.0);
    ASSERT_TRUE(set.has_value()) << set.error();
    EXPECT_EQ(set->centre, (std::array<double, 2>{45.0, 7.0}));
    // Ways 1 and 2 remain. Way 3 has just two distinct points once its closing node is dropped,
    // and way 7's geometry is an object instead of an array.
    ASSERT_EQ(set->buildings.size(), 2u);
    const auto& a = set->buildings[0];
    // The fifth node repeats the first and is dropped, so a footprint never stores its closing
    // point here.
    ASSERT_EQ(a.footprint.size(), 4u);
    EXPECT_EQ(a.height, 6);
    // Earth radius in metres and degrees to radians: 0.001° of latitude is about 111.32 m.
    const double R = 6378137.0, rad = 0.017453292519943295;
    // Footprint points are metres east, then north, of the requested centre. East shrinks with the
    // cosine of the latitude: 0.001° of longitude at 45° is about 78.71 m.
    EXPECT_NEAR(a.footprint[1][0], 0.001 * rad * R * std::cos(45 * rad), 1e-9);
    EXPECT_NEAR(a.footprint[2][1], 0.001 * rad * R, 1e-9);
    EXPECT_EQ(a.footprint[0], (std::array<double, 2>{0, 0}));
    const auto& b = set->buildings[1];
    // The text latitude and the bare 7 are skipped one by one, and the three good points left are
    // just enough for a footprint.
    EXPECT_EQ(b.footprint.size(), 3u);
    EXPECT_EQ(b.height, 5);

    // Wrong documents: the error texts of both languages, whichever is in force.
    for (const auto lang : {sys::Lang::Fr, sys::Lang::En}) {
        sys::ScopedLanguage l(lang);
        // Valid JSON whose "elements" is an object or absent gives the same error.
        for (const char* doc : {R"({"elements":{}})", R"({"remark":"x"})"})
            EXPECT_EQ(scene3d::parse_buildings(bytes(doc), 0, 0).error(),
                      (sys::Bilingual{"réponse sans « elements »", "response without “elements”"}));
        // Text that is not JSON at all: only the start of the message is compared, as details
        // follow it.
        for (const char* doc : {"<html>busy</html>", "{"}) {
            const auto bad = scene3d::parse_buildings(bytes(doc), 0, 0);
            ASSERT_FALSE(bad);
            EXPECT_TRUE(bad.error().fr.starts_with("réponse illisible : ")) << bad.error().fr;
            EXPECT_TRUE(bad.error().en.starts_with("unreadable response: ")) << bad.error().en;
        }
    }
    // No usable building: an empty set, not an error.
    const auto empty = scene3d::parse_buildings(bytes(R"({"elements":[]})"), 1, 2);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->buildings.empty());
}

TEST(View3dBuildings, FromTheFakeServer) {
    // Four nodes with the last repeating the first: three distinct points, the fewest that make a
    // building.
    std::string body =
        R"({"elements":[{"type":"way","geometry":[{"lat":47.18,"lon":0.875},{"lat":47.1801,"lon":0.875},
        {"lat":47.1801,"lon":0.8751},{"lat":47.18,"lon":0.875}],"tags":{"height":"9"}}]})";
    int status = 200;
    // The handler holds status and body by reference, so assigning them later changes the next
    // reply without a new server. Both are declared first and therefore outlive it.
    test_support::FakeHttpServer server(
        [&](const test_support::FakeRequest&) { return test_support::reply(status, body); });
    // download_buildings takes no address; this object points it at the fake server.
    view3d_test::Hosts hosts(server.base_url());
    const auto options = scene3d::view3d_fetch_options();
    const auto got = scene3d::download_buildings(47.18, 0.875, options);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->buildings.size(), 1u);
    EXPECT_EQ(got->buildings[0].height, 9);
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].path,
              "/api/interpreter?data=" + std::string("%5Bout%3Ajson%5D%5Btimeout%3A25%5D%3Bway%5B%22building%"
                                                     "22%5D%28around%3A400%2C47.180000%2C0.875000%29%3Bout%"
                                                     "20geom%20600%3B"));
    EXPECT_EQ(net::find_header(reqs[0].headers, "user-agent"), "Quarn-Viewer/1.0 (3D view)");
    EXPECT_EQ(net::find_header(reqs[0].headers, "accept"), "*/*");

    // Rate limited: the same text in both languages.
    status = 429;
    // This body must not turn up in the error, which carries only the status.
    body = "slow down";
    for (const auto lang : {sys::Lang::Fr, sys::Lang::En}) {
        sys::ScopedLanguage l(lang);
        EXPECT_EQ(scene3d::download_buildings(47.18, 0.875, options).error(),
                  sys::either("Overpass : HTTP 429"));
    }
    // Nobody listening: a network error, told as such.
    view3d_test::Hosts closed("http://127.0.0.1:9");
    // The closed address now takes over from the fake server's, and stays in force for the worker
    // below.
    sys::ScopedLanguage fr(sys::Lang::Fr);
    const auto down = scene3d::download_buildings(47.18, 0.875, options);
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().fr.starts_with("réseau : ")) << down.error().fr;
    EXPECT_TRUE(down.error().en.starts_with("network: ")) << down.error().en;

    // The worker sends exactly one message, then its channel closes.
    auto [tx, rx] = sys::jobs::channel<scene3d::BuildingsResult>();
    // The sender is moved in, so none is left here to hold the channel open. Both reads follow at
    // once, so the message must already be sent and the sender gone when this call returns.
    scene3d::fetch_buildings(std::move(tx), 47.18, 0.875);
    // The download fails here too, yet a failure still arrives as a BuildingsResult, not as a
    // silent close.
    EXPECT_TRUE(std::holds_alternative<scene3d::BuildingsResult>(rx.try_recv()));
    EXPECT_TRUE(std::holds_alternative<sys::jobs::Disconnected>(rx.try_recv()));
}
