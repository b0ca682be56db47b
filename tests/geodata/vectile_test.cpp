/*
 * Follows a vector tile from bytes to pixels: wire reading, layer decoding, colour lookup,
 * drawing, and fetching from a fake HTTP server. Small tiles are built field by field with Pb, zz
 * and cmd, so the odd or broken part of each case shows in the test itself, and a tile file from a
 * real encoder backs them up. Messages exist in French and English, so tests that compare one with
 * a plain string first fix the language to English. Server tests must call serve before they
 * fetch, because it directs the fetcher to the fake server through an environment variable that is
 * cleared after each test.
 */
#include "geodata/vectile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "source_paths.hpp"
#include "support/fake_http_server.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

using Bytes = std::vector<std::uint8_t>;
using geodata::vectile::Point;

// A small protocol-buffer writer for hand-built tiles.
struct Pb {
    // The encoded message so far. A nested message is built in its own Pb, and its b is then
    // handed to bytes() of the outer one.
    Bytes b;
    // Writes seven bits at a time, lowest first, with the high bit set on each byte that has a
    // successor: 150 becomes 0x96 0x01. The loop tests at its end so that 0 still writes one byte.
    Pb& varint(std::uint64_t v) {
        do {
            std::uint8_t byte = v & 0x7F;
            v >>= 7;
            if (v) byte |= 0x80;
            b.push_back(byte);
        } while (v);
        return *this;
    }
    // Field number above, wire type in the low three bits: key(3, 1) writes 25. It writes no
    // value, so a caller can follow it with raw or deliberately missing bytes.
    Pb& key(unsigned field, unsigned wire) { return varint(field << 3 | wire); }
    // The data must not be this writer's own b, since a vector cannot insert a range of itself.
    Pb& bytes(unsigned field, const Bytes& data) {
        key(field, 2).varint(data.size());
        b.insert(b.end(), data.begin(), data.end());
        return *this;
    }
    Pb& text(unsigned field, std::string_view s) { return bytes(field, Bytes(s.begin(), s.end())); }
    // The length prefix counts encoded bytes, not values, so the values go through an inner writer
    // first.
    Pb& packed(unsigned field, std::initializer_list<std::uint64_t> vs) {
        Pb inner;
        for (auto v : vs) inner.varint(v);
        return bytes(field, inner.b);
    }
    Pb& uint(unsigned field, std::uint64_t v) { return key(field, 0).varint(v); }
};

