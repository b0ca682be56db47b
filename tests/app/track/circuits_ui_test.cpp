// Circuits: the pairing of latitude and longitude on a common time, the saved box, the placement
// of pos_x/pos_y on the map against an exact geodetic truth, and the library window driven
// through App::update (save, recognition on reopening, failed writes, use of a circuit).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "app/home_fixture.hpp"
#include "app/mod.hpp"
#include "app/regles.hpp"
#include "app/start_up.hpp"
#include "app/track/fenetre_circuits.hpp"
#include "format_builders.hpp"
#include "source_paths.hpp"
#include "support/nan.hpp"
#include "support/open_now.hpp"
#include "support/sample_paths.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "tarsk/harness.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::kNaN;
constexpr double kPi = 3.14159265358979323846;
using test_support::SAMPLE;

Channel chan(std::string name, std::vector<double> v, std::optional<std::vector<double>> t = std::nullopt) {
    Channel c;
    c.name = std::move(name);
    c.values = std::move(v);
    c.times = std::move(t);
    return c;
}

// WGS-84 geodetic ↔ Earth-centred coordinates, exact (iterated), for the truth of the fixture.
struct Ecef {
    double x, y, z;
};
constexpr double A = 6378137.0, E2 = 0.0066943799901413165;
Ecef to_ecef(double lat_deg, double lon_deg, double h = 0.0) {
    const double p = lat_deg * kPi / 180, l = lon_deg * kPi / 180;
    const double n = A / std::sqrt(1 - E2 * std::sin(p) * std::sin(p));
    return {(n + h) * std::cos(p) * std::cos(l), (n + h) * std::cos(p) * std::sin(l),
            (n * (1 - E2) + h) * std::sin(p)};
}
std::pair<double, double> from_ecef(Ecef e) {
    const double lon = std::atan2(e.y, e.x), p = std::hypot(e.x, e.y);
    double lat = std::atan2(e.z, p * (1 - E2));
    for (int i = 0; i < 10; ++i) {
        const double n = A / std::sqrt(1 - E2 * std::sin(lat) * std::sin(lat));
        const double h = p / std::cos(lat) - n;
        lat = std::atan2(e.z, p * (1 - E2 * n / (n + h)));
    }
    return {lat * 180 / kPi, lon * 180 / kPi};
}
// The point `east`, `north` metres from (lat0, lon0) on the local tangent plane.
std::pair<double, double> enu_to_latlon(double lat0, double lon0, double east, double north) {
    const double p = lat0 * kPi / 180, l = lon0 * kPi / 180;
    const Ecef o = to_ecef(lat0, lon0);
    const Ecef d{-std::sin(l) * east - std::sin(p) * std::cos(l) * north,
                 std::cos(l) * east - std::sin(p) * std::sin(l) * north, std::cos(p) * north};
    return from_ecef({o.x + d.x, o.y + d.y, o.z + d.z});
}
double distance_m(std::pair<double, double> a, std::pair<double, double> b) {
    const Ecef p = to_ecef(a.first, a.second), q = to_ecef(b.first, b.second);
    return std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z));
}

