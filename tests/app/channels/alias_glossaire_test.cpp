// Aliases and the glossary (their windows, the names listed, export and import, the round trip
// through the layout), the computed-channel commands, and a layout rebuilt on prefixed channels.
#include "app/channels/alias_glossaire.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "app/channels/panneau_canaux.hpp"
#include "app/disposition.hpp"
#include "app/regles.hpp"
#include "app/start_up.hpp"
#include "plot_window/mod.hpp"
#include "source_paths.hpp"
#include "support/open_now.hpp"
#include "support/sample_paths.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::SAMPLE;

// Builds an in-memory recording of two samples, one channel for each name in the order given.
// Duplicates are kept, so channel i carries names[i], and the checks on a returned channel index
// further down rely on that.
Recording named(std::vector<std::string> names) {
    Recording r;
    r.time = {0.0, 1.0};
    for (std::string& n : names) {
        Channel c;
        c.name = std::move(n);
        c.values = {1.0, 2.0};
        r.channels.push_back(std::move(c));
    }
    return r;
}

// The names come from the recording's channels and the glossary's keys together. Here "rpm" is
// twice in the recording and once in the glossary, so eight entries must give six names.
TEST(GlossaryNames, UnionSortedAndSearchedInLowerCase) {
    const Recording r = named({"rpm", "gps_speed_kmh", "Speed", "gps_lat", "rpm"});
    const std::map<std::string, std::string> g{{"oil_t", "oil"}, {"rpm", "engine"}, {"A", "a"}};
    using app::glossaire::glossary_names;
    // The order is by byte and not alphabetical: capitals come before small letters, which puts
    // "Speed" ahead of "gps_lat".
    EXPECT_EQ(glossary_names(&r, g, ""),
              (std::vector<std::string>{"A", "Speed", "gps_lat", "gps_speed_kmh", "oil_t", "rpm"}));
    // A search made only of spaces counts as no search, so it must not filter the whole list away.
    EXPECT_EQ(glossary_names(&r, g, "   "), glossary_names(&r, g, ""));
    // The search is trimmed and both sides are compared in lower case, anywhere in the name: "
    // SPEED " becomes "speed", found at the start of "Speed" and in the middle of "gps_speed_kmh".
    EXPECT_EQ(glossary_names(&r, g, "  SPEED "), (std::vector<std::string>{"Speed", "gps_speed_kmh"}));
    EXPECT_EQ(glossary_names(&r, g, "GPS"), (std::vector<std::string>{"gps_lat", "gps_speed_kmh"}));
    // With no recording the glossary's own keys are still listed.
    EXPECT_EQ(glossary_names(nullptr, g, ""), (std::vector<std::string>{"A", "oil_t", "rpm"}));

    std::map<std::string, std::string> e{{"x", "old"}};
    // The text is stored exactly as given, outer spaces included. Blankness only decides whether
    // the entry stays: three spaces erase the key instead of leaving an empty description.
    app::glossaire::set_description(e, "x", "  new  ");
    EXPECT_EQ(e.at("x"), "  new  ");
    app::glossaire::set_description(e, "x", "   ");
    EXPECT_TRUE(e.empty());
}

class GlossaryFiles : public app_test::HomeFixture {};

