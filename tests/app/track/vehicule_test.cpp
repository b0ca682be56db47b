// The vehicle profile window: typed numbers (finite only, into each row's range), its texts, the
// round trip through the layout, and the vehicle-dynamics channels it feeds.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numeric>

#include "app/home_fixture.hpp"
#include "app/mod.hpp"
#include "app/start_up.hpp"
#include "app/track/fenetre_vehicule.hpp"
#include "json/json.hpp"
#include "records/prefs.hpp"
#include "records/prefs_json.hpp"
#include "source_paths.hpp"
#include "support/open_now.hpp"
#include "support/sample_paths.hpp"
#include "tarsk/harness.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::SAMPLE;

// Rows are taken by position: index 0 serves as the mass and index 5 as the grip. The size check
// is an ASSERT so that a shorter table stops the test before rows[5] is read.
TEST(VehicleRows, TypedNumbersAreFiniteAndKeptInRange) {
    const auto& rows = app::profil_vehicule::profile_rows();
    ASSERT_EQ(rows.size(), 6u);
    const auto& mass = rows[0];
    const auto& grip = rows[5];
    // An empty want means the text is refused; a number is the value after it has been brought
    // into the row's range.
    struct Case {
        const app::profil_vehicule::ProfileRow* row;
        const char* text;
        std::optional<double> want;
    };
    // Mass runs from 100 to 5000 here, so "99" gives 100. "1e39" exceeds what a float can hold but
    // is finite as a double, so it gives 5000 instead of being refused like "inf". A decimal comma
    // and outer spaces are accepted, and U+2212 counts as a minus sign: the typed -3 becomes the
    // grip's lower limit, 0.3.
    const Case cases[] = {
        {&mass, "1250", 1250.0},   {&mass, " 1250,5 ", 1250.5},   {&mass, "99", 100.0},
        {&mass, "1e39", 5000.0},   {&mass, "inf", std::nullopt},  {&mass, "nan", std::nullopt},
        {&mass, "", std::nullopt}, {&mass, "12kg", std::nullopt}, {&grip, "0,2", 0.3},
        {&grip, "\u22123", 0.3},   {&grip, "3.5", 3.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::profil_vehicule::typed_value(*c.row, c.text), c.want) << c.text;
}

class VehicleWindowTest : public app_test::AppWindowFixture {};

// Averages the finite samples alone. A missing channel or one without a finite sample gives NaN,
// which fails both isfinite and EXPECT_NEAR, so an absent channel cannot pass as a value.
double mean_of(const Recording& rec, const char* name) {
    auto i = recording::data::channel_index_exact(rec, name);
    if (!i) return NAN;
    double s = 0;
    std::size_t n = 0;
    for (double v : rec.channels[*i].values)
        if (std::isfinite(v)) s += v, ++n;
    return n ? s / static_cast<double>(n) : NAN;
}

TEST_F(VehicleWindowTest, TypedMassFeedsTheChannelsAndRoundTripsThroughTheLayout) {
    auto a = make_app();
    app_test::open_now(a, SAMPLE);
    ASSERT_TRUE(a->session);
    a->vehicle_profile_open = true;
    frame(*a);
    frame(*a);
    for (const char* t :
         {"Nom", "Masse en ordre de marche", "Empattement", "Voie moyenne", "Hauteur du centre de gravité",
          "Masse sur le train avant", "Adhérence de référence", "Calculer les canaux"})
        EXPECT_TRUE(shown(t)) << t;
    ASSERT_TRUE(click(*a, "Calculer les canaux"));
    // Both means are taken at the starting 1300 kg and serve as references once the mass has
    // changed.
    const double heavy = mean_of(*a->session, "load_front");
    const double load_fl_1300 = mean_of(*a->session, "load_fl");
    ASSERT_TRUE(std::isfinite(load_fl_1300)) << a->error_text.value_or("");
    ASSERT_TRUE(a->status);
    EXPECT_NE(a->status->find("canaux de dynamique ajoutés"), std::string::npos) << *a->status;
    EXPECT_TRUE(a->vehicle_profile_open) << "computing does not close the window";

    // Type 650 kg into the mass field: a click on its number opens the text, Enter takes it.
    ASSERT_TRUE(click(*a, "1300 kg"));
    // The field has to be live before the characters arrive, and must hold them before Enter,
    // hence a frame between the steps.
    frame(*a);
    h.type_text("650");
    frame(*a);
    h.key_press(tarsk::input::Key::Enter);
    frame(*a);
    frame(*a);
    EXPECT_EQ(a->vehicle.mass_kg, 650.0);
    // A non-number leaves the value as it was.
    ASSERT_TRUE(click(*a, "650 kg"));
    frame(*a);
    h.type_text("inf");
    frame(*a);
    h.key_press(tarsk::input::Key::Enter);
    frame(*a);
    frame(*a);
    EXPECT_EQ(a->vehicle.mass_kg, 650.0);

    ASSERT_TRUE(click(*a, "Calculer les canaux"));
    // 650 is half of 1300, so the mean wheel load must halve, within a millionth of its first
    // value.
    EXPECT_NEAR(mean_of(*a->session, "load_fl"), load_fl_1300 / 2, std::abs(load_fl_1300) * 1e-6)
        << "wheel loads follow the mass";
    EXPECT_NEAR(mean_of(*a->session, "load_front"), heavy, 1e-6) << "the front share does not";

    // The profile goes out with the layout and comes back in another run.
    a->vehicle.name = "Proto";
    const std::string text = json::to_pretty(a->layout_config());
    auto layout = json::from_bytes<LayoutConfig>(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    ASSERT_TRUE(layout) << layout.error();
    auto b = make_app();
    // A fresh application must start with another profile, otherwise the equality after
    // apply_layout would prove nothing.
    EXPECT_NE(b->vehicle, a->vehicle);
    b->apply_layout(*layout);
    EXPECT_EQ(b->vehicle, a->vehicle);

    frame(*a);
    ASSERT_TRUE(click(*a, "Calculer les canaux"));
    // The profile window outlives the recording, so its button can still be clicked with no
    // session to compute on.
    a->close_session(false);
    frame(*a);
    ASSERT_TRUE(click(*a, "Calculer les canaux"));
    EXPECT_FALSE(a->session) << "no recording: nothing happens";
    EXPECT_TRUE(a->vehicle_profile_open);
}

// Besides the labels, the default values are checked as shown in English, with a decimal point:
// "2.6 m", "1.2 g".
TEST_F(VehicleWindowTest, EnglishTexts) {
    auto a = make_app();
    a->lang = sys::Lang::En;
    a->vehicle_profile_open = true;
    frame(*a);
    frame(*a);
    for (const char* t :
         {"Name", "Running mass", "Wheelbase", "Average track", "CG height", "Front mass share",
          "Reference grip", "Compute the channels", "1300 kg", "2.6 m", "52 %", "1.2 g"})
        EXPECT_TRUE(shown(t)) << t;
}

}  // namespace