// Zigzag coding keeps small negative numbers short: 0, -1, 1, -2 become 0, 1, 2, 3, and -7 becomes
// 13. The left shift is done unsigned so that INT64_MIN and INT64_MAX do not overflow; the right
// shift gives all ones for a negative value and zero otherwise.
std::uint64_t zz(std::int64_t v) {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
// A geometry command: the id in the low three bits, the repeat count above. Ids 1, 2 and 7 are
// MoveTo, LineTo and ClosePath, so cmd(2, 3) is 26 and announces three pairs of deltas.
std::uint64_t cmd(unsigned id, unsigned count) {
    return id | count << 3;
}

// A file that cannot be opened gives an empty vector, not an error.
Bytes read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Built from the source directory, so the tests do not depend on the directory they are run from.
std::filesystem::path fixture(const char* name) {
    return std::filesystem::path(VELKOR_SOURCE_DIR) / "tests/fixtures/mvt" / name;
}

TEST(VectileWire, VarintsLengthsAndSkips) {
    sys::ScopedLanguage en(sys::Lang::En);
    const auto varint = [](Bytes b) {
        geodata::vectile::Reader r{b};
        return geodata::vectile::read_varint(r);
    };
    // The high bit promises another byte and none follows.
    EXPECT_EQ(varint({0x96}).error(), "truncated varint");
    EXPECT_EQ(*varint({0x96, 0x01}), 150u);
    // Nine bytes carry 63 bits and the tenth adds the last one, so this is the longest valid
    // encoding.
    EXPECT_EQ(*varint({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), UINT64_MAX);
    // Ten continuation bytes also end without a final byte, but the length limit is what gets
    // reported, not the truncation.
    EXPECT_EQ(varint(Bytes(10, 0xFF)).error(), "varint too long");

    // The prefix itself takes ten bytes, so position 10 plus this length wraps round to 8, which a
    // plain end-of-buffer comparison would accept.
    Bytes huge = Pb{}.varint(UINT64_MAX - 1).b;  // a length that overflows with the position
    geodata::vectile::Reader r{huge};
    EXPECT_EQ(geodata::vectile::read_length_delimited(r).error(), "invalid length");
    // Announces five bytes and holds two.
    Bytes past{5, 1, 2};
    r = {past};
    EXPECT_EQ(geodata::vectile::read_length_delimited(r).error(), "truncated field");
    Bytes three{1, 2, 3};
    // Wire type 5 needs four bytes and only three are there.
    r = {three};
    EXPECT_EQ(geodata::vectile::skip_field(r, 5).error(), "overflow");
    r = {three};
    EXPECT_EQ(geodata::vectile::skip_field(r, 3).error(), "wire type inconnu : 3");
    Bytes eight(8, 0);
    // Wire type 1 is a fixed eight bytes, so the skip must end exactly at the end of the buffer.
    r = {eight};
    EXPECT_TRUE(geodata::vectile::skip_field(r, 1).has_value());
    EXPECT_EQ(r.pos, 8u);
}

TEST(VectileDecode, HandBuiltLayersValuesAndGeometry) {
    // Layer 1: no extent; values string-then-bool, float 1.5, double 3.0, sint -7; tags 1, 2, 3;
    // a polygon of two rings; a line cut right after its MoveTo.
    Pb v1, v2, v3, v4;
    // One value message with two typed fields: the later one wins, so this decodes to "true" and
    // not "park".
    v1.text(1, "park").uint(7, 1);
    v2.key(2, 5);
    const float f = 1.5f;
    const auto* fb = reinterpret_cast<const std::uint8_t*>(&f);
    // The bytes are copied in memory order, which matches the wire's little-endian order only on a
    // little-endian host. The double below relies on the same.
    v2.b.insert(v2.b.end(), fb, fb + 4);
    v3.key(3, 1);
    const double d = 3.0;
    const auto* db = reinterpret_cast<const std::uint8_t*>(&d);
    v3.b.insert(v3.b.end(), db, db + 8);
    v4.uint(6, zz(-7));
    Pb polygon;
    // Deltas run on from the last point, and ClosePath does not move the cursor. The first ring
    // ends at (0, 10), so the second MoveTo of (2, -8) lands on (2, 2). Field 1 is one the decoder
    // has to pass over without harm.
    polygon.uint(1, 99).packed(2, {1, 2, 3}).uint(3, 3).packed(4, {cmd(1, 1), zz(0),    zz(0),     cmd(2, 3),
                                                                   zz(10),    zz(0),    zz(0),     zz(10),
                                                                   zz(-10),   zz(0),    cmd(7, 1), cmd(1, 1),
                                                                   zz(2),     zz(-8),   cmd(2, 3), zz(5),
                                                                   zz(0),     zz(0),    zz(5),     zz(-5),
                                                                   zz(0),     cmd(7, 1)});
    Pb cut;
    cut.uint(3, 2).packed(4, {cmd(1, 1), zz(1), zz(1), cmd(2, 1), zz(3), zz(3), cmd(1, 1)});
    Pb layer1;
    // Features are written before the keys and values they refer to, so their tags can only be
    // kept as indexes while decoding and resolved afterwards.
    layer1.text(1, "landcover").bytes(2, polygon.b).bytes(2, cut.b).text(3, "class").text(3, "x");
    layer1.bytes(4, v1.b).bytes(4, v2.b).bytes(4, v3.b).bytes(4, v4.b).uint(9, 5);
    Pb layer2;
    // An explicit extent of 0 is kept as 0; only a layer without the field gets 4096.
    layer2.text(1, "water").uint(5, 0);
    Pb tile;
    tile.uint(1, 7).bytes(3, layer1.b).bytes(3, layer2.b);

    const auto layers = geodata::vectile::decode_tile(tile.b);
    ASSERT_TRUE(layers.has_value()) << layers.error();
    ASSERT_EQ(layers->size(), 2u);
    const auto& l = (*layers)[0];
    EXPECT_EQ(l.name, "landcover");
    EXPECT_EQ(l.extent, 4096u);
    EXPECT_EQ((*layers)[1].extent, 0u);
    EXPECT_EQ(l.keys, (std::vector<std::string>{"class", "x"}));
    // Values of every type used here end up as text, and a whole double loses its fraction: 3.0
    // reads "3".
    EXPECT_EQ(l.values, (std::vector<std::string>{"true", "1.5", "3", "-7"}));
    ASSERT_EQ(l.features.size(), 2u);
    const auto& p = l.features[0];
    EXPECT_EQ(p.geometry_type, 3);
    // Tags come in key and value pairs, so the unpaired third number is dropped.
    EXPECT_EQ(p.tags, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 2}}));
    ASSERT_EQ(p.parts.size(), 2u);
    // ClosePath adds no point: the first corner is not repeated at the end.
    EXPECT_EQ(p.parts[0], (geodata::vectile::Part{{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
    EXPECT_EQ(p.parts[1], (geodata::vectile::Part{{2, 2}, {7, 2}, {7, 7}, {2, 7}}));
    // The finished line stays; the MoveTo without parameters drops only the part it began.
    ASSERT_EQ(l.features[1].parts.size(), 1u);
    EXPECT_EQ(l.features[1].parts[0], (geodata::vectile::Part{{1, 1}, {4, 4}}));
    EXPECT_EQ(geodata::vectile::feature_class(l, p), "");  // its one tag's key is "x"
    geodata::vectile::VectorFeature classed;
    // Key 7 does not exist, then value 9 does not exist, and the last pair names key "class" with
    // value 1, which is "1.5".
    classed.tags = {{7, 0}, {0, 9}, {0, 1}};  // out-of-range indexes are passed over
    EXPECT_EQ(geodata::vectile::feature_class(l, classed), "1.5");
}

TEST(VectileDecode, MalformedTilesFailWhole) {
    sys::ScopedLanguage en(sys::Lang::En);
    Pb group;
    group.text(1, "ok").key(3, 3);
    // The layer before the bad field is sound, yet it is not returned: an error at tile level
    // discards what was already decoded.
    EXPECT_EQ(geodata::vectile::decode_tile(Pb{}.bytes(3, Pb{}.text(1, "a").b).key(4, 3).b).error(),
              "wire type inconnu : 3");
    EXPECT_EQ(geodata::vectile::decode_tile(Pb{}.bytes(3, group.b).b).error(), "wire type inconnu : 3");
    // 2^32 is one more than 32 bits hold. Cut to 32 bits it would become 0, which is an accepted
    // extent, so it has to be refused before narrowing.
    EXPECT_EQ(geodata::vectile::decode_tile(Pb{}.bytes(3, Pb{}.uint(5, 1ull << 32).b).b).error(),
              "invalid extent");
    Pb short_float;
    // A float's key followed by one byte in place of four.
    short_float.key(2, 5).b.push_back(0);
    EXPECT_EQ(geodata::vectile::decode_tile(Pb{}.bytes(3, Pb{}.bytes(4, short_float.b).b).b).error(),
              "overflow");
    // Cursor deltas at the ends of the 64-bit range wrap instead of overflowing.
    Pb wild;
    // The second x is INT64_MAX + INT64_MAX, which wraps to -2. Only the number of points is
    // checked, not where they land.
    wild.uint(3, 2).packed(
        4, {cmd(1, 1), zz(INT64_MAX), zz(INT64_MIN), cmd(2, 1), zz(INT64_MAX), zz(INT64_MAX)});
    const auto wrapped = geodata::vectile::decode_tile(Pb{}.bytes(3, Pb{}.bytes(2, wild.b).b).b);
    ASSERT_TRUE(wrapped.has_value());
    EXPECT_EQ((*wrapped)[0].features[0].parts[0].size(), 2u);
}

TEST(VectileDecode, TileWrittenByARealEncoder) {
    const Bytes body = read_file(fixture("gdal_14_8500_5900.pbf"));
    ASSERT_FALSE(body.empty());
    const auto layers = geodata::vectile::decode_tile(body);
    ASSERT_TRUE(layers.has_value()) << layers.error();
    // The pointers refer into layers, which must stay alive and unchanged while the map is used.
    std::map<std::string, const geodata::vectile::VectorLayer*> by_name;
    for (const auto& l : *layers) by_name[l.name] = &l;
    ASSERT_EQ(by_name.size(), 4u);
    const auto& water = *by_name.at("water");
    const auto& roads = *by_name.at("transportation");
    const auto& building = *by_name.at("building");
    EXPECT_EQ(water.extent, 4096u);
    ASSERT_EQ(water.features.size(), 1u);
    EXPECT_EQ(water.features[0].geometry_type, 3);
    ASSERT_EQ(water.features[0].parts.size(), 2u);  // outer ring and hole, not closed
    EXPECT_EQ(water.features[0].parts[0].size(), 4u);
    EXPECT_EQ(water.features[0].parts[1].size(), 4u);
    // The encoder rounds to whole tile units, hence the tolerance of one. Each coordinate may
    // match either side of the square, so the test does not depend on the corner at which the ring
    // starts.
    for (const Point& q : water.features[0].parts[0]) {
        EXPECT_TRUE(std::abs(q.x - 409.6f) <= 1.0f || std::abs(q.x - 2048.0f) <= 1.0f) << q.x;
        EXPECT_TRUE(std::abs(q.y - 409.6f) <= 1.0f || std::abs(q.y - 2048.0f) <= 1.0f) << q.y;
    }
    ASSERT_EQ(roads.features.size(), 3u);
    // A multiset ignores the order of the features but still counts repeats. The empty string
    // stands for the road that has no class.
    std::multiset<std::string> classes;
    for (const auto& f : roads.features) {
        EXPECT_EQ(f.geometry_type, 2);
        classes.insert(std::string(geodata::vectile::feature_class(roads, f)));
    }
    EXPECT_EQ(classes, (std::multiset<std::string>{"", "path", "primary"}));
    ASSERT_EQ(building.features.size(), 1u);
    std::map<std::string, std::string> props;
    // at() throws on an index outside the layer's tables, so a bad tag fails the test rather than
    // reading past the end.
    for (const auto& [k, v] : building.features[0].tags) props[building.keys.at(k)] = building.values.at(v);
    // operator[] creates an empty entry for a missing property, so its absence shows as a failed
    // comparison.
    EXPECT_EQ(props["height"], "7.5");
    EXPECT_EQ(props["levels"], "2");
}

TEST(VectileColours, TablesMatchExactNamesOnly) {
    EXPECT_EQ(geodata::vectile::landcover_colour("park"), geodata::vectile::rgb(206, 229, 192));
    EXPECT_EQ(geodata::vectile::landcover_colour("Park"), std::nullopt);
    EXPECT_EQ(geodata::vectile::landcover_colour("park "), std::nullopt);
    EXPECT_EQ(geodata::vectile::landuse_colour("railway"), geodata::vectile::rgb(231, 222, 214));
    // The two tables are separate: "wood" has a landcover colour but no landuse one.
    EXPECT_EQ(geodata::vectile::landuse_colour("wood"), std::nullopt);
    EXPECT_EQ(geodata::vectile::landcover_colour(""), std::nullopt);
    // The plain quotients would be 0.025 and 90; the expected 1.2 and 48 show that the width is
    // limited at both ends.
    EXPECT_FLOAT_EQ(geodata::vectile::line_width_px(2.5f, 100.0), 1.2f);
    EXPECT_FLOAT_EQ(geodata::vectile::line_width_px(9.0f, 0.1), 48.0f);
    // A known road without a casing differs from an unknown class, which has no style at all.
    EXPECT_EQ(geodata::vectile::road_style("track")->casing, std::nullopt);
    EXPECT_EQ(geodata::vectile::road_style("unknown"), std::nullopt);
}

TEST(VectileRaster, TransformAndScanlineRules) {
    // For x: tile 8 plus 2048/4096 is 8.5, times 2 is 17, minus 15 is 2, times 256 is 512. For y:
    // 5.25 times 2 is 10.5, minus 9 is 1.5, times 256 is 384.
    const geodata::vectile::TileToRaster t{8, 5, 4096, 2, 15, 9, 256};
    const Point in[] = {{2048, 1024}};
    EXPECT_EQ(geodata::vectile::tile_points_to_raster(in, t), (std::vector<Point>{{512, 384}}));
    const std::vector<geodata::vectile::Part> rings{{}, {{0, 0}}};
    const auto out = geodata::vectile::tile_rings_to_raster(rings, t);
    ASSERT_EQ(out.size(), 2u);
    // An empty ring keeps its place in the output, so input and output rings still correspond by
    // index.
    EXPECT_TRUE(out[0].empty());

    const geodata::vectile::Colour red = geodata::vectile::rgb(255, 0, 0),
                                   bg = geodata::vectile::rgb(0, 0, 0);
    // Pixels are four bytes each, row by row. Alpha is left out of the comparison, and x and y
    // must lie inside the raster.
    const auto at = [](const geodata::vectile::LandRaster& r, unsigned x, unsigned y) {
        const std::uint8_t* p = &r.pixels[(y * r.width + x) * 4];
        return geodata::vectile::rgb(p[0], p[1], p[2]);
    };
    // Top edge on a row's centre paints that row, a bottom edge on one does not.
    auto r = geodata::vectile::LandRaster::filled(16, 16, bg);
    const std::vector<geodata::vectile::Part> box{{{2, 2.5f}, {6, 2.5f}, {6, 5.5f}, {2, 5.5f}}};
    r.fill_polygon(box, red);
    EXPECT_EQ(at(r, 3, 2), red);
    EXPECT_EQ(at(r, 3, 5), bg);
    EXPECT_EQ(at(r, 3, 4), red);
    EXPECT_EQ(at(r, 6, 3), bg);  // the end column is left out
    // Spans are clamped: from -3.7 starts at column 0; to 10.2 paints column 10.
    r = geodata::vectile::LandRaster::filled(16, 16, bg);
    // Along a row the end is rounded up to a whole column, unlike the centre rule for rows: 10.2
    // paints column 10 although its centre is 10.5, while the end at exactly 6 above leaves column
    // 6 out.
    const std::vector<geodata::vectile::Part> wide{{{-3.7f, 0}, {10.2f, 0}, {10.2f, 2}, {-3.7f, 2}}};
    r.fill_polygon(wide, red);
    EXPECT_EQ(at(r, 0, 1), red);
    EXPECT_EQ(at(r, 10, 1), red);
    EXPECT_EQ(at(r, 11, 1), bg);
    // A hole stays unpainted; NaN points and huge coordinates neither hang nor paint outside.
    r = geodata::vectile::LandRaster::filled(16, 16, bg);
    // Both rings turn the same way, so the hole comes from counting edge crossings as odd or even.
    // A rule based on winding direction would fill it. The rings must be passed in one call for
    // this to work.
    const std::vector<geodata::vectile::Part> holed{{{0, 0}, {12, 0}, {12, 12}, {0, 12}},
                                                    {{4, 4}, {8, 4}, {8, 8}, {4, 8}}};
    r.fill_polygon(holed, red);
    EXPECT_EQ(at(r, 2, 2), red);
    EXPECT_EQ(at(r, 6, 6), bg);
    const std::vector<geodata::vectile::Part> wild{{{NAN, NAN}, {1e30f, -1e30f}, {-1e30f, 1e30f}}};
    r.fill_polygon(wild, red);
    // One point, width 3: an octagon; width 2: nothing.
    r = geodata::vectile::LandRaster::filled(16, 16, bg);
    const Point one[] = {{8, 8}};
    // The thin stroke has to come first, because both strokes share one raster and the wider one
    // paints the pixel checked here.
    r.stroke_polyline(one, 2.0f, red);
    EXPECT_EQ(at(r, 8, 8), bg);
    r.stroke_polyline(one, 3.0f, red);
    EXPECT_EQ(at(r, 8, 8), red);
    EXPECT_EQ(at(r, 8, 11), bg);
}

class VectileServer : public ::testing::Test {
  protected:
    // The server lives until the fixture is destroyed, after the test body has ended. Handlers
    // capture the body's locals by reference, so no request may still be running at that point.
    void serve(std::function<test_support::FakeReply(const test_support::FakeRequest&)> handler) {
        server_ = std::make_unique<test_support::FakeHttpServer>(std::move(handler));
        sys::platform::set_env("VELKOR_MAPTILER_URL", server_->base_url());
    }
    // The variable belongs to the whole process, so leaving it set would send later tests to a
    // server that is gone.
    void TearDown() override { sys::platform::unset_env("VELKOR_MAPTILER_URL"); }
    std::unique_ptr<test_support::FakeHttpServer> server_;
};

TEST_F(VectileServer, FetchAsksTheCoveringTilesAndKeepsTheKeyOutOfMessages) {
    const Bytes tile = read_file(fixture("gdal_14_8500_5900.pbf"));
    serve([&](const test_support::FakeRequest& req) {
        if (req.path.starts_with("/tiles/v3/14/8500/5900.pbf"))
            return test_support::reply(200, std::string(tile.begin(), tile.end()));
        return test_support::reply(404);
    });
    sys::ScopedLanguage en(sys::Lang::En);
    // Zoom 16, x0 34000, n 3: vector zoom 14, shift 2, one column (8500), rows 5900 only.
    auto r = geodata::vectile::fetch_vector_tiles(34000, 23600, 16, 3, 256, 0.5, "  s3cr&t key ");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->width, 768u);
    const auto reqs = server_->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/tiles/v3/14/8500/5900.pbf?key=s3cr%26t%20key");
    EXPECT_EQ(net::find_header(reqs[0].headers, "user-agent"), "Quarn-Viewer/1.0 (3D view)");

    // A key of blanks only counts as missing once trimmed.
    EXPECT_EQ(geodata::vectile::fetch_vector_tiles(0, 0, 16, 3, 256, 0.5, " \t").error(),
              (sys::Bilingual{"clé MapTiler requise (bouton 🔑 de la Vue 3D)",
                              "MapTiler key required (3D view's 🔑 button)"}));
    // At zoom 14 there is no shift, so a 3 × 3 block needs nine tiles. The fetch fails here
    // because none of them arrived.
    r = geodata::vectile::fetch_vector_tiles(0, 0, 14, 3, 256, 0.5, "k");  // nine 404s
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), sys::either("tuile vectorielle : HTTP 404"));
    // Columns and rows -9 to -7 lie outside the world, so there is no tile to ask for, and the
    // message differs from that of a failed request.
    EXPECT_EQ(geodata::vectile::fetch_vector_tiles(-9, -9, 14, 3, 256, 0.5, "k").error(),
              (sys::Bilingual{"aucune tuile vectorielle", "no vector tile"}));
}