TEST_F(GlossaryFiles, ExportImportRoundTripAndFailuresAreTold) {
    // A text as the status bar shows it now, in the language in force.
    const auto shown = [](const auto& text) {
        // Streaming turns the text into words at the moment of the call, so one stored error can
        // be rendered under two languages by calling this twice.
        std::ostringstream o;
        o << text;
        return o.str();
    };
    // The "%s" must come back as plain characters, which would fail if a description were ever
    // used as a format string.
    const std::map<std::string, std::string> g{{"b", "brake %s"}, {"a", "accel"}};
    const fs::path file = home_ / "glossaire.json";
    // An empty glossary is still a successful export and writes an empty JSON array. The next
    // export overwrites the same file.
    ASSERT_TRUE(app::glossaire::export_glossary(file, {}));
    EXPECT_EQ(read(file), "[]");
    ASSERT_TRUE(app::glossaire::export_glossary(file, g));
    // Import merges into the map: "a" is replaced, "b" is added, "z" is absent from the file and
    // stays. The count is of entries read, so it is 2 although the map only grows from two to
    // three.
    std::map<std::string, std::string> back{{"a", "replaced"}, {"z", "kept"}};
    auto n = app::glossaire::import_glossary(file, back);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ(back, (std::map<std::string, std::string>{{"a", "accel"}, {"b", "brake %s"}, {"z", "kept"}}));

    // Failures leave the glossary as it was and say why.
    const std::map<std::string, std::string> before = back;
    // The parent folder does not exist, and export reports that rather than creating it.
    auto no_folder = app::glossaire::export_glossary(home_ / "missing" / "g.json", g);
    ASSERT_FALSE(no_folder);
    EXPECT_TRUE(no_folder.error().now().starts_with("Glossaire non exporté : ")) << no_folder.error();
    // Each of these fails differently: an entry without its description, an object where an array
    // is expected, and a file one byte over the size limit.
    write(home_ / "bad.json", R"([{"channel":"a"}])");
    write(home_ / "object.json", R"({"channel":"a","description":"x"})");
    write(home_ / "big.json", std::string(app::glossaire::max_glossary_bytes + 1, ' '));
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. Import
    // has to refuse it without waiting, or the test hangs instead of failing.
    ASSERT_EQ(::mkfifo((home_ / "fifo").c_str(), 0600), 0);
    for (const char* name : {"bad.json", "object.json", "big.json", "fifo", "absent.json"}) {
        auto r = app::glossaire::import_glossary(home_ / name, back);
        ASSERT_FALSE(r) << name;
        EXPECT_TRUE(shown(r.error()).starts_with("Glossaire non importé : ")) << r.error();
        // The same map goes through all five failures, so an import that wrote some entries before
        // noticing an error would be caught here.
        EXPECT_EQ(back, before) << name;
    }
    // A failed export keeps the previous file whole.
    EXPECT_TRUE(read(file).find("brake %s") != std::string::npos);

    // An import refused in French reads in English after a switch, the system's reason too.
    sys::ScopedLanguage fr(sys::Lang::Fr);
    const auto absent = app::glossaire::import_glossary(home_ / "absent.json", back);
    ASSERT_FALSE(absent);
    const std::string french = shown(absent.error());
    EXPECT_TRUE(french.starts_with("Glossaire non importé : ")) << french;
    EXPECT_TRUE(french.ends_with("Aucun fichier ou dossier de ce nom")) << french;
    sys::set_language(sys::Lang::En);
    // The same error object is rendered again with no second import. This holds only if the error
    // keeps its parts, including the system's reason, and is put into words when shown.
    const std::string english = shown(absent.error());
    EXPECT_TRUE(english.starts_with("Glossary not imported: ")) << english;
    EXPECT_TRUE(english.ends_with("No such file or directory")) << english;
}

TEST(DeltaReferenceLap, DesignatedElseShortestCompleteElseShortest) {
    // Lays the durations end to end from zero. Lap numbers start at 1, whereas the function under
    // test returns positions in the list, which start at 0.
    auto laps_of = [](std::vector<double> durations) {
        std::vector<Lap> out;
        double t = 0;
        for (std::size_t i = 0; i < durations.size(); ++i) {
            out.push_back({i + 1, t, t + durations[i], false});
            t += durations[i];
        }
        return out;
    };
    using app::canaux_calcules::delta_reference_lap;
    // The first and last laps do not count as complete, so the 20 s lap is passed over although it
    // is the shortest. Among positions 1 to 3 (62, 61, 61) the first 61 is at position 2.
    const auto five = laps_of({30, 62, 61, 61, 20});
    EXPECT_EQ(delta_reference_lap(five, std::nullopt), 2u);  // laps 2-4; the earlier of two ties
    // A designated lap wins even when it is the last one, which the automatic choice would leave
    // out.
    EXPECT_EQ(delta_reference_lap(five, 4u), 4u);
    EXPECT_EQ(delta_reference_lap(five, 5u), 2u);  // beyond the list: ignored
    // Two laps leave none between the first and the last, so the choice falls back to the shortest
    // of all: 20 s at position 1.
    EXPECT_EQ(delta_reference_lap(laps_of({30, 20}), std::nullopt), 1u);
    EXPECT_EQ(delta_reference_lap({}, std::nullopt), std::nullopt);
}