TEST(Georeference, TrackFramePlacedWithinOneMetreOfTheTruth) {
    // A 400 m × 250 m oval around the origin, in a frame turned 30° and drawn in decimetres;
    // pos_y on its own clock with gaps, as a logger writes it.
    const double lat0 = 47.3, lon0 = 8.55, rot = 30.0, scale = 0.1;
    const double th = rot * kPi / 180, c = std::cos(th), s = std::sin(th);
    std::vector<double> tx, x, ty, y;
    std::vector<std::pair<double, double>> truth;
    const int n = 720;
    for (int k = 0; k < n; ++k) {
        const double a = 2 * kPi * k / n;
        const double east = 200 * std::cos(a), north = 125 * std::sin(a);
        truth.push_back(enu_to_latlon(lat0, lon0, east, north));
        const double sv = c * north - s * east, u = s * north + c * east;
        tx.push_back(k * 0.1);
        x.push_back(u / scale + 1234.5);
        ty.push_back(k * 0.1);
        y.push_back(k % 7 == 3 ? kNaN : sv / scale - 987.0);
    }
    Recording rec;
    rec.time = {0.0, (n - 1) * 0.1};
    rec.channels = {chan("pos_x", x, tx), chan("pos_y", y, std::vector<double>(ty.begin(), ty.end()))};
    rec.channels[1].times->push_back(1e9);  // one time more: not the same clock as pos_x
    rec.channels[1].values.push_back(kNaN);
    const auto placed = app::circuits_ui::place_track_positions(rec, GeoTransform{lat0, lon0, rot, scale});
    ASSERT_TRUE(placed);
    ASSERT_EQ(placed->lat.size(), static_cast<std::size_t>(n));
    double worst = 0;
    for (int k = 0; k < n; ++k) {
        ASSERT_TRUE(std::isfinite(placed->lat[k]) && std::isfinite(placed->lng[k])) << "point " << k;
        worst = std::max(worst, distance_m({placed->lat[k], placed->lng[k]}, truth[k]));
    }
    EXPECT_LT(worst, 1.0);

    ASSERT_TRUE(app::circuits_ui::georeference_track_positions(rec, GeoTransform{lat0, lon0, rot, scale}));
    auto ilat = recording::data::channel_index_exact(rec, "gps_lat");
    ASSERT_TRUE(ilat);
    ASSERT_TRUE(rec.channels[*ilat].cal);
    EXPECT_EQ(rec.channels[*ilat].cal->unit, "\u00b0");
    EXPECT_EQ(rec.times_of(rec.channels[*ilat]), tx);
}

TEST(Georeference, EdgeCasesOfThePlacement) {
    Recording rec;
    rec.time = {0, 1, 2};
    rec.channels = {chan("pos_x", {-100, 0, 100}), chan("pos_y", {0, 0, 0})};
    const GeoTransform g{0.0, 0.0, 0.0, 1.0};
    auto p = app::circuits_ui::place_track_positions(rec, g);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->lat[1], 0.0);
    EXPECT_EQ(p->lng[1], 0.0);
    EXPECT_NEAR(distance_m({0, 0}, {p->lat[2], p->lng[2]}), 100.0, 0.01) << "100 units east: 100 m";
    EXPECT_GT(p->lng[2], 0.0);
    auto north = app::circuits_ui::place_track_positions(rec, GeoTransform{0, 0, 90, 1});
    EXPECT_GT(north->lat[2], 0.0) << "rotated 90°: the eastward trace runs north";
    EXPECT_NEAR(north->lng[2], 0.0, 1e-12);
    auto pole = app::circuits_ui::place_track_positions(rec, GeoTransform{90, 0, 0, 1});
    EXPECT_TRUE(std::isfinite(pole->lng[2]));
    // One NaN leaves the other points placed; it is a NaN point itself.
    rec.channels[0].values[0] = kNaN;
    p = app::circuits_ui::place_track_positions(rec, g);
    EXPECT_TRUE(std::isnan(p->lat[0]));
    EXPECT_NEAR(p->lng[1], -p->lng[2], 1e-15) << "mean over the finite pairs: 0 and 100 → 50";
    // Without pos_y nothing.
    rec.channels.pop_back();
    EXPECT_FALSE(app::circuits_ui::place_track_positions(rec, g));
}

TEST(TrackBox, PairsLatitudeAndLongitudeOnACommonTime) {
    Recording rec;
    rec.time = {0, 10};
    // Latitude and longitude each on their own clock, sparse (NaN between fixes), one (0, 0) fix.
    rec.channels = {chan("gps_lat", {45.0, kNaN, 45.002, kNaN, 0.0}, std::vector<double>{0, 1, 2, 3, 4}),
                    chan("gps_lng", {5.0, 5.001, kNaN, 5.002, 0.0}, std::vector<double>{0.5, 1, 2.5, 3, 4})};
    auto box = app::circuits_ui::track_box(rec);
    ASSERT_TRUE(box);
    // Latitude fixes at t = 0 (no longitude before 0.5: left out) and t = 2 (longitude 5.0015).
    EXPECT_NEAR((*box)[0], 45.002 - 0.0001, 1e-12);
    EXPECT_NEAR((*box)[1], 45.002 + 0.0001, 1e-12);
    EXPECT_NEAR((*box)[2], 5.0015 - 0.0001, 1e-9);
    EXPECT_NEAR((*box)[3], 5.0015 + 0.0001, 1e-9);
    rec.channels[0].values = {0.0, kNaN, kNaN, kNaN, kNaN};
    EXPECT_FALSE(app::circuits_ui::track_box(rec)) << "only (0, 0) and gaps: no box";
}