TEST_F(VectileServer, RejectedKeyStopsAtOnceAndBadBodiesReportTheLast) {
    std::mutex m;
    std::map<std::string, int> hits;
    serve([&](const test_support::FakeRequest& req) {
        // The lock is held for the whole handler, so requests are answered one at a time.
        std::lock_guard lock(m);
        ++hits[req.path.substr(0, req.path.find('?'))];
        if (req.path.find("key=bad") != std::string::npos) return test_support::reply(401);
        // Starts with the two gzip marker bytes but has no valid stream after them. This tile
        // fails differently from the rest, which lets the test tell whose error is reported.
        if (req.path.starts_with("/tiles/v3/14/0/0.pbf"))
            return test_support::reply(200, std::string("\x1f\x8b garbage", 10));
        return test_support::reply(200, std::string("\x96", 1));
    });
    sys::ScopedLanguage en(sys::Lang::En);
    auto r = geodata::vectile::fetch_vector_tiles(0, 0, 14, 3, 256, 0.5, "bad");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              (sys::Bilingual{"HTTP 401 — clé MapTiler invalide ?", "HTTP 401 — invalid MapTiler key?"}));
    // Nine tiles were due, but the first 401 ends the fetch, as the same key would be refused for
    // the others.
    EXPECT_EQ(server_->request_count(), 1u);
    r = geodata::vectile::fetch_vector_tiles(0, 0, 14, 3, 256, 0.5, "good");
    ASSERT_FALSE(r.has_value());
    // The last tile's text, the decoder's words in both languages.
    EXPECT_EQ(r.error(), (sys::Bilingual{"décodage MVT : varint tronqué", "MVT decoding: truncated varint"}));
    // The count covers the server's whole life: one request with the rejected key and nine with
    // the accepted one.
    EXPECT_EQ(server_->request_count(), 10u);
}