class ChannelToolsTest : public app_test::AppWindowFixture {
  protected:
    // Counts exact matches instead of looking one up, because a lookup would still succeed if a
    // command had added its channel a second time.
    std::size_t count_named(const Recording& r, std::string_view name) {
        return static_cast<std::size_t>(std::count_if(r.channels.begin(), r.channels.end(),
                                                      [&](const Channel& c) { return c.name == name; }));
    }
};

TEST_F(ChannelToolsTest, EachCommandAddsItsChannelsOnceAndTwiceReplaces) {
    auto a = make_app();
    EXPECT_NO_THROW(a->add_distance_channel());  // no recording: nothing, no message
    // Without a recording this stays silent, unlike the case at the end of the test, where a
    // recording without laps gives an error.
    a->add_delta_channels(false);
    EXPECT_FALSE(a->error_text || a->status);
    app_test::open_now(a, SAMPLE);
    ASSERT_TRUE(a->session);
    // The second run must replace the channels of the first and report the same way; the count of
    // 1 is checked after each run.
    for (int run = 0; run < 2; ++run) {
        a->add_distance_channel();
        EXPECT_EQ(a->status,
                  "Canal « distance » ajouté (m). Axe X d'une fenêtre X/Y pour superposer par distance.");
        a->add_gps_acceleration_channels();
        ASSERT_TRUE(a->status);
        EXPECT_TRUE(a->status->starts_with(
            "Canaux « gps_a_long », « gps_a_lat » (g) et « gps_slope » (%) calculés — "))
            << *a->status;
        a->add_vehicle_dynamics_channels();
        ASSERT_TRUE(a->status);
        EXPECT_NE(a->status->find("canaux de dynamique ajoutés"), std::string::npos) << *a->status;
        for (const char* n : {"distance", "gps_a_long", "gps_a_lat", "gps_slope", "grip_use", "load_fl"})
            EXPECT_EQ(count_named(*a->session, n), 1u) << n << " run " << run;
    }
    // The sample is cut by its circuit's line: each delta is made against the reference lap, zero
    // along that lap and, at the end of another, that lap's time less the reference's.
    ASSERT_GE(a->laps.size(), 4u);
    const std::size_t ref = *app::canaux_calcules::delta_reference_lap(a->laps, a->reference_lap);
    // Takes position 1, or 2 when the reference is already 1, so the two laps always differ and
    // the partial first lap is never used.
    const std::size_t other = ref == 1 ? 2 : 1;
    const Lap& rl = a->laps[ref];
    const Lap& ol = a->laps[other];
    for (const bool by_gps : {false, true}) {
        const char* name = by_gps ? "delta_gps" : "delta_t";
        for (int run = 0; run < 2; ++run) a->add_delta_channels(by_gps);
        EXPECT_FALSE(a->error_text) << a->error_text.value_or("");
        ASSERT_TRUE(a->status);
        EXPECT_TRUE(a->status->starts_with(std::string("Canal « ") + name + " » ajouté (s)")) << *a->status;
        EXPECT_EQ(count_named(*a->session, name), 1u) << name;
        const Channel& d = a->session->channels[*recording::data::channel_index_exact(*a->session, name)];
        // The times are asked for per channel, since a channel need not follow the recording's
        // main time base. The size check makes the shared index below valid.
        const std::vector<double>& t = a->session->times_of(d);
        ASSERT_EQ(t.size(), d.values.size());
        std::size_t on_ref = 0;
        // Starts as NaN so that the final comparison fails if no finite sample is found in the
        // other lap.
        double at_other_end = std::nan("");
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (!std::isfinite(d.values[i])) continue;
            // One second is left out at each end of the reference lap, keeping samples near the
            // line crossings out of the zero check.
            if (t[i] > rl.start + 1.0 && t[i] < rl.end - 1.0) {
                EXPECT_NEAR(d.values[i], 0.0, 0.05) << name << " at " << t[i];
                ++on_ref;
            }
            // Each hit overwrites the one before, leaving the last finite value up to half a
            // second before the lap ends.
            if (t[i] > ol.start && t[i] <= ol.end - 0.5) at_other_end = d.values[i];
        }
        // Without this count, a channel full of NaN would skip every zero check and pass.
        EXPECT_GT(on_ref, 100u) << name;
        // If the reference lasted 60 s and the other lap 63 s, the value should be near 3. The
        // one-second tolerance covers the half second left out above.
        EXPECT_NEAR(at_other_end, (ol.end - ol.start) - (rl.end - rl.start), 1.0) << name;
    }
    // Without laps the delta says so.
    a->laps.clear();
    a->add_delta_channels(false);
    EXPECT_EQ(a->error_text, "Aucun tour : découpez d'abord (Séance → Laps).");
}

