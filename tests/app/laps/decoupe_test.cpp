// Lap splitting: cut de-duplication, lap list edits, the pane requests, the window texts, and the
// split window and split confirmation driven through App::update with scripted input.
#include "app/laps/decoupe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "app/home_fixture.hpp"
#include "app/laps/barre_tours.hpp"
#include "app/mod.hpp"
#include "keys.hpp"
#include "map/map_window.hpp"
#include "plot_window/mod.hpp"
#include "records/prefs.hpp"
#include "support/nan.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "tarsk/harness.hpp"

namespace {

using app::decoupe::LapList;
using test_support::kNaN;

// Lays the given durations end to end from 0 s and numbers the laps from 1, so {10, 20} gives lap
// 1 from 0 to 10 s and lap 2 from 10 to 30 s. The last field stays false, which lap0_text below
// reads as "no measured lap 0".
std::vector<Lap> laps_of(std::initializer_list<double> durations) {
    std::vector<Lap> out;
    double t = 0;
    for (double d : durations) {
        // out.size() is read before the push, hence the + 1 to start numbering at 1.
        out.push_back(Lap{out.size() + 1, t, t + d, false});
        t += d;
    }
    return out;
}

TEST(AddCuts, NearDuplicatesAreOneCut) {
    struct Case {
        const char* what;
        std::vector<double> manual, added, want;
    };
    // The cases put the merging distance between 0.5 µs and 2 µs. The results are compared as
    // exact doubles, so a merged pair must keep the earlier value itself and not, say, their
    // average.
    const Case cases[] = {
        {"0.5 µs apart: one cut, the earlier kept", {}, {10.0, 10.0000005}, {10.0}},
        {"2 µs apart: two cuts", {}, {10.0, 10.000002}, {10.0, 10.000002}},
        {"a cut posted twice", {5.0}, {20.0, 20.0}, {5.0, 20.0}},
        {"a cut already in the list", {5.0, 20.0}, {5.0}, {5.0, 20.0}},
        {"sorted, non-finite dropped", {30.0}, {kNaN, 10.0, INFINITY}, {10.0, 30.0}},
    };
    for (const Case& c : cases) {
        // add_cuts edits the list in place, so each case works on a copy.
        std::vector<double> m = c.manual;
        app::decoupe::add_cuts(m, c.added);
        EXPECT_EQ(m, c.want) << c.what;
    }
    std::vector<double> m{5.0};
    // The return value tells whether the list changed. The call that adds nothing comes first, so
    // the next one still starts from {5.0}.
    EXPECT_FALSE(app::decoupe::add_cuts(m, std::vector<double>{5.0})) << "nothing new: no change";
    EXPECT_TRUE(app::decoupe::add_cuts(m, std::vector<double>{6.0}));
}

TEST(LapListEdits, MergeAndEraseKeepMarkersAndTicksInStep) {
    // The five laps run 0–10, 10–30, 30–60, 60–100 and 100–150 s.
    std::vector<Lap> laps = laps_of({10, 20, 30, 40, 50});
    // Each marker holds its lap's original index, so the values left after an edit show which
    // laps' markers survived.
    std::vector<std::uint8_t> markers{0, 1, 2, 3, 4};
    // Ticks are 0-based indexes into the lap list, unlike Lap::number, which counts from 1. They
    // have to be shifted whenever a lap before them goes away.
    std::vector<std::size_t> ticked{1, 3};
    // Merging the first lap with the second while the second and the fourth are ticked.
    ASSERT_TRUE(app::decoupe::merge_with_next(LapList{laps, markers, ticked}, 0));
    ASSERT_EQ(laps.size(), 4u);
    EXPECT_EQ(laps[0].start, 0.0);
    EXPECT_EQ(laps[0].end, 30.0);
    // Tick 1 pointed at the lap that was absorbed and goes with it; the merged lap does not
    // inherit it. Tick 3 moves down to 2.
    EXPECT_EQ(ticked, (std::vector<std::size_t>{2})) << "only the former fourth lap, now third";
    // The merged lap keeps the marker of its first half, and the absorbed lap's marker 1 is
    // removed.
    EXPECT_EQ(markers, (std::vector<std::uint8_t>{0, 2, 3, 4}));
    for (std::size_t k = 0; k < laps.size(); ++k) EXPECT_EQ(laps[k].number, k + 1);

    EXPECT_FALSE(app::decoupe::merge_with_next(LapList{laps, markers, ticked}, 3)) << "the last lap";
    EXPECT_FALSE(app::decoupe::erase_lap(LapList{laps, markers, ticked}, 4)) << "past the end";
    ASSERT_EQ(laps.size(), 4u);

    // The list is now 0–30, 30–60, 60–100 and 100–150 s. Erasing index 2 drops its own tick,
    // leaves tick 0 alone and turns tick 3 into 2.
    ticked = {0, 2, 3};
    ASSERT_TRUE(app::decoupe::erase_lap(LapList{laps, markers, ticked}, 2));
    EXPECT_EQ(ticked, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(markers, (std::vector<std::uint8_t>{0, 2, 4}));
    EXPECT_EQ(laps.back().number, 3u);
    // Erasing leaves a hole: the last lap is renumbered to 3 but still starts at 100 s, while the
    // lap before it ends at 60 s.
    EXPECT_EQ(laps.back().start, 100.0);

    // A marker list shorter than the laps is left as it is past its end.
    std::vector<std::uint8_t> short_markers{7};
    // Index 2 has no marker in this one-entry list, so the erase must check the marker list's own
    // length and not rely on the lap count.
    ASSERT_TRUE(app::decoupe::erase_lap(LapList{laps, short_markers, ticked}, 2));
    EXPECT_EQ(short_markers, (std::vector<std::uint8_t>{7}));
}

TEST(LapListEdits, BestLapOfTheList) {
    // The result is an index, not a lap number. The first and last laps of the list do not compete
    // while there are laps between them: the 5 s and 10 s laps lose to the 70 s lap at index 2.
    EXPECT_EQ(app::decoupe::list_best_lap(laps_of({10, 80, 70, 5})), 2u) << "among laps 2 and 3 only";
    EXPECT_EQ(app::decoupe::list_best_lap(laps_of({10, 80, 80, 5})), 1u) << "the first on ties";
    EXPECT_EQ(app::decoupe::list_best_lap(laps_of({30, 20})), 1u) << "no complete lap: the shorter";
    EXPECT_EQ(app::decoupe::list_best_lap(laps_of({30})), 0u);
    // An empty list gives no value at all, which keeps it apart from index 0 of a one-lap list.
    EXPECT_FALSE(app::decoupe::list_best_lap({}));
    std::vector<Lap> nan = laps_of({10, 80, 70, 5});
    // The NaN sits in the first lap that competes. A plain "shorter than the best so far" search
    // that started from it would never leave it, since every comparison with NaN is false.
    nan[1].end = kNaN;
    EXPECT_EQ(app::decoupe::list_best_lap(nan), 2u) << "a NaN duration is never best";
}

TEST(SplitTexts, FrenchAndEnglish) {
    // One latitude is negative to show the sign: the French text uses the typographic minus
    // U+2212, the English one a plain hyphen. French also separates the pair with a semicolon,
    // because the comma is its decimal mark.
    const GateConfig gate{{48.5, 2.25}, {-48.125, 2.5}};
    struct Case {
        std::string got, fr_or_en;
    };
    // In lap_row_text the second argument is the number of laps in the list. The label is the lap
    // number less one, so Lap 2 of 4 is written "1", and Lap 1 is written "OUT". lap0_text reports
    // a measured lap only when the first lap carries the true flag; a list without it, or an empty
    // one, gets the "no standing start" sentence.
    const Case cases[] = {
        {app::decoupe::gate_points_text(gate, false),
         "(48,500000 ; 2,250000) \u2014 (\u221248,125000 ; 2,500000)"},
        {app::decoupe::gate_points_text(gate, true), "(48.500000, 2.250000) \u2014 (-48.125000, 2.500000)"},
        {app::decoupe::confirm_question(1, false), "Appliquer 1 coupe(s) au fichier ?"},
        {app::decoupe::confirm_question(3, true), "Apply 3 cut(s) to the file?"},
        {app::decoupe::pending_cut_text(12.5, false), "\u2022 12,500 s"},
        {app::decoupe::pending_cut_text(12.5, true), "\u2022 12.500 s"},
        {app::decoupe::cut_at_cursor_text(3.14159, false), "Couper au curseur (t = 3,142 s)"},
        {app::decoupe::cut_at_cursor_text(3.14159, true), "Cut at cursor (t = 3.142 s)"},
        {app::decoupe::cut_chip_text(7.256, true), "7.26 s \u00d7"},
        {app::decoupe::lap_row_text(Lap{2, 12.5, 75.25, false}, 4, true),
         "1    12.500\u2192  75.250 (62.750s)"},
        {app::decoupe::lap_row_text(Lap{1, 0, 12.5, false}, 4, false),
         "OUT     0,000\u2192  12,500 (12,500s)"},
        {app::decoupe::lap0_text(std::vector<Lap>{Lap{1, 4.5, 60.0, true}, Lap{2, 60, 120, false}}, false),
         "Tour 0 mesuré : 55,500 s, départ à 4,500 s."},
        {app::decoupe::lap0_text(std::vector<Lap>{Lap{1, 4.5, 60.0, true}}, true),
         "Lap 0 measured: 55.500 s, start at 4.500 s."},
        {app::decoupe::lap0_text(laps_of({10, 20}), true),
         "No standing start found before the first line — the first lap stays \u201cOUT\u201d."},
        {app::decoupe::lap0_text({}, false),
         "Aucun départ arrêté trouvé avant la première ligne — le premier tour reste « OUT »."},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.fr_or_en);
}

TEST(PaneRequests, TakenFromEveryWindowAndCleared) {
    std::vector<plot_window::PlotWindow> w(3);
    w[0].cut_request = 12.0;
    w[0].time_shift_request = 0.5;
    w[2].cut_request = 4.0;
    w[2].time_shift_request = 0.25;
    // A NaN shift must not reach the sum, or it would turn the whole result into NaN.
    w[1].time_shift_request = kNaN;
    // Cuts are collected as a list, while time shifts are added into one value: 0.5 + 0.25 = 0.75.
    const auto r = app::decoupe::take_pane_requests(w);
    EXPECT_EQ(r.cuts, (std::vector<double>{12.0, 4.0})) << "in posting order";
    EXPECT_EQ(r.time_shift, 0.75);
    // The refused NaN is cleared as well. A request left in place would be taken again by the next
    // call.
    for (const auto& x : w) EXPECT_FALSE(x.cut_request || x.time_shift_request);
}

// ---- The windows, through App::update ---------------------------------------------------

Recording hundred_seconds() {
    Recording r;
    r.source = "/nonexistent/run.csv";
    Channel s;
    s.name = "speed_kmh";
    // There are 1001 samples, from 0 to 100 s inclusive. The speed is a sawtooth climbing from 50
    // to 149 every 10 s, so it rises through 100 at 5, 15, 25 … 95 s; the trigger test counts on
    // these times.
    for (int i = 0; i <= 1000; ++i) {
        r.time.push_back(i * 0.1);
        s.values.push_back(50.0 + (i % 100));
    }
    r.channels = {s};
    return r;
}

// Drives a real App without a display: the harness feeds input and keeps the texts drawn, and the
// tests look up widgets by their exact label. A state changed directly on the App shows up in
// shown() or click() only after another frame().
class SplitWindowTest : public app_test::HomeFixture {
  protected:
    void SetUp() override {
        HomeFixture::SetUp();
        a = std::make_unique<app::App>();
        a->about.open = false;
        a->install_session(hundred_seconds());
        // A first frame is drawn so that there are texts to look up before the test body begins.
        frame();
    }
    void frame() {
        h.frame([&] { a->update(h.ctx()); });
    }
    bool shown(std::string_view t) const { return h.find_text(t) != nullptr; }
    // Clicks just inside the place where the text was last drawn, then draws one more frame so
    // that the caller sees the outcome. It returns false when the text is not on screen, so
    // ASSERT_TRUE(click(...)) also checks that the label is there.
    bool click(std::string_view t) {
        const tarsk::paint::DrawnText* d = h.find_text(t);
        if (!d) return false;
        h.click(d->x + 3, d->y + 3, [&] { a->update(h.ctx()); });
        frame();
        return true;
    }
    void key(int code) {
        h.key_press(static_cast<tarsk::input::Key>(code));
        frame();
        frame();  // released for a frame, so the next press is a press again
    }
    // The character code of the letter L, which key() casts to the harness's key type.
    static constexpr int L = 76;

    tarsk_test::Harness h;
    std::unique_ptr<app::App> a;
};

TEST_F(SplitWindowTest, SplitModeMarksWithLConfirmsWithEnter) {
    a->cut_mode = true;
    a->cursor = 30.0;
    key(L);
    // 0.4 µs after the first mark, so within the merging distance: the second L adds no mark.
    a->cursor = 30.0000004;
    key(L);
    a->cursor = 60.0;
    key(L);
    EXPECT_EQ(a->pending_cuts, (std::vector<double>{30.0, 60.0}));
    key(static_cast<int>(tarsk::input::Key::Enter));
    ASSERT_TRUE(a->cut_confirm);
    EXPECT_TRUE(a->lap_config.manual.empty()) << "the Enter that opens the confirmation applies nothing";
    // The confirmation is drawn on its own frame before its texts are looked up.
    frame();
    EXPECT_TRUE(shown("Appliquer 2 coupe(s) au fichier ?"));
    EXPECT_TRUE(shown("\u2022 30,000 s"));
    EXPECT_TRUE(shown("\u2022 60,000 s"));
    // The same key now acts on the confirmation and applies both marks, giving laps 0–30, 30–60
    // and 60–100 s.
    key(static_cast<int>(tarsk::input::Key::Enter));
    EXPECT_EQ(a->lap_config.manual, (std::vector<double>{30.0, 60.0}));
    ASSERT_EQ(a->laps.size(), 3u);
    EXPECT_EQ(a->laps[1].start, 30.0);
    EXPECT_FALSE(a->cut_mode);
    EXPECT_FALSE(a->cut_confirm);
    EXPECT_TRUE(a->pending_cuts.empty());
    frame();
    EXPECT_FALSE(shown("Appliquer 2 coupe(s) au fichier ?"));
}

TEST_F(SplitWindowTest, CancelKeepsSplitModeAndMarksAndApplyClickDropsNearDuplicates) {
    a->lang = sys::Lang::En;
    a->lap_config.manual = {45.0};
    a->compute_laps();
    a->cut_mode = true;
    a->cut_confirm = true;
    // The first mark lies 0.5 µs from the manual cut at 45 s. The question still says 2, because
    // it counts the marks; the duplicate is dropped only when they are applied.
    a->pending_cuts = {45.0000005, 70.0};
    frame();
    frame();  // an auto-sized window takes its place in its second frame
    ASSERT_TRUE(shown("Apply 2 cut(s) to the file?"));
    ASSERT_TRUE(click("Cancel"));
    EXPECT_TRUE(a->cut_mode);
    EXPECT_FALSE(a->cut_confirm);
    EXPECT_EQ(a->pending_cuts.size(), 2u);
    EXPECT_FALSE(shown("Apply 2 cut(s) to the file?"));
    // L works again once the confirmation is closed.
    a->cursor = 80.0;
    key(L);
    EXPECT_EQ(a->pending_cuts.size(), 3u);
    a->cut_confirm = true;
    frame();
    frame();
    ASSERT_TRUE(click("Apply"));
    // The cut already in the list wins over the mark beside it, so 45.0 stays exact. Three cuts
    // make four laps.
    EXPECT_EQ(a->lap_config.manual, (std::vector<double>{45.0, 70.0, 80.0}))
        << "45 s posted twice is one cut";
    EXPECT_EQ(a->laps.size(), 4u);
    EXPECT_FALSE(a->cut_mode);
}

TEST_F(SplitWindowTest, CutOnTheSelectedLapsViewLandsOnTheRecordingTime) {
    a->lap_config.manual = {20.0, 50.0};
    // The laps must exist before one can be selected by index, and the view is built from the
    // selection, so this order matters.
    a->compute_laps();
    a->selected_laps = {1};  // 20 → 50 s, shown from 0
    a->rebuild_selected_laps_view();
    ASSERT_TRUE(a->laps_view);
    a->cut_mode = true;
    a->cut_confirm = true;
    // The mark is on the view's axis: 10 s into a lap that starts at 20 s is 30 s on the
    // recording, the time at which the cut must be stored.
    a->pending_cuts = {10.0};
    frame();
    frame();
    ASSERT_TRUE(click("Valider"));
    EXPECT_EQ(a->lap_config.manual, (std::vector<double>{20.0, 30.0, 50.0}));
}

// On the selected-laps view the cursor runs on the view's axis; the button says the time the
// cut will take, on the recording's axis, as the list of cuts shows it.
TEST_F(SplitWindowTest, CutButtonShowsTheTimeTheCutTakes) {
    a->lap_config.manual = {20.0, 50.0};
    a->compute_laps();
    a->selected_laps = {1};  // 20 → 50 s, shown from 0
    a->rebuild_selected_laps_view();
    ASSERT_TRUE(a->laps_view);
    a->laps_panel_open = true;
    a->cursor = 10.0;
    frame();
    // The raw cursor time must not appear on the button, since 10 s on the view is not where the
    // cut would go.
    EXPECT_FALSE(shown("Couper au curseur (t = 10,000 s)"));
    ASSERT_TRUE(click("Couper au curseur (t = 30,000 s)"));
    EXPECT_EQ(a->lap_config.manual, (std::vector<double>{20.0, 30.0, 50.0}));
    EXPECT_TRUE(shown("30,00 s \u00d7"));
}

// A trigger firing every 10 s with a minimum lap time of 12 s: the crossings left out are told
// in the status bar, in both languages, once however often the laps are cut again.
TEST_F(SplitWindowTest, TriggerCrossingsLeftOutAreTold) {
    // The threshold is crossed upwards ten times, at 5, 15 … 95 s. With 12 s as the minimum, 5 s
    // is too near the start, 15 s is kept, 25 s is only 10 s after it and is dropped, 35 s is
    // kept, and so on: five kept, five dropped.
    a->lap_config.trigger = TriggerConfig{"speed_kmh", 100.0, TriggerEdge::Rising};
    a->lap_config.min_lap_s = 12.0;
    a->compute_laps();
    ASSERT_EQ(a->laps.size(), 6u);  // cuts at 15, 35, 55, 75 and 95 s
    ASSERT_TRUE(a->status_both);
    const std::string fr =
        "5 franchissement(s) du trigger ignoré(s) : à moins de 12,0 s de la coupe précédente ou "
        "du début (durée minimale d'un lap).";
    const std::string en =
        "5 trigger crossing(s) dropped: within 12.0 s of the previous cut or of the start "
        "(minimum lap time).";
    EXPECT_NE(a->status_both->fr.find(fr), std::string::npos) << a->status_both->fr;
    EXPECT_NE(a->status_both->en.find(en), std::string::npos) << a->status_both->en;
    a->compute_laps();
    // The first and last occurrence are the same one, so the second split did not append the
    // message again.
    EXPECT_EQ(a->status_both->fr.find(fr), a->status_both->fr.rfind(fr)) << "told once";
    // Crossings 10 s apart all pass a 3 s minimum: ten cuts, eleven laps, and nothing to report.
    a->lap_config.min_lap_s = 3.0;
    a->restart_status();
    a->compute_laps();
    EXPECT_EQ(a->laps.size(), 11u);
    EXPECT_FALSE(a->status_both && a->status_both->fr.find("trigger") != std::string::npos);
}

TEST_F(SplitWindowTest, LapWindowCutsAtCursorErasesAndResets) {
    frame();
    EXPECT_FALSE(shown("Coupes manuelles"));
    a->laps_panel_open = true;
    frame();
    EXPECT_TRUE(shown("Coupes manuelles"));
    EXPECT_TRUE(shown("Aucune coupe : ajoutez une coupe manuelle, un trigger ou une porte GPS."));
    a->cursor = 40.0;
    // The button's label contains the cursor time, so it must be redrawn before click() can find
    // it under the new one.
    frame();
    ASSERT_TRUE(click("Couper au curseur (t = 40,000 s)"));
    EXPECT_EQ(a->lap_config.manual, (std::vector<double>{40.0}));
    EXPECT_EQ(a->laps.size(), 2u);
    ASSERT_TRUE(click("Couper au curseur (t = 40,000 s)"));
    EXPECT_EQ(a->lap_config.manual, (std::vector<double>{40.0}))
        << "a second cut at the same time is the same cut";
    a->cursor = 70.0;
    frame();
    ASSERT_TRUE(click("Couper au curseur (t = 70,000 s)"));
    // The laps are now 0–40, 40–70 and 70–100 s. Only the middle one lies between two cuts, which
    // is why it is the complete one.
    ASSERT_EQ(a->laps.size(), 3u);
    EXPECT_TRUE(shown("Laps : 3"));
    EXPECT_TRUE(shown("40,00 s \u00d7"));
    EXPECT_TRUE(shown("OUT     0,000\u2192  40,000 (40,000s)"));
    // The only complete lap is the best of the list, in palette colour 42.
    const tarsk::paint::DrawnText* best = h.find_text("1    40,000\u2192  70,000 (30,000s)");
    ASSERT_TRUE(best);
    EXPECT_EQ(best->colour, tarsk::theme::current_palette().colours[42]);

    // Erase, then undo by recomputing from the split.
    app::decoupe::erase_lap(*a, 1);
    // The erase edits only the lap list and sets laps_edited; the cuts in lap_config.manual stay,
    // which is what lets the reset button bring back all three laps.
    frame();
    EXPECT_EQ(a->laps.size(), 2u);
    EXPECT_TRUE(a->laps_edited);
    EXPECT_TRUE(shown("(édité)"));
    ASSERT_TRUE(click("Réinitialiser"));
    EXPECT_EQ(a->laps.size(), 3u);
    EXPECT_FALSE(a->laps_edited);

    // Removing a cut.
    ASSERT_TRUE(click("40,00 s \u00d7"));
    EXPECT_EQ(a->lap_config.manual, (std::vector<double>{70.0}));
    ASSERT_TRUE(click("Tout effacer"));
    EXPECT_TRUE(a->lap_config.manual.empty());
    // With no cuts left the list is empty; the whole recording is not turned into a single lap.
    EXPECT_TRUE(a->laps.empty());
}

TEST_F(SplitWindowTest, TriggerAndLapZeroDefaults) {
    a->laps_panel_open = true;
    frame();
    ASSERT_TRUE(click("Trigger : couper au franchissement d'un seuil"));
    ASSERT_TRUE(a->lap_config.trigger);
    // Ticking the box fills in a usable trigger at once: the recording's first channel, threshold
    // 1 and the rising edge.
    EXPECT_EQ(a->lap_config.trigger->channel, a->session->channels.front().name);
    EXPECT_EQ(a->lap_config.trigger->threshold, 1.0);
    EXPECT_EQ(a->lap_config.trigger->edge, TriggerEdge::Rising);
    ASSERT_TRUE(click("Les deux"));
    EXPECT_EQ(a->lap_config.trigger->edge, TriggerEdge::Both);

    ASSERT_TRUE(click("Mesurer le tour 0 (départ arrêté)"));
    ASSERT_TRUE(a->lap_config.lap0);
    EXPECT_EQ(*a->lap_config.lap0, (Lap0Config{2.0, 10.0}));
    // The preferences are written in the background, so the file can be looked for only after the
    // pending writes have ended.
    records::prefs::wait_for_prefs_writes();
    EXPECT_TRUE(sys::platform::read_file(records::prefs::prefs_path()).has_value())
        << "lap 0 is a preference: written";
    // Moves the setting off its default so that the check below can tell a restored default from a
    // kept value. The first click unticks the box, the second ticks it again.
    a->lap_config.lap0->stop_kmh = 5.0;
    ASSERT_TRUE(click("Mesurer le tour 0 (départ arrêté)"));
    ASSERT_TRUE(click("Mesurer le tour 0 (départ arrêté)"));
    EXPECT_EQ(*a->lap_config.lap0, (Lap0Config{2.0, 10.0})) << "ticked again: the defaults";
}

TEST_F(SplitWindowTest, PaneCutsPostedTwiceAreOneCut) {
    a->windows.emplace_back();
    a->windows.emplace_back();
    a->windows[0].cut_request = 25.0;
    // The two panes post 0.2 µs apart within one frame, as when the same cut reaches both; the
    // split must see one cut and two laps.
    a->windows[1].cut_request = 25.0000002;
    frame();
    EXPECT_EQ(a->lap_config.manual, (std::vector<double>{25.0}));
    EXPECT_EQ(a->laps.size(), 2u);
    // The request is used up by the frame that applied it, otherwise every later frame would ask
    // for the cut again.
    EXPECT_FALSE(a->windows[0].cut_request);
}

TEST_F(SplitWindowTest, ZoomPostedByAWindowZoomsEveryTimeGraphAndMovesTheCursor) {
    for (WindowKind k : {WindowKind::Time, WindowKind::Xy, WindowKind::Time}) {
        a->windows.emplace_back();
        a->windows.back().kind = k;
        a->windows.back().x_range = {0.0, 100.0};
    }
    frame();  // drawn once: each shows its range
    // Copied before the zoom, because the undo entry must hold the range that was on screen just
    // before it.
    const auto shown0 = a->windows[0].x_range, shown2 = a->windows[2].x_range;
    // Fills the history to its limit of 50 with (0, 1), (1, 2) … (49, 50). The next zoom pushes
    // out (0, 1), so (1, 2) becomes the front.
    for (int i = 0; i < 50; ++i) a->windows[2].zoom_undo.push_back({i, i + 1.0});
    // A redo entry is planted to show that a new zoom empties the redo list.
    a->windows[2].zoom_redo = {{1.0, 2.0}};
    a->windows[0].zoom_request = std::pair{10.0, 20.0};
    a->windows[1].zoom_request = std::pair{30.0, 40.0};  // posted later: wins
    frame();
    for (const auto& w : a->windows) EXPECT_FALSE(w.zoom_request) << "taken from every window";
    // The cursor goes to the start of the winning range, even though the window that posted it is
    // not a time graph and is not zoomed itself.
    EXPECT_EQ(a->cursor, 30.0);
    EXPECT_FALSE(a->windows[1].zoom_undo.size()) << "not a time graph";
    ASSERT_EQ(a->windows[0].zoom_undo.size(), 1u);
    EXPECT_EQ(a->windows[0].zoom_undo[0], shown0);
    EXPECT_EQ(a->windows[2].zoom_undo.size(), 50u) << "the oldest dropped";
    EXPECT_EQ(a->windows[2].zoom_undo.back(), shown2);
    EXPECT_EQ(a->windows[2].zoom_undo.front(), (std::pair{1.0, 2.0}));
    EXPECT_TRUE(a->windows[2].zoom_redo.empty());
    frame();  // the graphs show it
    EXPECT_EQ(a->windows[0].x_range, (std::pair{30.0, 40.0}));

    // An empty or reversed range moves only the cursor; a range that is not finite, nothing.
    struct Case {
        std::pair<double, double> asked;
        double cursor;
    } cases[] = {{{50.0, 50.0}, 50.0}, {{60.0, 55.0}, 60.0}, {{kNaN, 70.0}, 60.0}, {{65.0, kNaN}, 65.0}};
    // The cases build on each other. Only the start of the range decides the cursor: (NaN, 70)
    // leaves it at the 60 set by the case before, while (65, NaN) still moves it to 65. None of
    // the four adds an undo entry or changes the range shown.
    for (const Case& c : cases) {
        const std::size_t undo = a->windows[0].zoom_undo.size();
        a->windows[2].zoom_request = c.asked;
        frame();
        EXPECT_EQ(a->cursor, c.cursor) << c.asked.first;
        EXPECT_EQ(a->windows[0].zoom_undo.size(), undo) << c.asked.first;
        EXPECT_EQ(a->windows[0].x_range, (std::pair{30.0, 40.0}));
    }
}

// A lap row's click zooms the time windows to the lap where they show it: on the ticked-laps
// view lap 1 (20 → 50 s) is shown from 0.
TEST_F(SplitWindowTest, LapRowZoomGoesThroughTheDisplayAxis) {
    a->lap_config.manual = {20.0, 50.0};
    a->compute_laps();
    a->windows.emplace_back();
    a->windows.back().kind = WindowKind::Time;
    a->laps_panel_open = true;
    frame();
    ASSERT_TRUE(click("1    20,000\u2192  50,000 (30,000s)"));
    EXPECT_EQ(a->cursor, 20.0) << "on the recording's axis";
    // One undo entry shows that the click really zoomed the time window and did not just move the
    // cursor.
    EXPECT_EQ(a->windows[0].zoom_undo.size(), 1u);
    // The view now joins lap 20–50 s, shown at 0–30, and lap 50–100 s, shown at 30–80. The rows
    // keep the recording's times in their text, so only the zoom and the cursor are converted.
    a->selected_laps = {1, 2};
    a->rebuild_selected_laps_view();
    ASSERT_TRUE(a->laps_view);
    frame();
    ASSERT_TRUE(click("IN    50,000\u2192 100,000 (50,000s)"));
    EXPECT_EQ(a->cursor, 30.0) << "after lap 1 on the view, not at the recording's 50 s";
    EXPECT_EQ(a->windows[0].zoom_undo.size(), 2u);
}

// Five laps round a circle of 20 s, with a split line half-way: every lap is 10 s + 10 s.
Recording round_laps() {
    Recording r;
    r.source = "/nonexistent/round.csv";
    Channel lat, lng;
    lat.name = "gps_lat";
    lng.name = "gps_lng";
    for (int i = 0; i <= 1100; ++i) {
        const double t = i * 0.1;
        // At 17 s the angle is a full turn, which puts the point at latitude 45 and longitude
        // 7.001, in the middle of the gate used below. Ten seconds later it is at 6.999, on the
        // split line.
        const double a = 2.0 * std::numbers::pi * (t + 3.0) / 20.0;  // the gate at 17, 37, … s
        r.time.push_back(t);
        lat.values.push_back(45.0 + 0.001 * std::sin(a));
        lng.values.push_back(7.0 + 0.001 * std::cos(a));
    }
    r.channels = {lat, lng};
    return r;
}

// Merged laps are one lap of the same sectors: the theoretical best stays a one-lap sum and
// the best sectors the laps' own.
TEST_F(SplitWindowTest, MergedLapsKeepTheSectorsComparable) {
    struct Case {
        bool split_line;
        std::vector<double> merged;  // the merged lap's sectors
        std::optional<double> theoretical;
    };
    // The merged lap runs from 37 to 77 s and passes the split line twice. Only the first pass, at
    // 47 s, ends a sector, so the sectors are 10 and 30 s rather than four of 10 s. The
    // theoretical best stays 10 + 10 = 20 s. Without a split line there is one 40 s sector and no
    // theoretical best.
    for (const Case& c : {Case{true, {10.0, 30.0}, 20.0}, Case{false, {40.0}, std::nullopt}}) {
        a->install_session(round_laps());
        a->lap_config.gate = GateConfig{{45.0, 7.0009}, {45.0, 7.0011}};
        a->circuit_splits.clear();
        if (c.split_line) a->circuit_splits = {Seg{{45.0, 6.9989}, {45.0, 6.9991}}};
        a->compute_laps();
        // Gate crossings at 17, 37, 57, 77 and 97 s make six laps, the first and last of them
        // incomplete.
        ASSERT_EQ(a->laps.size(), 6u) << "OUT, 1 to 4, IN";
        ASSERT_EQ(a->lap_split_times.size(), 6u);
        // Index 0 is OUT, so index 2 is the lap labelled 2, from 37 to 57 s.
        app::decoupe::merge_with_next(*a, 2);  // laps 2 and 3
        ASSERT_EQ(a->laps.size(), 5u);
        ASSERT_EQ(a->lap_split_times[2].size(), c.merged.size());
        for (std::size_t k = 0; k < c.merged.size(); ++k)
            EXPECT_NEAR(a->lap_split_times[2][k], c.merged[k], 1e-6);
        const app::LapBarFrame f = app::lap_bar_frame(a->laps, a->lap_split_times, std::nullopt, 0);
        if (!c.theoretical) {
            EXPECT_FALSE(f.theoretical_best);
            continue;
        }
        ASSERT_TRUE(f.theoretical_best);
        EXPECT_NEAR(*f.theoretical_best, *c.theoretical, 1e-6);
        ASSERT_EQ(f.best_sectors.size(), 2u);
        // The merged lap's 30 s second sector must not replace the 10 s of the ordinary laps.
        EXPECT_NEAR(f.best_sectors[1], 10.0, 1e-6);
    }
}

// The gate button says the map is waiting for its two clicks, and starts nothing more meanwhile.
TEST_F(SplitWindowTest, GateButtonShowsTheDrawingState) {
    a->laps_panel_open = true;
    frame();
    ASSERT_TRUE(click("Tracer la porte sur la carte"));
    ASSERT_TRUE(a->map);
    EXPECT_TRUE(a->map->gate_placing);
    frame();
    EXPECT_TRUE(shown("Tracé en cours… (2 clics sur la carte)"));
    EXPECT_FALSE(shown("Tracer la porte sur la carte"));
    // Plants a first point as if the user had clicked once on the map. A restarted drawing would
    // discard it, so finding it afterwards proves that the button did nothing.
    a->map->gate_first = map::window::LatLon{45.0, 7.0};
    ASSERT_TRUE(click("Tracé en cours… (2 clics sur la carte)"));
    EXPECT_TRUE(a->map->gate_first) << "a click on the greyed button starts no new drawing";
    // Ends the drawing by hand, without a second map click, so that the button goes back to its
    // normal label.
    a->map->gate_placing = false;
    a->lang = sys::Lang::En;
    frame();
    frame();
    EXPECT_TRUE(shown("Draw the gate on the map"));
    a->map->gate_placing = true;
    frame();
    EXPECT_TRUE(shown("Drawing… (2 clicks on the map)"));
}

TEST_F(SplitWindowTest, NoRecordingOnlyAsksForAFile) {
    a->close_session(false);
    a->laps_panel_open = true;
    frame();
    EXPECT_TRUE(shown("Ouvrez d'abord un fichier."));
    // The hint takes the place of the window's usual contents, so none of the cut controls is
    // drawn without a recording.
    EXPECT_FALSE(shown("Coupes manuelles"));
}

}  // namespace
