// The command palette's entries, its prefixes and what a chosen entry does.
#include "app/menus/palette.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "analysis/laps.hpp"
#include "app/compare/comparaison.hpp"
#include "app/mod.hpp"
#include "plot_window/mod.hpp"
#include "records/prefs.hpp"
#include "support/scoped_env.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "tarsk/harness.hpp"

namespace fs = std::filesystem;
using app::palette::ActionKind;

namespace {

// Three channels cover the cases the entries tell apart: one on the common time base with a unit,
// one with its own times, and one virtual. The entry tests below check them by position, so their
// order matters.
Recording recording_of() {
    Recording r;
    r.source = "/data/run12.csv";
    // 401 times from 0 to 50 s. The step 0.125 is exact in binary, so the rate comes out as 1 /
    // 0.125 = 8 Hz, and the last time is where the last lap of with_laps ends.
    for (int i = 0; i <= 400; ++i) r.time.push_back(i * 0.125);
    Channel speed;
    speed.name = "speed_kmh";
    speed.values.assign(r.time.size(), 50.0);
    speed.cal = ChannelCal{1.0, 0.0, "km/h"};
    Channel slow;
    slow.name = "slow";
    // Its own time base, one value every 2 s, gives the 0.5 Hz rate that ChannelEntries expects.
    slow.times = std::vector<double>{0.0, 2.0, 4.0};
    slow.values = {1, 2, 3};
    Channel f;
    f.name = "ratio";
    f.formula = "speed_kmh / 2";
    f.is_virtual = true;
    f.values.assign(r.time.size(), 25.0);
    r.channels = {speed, slow, f};
    return r;
}

// HOME points at a fresh folder before the application reads its preferences.
struct HomeGuard {
    // Process id and test name in the path keep tests running in parallel apart. Leftovers are
    // removed first, so no saved preferences from an earlier run are read.
    HomeGuard() {
        home = fs::temp_directory_path() /
               ("velkor-palette-" + std::to_string(::getpid()) + "-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(home);
        fs::create_directories(home);
        env.set("HOME", home.string());
    }
    // The language is shared by the whole process and a test may leave it on English. The
    // error_code form of remove_all keeps a failed removal from throwing out of the destructor.
    ~HomeGuard() {
        sys::set_language(sys::Lang::Fr);
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    fs::path home;
    test_support::ScopedEnv env;
};

class PaletteTest : public ::testing::Test {
  protected:
    void SetUp() override { a.about.open = false; }
    void with_laps() {
        a.install_session(recording_of());
        // Four laps of 12.5 s fill the 50 s exactly. The first and last are listed as OUT and IN,
        // so the lap numbered 2 here is labelled "Tour 1" and the one numbered 3 "Tour 2".
        a.laps = {{1, 0.0, 12.5}, {2, 12.5, 25.0}, {3, 25.0, 37.5}, {4, 37.5, 50.0}};
    }
    // Follows the same route as typing: the query is parsed, then filter returns indices into
    // e.commands, whose order is kept in the result.
    std::vector<std::string> labels(const app::palette::PaletteEntries& e, std::string_view query) {
        const auto q = tarsk::command_palette::parse_query(query, e.commands);
        std::vector<std::string> out;
        for (std::size_t i : tarsk::command_palette::filter(q, e.commands))
            out.push_back(e.commands[i].label);
        return out;
    }

    // Must stay declared before the App: members are built in order, so HOME is already redirected
    // when App is constructed, and it outlives App on the way out.
    HomeGuard home_;
    app::App a;
};

}  // namespace

// Commands and actions are parallel lists, and a command's id is its index as text, which leads
// back to its action. The fixed indices below must be adjusted when an action is inserted.
TEST_F(PaletteTest, ActionListAndPrefixes) {
    auto e = app::palette::build_entries(a);
    ASSERT_EQ(e.commands.size(), e.actions.size());
    ASSERT_EQ(e.commands.size(), 29u) << "without a recording: the actions and the zoom commands only";
    for (std::size_t i = 0; i < e.commands.size(); ++i) EXPECT_EQ(e.commands[i].id, std::to_string(i));
    EXPECT_EQ(e.commands[0].label, "Ouvrir un fichier…");
    EXPECT_EQ(e.commands[0].group, "Actions");
    EXPECT_EQ(e.commands[23].label, "Mode Comparaison");
    EXPECT_EQ(e.commands[25].label, "Thème Zorbel Papier");
    EXPECT_EQ(e.actions[25].theme, tarsk::ThemeChoice::Paper);
    EXPECT_EQ(e.actions[26].zoom_command, "trelvo.zoom.in");
    EXPECT_EQ(e.actions[28].zoom_command, "trelvo.zoom.reset");
    EXPECT_TRUE(e.commands[28].group.empty());

    with_laps();
    e = app::palette::build_entries(a);
    EXPECT_EQ(labels(e, "").size(), 29u) << "laps, files and channels wait for a query";
    EXPECT_EQ(labels(e, "#"), (std::vector<std::string>{"OUT", "Tour 1", "Tour 2", "IN"}));
    EXPECT_EQ(labels(e, "@"), (std::vector<std::string>{"run12.csv"}));
    // The formula of "ratio" also contains "spee", yet only the channel whose name matches is
    // returned.
    EXPECT_EQ(labels(e, "spee"), (std::vector<std::string>{"speed_kmh"}));
    // If a label is missing, its index stays 0 and the checks below fail on the "Ouvrir un
    // fichier…" entry.
    std::size_t lap1 = 0, file = 0;
    for (std::size_t i = 0; i < e.commands.size(); ++i) {
        if (e.commands[i].label == "Tour 1") lap1 = i;
        if (e.commands[i].label == "run12.csv") file = i;
    }
    EXPECT_EQ(e.commands[lap1].secondary, "t = 12,5 s");
    EXPECT_EQ(e.commands[lap1].group, "Tours");
    EXPECT_EQ(e.commands[file].secondary, "courant");
    EXPECT_EQ(e.commands[file].group, "Fichiers");

    sys::set_language(sys::Lang::En);
    // Labels are translated when the entries are built, so a language change shows only after a
    // rebuild.
    e = app::palette::build_entries(a);
    EXPECT_EQ(labels(e, "#"), (std::vector<std::string>{"OUT", "Lap 1", "Lap 2", "IN"}));
    // A standing-start lap 0 is numbered too.
    a.laps.front().is_lap0 = true;
    e = app::palette::build_entries(a);
    EXPECT_EQ(labels(e, "#").front(), "Lap 0");
}

TEST_F(PaletteTest, ChannelEntries) {
    a.install_session(recording_of());
    const auto e = app::palette::build_entries(a);
    std::vector<const tarsk::PaletteCommand*> channels;
    for (const auto& c : e.commands)
        if (c.group == "Canaux") channels.push_back(&c);
    ASSERT_EQ(channels.size(), a.session->channels.size());
    EXPECT_EQ(channels[0]->label, "speed_kmh");
    // The rate comes from the 0.125 s step and the unit from the calibration, joined by two
    // spaces. "slow" has no calibration and so shows its rate alone.
    EXPECT_EQ(channels[0]->secondary, "8 Hz  km/h");
    EXPECT_EQ(channels[0]->icon, "chart-line");
    EXPECT_EQ(channels[1]->secondary, "0,50 Hz");
    EXPECT_EQ(channels[2]->icon, "square-function");

    // 0.5 keeps two decimals, 12.5 one and 100 none. A zero, negative or NaN rate is left out, so
    // -1 with "bar" gives just "bar". The decimal sign follows the language.
    struct Case {
        double rate;
        const char* unit;
        bool english;
        const char* text;
    } cases[] = {
        {0.5, "", false, "0,50 Hz"},
        {0.5, "", true, "0.50 Hz"},
        {100, "", false, "100 Hz"},
        {12.5, "", false, "12,5 Hz"},
        {0, "", false, ""},
        {-1, "bar", false, "bar"},
        {100, "km/h", true, "100 Hz  km/h"},
        {std::nan(""), "", true, ""},
        // Rates measured from times 0, 0.01, 0.02, …: 100 up to rounding.
        {100.00000000009095, "", false, "100 Hz"},
        {99.99999999990905, "", true, "100 Hz"},
        {100.5, "", true, "100.5 Hz"},
    };
    for (const Case& c : cases) {
        sys::ScopedLanguage lang(c.english ? sys::Lang::En : sys::Lang::Fr);
        EXPECT_EQ(app::palette::channel_secondary(c.rate, c.unit), c.text) << c.rate << " " << c.unit;
    }
}

// One App goes through all the steps, so later checks depend on earlier ones, for example on the
// window numbers in the titles.
TEST_F(PaletteTest, ChosenEntriesAreCarriedOut) {
    using app::palette::dispatch;
    // Sets the kind only; the callers fill in the channel, theme, zoom command or lap start where
    // the kind needs one.
    auto act = [](ActionKind k) {
        app::palette::PaletteAction x;
        x.kind = k;
        return x;
    };
    // Without a recording these do nothing.
    dispatch(a, act(ActionKind::CloseSession));
    dispatch(a, act(ActionKind::GpsMap));
    dispatch(a, act(ActionKind::TimeGraph));
    EXPECT_FALSE(a.close_confirm_open);
    EXPECT_FALSE(a.map);
    EXPECT_TRUE(a.windows.empty());

    with_laps();
    // Set beforehand so that a dispatch clearing the option would be noticed.
    a.close_reset_layout = true;
    dispatch(a, act(ActionKind::CloseSession));
    EXPECT_TRUE(a.close_confirm_open);
    EXPECT_TRUE(a.close_reset_layout) << "the palette leaves the reset option as it was";

    auto channel = act(ActionKind::Channel);
    channel.channel = 0;
    dispatch(a, channel);
    dispatch(a, act(ActionKind::XyGraph));
    ASSERT_EQ(a.windows.size(), 2u);
    EXPECT_EQ(a.windows[0].title, "speed_kmh \u2014 #0");
    ASSERT_EQ(a.windows[0].curves.size(), 1u);
    EXPECT_EQ(a.windows[1].title, "X/Y \u2014 #1");

    dispatch(a, act(ActionKind::CompareMode));
    EXPECT_TRUE(a.compare_mode);
    dispatch(a, act(ActionKind::CompareMode));
    EXPECT_FALSE(a.compare_mode);
    // Dispatched twice because a toggle would end up off again, as CompareMode does just above.
    dispatch(a, act(ActionKind::File));
    dispatch(a, act(ActionKind::File));
    EXPECT_TRUE(a.compare_mode) << "choosing a file keeps compare mode on";

    auto night = act(ActionKind::Theme);
    night.theme = tarsk::ThemeChoice::Night;
    // Starts from another theme so that Night is a real change. Reading the settings back shows
    // that dispatch also saves them.
    a.appearance.theme = tarsk::ThemeChoice::Paper;
    dispatch(a, night);
    EXPECT_EQ(a.appearance.theme, tarsk::ThemeChoice::Night);
    EXPECT_EQ(records::prefs::load_settings().appearance.theme, tarsk::ThemeChoice::Night);
    auto zoom = act(ActionKind::Zoom);
    zoom.zoom_command = "trelvo.zoom.in";
    dispatch(a, zoom);
    EXPECT_FLOAT_EQ(records::prefs::load_settings().appearance.scale, 1.1f);
    dispatch(a, act(ActionKind::EngineSpeedFromSound));
    EXPECT_TRUE(a.analyser.estimer_regime);

    // A lap's start lands on the displayed time axis: with laps 3 and 2 ticked (shown end to end
    // from 0), lap 3 starts 12.5 s in; a lap not shown goes to the start of the next one shown.
    a.compare_mode = false;
    a.compare_list.clear();
    // These are indices into a.laps, so they mean laps 3 and 2. The view plays them in time order:
    // lap 2 from 0 to 12.5, then lap 3 from 12.5 to 25.
    a.selected_laps = {2, 1};
    a.rebuild_selected_laps_view();
    ASSERT_TRUE(a.laps_view);
    auto lap = act(ActionKind::Lap);
    // lap_start is in session time, and dispatch converts it to the time of the view.
    lap.lap_start = 25.0;
    dispatch(a, lap);
    EXPECT_DOUBLE_EQ(a.cursor, 12.5);
    lap.lap_start = 0.0;
    dispatch(a, lap);
    EXPECT_DOUBLE_EQ(a.cursor, 0.0);

    // A channel opened while the ticked laps are shown is built on that recording.
    a.session->channels[0].cal = ChannelCal{2.0, 0.0, "km/h"};
    a.rebuild_selected_laps_view();
    const std::size_t before = a.windows.size();
    dispatch(a, channel);
    ASSERT_EQ(a.windows.size(), before + 1);
    ASSERT_TRUE(a.windows.back().curves[0].series);
    EXPECT_EQ(a.windows.back().curves[0].series->size(), a.laps_view->channels[0].values.size());
    // Without this difference in length, the size check above could not tell which recording the
    // curve was built on.
    EXPECT_NE(a.laps_view->channels[0].values.size(), a.session->channels[0].values.size());
}

TEST_F(PaletteTest, KeyboardChoiceThroughTheFrame) {
    with_laps();
    tarsk_test::Harness h;
    h.frame([&] { a.update(h.ctx()); });
    h.key_press(tarsk::input::Key::K, tarsk::input::CTRL);
    h.frame([&] { a.update(h.ctx()); });
    ASSERT_TRUE(a.palette->open);
    // The palette opened during the previous update; this frame draws its entries before the texts
    // are looked up.
    h.frame([&] { a.update(h.ctx()); });
    EXPECT_NE(h.find_text("Ouvrir un fichier…"), nullptr);
    EXPECT_EQ(h.find_text("Tour 1"), nullptr);
    h.type_text("#tour 2");
    h.frame([&] { a.update(h.ctx()); });
    h.frame([&] { a.update(h.ctx()); });
    EXPECT_NE(h.find_text("Tour 2"), nullptr);
    EXPECT_EQ(h.find_text("Ouvrir un fichier…"), nullptr);
    h.key_press(tarsk::input::Key::Enter);
    h.frame([&] { a.update(h.ctx()); });
    // "Tour 2" is the third lap, starting at 25 s. No laps are ticked here, so the cursor takes
    // the session time unchanged.
    EXPECT_DOUBLE_EQ(a.cursor, 25.0);
    EXPECT_FALSE(a.palette->open);
}
