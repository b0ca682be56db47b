// A model's georeference: its file beside the model, the local frame and the model transform.
#include "scene3d/georef.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "format_builders.hpp"
#include "system/lang.hpp"

namespace {

using namespace scene3d::splat_window;

// Switches the messages to English for one scope. The destructor sets French, not the language
// found before, because other expectations here are French texts. It must be a named object: a
// temporary would switch back at the end of its own statement.
struct English {
    English() { sys::set_language(sys::Lang::En); }
    ~English() { sys::set_language(sys::Lang::Fr); }
};

TEST(SplatGeoref, FileBesideTheModelReadAndWritten) {
    // The suffix is added to the whole file name and does not replace .ply, so models that differ
    // only by extension keep separate georeferences.
    EXPECT_EQ(georef_path("C:\\scans\\site.ply").string(), "C:\\scans\\site.ply.georef.json");
    EXPECT_EQ(georef_path("/scans/site.ply"), std::filesystem::path("/scans/site.ply.georef.json"));
    fmtb::TempDir dir;
    const auto model = dir.path / "track.ply";
    EXPECT_FALSE(load_georef(model));
    GeoRef g{.lat = 47.1833566,
             .lon = 0.875119,
             .alt = -1.5,
             .yaw_deg = 12.5,
             .pitch_deg = 0.1,
             .roll_deg = -0.2,
             .scale = 1.25,
             .z_up = true,
             .axes = 2};
    // The folder exists but the model does not: saving needs only its path.
    ASSERT_TRUE(save_georef(g, model));
    const std::string text = *georef_json(g);
    // Pretty, keys in the record's order.
    EXPECT_LT(text.find("\"lat\""), text.find("\"lon\""));
    EXPECT_LT(text.find("\"scale\""), text.find("\"z_up\""));
    EXPECT_LT(text.find("\"z_up\""), text.find("\"axes\""));
    // The number is written with the digits it was given, without rounding or padding.
    EXPECT_NE(text.find("\n  \"lat\": 47.1833566"), std::string::npos) << text;
    const auto back = load_georef(model);
    ASSERT_TRUE(back);
    // Exact equality is meant: the written digits must give back the same double.
    EXPECT_EQ(back->lat, g.lat);
    EXPECT_EQ(back->yaw_deg, g.yaw_deg);
    EXPECT_EQ(back->scale, g.scale);
    EXPECT_TRUE(back->z_up);
    EXPECT_EQ(back->axes, 2);
    // No temporary file stays beside it.
    std::size_t files = 0;
    // track.ply itself was never created, so the georeference must be the only entry.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path)) ++files;
    EXPECT_EQ(files, 1u);
}

TEST(SplatGeoref, WhatTheFileReaderAccepts) {
    // The seven required fields, without braces so that each case can append keys of its own.
    const std::string seven =
        R"("lat": 1, "lon": 2, "alt": 3, "yaw_deg": 4, "pitch_deg": 5, "roll_deg": 6, "scale": 7)";
    struct Case {
        std::string text;
        bool reads;
        std::uint8_t axes = 0;
        bool z_up = false;
    };
    // z_up and axes are optional and default to false and 0. axes must fit eight bits: 256 and -1
    // are refused, while 7 is kept although it names no separate convention. The array form also
    // works with the seven required values alone, and a repeated or null required field refuses
    // the whole file.
    const Case cases[] = {
        {"{" + seven + "}", true, 0, false},
        {"{" + seven + R"(, "z_up": true, "axes": 3, "other": [1])" + "}", true, 3, true},
        {"{" + seven + R"(, "axes": 7)" + "}", true, 7, false},
        {"{" + seven + R"(, "axes": 256)" + "}", false},
        {"{" + seven + R"(, "axes": -1)" + "}", false},
        {R"({"lat": 1, "lon": 2, "alt": 3, "yaw_deg": 4, "pitch_deg": 5, "roll_deg": 6})", false},
        {"{" + seven + R"(, "lat": 9)" + "}", false},
        {R"({"lat": null, "lon": 2, "alt": 3, "yaw_deg": 4, "pitch_deg": 5, "roll_deg": 6, "scale": 7})",
         false},
        {"[1, 2, 3, 4, 5, 6, 7]", true, 0, false},
        {"[1, 2, 3, 4, 5, 6]", false},
        {"", false},
    };
    for (const Case& c : cases) {
        const auto g = georef_from_json(c.text);
        EXPECT_EQ(g.has_value(), c.reads) << c.text;
        // The expected values mean nothing for a refused text, and there is no record to look
        // into.
        if (!g || !c.reads) continue;
        EXPECT_EQ(g->axes, c.axes) << c.text;
        EXPECT_EQ(g->z_up, c.z_up) << c.text;
        EXPECT_EQ(g->scale, 7);
    }
    // axes 7 acts as Y down, axes 3 ignores z_up.
    EXPECT_EQ(effective_axes(*georef_from_json("{" + seven + R"(, "axes": 7)" + "}")), 7);
    // The stored number stays 7; only the transform treats it like 1.
    EXPECT_EQ(georef_transform(GeoRef{.axes = 7}), georef_transform(GeoRef{.axes = 1}));
    EXPECT_EQ(georef_transform(GeoRef{.z_up = true, .axes = 3}), georef_transform(GeoRef{.axes = 3}));
}

TEST(SplatGeoref, UnwritableAndNonFiniteRefusedWithAMessage) {
    fmtb::TempDir dir;
    const auto model = dir.path / "site.ply";
    GeoRef g;
    g.scale = std::nan("");
    const auto r = save_georef(g, model);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    // Must be checked before the folder of the same name is created below. The refusal comes
    // before anything is written.
    EXPECT_FALSE(std::filesystem::exists(georef_path(model)));
    // A folder where the file should be: no write, and nothing read from it.
    std::filesystem::create_directories(georef_path(model));
    // The default record is acceptable in itself, so this failure comes from the folder standing
    // in the way.
    EXPECT_FALSE(save_georef(GeoRef{}, model));
    EXPECT_FALSE(load_georef(model));
    // A file that is not JSON reads as none, and is never replaced by a load.
    const auto other = dir.path / "b.ply";
    dir.write("b.ply.georef.json", "not json");
    EXPECT_FALSE(load_georef(other));
}

TEST(SplatGeoref, AxisConventionsRotationAndScale) {
    const auto map = [](const GeoRef& g, Vec3d p) { return transform_point(georef_transform(g), p); };
    // A tolerance is needed because the cosine of 90 degrees in floating point is about 6e-17, not
    // zero.
    const auto near = [](const Vec3d& a, const Vec3d& b) {
        for (int k = 0; k < 3; ++k)
            if (std::abs(a[k] - b[k]) > 1e-12) return false;
        return true;
    };
    // Axes 1 sends the model's y to down, and the scale then doubles it: (0,1,0) becomes (0,0,-2).
    EXPECT_TRUE(near(map(GeoRef{.scale = 2, .axes = 1}, {0, 1, 0}), {0, 0, -2}));
    EXPECT_TRUE(near(map(GeoRef{.axes = 3}, {0, 1, 0}), {0, 0, 1}));
    EXPECT_TRUE(near(map(GeoRef{.axes = 2}, {0, 1, 0}), {0, 1, 0}));
    // With axes 0 the z_up flag decides: set, it acts like axes 2 and leaves the point alone;
    // clear, it acts like axes 1 and y points down.
    EXPECT_TRUE(near(map(GeoRef{.z_up = true, .axes = 0}, {0, 1, 0}), {0, 1, 0}));
    EXPECT_TRUE(near(map(GeoRef{.axes = 0}, {0, 1, 0}), {0, 0, -1}));
    // Yaw turns east towards north; roll turns about east, pitch about north.
    EXPECT_TRUE(near(map(GeoRef{.yaw_deg = 90, .axes = 2}, {1, 0, 0}), {0, 1, 0}));
    EXPECT_TRUE(near(map(GeoRef{.roll_deg = 90, .axes = 2}, {0, 1, 0}), {0, 0, 1}));
    EXPECT_TRUE(near(map(GeoRef{.pitch_deg = 90, .axes = 2}, {0, 0, 1}), {1, 0, 0}));
}

TEST(SplatGeoref, LocalFrameAndChangeDetection) {
    const LatLon origin{45, 5};
    // The offset is given east then north, in metres, while the pair holds latitude then
    // longitude. At 45 degrees, 100 m east is about 0.00127 degrees of longitude, and the latitude
    // must not move at all.
    const LatLon moved = from_offset(origin, 100, 0);
    EXPECT_NEAR(moved.second - 5, 0.00127, 0.00001);
    EXPECT_EQ(moved.first, 45);
    // The inverse of from_offset: it must give back the 100 m.
    const auto [e, n] = enu_offset(origin, moved.first, moved.second);
    EXPECT_NEAR(e, 100, 1e-9);
    EXPECT_NEAR(n, 0, 1e-9);
    // Without an origin there is no local frame to measure from, so latitude and longitude are
    // ignored and only the altitude remains.
    EXPECT_EQ(georef_translation(GeoRef{.lat = 3, .lon = 4, .alt = 7}, std::nullopt), (Vec3d{0, 0, 7}));

    GeoRef a{.axes = 3};
    GeoRef b = a;
    b.z_up = true;
    // Records are compared by their effect, not field by field: z_up has none under axes 3, and
    // below, axes 0 with z_up set equals axes 2.
    EXPECT_FALSE(georef_differs(a, b));
    GeoRef c{.z_up = true, .axes = 0}, d{.z_up = true, .axes = 2};
    EXPECT_FALSE(georef_differs(c, d));
    d.axes = 3;
    EXPECT_TRUE(georef_differs(c, d));
    GeoRef nan = a;
    nan.alt = std::nan("");
    // A NaN never equals itself, so such a record counts as changed even against itself.
    EXPECT_TRUE(georef_differs(nan, nan));
}

TEST(SplatGeoref, MetadataPlacementAndItsMessage) {
    // The origin is east, north, up: 100 m north and 310 m high.
    const scene3d::splat::MetadataGeoref m{.lat = 45.2, .lon = 5.7, .origin = {0, 100, 310}};
    const GeoRef g = georef_from_metadata(m, 300.0);
    // The northward offset is divided by the meridian radius and turned into degrees, about 0.0009
    // here.
    EXPECT_NEAR(g.lat - 45.2, 100 / radii_at(45.2).m * 57.29577951308232, 1e-12);
    EXPECT_EQ(g.lon, 5.7);
    // The altitude is relative to the first fix, 310 - 300 = 10. Without a fix the 310 is kept as
    // it is.
    EXPECT_EQ(g.alt, 10);
    EXPECT_EQ(georef_from_metadata(m, std::nullopt).alt, 310);
    EXPECT_EQ(g.axes, 2);
    EXPECT_TRUE(g.z_up);
    // The message shows the metadata's own latitude, not the one shifted by the offset, and uses
    // decimal commas in French.
    EXPECT_EQ(metadata_message(m, 300.0),
              "origine ENU 45,2000000° / 5,7000000° — Z haut, échelle 1, zéro vertical au 1er fix 300,0 m");
    // English holds from here to the end of the test, so the French text has to be checked first.
    English en;
    EXPECT_EQ(metadata_message(m, std::nullopt), "ENU origin 45.2000000° / 5.7000000° — Z up, scale 1");
    // The flag chooses the axes: true stores 3, false gives an effective 1. Without a position the
    // latitude is 0.
    const GeoRef mesh = default_georef(LatLon{1, 2}, true), scene = default_georef(std::nullopt, false);
    EXPECT_EQ(mesh.lat, 1);
    EXPECT_EQ(mesh.axes, 3);
    EXPECT_EQ(scene.lat, 0);
    EXPECT_EQ(effective_axes(scene), 1);
}

TEST(SplatGeoref, PlacementsOffTheEarthRefusedNamingTheField) {
    const double inf = INFINITY, nan = NAN;
    struct Case {
        // A pointer to member lets one loop set whichever field the row names.
        double GeoRef::*field;
        double value;
        const char* name;  // none: accepted
    };
    // The limits themselves are accepted: latitude 90, longitude -180, altitude -1e5. Scale must
    // be finite and above zero, however small. Angles need only be finite, so 720 passes.
    const Case cases[] = {
        {&GeoRef::lat, 90, nullptr},
        {&GeoRef::lat, -90.000001, "lat"},
        {&GeoRef::lat, 999, "lat"},
        {&GeoRef::lon, -180, nullptr},
        {&GeoRef::lon, -999, "lon"},
        {&GeoRef::lon, nan, "lon"},
        {&GeoRef::alt, -1e5, nullptr},
        {&GeoRef::alt, 1e5 + 1, "alt"},
        {&GeoRef::alt, 1e308, "alt"},
        {&GeoRef::alt, inf, "alt"},
        {&GeoRef::scale, 1e-9, nullptr},
        {&GeoRef::scale, 0, "scale"},
        {&GeoRef::scale, -2, "scale"},
        {&GeoRef::scale, inf, "scale"},
        {&GeoRef::yaw_deg, 720, nullptr},
        {&GeoRef::yaw_deg, nan, "yaw_deg"},
        {&GeoRef::pitch_deg, -inf, "pitch_deg"},
        {&GeoRef::roll_deg, inf, "roll_deg"},
    };
    for (const Case& c : cases) {
        // A fresh record per row keeps the other fields at their accepted defaults, so a refusal
        // can come only from the field set here.
        GeoRef g;
        g.*c.field = c.value;
        const auto why = georef_refusal(g);
        // Must stop the test on a mismatch, since the text is dereferenced below.
        ASSERT_EQ(why.has_value(), c.name != nullptr) << c.value;
        if (c.name) {
            EXPECT_NE(why->find(std::string(c.name) + " = "), std::string::npos) << *why;
        }
    }
    GeoRef far;
    // The half shows the decimal mark: a comma in French, a point in English.
    far.lat = 999.5;
    EXPECT_EQ(georef_refusal(far), "Géoréférence refusée : lat = 999,5 place le modèle hors de la Terre.");
    {
        English en;
        EXPECT_EQ(georef_refusal(far), "Georeference refused: lat = 999.5 puts the model off the Earth.");
    }
    // From the file: none, with the reason for the caller.
    fmtb::TempDir dir;
    const auto model = dir.path / "site.ply";
    // Valid JSON with a finite altitude, but far beyond 1e5: the range check refuses it, not the
    // parser.
    dir.write(
        "site.ply.georef.json",
        R"({"lat": 45, "lon": 5, "alt": 1e308, "yaw_deg": 0, "pitch_deg": 0, "roll_deg": 0, "scale": 1})");
    std::string refused;
    EXPECT_FALSE(load_georef(model, &refused));
    EXPECT_NE(refused.find("alt = "), std::string::npos) << refused;
    // The text reader applies the placement check too, so a zero scale is refused without going
    // through load_georef.
    EXPECT_FALSE(georef_from_json(
        R"({"lat": 1, "lon": 2, "alt": 3, "yaw_deg": 4, "pitch_deg": 5, "roll_deg": 6, "scale": 0})"));
}

}  // namespace