TEST(Recognition, MeanPointPairsLatitudeAndLongitudeByTime) {
    // Ten minutes on a circuit after one in the pits to its east; latitude at 1 Hz, longitude at
    // 10 Hz. Paired by position, the first 600 longitudes (the minute in the pits) would be read
    // against the whole latitude and put the mean point outside the circuit.
    Recording rec;
    std::vector<double> t1, lat, t10, lng;
    for (int i = 0; i < 600; ++i) {
        t1.push_back(i);
        lat.push_back(i == 300 ? kNaN : 45.0);
    }
    for (int i = 0; i < 6000; ++i) {
        t10.push_back(i * 0.1);
        lng.push_back(i < 600 ? 7.1 : 7.0);
    }
    rec.time = {0, 600};
    rec.channels = {chan("gps_lat", lat, t1), chan("gps_lng", lng, t10)};
    records::circuits::Library lib;
    Circuit far;
    far.name = "Pits";
    far.bbox = {44.99, 45.01, 7.09, 7.11};
    Circuit track;
    track.name = "Track";
    track.bbox = {44.99, 45.01, 6.98, 7.02};
    lib.circuits = {far, track};
    EXPECT_EQ(app::recognise_circuit(rec, lib), 1u);
    // On one time base the pairs go by position, NaN rows left out.
    rec.channels = {chan("gps_lat", {45.0, kNaN, 45.0}), chan("gps_lng", {7.1, 7.1, kNaN})};
    rec.time = {0, 1, 2};
    EXPECT_EQ(app::recognise_circuit(rec, lib), 0u);
    rec.channels[1].values = {kNaN, 7.1, kNaN};
    EXPECT_EQ(app::recognise_circuit(rec, lib), std::nullopt) << "no finite pair";
}

class CircuitWindowTest : public app_test::AppWindowFixture {
  protected:
    // These start from an empty library file (a fresh machine gets the default library).
    void SetUp() override {
        AppWindowFixture::SetUp();
        fs::create_directories(library().parent_path());
        write(library(), R"({"circuits":[]})");
    }
    fs::path library() const { return home_ / ".velkor" / "circuits.json"; }
};

TEST_F(CircuitWindowTest, SavedFromTheSampleAndRecognisedWhenOpenedAgain) {
    auto a = make_app();
    app_test::open_now(a, SAMPLE);
    ASSERT_TRUE(a->session);
    a->circuits_open = true;
    a->circuit_name = "  Piste d'essai ";
    a->lap_config.gate = GateConfig{{1, 2}, {3, 4}};
    frame(*a);
    EXPECT_TRUE(shown("(aucun circuit enregistré)"));
    EXPECT_TRUE(shown("Lignes de split actives : 0"));
    ASSERT_TRUE(click(*a, "Enregistrer"));
    ASSERT_EQ(a->circuits.circuits.size(), 1u);
    EXPECT_EQ(a->circuits.circuits[0].name, "Piste d'essai");
    EXPECT_FALSE(a->error_text);
    EXPECT_TRUE(shown("Piste d'essai"));
    ASSERT_TRUE(fs::is_regular_file(library()));

    auto b = make_app();
    ASSERT_EQ(b->circuits.circuits.size(), 1u) << "read back from circuits.json";
    app_test::open_now(b, SAMPLE);
    ASSERT_TRUE(b->status);
    EXPECT_NE(b->status->find("Circuit reconnu : Piste d'essai. Appliqué : ligne d'arrivée."),
              std::string::npos)
        << *b->status;
    EXPECT_EQ(b->lap_config.gate, (GateConfig{{1, 2}, {3, 4}})) << "its finish line became the gate";
}