TEST(VectileRaster, GroundOfTheEncodedTileMatchesItsPicture) {
    const Bytes body = read_file(fixture("gdal_14_8500_5900.pbf"));
    auto layers = geodata::vectile::decode_tile(body);
    ASSERT_TRUE(layers.has_value());
    const geodata::vectile::VectorTile tile{8500, 5900, std::move(*layers)};
    auto raster = geodata::vectile::LandRaster::filled(256, 256, geodata::vectile::BACKGROUND);
    // The frame starts at this very tile with no zoom shift, so the tile's 4096 units fill the 256
    // pixels exactly.
    geodata::vectile::paint_ground(std::span(&tile, 1), raster,
                                   geodata::vectile::RasterFrame{8500, 5900, 0, 256, 4.0});
    const auto expected_path = fixture("ground_14_8500_5900.png");
    // With the variable set, the picture is rewritten before it is read back, so the byte
    // comparison then matches its own output. The colours worked out by hand further down still
    // check the drawing independently.
    if (sys::platform::env("VELKOR_WRITE_EXPECTED")) {
        stbi_write_png(expected_path.c_str(), 256, 256, 4, raster.pixels.data(), 256 * 4);
    }
    int w = 0, h = 0, n = 0;
    // Four channels are requested whatever the file holds, so the buffer has the same layout as
    // the raster. It comes from stb and must be released with stb's own function.
    std::unique_ptr<stbi_uc, void (*)(void*)> png(stbi_load(expected_path.c_str(), &w, &h, &n, 4),
                                                  stbi_image_free);
    ASSERT_TRUE(png) << expected_path;
    // These have to stop the test, because the loop below indexes the loaded picture by the
    // raster's size.
    ASSERT_EQ(w, 256);
    ASSERT_EQ(h, 256);
    // Differing bytes are counted, so a changed picture gives one failure with a number instead of
    // one per byte.
    std::size_t differ = 0;
    for (std::size_t i = 0; i < raster.pixels.size(); ++i) differ += raster.pixels[i] != png.get()[i];
    EXPECT_EQ(differ, 0u);
    // The picture holds what the layers say: water in the ring, not in its hole, the road on top.
    const auto at = [&](unsigned x, unsigned y) {
        const std::uint8_t* p = &raster.pixels[(y * 256 + x) * 4];
        return geodata::vectile::rgb(p[0], p[1], p[2]);
    };
    EXPECT_EQ(at(40, 40), geodata::vectile::WATER);
    EXPECT_EQ(at(77, 77), geodata::vectile::BACKGROUND);
    EXPECT_EQ(at(200, 200), *geodata::vectile::landcover_colour("wood"));
    EXPECT_EQ(at(160, 84), geodata::vectile::BUILDING_FILL);
    // Places worked out by hand from the tile's coordinates (extent 4096 on 256 px: × 1/16), a
    // pixel filled when its centre lies in [start, end), 3 px clear of each edge's outline: the
    // lake's ring covers 25.6 … 128, its hole 51.2 … 102.4, the building x 153.6 … 166.4 and
    // y 76.8 … 89.6, the wood 140.8 … 243.2.
    const geodata::vectile::Colour wood = *geodata::vectile::landcover_colour("wood");
    struct Pixel {
        unsigned x, y;
        geodata::vectile::Colour colour;
    };
    // Points are paired across edges: columns 29 and 22 have centres 3.9 px inside and 3.1 px
    // outside the lake's left edge at 25.6. Pixel (239, 120) is within the wood's columns but
    // above its top at 140.8, so it stays background.
    const Pixel by_hand[] = {
        {29, 60, geodata::vectile::WATER},          {22, 60, geodata::vectile::BACKGROUND},
        {60, 22, geodata::vectile::BACKGROUND},     {124, 124, geodata::vectile::WATER},
        {131, 60, geodata::vectile::BACKGROUND},    {48, 60, geodata::vectile::WATER},
        {54, 60, geodata::vectile::BACKGROUND},     {98, 60, geodata::vectile::BACKGROUND},
        {105, 60, geodata::vectile::WATER},         {157, 80, geodata::vectile::BUILDING_FILL},
        {162, 86, geodata::vectile::BUILDING_FILL}, {150, 80, geodata::vectile::BACKGROUND},
        {169, 80, geodata::vectile::BACKGROUND},    {144, 150, wood},
        {137, 150, geodata::vectile::BACKGROUND},   {239, 120, geodata::vectile::BACKGROUND},
        {247, 150, geodata::vectile::BACKGROUND},
    };
    for (const Pixel& p : by_hand) EXPECT_EQ(at(p.x, p.y), p.colour) << p.x << ", " << p.y;
}

}  // namespace