TEST_F(ChannelToolsTest, AComputedChannelNeverHidesBehindAFileChannel) {
    const fs::path csv = home_ / "with_distance.csv";
    std::string text = "time,gps_speed_kmh,distance\n";
    // Two hundred rows at 100 Hz. Row 137, for example, is stamped 13:05:11.370 with speed 54 and
    // distance 137.
    for (int i = 0; i < 200; ++i)
        text += fmt::format("2024-06-15 13:05:{:02}.{:02}0,{},{}\n", 10 + i / 100, i % 100, 50 + i % 7, i);
    write(csv, text);
    auto a = make_app();
    app_test::open_now(a, csv);
    ASSERT_TRUE(a->session) << a->error_text.value_or("");
    // Clears whatever opening the file left, so that the later check on the status concerns only
    // the distance command.
    a->status.reset();
    a->add_distance_channel();
    EXPECT_EQ(a->error_text, "Le fichier a déjà un canal « distance » : le canal calculé n'est pas ajouté.");
    EXPECT_FALSE(a->status);
    EXPECT_EQ(count_named(*a->session, "distance"), 1u);
    // Shows which channel survived: the count of 1 would also hold if the computed one had
    // replaced the file's.
    EXPECT_FALSE(
        a->session->channels[*recording::data::channel_index_exact(*a->session, "distance")].is_virtual);
}

TEST_F(ChannelToolsTest, AnAliasAnswersInWindowsAndFormulasAndRoundTrips) {
    // A file whose speed is called "Speed".
    const fs::path csv = home_ / "other_names.csv";
    std::string text = "time,Speed,oil\n";
    for (int i = 0; i < 100; ++i)
        text += fmt::format("2024-06-15 13:05:{:02}.{:02}0,{},{}\n", 10 + i / 100, i % 100, 40 + i, 90);
    write(csv, text);
    auto a = make_app();
    app_test::open_now(a, csv);
    ASSERT_TRUE(a->session);
    a->aliases_open = true;
    // A candidate is a channel name, a factor and an offset. "Speed" is in the file and "nope" is
    // not, which is what produces "(absent)" in the window.
    a->aliases = {
        AliasConfig{"gps_speed_kmh", {AliasCandidate{"Speed", 2.0, 1.0}, AliasCandidate{"nope", 1, 0}}}};
    // Writing the aliases directly into the app does not resolve them. They stay unresolved on
    // screen until apply_aliases runs below.
    frame(*a);
    frame(*a);
    EXPECT_TRUE(shown("— non résolu"));
    EXPECT_TRUE(shown("(absent)"));
    // A formula and a window on the alias name, before it resolves.
    Channel f;
    // The formula channel is added without values and names a channel that does not exist yet.
    // Applying the aliases must therefore create the alias first and then compute what depends on
    // it.
    f.name = "twice";
    f.formula = "gps_speed_kmh * 2";
    a->session->channels.push_back(f);
    a->apply_aliases();
    a->compute_laps();
    frame(*a);
    EXPECT_TRUE(shown("résolu"));
    const auto alias = recording::data::channel_index_exact(*a->session, "gps_speed_kmh");
    ASSERT_TRUE(alias);
    // The first speed in the file is 40, so the alias gives 2 × 40 + 1 = 81 and the formula on it
    // 162.
    EXPECT_EQ(a->session->channels[*alias].values.front(), 2.0 * 40 + 1.0);
    const auto twice = recording::data::channel_index_exact(*a->session, "twice");
    ASSERT_TRUE(twice);
    EXPECT_EQ(a->session->channels[*twice].values.front(), 2.0 * (2.0 * 40 + 1.0));
    a->windows.push_back(plot_window::PlotWindow(a->next_window_id++, "w",
                                                 {plot_window::Curve::make(*alias, {1, 2, 3, 255})},
                                                 YLayout{YLayout::Kind::Lanes}));
    a->windows.back().curves[0].refresh(*a->session);

    // "×" of the entry (the first drawn) removes it, and its channel goes in the same frame; the
    // curve on it goes too, the others keep their channels.
    ASSERT_TRUE(click(*a, "×"));
    EXPECT_TRUE(a->aliases.empty());
    EXPECT_FALSE(recording::data::channel_index_exact(*a->session, "gps_speed_kmh"));
    // Losing its last curve empties the window but does not close it.
    ASSERT_FALSE(a->windows.empty());
    EXPECT_TRUE(a->windows.back().curves.empty());

    // Aliases and glossary travel with the layout.
    a->aliases = {AliasConfig{"gps_speed_kmh", {AliasCandidate{"Speed", 1.0, 0.0}}}};
    a->glossary = {{"Speed", "vitesse du capteur"}};
    const LayoutConfig l = a->layout_config();
    auto b = make_app();
    app_test::open_now(b, csv);
    // The file is opened first so that the alias has a "Speed" to resolve to. Applying the layout
    // resolves it without a separate call to apply_aliases.
    b->apply_layout(l);
    EXPECT_EQ(b->aliases, a->aliases);
    EXPECT_EQ(b->glossary, a->glossary);
    EXPECT_TRUE(recording::data::channel_index_exact(*b->session, "gps_speed_kmh"));
}