TEST_F(CircuitWindowTest, UnreadableLibraryKeptAsideIsSaidBesideTheFileOpened) {
    write(library(), "{\"circuits\": [");
    auto a = make_app();
    app_test::open_now(a, SAMPLE);
    ASSERT_TRUE(a->session);
    ASSERT_TRUE(a->status);
    EXPECT_NE(a->status->find("Bibliothèque de circuits illisible, mise de côté sous « circuits.json."),
              std::string::npos)
        << *a->status;
    EXPECT_TRUE(a->status_warning);
    EXPECT_FALSE(fs::exists(library()));
    // Said once: the next file opened does not repeat it.
    app_test::open_now(a, SAMPLE);
    ASSERT_TRUE(a->session);
    EXPECT_EQ(a->status.value_or("").find("circuits"), std::string::npos) << a->status.value_or("");
}

// The status says what the circuit brought, never splits it does not have.
TEST(CircuitStatus, SaysWhatWasApplied) {
    struct Case {
        sys::Lang lang;
        bool finish;
        std::size_t splits;
        bool georef;
        const char* text;
    };
    const Case cases[] = {
        {sys::Lang::Fr, false, 0, false,
         "Circuit reconnu : A. Rien à appliquer (ni ligne d'arrivée ni split)."},
        {sys::Lang::En, false, 0, false,
         "Circuit recognised: A. Nothing to apply (no finish line or split)."},
        {sys::Lang::Fr, true, 0, false, "Circuit reconnu : A. Appliqué : ligne d'arrivée."},
        {sys::Lang::Fr, true, 1, false, "Circuit reconnu : A. Appliqué : ligne d'arrivée, 1 ligne de split."},
        {sys::Lang::En, false, 3, true, "Circuit recognised: A. Applied: 3 split lines, track georeference."},
    };
    for (const Case& c : cases) {
        const sys::ScopedLanguage lang(c.lang);
        EXPECT_EQ(app::circuit_applied_text("A", c.finish, c.splits, c.georef), c.text);
    }
}

// A file naming its venue gets the circuit of that name, whatever its position data (here none).
TEST_F(CircuitWindowTest, RecognisedByTheVenueTheFileNames) {
    Circuit named;
    named.name = "Circuit du Val";
    named.bbox = {10.0, 10.1, 20.0, 20.1};
    named.finish = Seg{{10.0, 20.0}, {10.001, 20.0}};
    named.splits = {Seg{{10.05, 20.0}, {10.05, 20.01}}, Seg{{10.07, 20.0}, {10.07, 20.01}}};
    ASSERT_TRUE(records::circuits::save_library(records::circuits::Library{{named}}, library()));
    fmtb::LdFile ld;
    ld.track = "  circuit du val ";
    fmtb::LdChannel speed;
    speed.name = "speed";
    speed.raw = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ld.channels = {speed};
    const fs::path file = home_ / "run.ld";
    write(file, fmtb::make_ld(ld));
    auto a = make_app();
    app_test::open_now(a, file);
    ASSERT_TRUE(a->session) << a->error_text.value_or("");
    ASSERT_TRUE(a->status);
    EXPECT_NE(
        a->status->find("Circuit reconnu : Circuit du Val. Appliqué : ligne d'arrivée, 2 lignes de split."),
        std::string::npos)
        << *a->status;
    EXPECT_EQ(a->lap_config.gate, (GateConfig{{10.0, 20.0}, {10.001, 20.0}}));
    EXPECT_EQ(a->circuit_splits.size(), 2u);
}

