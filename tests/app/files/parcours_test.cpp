// End to end through the per-frame update: the sample opened, its speed channel double-clicked in
// the channel panel, one time window on that channel.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/channels/panneau_canaux.hpp"
#include "app/home_fixture.hpp"
#include "app/mod.hpp"
#include "plot_window/mod.hpp"
#include "source_paths.hpp"
#include "support/open_now.hpp"
#include "support/sample_paths.hpp"
#include "tarsk/harness.hpp"

namespace {

using test_support::SAMPLE;

class Parcours : public app_test::HomeFixture {};

}  // namespace

TEST_F(Parcours, OpenTheSampleAndDoubleClickItsSpeed) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    app::App a;
    a.about.open = false;
    tarsk_test::Harness h;
    auto frame = [&] { h.frame([&] { a.update(h.ctx()); }); };
    frame();
    EXPECT_TRUE(h.find_text("Ouvrez un fichier pour lister les canaux."));

    app_test::open_now(a, SAMPLE);
    ASSERT_TRUE(a.session) << a.error_text.value_or("");
    const auto speed = recording::data::channel_index_exact(*a.session, "gps_speed_kmh");
    ASSERT_TRUE(speed);
    for (int i = 0; i < 4; ++i) frame();  // the side panels settle into the work area
    // The row's name, whole or, when the pane is too narrow for it, cut with "…".
    const tarsk::paint::DrawnText* row = nullptr;
    for (const auto& t : h.texts())
        if (t.text == "gps_speed_kmh" ||
            (t.text.size() > 3 && t.text.ends_with("\u2026") &&
             std::string_view("gps_speed_kmh").starts_with(t.text.substr(0, t.text.size() - 3))))
            row = &t;
    ASSERT_NE(row, nullptr);
    EXPECT_LT(row->x, 220.0f) << "in the left channel panel";
    const Channel& ch = a.session->channels[*speed];
    const std::string cell = app::channel_rate_unit_text(recording::data::channel_rate_hz(*a.session, ch),
                                                         ch.cal ? ch.cal->unit : "");
    EXPECT_TRUE(cell.ends_with(" Hz") || cell.ends_with("km/h")) << cell;
    EXPECT_TRUE(h.find_text(cell)) << cell;
    EXPECT_TRUE(a.windows.empty());

    const float x = row->x + 4, y = row->y + 5;
    h.click(x, y, [&] { a.update(h.ctx()); });
    h.click(x, y, [&] { a.update(h.ctx()); });
    ASSERT_EQ(a.windows.size(), 1u);
    const plot_window::PlotWindow& w = a.windows[0];
    EXPECT_EQ(w.kind, WindowKind::Time);
    EXPECT_EQ(w.title, "gps_speed_kmh \u2014 #0");
    ASSERT_EQ(w.curves.size(), 1u);
    EXPECT_EQ(w.curves[0].channel, *speed);
    EXPECT_FALSE(w.curves[0].values(*a.session).empty());
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(a.windows.size(), 1u);
}