TEST_F(ChannelToolsTest, GlossaryWindowListsNamesAndEditsTheMap) {
    auto a = make_app();
    a->glossary_open = true;
    a->glossary = {{"described_only", "a name with a description"}};
    frame(*a);
    frame(*a);
    EXPECT_TRUE(shown("described_only"));
    app_test::open_now(a, SAMPLE);
    ASSERT_TRUE(a->session);
    a->glossary_open = true;
    frame(*a);
    frame(*a);
    EXPECT_TRUE(shown("La description s'affiche en infobulle au survol d'un canal."));
    EXPECT_TRUE(shown("bno_ax"));
    EXPECT_TRUE(shown("described_only"));
    // The search is trimmed and lower-cased here too: " GPS_S " finds "gps_speed_kmh".
    a->glossary_search = " GPS_S ";
    frame(*a);
    EXPECT_TRUE(shown("gps_speed_kmh"));
    EXPECT_FALSE(shown("described_only"));  // the channel panel lists the others
    // The descriptions are the channel panel's tooltips.
    EXPECT_EQ(app::channel_tooltip(a->glossary, "described_only"), "a name with a description");
}

TEST_F(ChannelToolsTest, ALayoutSavedOnTheSampleRebuildsOnPrefixedChannels) {
    auto a = make_app();
    app_test::open_now(a, SAMPLE);
    ASSERT_TRUE(a->session);
    const Recording& s = *a->session;
    std::vector<plot_window::Curve> curves;
    for (const char* n : {"gps_speed_kmh", "bno_ax", "gps_alt"})
        curves.push_back(
            plot_window::Curve::make(*recording::data::channel_index_exact(s, n), {9, 9, 9, 255}));
    a->windows.push_back(
        plot_window::PlotWindow(a->next_window_id++, "speeds", curves, YLayout{YLayout::Kind::Lanes}));
    // Reuses the "bno_ax" curve on one axis and puts "gps_alt" in the separate X list, so that
    // both curve lists of a window go through the round trip.
    plot_window::PlotWindow xy(a->next_window_id++, "xy", {curves[1]}, YLayout{YLayout::Kind::Lanes});
    xy.kind = WindowKind::Xy;
    xy.xy_x_curves = {curves[2]};
    a->windows.push_back(std::move(xy));
    // Taken before the channels are renamed, so the saved layout holds the bare names.
    const LayoutConfig saved = a->layout_config();
    const std::size_t windows = a->windows.size();

    // The same run with every channel behind a source prefix.
    for (Channel& c : a->session->channels) c.name = "box:" + c.name;
    a->apply_layout(saved);
    ASSERT_EQ(a->windows.size(), windows);
    for (std::size_t i = 0; i < windows; ++i) {
        // A curve whose channel is not found yields no curve, so equal counts mean every saved
        // name was matched behind its prefix.
        EXPECT_EQ(a->windows[i].curves.size(), saved.tabs[0].windows[i].curves.size()) << i;
        EXPECT_EQ(a->windows[i].xy_x_curves.size(), saved.tabs[0].windows[i].xy_x_curves.size()) << i;
    }
    const auto& c0 = a->windows[0].curves[0];
    EXPECT_EQ(a->session->channels[c0.channel].name, "box:gps_speed_kmh");
    // An exact name still wins over a prefixed one.
    Recording both = named({"box:speed", "speed"});
    CurveConfig k;
    k.channel = "speed";
    EXPECT_EQ(app::disposition::curve_from_config(k, both)->channel, 1u);
    // The match works one way only. A name saved with a prefix does not fall back to the bare
    // channel.
    k.channel = "box:speed";
    EXPECT_FALSE(app::disposition::curve_from_config(k, named({"speed"})));
}

}  // namespace