TEST_F(CircuitWindowTest, FailedWriteIsReportedAndNotShownAsSaved) {
    // The program folder is a file: nothing can be written under it.
    fs::remove_all(home_ / ".velkor");
    std::ofstream(home_ / ".velkor") << "x";
    auto a = make_app();
    app_test::open_now(a, SAMPLE);
    a->circuits_open = true;
    a->circuit_name = "Nord";
    frame(*a);
    const records::circuits::Library before = a->circuits;
    ASSERT_TRUE(click(*a, "Enregistrer"));
    EXPECT_EQ(a->circuits, before);
    ASSERT_TRUE(a->error_text);
    EXPECT_NE(a->error_text->find("circuits"), std::string::npos) << *a->error_text;
    frame(*a);
    EXPECT_FALSE(shown("Nord"));
}

TEST_F(CircuitWindowTest, FailedDeleteKeepsTheCircuit) {
    auto a = make_app();
    app_test::open_now(a, SAMPLE);
    a->circuit_name = "Nord";
    app::circuits_ui::save_current_circuit(*a);
    ASSERT_EQ(a->circuits.circuits.size(), 1u);
    fs::remove(library());
    fs::create_directories(library());  // a folder in the file's place: the write fails
    app::circuits_ui::delete_circuit(*a, 0);
    EXPECT_EQ(a->circuits.circuits.size(), 1u);
    EXPECT_TRUE(a->error_text);
    app::circuits_ui::delete_circuit(*a, 5);  // past the end: ignored
    EXPECT_EQ(a->circuits.circuits.size(), 1u);
}

TEST_F(CircuitWindowTest, SavingWithoutTrackOrNameAndUsingACircuit) {
    auto a = make_app();
    Recording r;
    r.source = "/nonexistent/x.csv";
    r.time = {0, 1, 2, 3};
    r.channels = {chan("pos_x", {0, 10, 20, 30}), chan("pos_y", {0, 0, 5, 5})};
    a->install_session(r);
    a->circuit_name = "   ";
    app::circuits_ui::save_current_circuit(*a);
    EXPECT_FALSE(a->error_text) << "a blank name does nothing";
    a->circuit_name = "Tracé";
    app::circuits_ui::save_current_circuit(*a);
    ASSERT_TRUE(a->error_text);
    EXPECT_EQ(*a->error_text, "Pas de trace GPS : recalez d'abord la position sur la carte.");
    EXPECT_TRUE(a->circuits.circuits.empty());

    // A circuit with a placement puts the trace on the map, then the track can be saved.
    a->circuits.circuits.push_back(Circuit{
        "Placé", {0, 1, 0, 1}, std::nullopt, {Seg{{1, 1}, {2, 2}}}, GeoTransform{45.0, 5.0, 0.0, 1.0}});
    a->use_circuit(0);
    EXPECT_TRUE(recording::data::channel_index_exact(*a->session, "gps_lat"));
    EXPECT_EQ(a->circuit_splits.size(), 1u);
    EXPECT_EQ(a->track_georef, (GeoTransform{45.0, 5.0, 0.0, 1.0}));
    app::circuits_ui::save_current_circuit(*a);
    EXPECT_FALSE(a->error_text);
    ASSERT_EQ(a->circuits.circuits.size(), 2u);
    EXPECT_EQ(a->circuits.circuits[1].georef, a->track_georef) << "pos_x present: the placement is saved";
    EXPECT_LT(a->circuits.circuits[1].bbox[0], 45.0);
    EXPECT_GT(a->circuits.circuits[1].bbox[1], 45.0);
}

TEST_F(CircuitWindowTest, EnglishTextsAndSplitButtons) {
    auto a = make_app();
    a->lang = sys::Lang::En;
    a->circuits_open = true;
    a->circuit_splits = {Seg{}, Seg{}};
    frame(*a);
    frame(*a);
    for (const char* t : {"Library", "(no circuit saved yet)", "Save the current circuit", "Save",
                          "Active split lines: 2", "Add a split (2 clicks on map)", "Clear splits",
                          "Draw the finish line via Session → Laps (GPS gate)."})
        EXPECT_TRUE(shown(t)) << t;
    ASSERT_TRUE(click(*a, "Clear splits"));
    EXPECT_TRUE(a->circuit_splits.empty());
    EXPECT_TRUE(shown("Active split lines: 0"));
}

}  // namespace