// At 5 frames a second, the channel picker of an alias has the keyboard as it opens: "bno_ay"
// typed at once filters the list and a click on the row picks it. A click on a row before the
// field has the keyboard keeps its press and picks that row.
TEST_F(ChannelToolsTest, TheAliasChannelPickerTakesTheKeyboardAsItOpens) {
    // The last argument is the frame time: 0.2 s, or five frames a second.
    tarsk_test::Harness slow({}, {1200, 800}, 0.2f);
    auto a = std::make_unique<app::App>();
    // The About box would otherwise be drawn in front of the windows this test clicks.
    a->about.open = false;
    ASSERT_TRUE(app_test::finish_start_up_open(*a, slow));
    ASSERT_TRUE(app_test::open_now(a, SAMPLE));
    ASSERT_TRUE(a->session);
    const auto step = [&] { slow.frame([&] { a->update(slow.ctx()); }); };
    // The picker is drawn after the channel panel, which lists the same names: its rows are the
    // last drawn.
    const auto last = [&](std::string_view t) {
        const tarsk::paint::DrawnText* found = nullptr;
        for (const tarsk::paint::DrawnText& d : slow.texts())
            if (d.text == t) found = &d;
        return found;
    };
    const auto count = [&](std::string_view t) {
        return std::count_if(slow.texts().begin(), slow.texts().end(),
                             [&](const tarsk::paint::DrawnText& d) { return d.text == t; });
    };
    // Clicks three pixels inside the last drawn copy of the text, which is the picker's row once
    // the picker is open. Returns false when the text is not on screen, so the caller's assertion
    // stops the test.
    const auto click_at = [&](std::string_view t) {
        const tarsk::paint::DrawnText* d = last(t);
        if (!d) return false;
        slow.click(d->x + 3, d->y + 3, [&] { a->update(slow.ctx()); });
        return true;
    };
    for (const bool type_first : {false, true}) {
        a->aliases_open = true;
        a->aliases = {AliasConfig{"target", {AliasCandidate{"", 1.0, 0.0}}}};
        step();
        step();
        // The baseline taken before the picker opens. One more copy of the name means the picker
        // lists it; a return to this count means the filter removed it.
        const auto listed = count("bno_ax");
        ASSERT_TRUE(click_at("(choisir un canal…)")) << type_first;
        step();
        ASSERT_EQ(count("bno_ax"), listed + 1) << "the picker lists every channel";
        if (type_first) {
            step();
            slow.type_text("bno_ay");
            step();
            step();
            EXPECT_EQ(count("bno_ax"), listed) << "the typed text did not reach the search field";
        }
        ASSERT_TRUE(click_at("bno_ay"));
        step();
        ASSERT_EQ(a->aliases.size(), 1u);
        EXPECT_EQ(a->aliases[0].candidates[0].channel, "bno_ay") << type_first;
        // Clears the alias and closes the window, then draws a frame, so that the second pass
        // opens a new picker rather than reusing the state of the first.
        a->aliases.clear();
        a->aliases_open = false;
        step();
    }
}
