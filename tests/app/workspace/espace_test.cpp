// The workspace without a window: the tab bar, the tile widget with a scripted mouse, the layout
// keys, the floating-window arithmetic, the empty state and the closing of the session.
#include "app/workspace/espace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "app/home_fixture.hpp"
#include "app/mod.hpp"
#include "app/panel.hpp"
#include "app/widgets/petits_outils.hpp"
#include "app/widgets/petits_outils_ui.hpp"
#include "app/workspace/panneaux.hpp"
#include "app/workspace/tuiles.hpp"
#include "damage.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "map/map_window.hpp"
#include "plot_window/corps.hpp"
#include "records/prefs.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "tarsk/harness.hpp"
#include "theme.hpp"

namespace fs = std::filesystem;
using app::Pane;
using app::tile_tree::Rect;
using tarsk::input::Key;

namespace {

// Keys without a named enumerator in use here are passed by number: a character code for digits
// and letters, or a code counted from F1.
Key raw_key(int code) {
    return static_cast<Key>(code);
}
// Function key n has the code F1 - 1 + n, so F4 is written F1 + 3 and F9 is F1 + 8.
constexpr int F1 = 290;

// Gives the tests a real application on a small recording, driven frame by frame through a harness
// that the test owns. Panels, windows and focus are then read straight from the App's fields.
class Workspace : public app_test::HomeFixture {
  protected:
    // An application with a small recording and `n` time windows in the active panel.
    std::unique_ptr<app::App> make_app(std::size_t n) {
        auto a = std::make_unique<app::App>();
        a->about.open = false;
        Recording r;
        r.source = (home_ / "run.csv").string();
        for (int i = 0; i < 50; ++i) r.time.push_back(i * 0.1);
        for (const char* name : {"speed", "rpm", "acc_x"}) {
            Channel c;
            c.name = name;
            // Fifty values to match the fifty times, which run from 0 to 4.9 s. Constant data is
            // enough for layout tests; the test on cursor readouts replaces it with a ramp.
            c.values.assign(50, 1.0);
            r.channels.push_back(c);
        }
        a->install_session(std::move(r));
        for (std::size_t i = 0; i < n; ++i) add_window(*a);
        return a;
    }
    // Adds a window without curves to the active panel. The counter must move on by hand, because
    // the id is what Pane::plot refers to and two windows with one id could not be told apart.
    void add_window(app::App& a) {
        plot_window::PlotWindow w(a.next_window_id, "w" + std::to_string(a.next_window_id), {}, {});
        ++a.next_window_id;
        a.windows.push_back(std::move(w));
    }
    void frame(tarsk_test::Harness& h, app::App& a) {
        h.frame([&] { a.update(h.ctx()); });
    }
};

// Every pair of rectangles is disjoint and the areas plus the gaps fill `area` exactly.
void expect_tiling(const std::vector<std::pair<Pane, Rect>>& panes, Rect area) {
    float covered = 0;
    for (std::size_t i = 0; i < panes.size(); ++i) {
        const Rect a = panes[i].second;
        covered += a.w * a.h;
        EXPECT_GE(a.x, area.x - 1e-3f);
        EXPECT_LE(a.right(), area.right() + 1e-3f);
        for (std::size_t j = i + 1; j < panes.size(); ++j) {
            const Rect b = panes[j].second;
            // Two panes are apart when a gap of at least 1 pixel separates them along x or along
            // y: a right edge at 100 needs the other left edge at 101. The 1e-3 absorbs float
            // rounding.
            const bool apart = a.right() <= b.x - 1 + 1e-3f || b.right() <= a.x - 1 + 1e-3f ||
                               a.bottom() <= b.y - 1 + 1e-3f || b.bottom() <= a.y - 1 + 1e-3f;
            EXPECT_TRUE(apart) << i << " and " << j << " overlap or touch without a gap";
        }
    }
    // The gaps take space of their own, so the panes together cannot exceed the area.
    EXPECT_LE(covered, area.w * area.h);
}

// A bare full-screen window without margins in which the tile widget draws.
void in_full_window(const std::function<void()>& body) {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({1200, 800});
    // Begin reads the padding when it is called, so popping straight after it gives zero margins
    // to this window alone, and the body runs with the theme's value again.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##area", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    body();
    ImGui::End();
}

}  // namespace

// --- tab bar ---------------------------------------------------------------------------------

TEST_F(Workspace, TabBarShowsCloseOnlyWithTwoPanelsAndAddsNumberedPanels) {
    // Starts from the single default panel, whose tab must offer no way to close it, then adds
    // panels by clicking.
    auto a = make_app(0);
    tarsk_test::Harness h;
    frame(h, *a);
    ASSERT_NE(h.find_text("1\u00b7Panneau 1"), nullptr);
    EXPECT_EQ(h.find_text("\u00d7"), nullptr) << "a single panel has no close button";
    ASSERT_NE(h.find_text("+"), nullptr);

    for (int i = 0; i < 3; ++i) {
        frame(h, *a);  // the bar as it is now
        const auto* plus = h.find_text("+");
        ASSERT_NE(plus, nullptr);
        // The position is copied out before the click, which runs the application again and so
        // redraws the bar.
        const float x = plus->x + 2, y = plus->y + 4;
        h.click(x, y, [&] { a->update(h.ctx()); });
    }
    // One panel plus three clicks; the panel added last is the active one.
    ASSERT_EQ(a->panels.size(), 4u);
    EXPECT_EQ(a->panels[3].name, "Panneau 4");
    EXPECT_EQ(a->active_panel, 3u);

    sys::ScopedLanguage en(sys::Lang::En);
    app::disposition::TabRequests add;
    add.add = true;
    // Brings the list back to three panels, with an existing one active, so the next addition is
    // number 4 again and differs from the first just by its language.
    a->panels.pop_back();
    a->activate_panel(2);
    app::disposition::apply_tab_requests(*a, add);
    EXPECT_EQ(a->panels.back().name, "Panel 4");
}

TEST_F(Workspace, ClosingPanelsKeepsTheRightOneActive) {
    // Builds three panels: the first holds window 0, the second window 1, the third is empty and
    // active. Adding a panel also switches to it, which is why add_window lands in the second.
    auto a = make_app(1);
    app::disposition::TabRequests add;
    add.add = true;
    app::disposition::apply_tab_requests(*a, add);
    add_window(*a);
    app::disposition::apply_tab_requests(*a, add);
    ASSERT_EQ(a->panels.size(), 3u);
    ASSERT_EQ(a->active_panel, 2u);

    // The "×" of the active last panel, clicked.
    tarsk_test::Harness h;
    frame(h, *a);
    std::vector<const tarsk::paint::DrawnText*> crosses;
    for (const auto& t : h.texts())
        if (t.text == "\u00d7") crosses.push_back(&t);
    ASSERT_EQ(crosses.size(), 3u);
    // The crosses are drawn in tab order, so index 2 belongs to the third, active tab. That panel
    // is empty and closes without a question.
    const float x = crosses[2]->x + 2, y = crosses[2]->y + 4;
    h.click(x, y, [&] { a->update(h.ctx()); });
    ASSERT_EQ(a->panels.size(), 2u);
    EXPECT_EQ(a->active_panel, 1u);
    // The App's windows are those of the active panel, so the second panel's window has to be
    // moved back there when it becomes active.
    ASSERT_EQ(a->windows.size(), 1u) << "panel 2's window is live again";
    EXPECT_EQ(a->windows[0].id, 1u);

    // Closing panel 0 (which holds a window) while panel 1 is active: once confirmed, the same
    // content at index 0.
    app::disposition::TabRequests close;
    close.close = 0;
    app::disposition::apply_tab_requests(*a, close);
    // The request on a panel with a window just records the question; close_panel then does what a
    // confirmation would do. The remaining panel slides from index 1 to 0, and the active index
    // must follow it.
    ASSERT_EQ(a->closing_panel, 0u);
    app::disposition::close_panel(*a, 0);
    EXPECT_EQ(a->active_panel, 0u);
    ASSERT_EQ(a->windows.size(), 1u);
    EXPECT_EQ(a->windows[0].id, 1u);
    // A single panel is never closed.
    app::disposition::apply_tab_requests(*a, close);
    EXPECT_EQ(a->panels.size(), 1u);
}

// A panel whose windows all wait for channels this recording lacks still holds them: closing it
// asks, counting them, and cancelling keeps them for the next file.
TEST_F(Workspace, ClosingAPanelOfDormantWindowsAsksAndCountsThem) {
    auto a = make_app(1);
    // The layout is taken from the running application and extended with a second panel, so
    // applying it keeps the first panel as it was.
    LayoutConfig l = a->layout_config();
    TabConfig laps;
    laps.name = "Huile";
    for (const char* channel : {"oil_temp", "oil_press"}) {
        WindowConfig w;
        w.title = channel;
        w.curves.push_back(CurveConfig{.channel = channel});
        laps.windows.push_back(w);
    }
    laps.map_open = true;  // the recording has no track: the map waits too
    l.tabs.push_back(laps);
    a->apply_layout(l);
    ASSERT_EQ(a->panels.size(), 2u);
    // Neither channel exists in the recording, so both windows go to the dormant list and the live
    // list stays empty.
    ASSERT_EQ(a->panels[1].windows.size(), 0u);
    ASSERT_EQ(a->panels[1].dormant_windows.size(), 2u);
    // Checked with the other panel active and with this one active, because an active panel's
    // windows are held by the App and an inactive one's by the panel.
    for (std::size_t active : {0u, 1u}) {
        a->activate_panel(active);
        // Two dormant windows and the waiting map make 3, the number the question shows.
        EXPECT_EQ(app::disposition::panel_window_count(*a, 1), 3u) << "active panel " << active;
        app::disposition::TabRequests close;
        close.close = 1;
        app::disposition::apply_tab_requests(*a, close);
        ASSERT_EQ(a->closing_panel, 1u) << "closed without asking, active panel " << active;
        tarsk_test::Harness h;
        frame(h, *a);
        EXPECT_NE(h.find_text("Fermer le panneau « Huile » et ses 3 fenêtres ?"), nullptr);
        // Drops the pending question without closing anything, so the next pass can tell whether
        // its own request asks again.
        a->closing_panel.reset();
    }
    EXPECT_EQ(a->panels.size(), 2u);
    // Saving the layout must write the dormant windows as well, or they would be lost before a
    // recording with their channels is opened.
    EXPECT_EQ(a->layout_config().tabs.at(1).windows.size(), 2u) << "the waiting windows are kept";
}

// "+" keeps its place when a panel is added, so a second click there adds again instead of
// closing the panel before it; a panel holding windows is closed only once confirmed.
TEST_F(Workspace, PlusStaysUnderThePointerAndClosingAPanelWithWindowsAsks) {
    // Two windows in the first panel make its closing a matter of confirmation, while the panels
    // added later stay empty.
    auto a = make_app(2);
    tarsk_test::Harness h;
    frame(h, *a);
    ASSERT_NE(h.find_text("+"), nullptr);
    // Kept by value: its x and y remain the reference while later frames redraw the bar.
    const tarsk::paint::DrawnText plus = *h.find_text("+");
    // The "+" of the tab strip (an empty panel shows one of its own below).
    auto strip_plus = [&]() -> const tarsk::paint::DrawnText* {
        // An exact comparison of y is enough to pick the strip's sign, since the strip does not
        // move vertically.
        for (const auto& t : h.texts())
            if (t.text == "+" && t.y == plus.y) return &t;
        return nullptr;
    };
    const float px = plus.x + 2, py = plus.y + 4;
    for (int i = 0; i < 2; ++i) {
        h.frames(30, [&] { a->update(h.ctx()); });  // no double click
        h.click(px, py, [&] { a->update(h.ctx()); });
        frame(h, *a);
        ASSERT_NE(strip_plus(), nullptr);
        // The pointer is never moved between clicks, so any shift of the sign would put another
        // control under it.
        EXPECT_EQ(strip_plus()->x, plus.x) << "after adding panel " << i + 2;
    }
    ASSERT_EQ(a->panels.size(), 3u);

    // Back to panel 1 with its two windows; its "×" asks, "Annuler" keeps it.
    app::disposition::recall_panel(*a, 0);
    // Finds a text in a fresh frame and clicks it, nth choosing among equal texts. The matches are
    // copied because more frames run before the click. The ASSERT leaves this lambda alone, not
    // the test.
    auto click_text = [&](const std::string& text, std::size_t nth = 0) {
        frame(h, *a);
        std::vector<tarsk::paint::DrawnText> found;
        for (const auto& t : h.texts())
            if (t.text == text) found.push_back(t);
        ASSERT_GT(found.size(), nth) << text;
        h.frames(30, [&] { a->update(h.ctx()); });
        h.click(found[nth].x + 2, found[nth].y + 4, [&] { a->update(h.ctx()); });
    };
    click_text("\u00d7", 0);
    EXPECT_EQ(a->panels.size(), 3u) << "nothing closed before the answer";
    // The cross leaves the panel in place and stores its index; the dialog drawn in the next frame
    // works from that index.
    ASSERT_EQ(a->closing_panel, 0u);
    frame(h, *a);
    EXPECT_NE(h.find_text("Fermer le panneau « Panneau 1 » et ses 2 fenêtres ?"), nullptr);
    click_text("Annuler");
    EXPECT_EQ(a->panels.size(), 3u);
    EXPECT_FALSE(a->closing_panel);
    EXPECT_EQ(a->windows.size(), 2u);

    click_text("\u00d7", 0);
    click_text("Fermer");
    ASSERT_EQ(a->panels.size(), 2u);
    // The second panel moves to index 0 but keeps its stored name: closing does not renumber
    // default names.
    EXPECT_EQ(a->panels[0].name, "Panneau 2");
    EXPECT_FALSE(a->closing_panel);

    // An empty panel closes at once.
    app::disposition::TabRequests close;
    close.close = 1;
    // Sent as a request instead of a click; index 1 is the empty panel, so it goes at once and no
    // question is left pending.
    app::disposition::apply_tab_requests(*a, close);
    EXPECT_EQ(a->panels.size(), 1u);
    EXPECT_FALSE(a->closing_panel);

    sys::ScopedLanguage en(sys::Lang::En);
    EXPECT_EQ(app::disposition::close_panel_question("Laps", 3),
              "Close panel \u201cLaps\u201d and its 3 windows?");
}

// The panel texts read in the interface's language: one window in the singular, and the default
// names, whichever language gave them, in the current one; a name of the user's stays.
TEST(PanelTexts, SingularPluralAndDefaultNamesInBothLanguages) {
    using app::disposition::close_panel_question;
    using app::disposition::tab_label;
    // A default name is the word, a space and digits up to the end. "Panel 12" is therefore shown
    // as "Panneau 12" in French, while "Panneau 1 bis" and "Panneau " without a number are treated
    // as the user's own and kept.
    struct Case {
        sys::Lang lang;
        std::string name;
        std::size_t windows;
        std::string question, tab;
    } cases[] = {
        {sys::Lang::Fr, "Laps", 1, "Fermer le panneau « Laps » et sa fenêtre ?", "1\u00b7Laps"},
        {sys::Lang::Fr, "Laps", 2, "Fermer le panneau « Laps » et ses 2 fenêtres ?", "1\u00b7Laps"},
        {sys::Lang::En, "Laps", 1, "Close panel \u201cLaps\u201d and its window?", "1\u00b7Laps"},
        {sys::Lang::En, "Panneau 1", 4, "Close panel \u201cPanel 1\u201d and its 4 windows?",
         "1\u00b7Panel 1"},
        {sys::Lang::Fr, "Panel 12", 1, "Fermer le panneau « Panneau 12 » et sa fenêtre ?",
         "1\u00b7Panneau 12"},
        {sys::Lang::En, "Panneau 1 bis", 1, "Close panel \u201cPanneau 1 bis\u201d and its window?",
         "1\u00b7Panneau 1 bis"},
        {sys::Lang::En, "Panneau ", 1, "Close panel \u201cPanneau \u201d and its window?", "1\u00b7Panneau "},
    };
    for (const Case& c : cases) {
        // The guard lasts for one case, so the language does not carry over to the next one.
        sys::ScopedLanguage lang(c.lang);
        EXPECT_EQ(close_panel_question(c.name, c.windows), c.question);
        // Tab index 0 shows the prefix "1", the digit that Alt takes to recall the panel.
        EXPECT_EQ(tab_label(0, c.name), c.tab);
    }
}

// A hovering pointer takes no layout snapshot; a click that changes the layout is still saved.
TEST_F(Workspace, HoveringTakesNoLayoutSnapshotAndChangesAreStillSaved) {
    auto a = make_app(1);
    tarsk_test::Harness h;
    h.frames(5, [&] { a->update(h.ctx()); });
    // Read after five frames so that snapshots taken while the application starts are not counted.
    const std::uint64_t before = a->layout_watch.snapshots;
    for (int i = 0; i < 60; ++i) {
        // The pointer changes place on each frame, which keeps the frames busy without changing
        // the layout.
        h.mouse_move(300 + i * 3, 400 + (i % 7));
        frame(h, *a);
    }
    // One snapshot is tolerated over the sixty frames; taking one per frame would give about
    // sixty.
    EXPECT_LE(a->layout_watch.snapshots - before, 1u) << "hover frames compare nothing";
    frame(h, *a);
    const auto* plus = h.find_text("+");
    ASSERT_NE(plus, nullptr);
    h.click(plus->x + 2, plus->y + 4, [&] { a->update(h.ctx()); });
    ASSERT_EQ(a->panels.size(), 2u);
    // Real time is needed here, not just frames: 40 sleeps of 15 ms give the write at least 0.6 s,
    // during which hovering must not hold it back.
    for (int i = 0; i < 40; ++i) {  // the write waits for its slot while the pointer moves on
        h.mouse_move(600 + i, 500);
        frame(h, *a);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    // The file may still be being written when the loop ends, so the read has to wait for it.
    a->wait_for_layout_write();
    const std::string saved = read(records::prefs::layout_path());
    EXPECT_NE(saved.find("Panneau 2"), std::string::npos) << saved;
}

TEST_F(Workspace, RenamingTrimsAndABlankNameKeepsTheOldOne) {
    auto a = make_app(0);
    tarsk_test::Harness h;
    frame(h, *a);
    const auto* tab = h.find_text("1\u00b7Panneau 1");
    ASSERT_NE(tab, nullptr);
    // The same point serves both cases, since the blank name leaves the tab as it was.
    const float x = tab->x + 10, y = tab->y + 4;
    struct Case {
        const char* typed;
        const char* name;
    } cases[] = {{"   ", "Panneau 1"}, {"  Essais  ", "Essais"}};
    for (const Case& c : cases) {
        h.frames(30, [&] { a->update(h.ctx()); });  // half a second since the last click
        h.click(x, y, [&] { a->update(h.ctx()); });
        // The second click at the same point makes a double click, which starts the rename. The
        // pause before the pair keeps it from joining the previous case's clicks.
        h.click(x, y, [&] { a->update(h.ctx()); });
        ASSERT_EQ(a->renaming_panel, std::optional<std::size_t>(0));
        // Focus may take a few frames to arrive. Typing before the field wants text would be lost
        // or taken as shortcuts, so the loop waits and the ASSERT confirms it.
        for (int i = 0; i < 4 && !ImGui::GetIO().WantTextInput; ++i)
            frame(h, *a);  // the field takes the focus
        ASSERT_TRUE(ImGui::GetIO().WantTextInput);
        // Select the old text and type over it.
        h.key_press(raw_key(65), tarsk::input::CTRL);
        frame(h, *a);
        h.type_text(c.typed);
        frame(h, *a);
        // Enter ends the edit; the name is then read after two frames, when the field has handed
        // over its text.
        h.key_press(Key::Enter);
        frame(h, *a);
        frame(h, *a);
        EXPECT_FALSE(a->renaming_panel.has_value());
        // Spaces alone trim to nothing and the old name stays; "  Essais  " loses its outer
        // spaces.
        EXPECT_EQ(a->panels[0].name, c.name) << c.typed;
    }
}

TEST_F(Workspace, RenamingALongNameKeepsItWhole) {
    auto a = make_app(0);
    std::string name;
    // The letter takes two bytes in UTF-8, so 200 of them need 400 bytes, a length that would show
    // up a short fixed edit buffer.
    for (int i = 0; i < 200; ++i) name += "\u00e9";  // 400 bytes
    a->panels[0].name = name;
    app::disposition::TabRequests start;
    // The rename is started through a request, the same path the tab bar's result takes, so no
    // double click is needed.
    start.start_rename = 0;
    app::disposition::apply_tab_requests(*a, start);
    tarsk_test::Harness h;
    for (int i = 0; i < 4 && !ImGui::GetIO().WantTextInput; ++i) frame(h, *a);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    // Moves the caret to the end and drops any selection, so that the "x" is appended instead of
    // replacing the name.
    h.key_press(raw_key(269));  // End
    frame(h, *a);
    h.type_text("x");
    frame(h, *a);
    h.key_press(Key::Enter);
    frame(h, *a);
    frame(h, *a);
    EXPECT_FALSE(a->renaming_panel);
    EXPECT_EQ(a->panels[0].name, name + "x");
}

TEST_F(Workspace, AltDigitRecallsExistingOtherPanelsOnly) {
    auto a = make_app(1);
    app::disposition::TabRequests add;
    add.add = true;
    app::disposition::apply_tab_requests(*a, add);
    tarsk_test::Harness h;
    frame(h, *a);
    // Digit 3 names a panel that does not exist; the active index must stay 1.
    h.key_press(raw_key('3'), tarsk::input::ALT);
    frame(h, *a);
    EXPECT_EQ(a->active_panel, 1u) << "Alt+3 with two panels does nothing";
    // The rename is set without a frame in between, so no text field has the focus yet and the
    // shortcut still gets through. Switching panels must then drop the rename.
    a->renaming_panel = 1;
    h.key_press(raw_key('1'), tarsk::input::ALT);
    frame(h, *a);
    EXPECT_EQ(a->active_panel, 0u);
    EXPECT_FALSE(a->renaming_panel.has_value());
    EXPECT_EQ(a->windows.size(), 1u);
    // Recalling the panel that is already active changes nothing.
    h.key_press(raw_key('1'), tarsk::input::ALT);
    frame(h, *a);
    EXPECT_EQ(a->active_panel, 0u);
    // The tenth tab has no number in front, since a single digit cannot recall it.
    EXPECT_EQ(app::disposition::tab_label(9, "Dix"), "Dix");
}

// --- tile widget -----------------------------------------------------------------------------

TEST_F(Workspace, TileWidgetReportsAGridThatTilesTheAreaAndKeepsSplitterMoves) {
    tarsk_test::Harness h;
    const std::vector<Pane> panes{Pane::plot(0), Pane::plot(1), Pane::plot(2), Pane::plot(3), Pane::map()};
    app::tiles::Tree tree = app::tiles::Tree::grid("tiles0", panes);
    app::tiles::Behavior b;
    b.tab_title = [](const Pane& p) { return std::to_string(p.id); };
    // The returned value tells the widget whether this pane is being dragged. The handle is the
    // top 20 pixels, which is why the drags below start 10 pixels down.
    b.pane_ui = [](const Pane& p, Rect r) {
        return app::tiles::drag_handle("strip", p, Rect{r.x, r.y, r.w, 20});
    };
    std::vector<std::pair<Pane, Rect>> seen;
    // One closure is used for all the frames, so seen holds the rectangles of the latest one.
    auto draw = [&] { in_full_window([&] { seen = app::tiles::show_tree(tree, {0, 0, 1200, 800}, b); }); };
    h.frame(draw);
    ASSERT_EQ(seen.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(seen[i].first, panes[i]);
    const auto first = seen;
    expect_tiling(seen, {0, 0, 1200, 800});
    // Panes 0 and 1 are neighbours in a row, while pane 3 lies under pane 0: five panes form three
    // columns and two rows, with 1 pixel between them.
    EXPECT_NEAR(seen[1].second.x - seen[0].second.right(), 1.0f, 1e-3);
    EXPECT_NEAR(seen[3].second.y - seen[0].second.bottom(), 1.0f, 1e-3);
    h.frame(draw);
    EXPECT_EQ(seen, first) << "the same tree gives the same rectangles";

    // The boundary between columns 1 and 2, dragged 100 px to the right.
    const float bx = first[0].second.right() + 0.5f, by = 300;
    h.mouse_move(bx, by);
    h.frame(draw);
    h.mouse_down();
    h.frame(draw);
    // Four steps of 25 pixels, each with its own frame, because the splitter follows the pointer
    // as it moves.
    for (int i = 1; i <= 4; ++i) {
        h.mouse_move(bx + 25.0f * i, by);
        h.frame(draw);
    }
    h.mouse_up();
    h.frame(draw);
    h.frame(draw);
    // What the first column gains the second one loses, so the total width is unchanged.
    EXPECT_NEAR(seen[0].second.w, first[0].second.w + 100, 1.0);
    EXPECT_NEAR(seen[1].second.w, first[1].second.w - 100, 1.0);
    expect_tiling(seen, {0, 0, 1200, 800});

    // Pane 3 dragged by its strip onto the right part of pane 0: they end side by side.
    const Rect r3 = seen[3].second, r0 = seen[0].second;
    h.mouse_move(r3.x + 50, r3.y + 10);
    h.frame(draw);
    h.mouse_down();
    h.frame(draw);
    for (int i = 1; i <= 6; ++i) {
        // Six equal steps from the strip to the target; at i = 6 the pointer is exactly 20 pixels
        // inside pane 0's right edge, at mid height.
        h.mouse_move(r3.x + 50 + (r0.right() - 20 - r3.x - 50) * i / 6.0f,
                     r3.y + 10 + (r0.cy() - r3.y - 10) * i / 6.0f);
        h.frame(draw);
    }
    h.mouse_up();
    h.frame(draw);
    h.frame(draw);
    // Rectangles are looked up by pane from here on, because after a drop the order of seen need
    // not follow the first list.
    auto find = [&](const Pane& p) {
        for (const auto& s : seen)
            if (s.first == p) return s.second;
        return Rect{};
    };
    const Rect n0 = find(Pane::plot(0)), n3 = find(Pane::plot(3));
    // Same top and a 1-pixel gap: pane 3 has become pane 0's right neighbour instead of replacing
    // it.
    EXPECT_NEAR(n3.x, n0.right() + 1, 1e-3);
    EXPECT_NEAR(n3.y, n0.y, 1e-3);
    EXPECT_EQ(seen.size(), 5u);
    expect_tiling(seen, {0, 0, 1200, 800});

    // Pane 4 dropped in the middle of pane 1: one tab group; a click on the first tab shows pane 1.
    const Rect r4 = find(Pane::map()), r1 = find(Pane::plot(1));
    h.mouse_move(r4.x + 50, r4.y + 10);
    h.frame(draw);
    h.mouse_down();
    h.frame(draw);
    for (int i = 1; i <= 6; ++i) {
        h.mouse_move(r4.x + 50 + (r1.cx() - r4.x - 50) * i / 6.0f,
                     r4.y + 10 + (r1.cy() - r4.y - 10) * i / 6.0f);
        h.frame(draw);
    }
    h.mouse_up();
    h.frame(draw);
    h.frame(draw);
    // A tab group shows one pane at a time, so five panes give four rectangles. The pane just
    // dropped is the one shown.
    ASSERT_EQ(seen.size(), 4u) << "two panes share a tab group";
    auto shows = [&](const Pane& p) {
        return std::any_of(seen.begin(), seen.end(), [&](const auto& s) { return s.first == p; });
    };
    EXPECT_TRUE(shows(Pane::map()));
    EXPECT_FALSE(shows(Pane::plot(1)));
    // tab_title gives the pane's id as text, so "1" is the tab of Pane::plot(1).
    const auto* tab = h.find_text("1");
    ASSERT_NE(tab, nullptr);
    h.click(tab->x + 2, tab->y + 4, draw);
    h.frame(draw);
    EXPECT_TRUE(shows(Pane::plot(1)));
    EXPECT_FALSE(shows(Pane::map()));
}

// The tree is rebuilt when the set of panes changes and kept otherwise. The steps check that a
// moved splitter, a tab group and a panel switch survive, then that an added window starts a new
// grid.
TEST_F(Workspace, PanelTreeStaysWhileItsPanesStayAndANewWindowRebuildsIt) {
    auto a = make_app(3);
    tarsk_test::Harness h;
    frame(h, *a);
    ASSERT_TRUE(a->panels[0].tiles);
    EXPECT_EQ(a->visible_panes, (std::vector<Pane>{Pane::plot(0), Pane::plot(1), Pane::plot(2)}));
    {
        // A splitter moved by the user survives the next frames.
        auto& t = *a->panels[0].tiles;
        t.resize_grid(*t.root(), false, 0, 120, {0, 0, 1200, 700});
        const auto shares = t.tile(*t.root())->col_shares;
        // Without this check, two empty share lists would compare equal and the survival test
        // would pass for nothing.
        ASSERT_FALSE(shares.empty());
        frame(h, *a);
        frame(h, *a);
        ASSERT_TRUE(a->panels[0].tiles);
        EXPECT_EQ(a->panels[0].tiles->tile(*a->panels[0].tiles->root())->col_shares, shares);
    }
    // The tree is fetched again after the frames instead of relying on an earlier reference.
    auto& tree = *a->panels[0].tiles;
    // Dropping window 2 on the centre of window 0 puts both in one tab group, so two of the three
    // panes remain visible.
    ASSERT_TRUE(tree.drop(*tree.find_pane(Pane::plot(2)), *tree.find_pane(Pane::plot(0)),
                          app::tile_tree::Side::Center));
    frame(h, *a);
    EXPECT_EQ(a->visible_panes.size(), 2u) << "the user's arrangement is kept";

    // Switching panels and back keeps it too.
    app::disposition::TabRequests add;
    add.add = true;
    app::disposition::apply_tab_requests(*a, add);
    frame(h, *a);
    app::disposition::recall_panel(*a, 0);
    frame(h, *a);
    EXPECT_EQ(a->visible_panes.size(), 2u);

    add_window(*a);
    frame(h, *a);
    // Four visible panes for four windows also shows that the tab group is gone.
    EXPECT_EQ(a->visible_panes.size(), 4u) << "a new window rebuilds the grid";
    EXPECT_EQ(a->panels[0].tile_panes.size(), 4u);
}

TEST_F(Workspace, MaximisingAndPresetsGiveBackTheUsersArrangement) {
    auto a = make_app(4);
    tarsk_test::Harness h;
    frame(h, *a);
    ASSERT_TRUE(a->panels[0].tiles);
    // The user's arrangement: a moved grid column, then panes 2 and 3 side by side in a row.
    {
        auto& t = *a->panels[0].tiles;
        // Dropped on the right side of pane 2, pane 3 shares a new row with it. That row is the
        // parent found next, and moving its boundary by 150 makes shares a default grid would not
        // have.
        ASSERT_TRUE(
            t.drop(*t.find_pane(Pane::plot(3)), *t.find_pane(Pane::plot(2)), app::tile_tree::Side::Right));
        auto parent = t.parent_of(*t.find_pane(Pane::plot(3)));
        ASSERT_TRUE(parent);
        t.resize_linear(*parent, 0, 150, {0, 0, 600, 350});
    }
    frame(h, *a);
    // Rectangles are worked out over a fixed area, so the comparison depends on the tree alone and
    // not on the size of the window drawn.
    const auto arrangement = [&] {
        std::vector<std::pair<Pane, Rect>> out;
        const auto& t = *a->panels[0].tiles;
        for (const auto& v : t.visible_panes({0, 0, 1200, 700})) out.push_back(v);
        return out;
    };
    const auto before = arrangement();
    ASSERT_EQ(before.size(), 4u);
    const auto visible_before = a->visible_panes;

    // Two frames let the key come up and the full set of panes return before the arrangement is
    // compared.
    auto same_as_before = [&](const char* what) {
        frame(h, *a);
        frame(h, *a);
        EXPECT_EQ(a->visible_panes, visible_before) << what;
        ASSERT_TRUE(a->panels[0].tiles) << what;
        EXPECT_EQ(arrangement(), before) << what;
    };
    // Alt+Enter twice: the focused pane alone, then all of them as they were.
    a->focused_pane = Pane::plot(1);
    h.key_press(Key::Enter, tarsk::input::ALT);
    frame(h, *a);
    EXPECT_EQ(a->maximized_pane, Pane::plot(1));
    frame(h, *a);
    EXPECT_EQ(a->visible_panes, std::vector<Pane>{Pane::plot(1)});
    // A frame between the two presses lets the first one end, so the second counts as a new press.
    frame(h, *a);
    h.key_press(Key::Enter, tarsk::input::ALT);
    same_as_before("Alt+Enter twice");
    // F9 then F4.
    h.key_press(raw_key(F1 + 8));
    frame(h, *a);
    frame(h, *a);
    // F9 shows the first plot although pane 1 has the focus, unlike Alt+Enter, which follows the
    // focus.
    EXPECT_EQ(a->visible_panes, std::vector<Pane>{Pane::plot(0)});
    frame(h, *a);
    h.key_press(raw_key(F1 + 3));
    same_as_before("F9 then F4");
    // A preset that hides the map keeps the plots' own arrangement.
    a->map = map::window::display_track(*a->session, a->next_window_id++, "speed", "rpm");
    ASSERT_TRUE(a->map);
    frame(h, *a);
    // Taken after a frame with the map present, so it lists four plots and the map.
    const auto with_map = a->panels[0].tile_panes;
    h.key_press(raw_key(F1 + 5));  // F6: graphs
    frame(h, *a);
    frame(h, *a);
    EXPECT_EQ(a->visible_panes.size(), 4u);
    // A preset filters what is drawn but leaves the panel's tree untouched; rebuilding it for the
    // filtered panes would lose the arrangement.
    EXPECT_EQ(a->panels[0].tile_panes, with_map) << "the panel's tree still holds the map";
}

// --- layout keys -----------------------------------------------------------------------------

TEST_F(Workspace, FunctionKeysSetPresetsStatusAndMaximising) {
    auto a = make_app(2);
    tarsk_test::Harness h;
    frame(h, *a);
    // Several keys may lead to one preset: F4, F7 and F12 give 0. F7 and F12 keep the whole layout
    // here, there being nothing for them to maximise.
    struct Case {
        int f;
        std::size_t preset;
        const char* fr;
        const char* en;
    } cases[] = {{4, 0, "Disposition : Tout.", "Layout: All."},
                 {7, 0, "Disposition : Tout.", "Layout: All."},
                 {12, 0, "Disposition : Tout.", "Layout: All."},
                 {6, 1, "Disposition : Graphiques.", "Layout: Graphs."},
                 {8, 4, "Disposition : Vidéo + graphiques.", "Layout: Video + graphs."},
                 {5, 2, "Disposition : Vidéo.", "Layout: Video."},
                 {11, 3, "Disposition : Carte.", "Layout: Map."}};
    for (const Case& c : cases) {
        for (sys::Lang lang : {sys::Lang::Fr, sys::Lang::En}) {
            a->lang = lang;
            // No key sets 9, so reading the expected preset afterwards proves that the key wrote
            // it. The old warning and the maximised pane are planted for the same reason: both
            // must be gone.
            a->view_preset = 9;
            a->status = "avertissement";
            a->status_warning = true;
            a->maximized_pane = Pane::plot(1);
            // The key number turns into a code counted from F1: 4 gives 290 - 1 + 4 = 293.
            h.key_press(raw_key(F1 - 1 + c.f));
            frame(h, *a);
            EXPECT_EQ(a->view_preset, c.preset) << c.f;
            EXPECT_EQ(a->status, lang == sys::Lang::Fr ? c.fr : c.en) << c.f;
            EXPECT_FALSE(a->status_warning);
            EXPECT_FALSE(a->maximized_pane) << c.f << ": no video and no map to maximise";
            frame(h, *a);  // the key is up again
        }
    }
    a->lang = sys::Lang::Fr;
    h.key_press(raw_key(F1 + 8));  // F9
    frame(h, *a);
    // F9 maximises the first plot, and F4 below brings both windows back.
    EXPECT_EQ(a->maximized_pane, Pane::plot(0));
    EXPECT_EQ(a->visible_panes, std::vector<Pane>{Pane::plot(0)});
    h.key_press(raw_key(F1 + 3));  // F4
    frame(h, *a);
    EXPECT_EQ(a->visible_panes.size(), 2u);
}

TEST_F(Workspace, AFocusedTextFieldSwallowsTheKeys) {
    auto a = make_app(2);
    app::disposition::TabRequests add;
    add.add = true;
    // Adding a panel makes index 1 active, so that Alt+1, if it got through, would visibly move to
    // index 0.
    app::disposition::apply_tab_requests(*a, add);
    tarsk_test::Harness h;
    a->renaming_panel = 0;
    a->rename_buffer = "Panneau 1";
    // Sets up a rename by hand with its text, and asks for the focus on the next draw.
    a->rename_focus_pending = true;
    for (int i = 0; i < 4 && !ImGui::GetIO().WantTextInput; ++i) frame(h, *a);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    // Cleared so that a status left by F4 would show that the key was not swallowed.
    a->status.reset();
    h.key_press(raw_key(F1 + 3));  // F4
    frame(h, *a);
    EXPECT_FALSE(a->status.has_value());
    h.key_press(raw_key(F1 + 8));  // F9
    frame(h, *a);
    EXPECT_FALSE(a->maximized_pane.has_value());
    h.key_press(raw_key('1'), tarsk::input::ALT);
    frame(h, *a);
    EXPECT_EQ(a->active_panel, 1u);
}

// Works on plain lists of panes, without drawing. The ids have gaps on purpose, since a pane is
// known by its id and not by its place.
TEST_F(Workspace, PresetFilterMaximisingAndKeyboardMoves) {
    using app::espace::shown_panes;
    const std::vector<Pane> all{Pane::plot(3), Pane::plot(5), Pane::map(), Pane::video(7)};
    std::optional<Pane> none;
    // Preset 1 keeps the plots and 4 adds the video, in the order given.
    EXPECT_EQ(shown_panes(all, 1, none), (std::vector<Pane>{Pane::plot(3), Pane::plot(5)}));
    EXPECT_EQ(shown_panes(all, 4, none), (std::vector<Pane>{Pane::plot(3), Pane::plot(5), Pane::video(7)}));
    // Preset 3 wants a map; with none in the list, the filter would leave an empty workspace.
    EXPECT_EQ(shown_panes({Pane::plot(3)}, 3, none), std::vector<Pane>{Pane::plot(3)}) << "nothing kept: all";
    std::optional<Pane> max = Pane::plot(5);
    EXPECT_EQ(shown_panes(all, 0, max), std::vector<Pane>{Pane::plot(5)});
    // The maximised pane is passed by reference, because the function clears it when that pane is
    // no longer in the list.
    max = Pane::plot(9);
    EXPECT_EQ(shown_panes(all, 0, max), all);
    EXPECT_FALSE(max) << "a maximised pane that is gone is cleared";

    // 2 × 2 grid: moves by centres, nothing beyond the edge.
    const std::vector<std::pair<Pane, Rect>> v{{Pane::plot(0), {0, 0, 100, 100}},
                                               {Pane::plot(1), {101, 0, 100, 100}},
                                               {Pane::plot(2), {0, 101, 100, 100}},
                                               {Pane::plot(3), {101, 101, 100, 100}}};
    using app::espace::neighbour_pane;
    EXPECT_EQ(neighbour_pane(v, Pane::plot(0), 1, 0), Pane::plot(1));
    EXPECT_EQ(neighbour_pane(v, Pane::plot(0), 0, 1), Pane::plot(2));
    EXPECT_EQ(neighbour_pane(v, Pane::plot(3), -1, 0), Pane::plot(2));
    EXPECT_EQ(neighbour_pane(v, Pane::plot(1), 1, 0), std::nullopt);
    // The centres are at x = 50 and 50.5, so the second pane is half a pixel ahead: too little to
    // count as being to the right.
    const std::vector<std::pair<Pane, Rect>> close{{Pane::plot(0), {0, 0, 100, 100}},
                                                   {Pane::plot(1), {0.5f, 200, 100, 100}}};
    EXPECT_EQ(neighbour_pane(close, Pane::plot(0), 1, 0), std::nullopt)
        << "less than 1 px ahead never qualifies";
}

TEST_F(Workspace, AltArrowsMoveTheCurrentPaneAndAltEnterMaximisesIt) {
    // Four windows make a 2 by 2 grid, so Right goes from 0 to 1 and Down from 1 to 3.
    auto a = make_app(4);
    tarsk_test::Harness h;
    frame(h, *a);
    // The first frame gives the focus to the first pane, so the arrows have somewhere to start.
    EXPECT_EQ(a->focused_pane, Pane::plot(0));
    h.key_press(Key::Right, tarsk::input::ALT);
    frame(h, *a);
    EXPECT_EQ(a->focused_pane, Pane::plot(1));
    h.key_press(Key::Down, tarsk::input::ALT);
    frame(h, *a);
    EXPECT_EQ(a->focused_pane, Pane::plot(3));
    h.key_press(Key::Enter, tarsk::input::ALT);
    frame(h, *a);
    EXPECT_EQ(a->maximized_pane, Pane::plot(3));
    frame(h, *a);
    EXPECT_EQ(a->visible_panes, std::vector<Pane>{Pane::plot(3)});
    h.key_press(Key::Enter, tarsk::input::ALT);
    frame(h, *a);
    frame(h, *a);
    EXPECT_EQ(a->visible_panes.size(), 4u);
}

// --- floating windows ------------------------------------------------------------------------

TEST(FloatingWindows, EdgesSnapWithinTenPointsOnly) {
    using namespace app::espace;
    const Rect c{0, 0, 1000, 600};
    const std::vector<Rect> wins{{100, 100, 200, 150}, {0, 0, 300, 200}};
    // Vertical and horizontal targets are kept apart: x edges such as 0, 300 and 1000, and y edges
    // such as 0, 200 and 600.
    const auto [xs, ys] = snap_targets(c, wins, 0);
    // The left edge 7 points from the other window's right edge (300) snaps onto it.
    auto p = snap_moved({307, 250, 200, 150}, xs, ys);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->pos, (std::array<float, 2>{300, 250}));
    // A plain move requests a position and leaves the size alone.
    EXPECT_FALSE(p->with_size);
    EXPECT_FALSE(snap_moved({311, 250, 200, 150}, xs, ys)) << "11 points: nothing";
    // The right edge near the area's right side: the window moves so that it ends there.
    p = snap_moved({792, 250, 200, 150}, xs, ys);
    ASSERT_TRUE(p);
    // The right edge is at 792 + 200 = 992, 8 short of 1000, so the left edge has to go to 1000 -
    // 200 = 800.
    EXPECT_EQ(p->pos[0], 800);
    // Resized by its right edge to 4 points short of the area's right side: it ends exactly there.
    const Rect expected{500, 300, 300, 200};
    // The right edge is at 996; the nearest target is 1000, so the width grows from 496 to 500 and
    // the position stays. A difference from the expected rectangle is what marks the resize.
    p = snap_resized({500, 300, 496, 200}, expected, xs, ys, {0, 0});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->pos, (std::array<float, 2>{500, 300}));
    EXPECT_EQ(p->size, (std::array<float, 2>{500, 200}));
    EXPECT_FALSE(snap_resized({500, 300, 485, 200}, expected, xs, ys, {0, 0})) << "15 points short";
    // Here the right edge is at 996 too, but the position has moved, so the user is pulling the
    // top left corner.
    EXPECT_FALSE(snap_resized({490, 290, 506, 210}, expected, xs, ys, {0, 0})) << "top-left corner: never";
    // The inner margins come off the requested size.
    p = snap_resized({500, 300, 496, 200}, expected, xs, ys, {16, 16});
    ASSERT_TRUE(p);
    // 500 - 16 and 200 - 16: the request is for the inside, so that the outer edge still lands on
    // the target.
    EXPECT_EQ(p->size, (std::array<float, 2>{484, 184}));
}

TEST(FloatingWindows, ArrangementPlacementAndFollowingTheArea) {
    using namespace app::espace;
    const Rect c{10, 20, 900, 600};
    // Four windows and a map: 3 columns, 2 rows; the map in row 1, column 1.
    const auto cells = arrange_grid(5, c, {0, 0});
    ASSERT_EQ(cells.size(), 5u);
    EXPECT_EQ(cells[0].pos, (std::array<float, 2>{10, 20}));
    EXPECT_EQ(cells[2].pos, (std::array<float, 2>{610, 20}));
    EXPECT_EQ(cells[4].pos, (std::array<float, 2>{310, 320}));
    EXPECT_EQ(cells[4].size, (std::array<float, 2>{300, 300}));
    // Two cells of 450 by 600, less 20 of margin on each axis.
    EXPECT_EQ(arrange_grid(2, c, {20, 20})[0].size, (std::array<float, 2>{430, 580}));
    EXPECT_TRUE(arrange_grid(0, c, {0, 0}).empty());

    const std::array<float, 4> rel{0.5f, 0.25f, 0.25f, 0.5f};
    // Fractions of the area: x = 10 + 0.5 × 900 = 460 and y = 20 + 0.25 × 600 = 170, with sizes
    // 225 and 300. relative_of must give the same fractions back.
    const Placement p = placement_from_relative(rel, c);
    EXPECT_EQ(p.pos, (std::array<float, 2>{460, 170}));
    EXPECT_EQ(p.size, (std::array<float, 2>{225, 300}));
    EXPECT_EQ(relative_of({460, 170, 225, 300}, c), rel);
    // A hundredth of the area would be 9 by 6, too small to handle, so the size is raised to 60 by
    // 40.
    EXPECT_EQ(placement_from_relative({0, 0, 0.01f, 0.01f}, c).size, (std::array<float, 2>{60, 40}));
    EXPECT_FALSE(central_changed(std::nullopt, c));
    // The remembered area is stored as left, top, right, bottom. A drift of 0.4 is ignored, while
    // a right edge of 810 against 910 counts as a change; having no earlier area does not.
    EXPECT_FALSE(central_changed(std::array<float, 4>{10.4f, 20, 910, 620}, c));
    EXPECT_TRUE(central_changed(std::array<float, 4>{10, 20, 810, 620}, c));
}

TEST_F(Workspace, FloatingModeKeepsRelativeRectanglesAndArrangesOnRequest) {
    auto a = make_app(4);
    a->layout_mode = LayoutMode::Floating;
    // The arrangement is asked for through a countdown that frames use up, so five frames are
    // enough for it to reach 0 and for the windows to report their places.
    a->arrange_countdown = 3;
    tarsk_test::Harness h;
    for (int i = 0; i < 5; ++i) frame(h, *a);
    EXPECT_EQ(a->arrange_countdown, 0);
    ASSERT_TRUE(a->central_rect);
    for (const auto& w : a->windows) ASSERT_TRUE(w.rect);
    // 2 × 2: each window takes a quarter of the area.
    EXPECT_NEAR((*a->windows[3].rect)[0], 0.5, 1e-3);
    EXPECT_NEAR((*a->windows[3].rect)[1], 0.5, 1e-3);
    EXPECT_NEAR((*a->windows[0].rect)[2], 0.5, 1e-3);
    // A closed window goes away.
    a->windows[1].open = false;
    frame(h, *a);
    EXPECT_EQ(a->windows.size(), 3u);
}

TEST_F(Workspace, PanesClosedFromTheirStripsGoAwayAndTheRestIsRegridded) {
    auto a = make_app(2);
    a->map = map::window::display_track(*a->session, a->next_window_id++, "speed", "rpm");
    ASSERT_TRUE(a->map);
    tarsk_test::Harness h;
    Rect area;
    // The area is read in the same frame as the update, so that the click position matches what
    // has just been drawn.
    auto step = [&] {
        a->update(h.ctx());
        area = app::espace::central_rect();
    };
    h.frames(2, step);
    // The close button sits at the right end of the strip that tops each pane.
    auto click_close = [&](const Pane& pane) {
        for (const auto& [p, r] : a->panels[0].tiles->visible_panes(area))
            if (p == pane) {
                // Rebuilds the button's place from the style: a side between 16 and 22, 4 pixels
                // from the right edge, centred in a strip one frame height tall.
                const float side =
                    std::clamp(tarsk::theme::current_style().interact_min_height, 16.0f, 22.0f);
                h.click(r.right() - 4 - side / 2, r.y + ImGui::GetFrameHeight() / 2, step);
                return;
            }
        // Reached when the loop found no such pane, since a match returns from inside it.
        ADD_FAILURE() << "pane not shown";
    };
    ASSERT_EQ(a->panels[0].tile_panes, (std::vector<Pane>{Pane::plot(0), Pane::plot(1), Pane::map()}));
    click_close(Pane::map());
    EXPECT_FALSE(a->map);
    // The click removes the map itself, but the tile tree is compared with the remaining panes on
    // the next frame.
    h.frame(step);
    EXPECT_EQ(a->panels[0].tile_panes, (std::vector<Pane>{Pane::plot(0), Pane::plot(1)}));
    click_close(Pane::plot(0));
    ASSERT_EQ(a->windows.size(), 1u);
    // The window with id 1 is now at index 0, so its pane must still be found by id.
    EXPECT_EQ(a->windows[0].id, 1u);
    h.frame(step);
    EXPECT_EQ(a->panels[0].tile_panes, (std::vector<Pane>{Pane::plot(1)}));
}

// Both windows draw a channel the recording has, so neither one waits, and their stored rectangles
// must not be overridden by an automatic arrangement.
TEST_F(Workspace, FloatingWindowsOfAnAppliedLayoutTakeTheirStoredPlaces) {
    LayoutConfig l;
    l.mode = LayoutMode::Floating;
    l.tabs.resize(1);
    WindowConfig w;
    w.title = "stored";
    w.curves.resize(1);
    w.curves[0].channel = "speed";
    w.rect = std::array<float, 4>{0.5f, 0.25f, 0.4f, 0.5f};
    l.tabs[0].windows = {w, w};
    l.tabs[0].windows[1].rect = std::array<float, 4>{0.05f, 0.1f, 0.3f, 0.3f};
    // The file has to be in place before make_app, because the application picks its layout up
    // while it is being set up.
    ASSERT_TRUE(records::prefs::save_layout(l, records::prefs::layout_path()));
    auto a = make_app(0);
    ASSERT_EQ(a->windows.size(), 2u);
    tarsk_test::Harness h;
    for (int i = 0; i < 4; ++i) frame(h, *a);
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(a->windows[i].rect);
        // Compared as fractions of the area, with a tolerance of 0.002 to leave room for rounding
        // to pixels.
        const auto want = *l.tabs[0].windows[i].rect;
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_NEAR((*a->windows[i].rect)[k], want[k], 2e-3) << i << " " << k;
    }
}

// --- empty state, closing ----------------------------------------------------------------------

TEST_F(Workspace, EmptyWorkspaceShowsTheMessageInBothModesAndLanguages) {
    // No recording is installed, and the same App goes through both modes and languages, so the
    // texts have to follow each change at the next frame.
    app::App a;
    a.about.open = false;
    tarsk_test::Harness h;
    for (LayoutMode mode : {LayoutMode::Tiles, LayoutMode::Floating}) {
        a.layout_mode = mode;
        a.lang = sys::Lang::Fr;
        frame(h, a);
        EXPECT_NE(h.find_text("Aucune donnée.  « Ouvrir fichier… » en haut à gauche."), nullptr);
        a.lang = sys::Lang::En;
        frame(h, a);
        EXPECT_NE(h.find_text("No data.  \u201cOpen file…\u201d at the top left."), nullptr);
        EXPECT_NE(h.find_text(a.lang == sys::Lang::En ? "1\u00b7Panel 1" : "1\u00b7Panneau 1"), nullptr)
            << "the tab bar still works, in the interface's language";
    }
}

TEST_F(Workspace, ClosingTheSessionWithAndWithoutReset) {
    auto a = make_app(2);
    a->windows[0].curves.push_back(plot_window::Curve::make(1, {1, 2, 3, 255}));
    // Gives the curve data from the recording, so that the later check for emptiness has something
    // to see removed.
    a->windows[0].curves[0].refresh(*a->session);
    app::disposition::TabRequests add;
    add.add = true;
    // Two panels, with the first active again: closing without a reset must keep both, along with
    // the windows and their curves.
    app::disposition::apply_tab_requests(*a, add);
    app::disposition::recall_panel(*a, 0);
    a->cursor = 3;
    a->status = "x";
    a->lap_config.manual = {1.5};
    a->close_session(false);
    EXPECT_TRUE(a->lap_config.manual.empty()) << "the lap settings went with the recording";
    EXPECT_FALSE(a->session);
    EXPECT_EQ(a->cursor, 0);
    EXPECT_FALSE(a->status);
    EXPECT_FALSE(a->last_file);
    EXPECT_EQ(a->panels.size(), 2u);
    ASSERT_EQ(a->windows.size(), 2u);
    ASSERT_EQ(a->windows[0].curves.size(), 1u);
    // Asked with an empty recording, the curve must have nothing left to return from the closed
    // one.
    EXPECT_TRUE(a->windows[0].curves[0].values(Recording{}).empty());

    // The focus is set by hand, so that its disappearance can be put down to the reset.
    a->focused_pane = Pane::plot(1);
    a->close_session(true);
    EXPECT_EQ(a->panels.size(), 1u);
    EXPECT_EQ(a->panels[0].name, "Panneau 1");
    EXPECT_TRUE(a->windows.empty());
    // Ids start again from 0, which works because no window is left to hold an earlier one.
    EXPECT_EQ(a->next_window_id, 0u);
    EXPECT_FALSE(a->focused_pane);
}

// --- window bodies -----------------------------------------------------------------------------

TEST(WindowBody, HintsByKind) {
    plot_window::PlotWindow w;
    // Changes the kind of one shared window, so the curves and lap count added between the checks
    // carry over to the next ones.
    auto hint = [&](WindowKind k) {
        w.kind = k;
        return plot_window::body_hint(w);
    };
    EXPECT_EQ(hint(WindowKind::Histogram), "Glissez des canaux ici (depuis le panneau Canaux).");
    EXPECT_EQ(hint(WindowKind::Table), "Glissez des canaux ici (ou clic droit sur un canal du panneau).");
    // A time window without curves has no hint, unlike a histogram or a table.
    EXPECT_FALSE(hint(WindowKind::Time));
    w.curves.push_back(plot_window::Curve::make(0, {}));
    EXPECT_FALSE(hint(WindowKind::Histogram));
    EXPECT_TRUE(hint(WindowKind::Xy)) << "one curve and no X curve";
    EXPECT_TRUE(hint(WindowKind::Gg)) << "a G-G window needs two curves";
    // The trend hint is about missing laps and depends on the lap count, not on the curves alone.
    w.lap_count = 1;
    EXPECT_EQ(hint(WindowKind::Trend),
              "Définissez des laps (Séance → Laps…) : la tendance trace une valeur par lap.");
    // A second curve is what both the X/Y and the G-G kinds were waiting for, so their hints go.
    w.curves.push_back(plot_window::Curve::make(1, {}));
    EXPECT_FALSE(hint(WindowKind::Xy));
    EXPECT_FALSE(hint(WindowKind::Gg));
    sys::ScopedLanguage en(sys::Lang::En);
    w.curves.clear();
    EXPECT_EQ(hint(WindowKind::Value), "Drop channels here: value at cursor in big digits.");
}

TEST_F(Workspace, ADraggedWindowSnapsToAnEdgeAndLeavesItWithThePointer) {
    auto a = make_app(2);
    a->layout_mode = LayoutMode::Floating;
    a->arrange_countdown = 3;
    tarsk_test::Harness h;
    for (int i = 0; i < 5; ++i) frame(h, *a);
    ASSERT_TRUE(a->central_rect);
    // The stored area is left, top, right, bottom, so its width is a difference. left_of then
    // turns a window's fraction back into pixels.
    const float cx = (*a->central_rect)[0], cw = (*a->central_rect)[2] - cx;
    auto left_of = [&](std::size_t i) { return cx + (*a->windows[i].rect)[0] * cw; };
    const float start = left_of(1);
    // Two windows share the width, so window 1 starts at the middle, against its neighbour's right
    // edge.
    ASSERT_NEAR(start, cx + cw / 2, 1.0);
    // Grab window 1 by its title row and move right in steps of 4 points.
    const float gx = start + 40, gy = a->central_rect->at(1) + 14;
    h.mouse_move(gx, gy);
    frame(h, *a);
    h.mouse_down();
    frame(h, *a);
    std::vector<float> lefts;
    // Positions are measured from the grab point, not added to the snapped place. After 12 points
    // the window is therefore at start + 12 and catches up with the pointer, though it had stood
    // still at 4 and 8.
    for (int i = 1; i <= 5; ++i) {
        h.mouse_move(gx + 4.0f * i, gy);
        frame(h, *a);
        frame(h, *a);  // the snapping request lands in the next frame
        lefts.push_back(left_of(1));
    }
    h.mouse_up();
    frame(h, *a);
    EXPECT_NEAR(lefts[0], start, 0.5) << "4 points off the neighbour's edge: snapped back";
    EXPECT_NEAR(lefts[1], start, 0.5) << "8 points: still snapped";
    EXPECT_NEAR(lefts[2], start + 12, 0.5) << "12 points: free again";
    EXPECT_NEAR(lefts[4], start + 20, 0.5);
}

// A pane has no margin of its own, but what it opens has the theme's: an X/Y tile's context menu
// keeps its items inside its margins, and its "Axe X — choisir…" submenu opens over the menu's
// right margin only, never over its items.
TEST_F(Workspace, AMenuOpenedInATileKeepsItsMarginsAndItsSubmenuOpensBesideItsItems) {
    auto a = make_app(0);
    tarsk_test::Harness h;
    app::OpenTarget target;
    app::ouverture::open_window_of_kind(target.context(*a), WindowKind::Xy, "X/Y");
    for (int i = 0; i < 3; ++i) frame(h, *a);
    const auto* hint = h.find_text("Choisissez les canaux X et Y (clic droit), ou glissez des canaux ici.");
    ASSERT_NE(hint, nullptr);
    // A point above the hint is still inside the tile but away from its text.
    h.mouse_move(hint->x + 40, hint->y - 60);
    frame(h, *a);
    h.mouse_down(1);
    frame(h, *a);
    h.mouse_up(1);
    for (int i = 0; i < 3; ++i) frame(h, *a);
    // Closed popups stay in the context's window list, so Active is required. The ChildMenu flag
    // tells a submenu from the menu that opened it.
    auto active_popup = [&](bool child_menu) -> const ImGuiWindow* {
        for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && (w->Flags & ImGuiWindowFlags_Popup) &&
                ((w->Flags & ImGuiWindowFlags_ChildMenu) != 0) == child_menu)
                return w;
        return nullptr;
    };
    const ImGuiWindow* menu = active_popup(false);
    ASSERT_NE(menu, nullptr) << "the context menu opened";
    EXPECT_GE(menu->WindowPadding.x, 4.0f) << "the menu's items start inside its margin";
    // Its first submenu, "Axe X — choisir…", is the row under the caption.
    const ImGuiWindow* sub = nullptr;
    // The row heights depend on the theme, so the pointer goes down in steps of 4 pixels and stops
    // as soon as a submenu is active. Three frames per step give the hover time to open it.
    for (float y = menu->Pos.y + 4; !sub && y < menu->Pos.y + 80; y += 4) {
        h.mouse_move(menu->Pos.x + 30, y);
        for (int i = 0; i < 3; ++i) frame(h, *a);
        sub = active_popup(true);
    }
    ASSERT_NE(sub, nullptr) << "the submenu opened";
    const float menu_right = menu->Pos.x + menu->Size.x;
    // The submenu may overlap the menu's right edge by one margin at the most, which leaves the
    // items uncovered.
    EXPECT_GE(sub->Pos.x, menu_right - menu->WindowPadding.x)
        << "the submenu covers no more than the menu's margin";
}

// Three panes in a grid over an area whose halves fall between pixels, each pane drawing an
// opaque background over its whole child region, as a time graph does: the tile backgrounds
// under them fill the pixels whose centres lie in their rectangles, and whole frames leave them
// out.
TEST_F(Workspace, TileBackgroundsUnderOpaquePanesAreLeftOut) {
    tarsk_test::Harness h;
    const std::vector<Pane> panes{Pane::plot(0), Pane::plot(1), Pane::plot(2)};
    app::tiles::Tree tree = app::tiles::Tree::grid("tiles_bg", panes);
    const ImU32 body = IM_COL32(18, 26, 28, 255), clear = IM_COL32(1, 2, 3, 255);
    app::tiles::Behavior b;
    b.tab_title = [](const Pane& p) { return std::to_string(p.id); };
    b.pane_ui = [&](const Pane&, Rect) {
        // Inside a pane the current window is its child region, so the fill covers exactly what
        // the pane owns, at full opacity.
        const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
        ImGui::GetWindowDrawList()->AddRectFilled(at, {at.x + size.x, at.y + size.y}, body);
        return false;
    };
    std::vector<std::pair<Pane, Rect>> seen;
    // 980 less a 1-pixel gap leaves 979, so two columns are 489.5 wide and their edges fall
    // between pixels.
    auto draw = [&] { in_full_window([&] { seen = app::tiles::show_tree(tree, {220, 68, 980, 545}, b); }); };
    h.frame(draw);
    h.frame(draw);
    ASSERT_EQ(seen.size(), 3u);
    ImDrawData* dd = ImGui::GetDrawData();
    ASSERT_NE(dd, nullptr);
    const ImU32 tile_bg = tarsk::to_imgui(tarsk::theme::current_palette()[tarsk::Slot::window_bg]);
    // The pixels a pane's rectangle holds, by the pixel-centre rule, counted one by one.
    const auto centres_inside = [](Rect r) {
        long n = 0;
        for (int y = 0; y < 800; ++y)
            for (int x = 0; x < 1200; ++x)
                n += x + 0.5f >= r.x && x + 0.5f < r.right() && y + 0.5f >= r.y && y + 0.5f < r.bottom();
        return n;
    };
    long tile_pixels = 0;
    bool fractional = false;
    for (const auto& [pane, r] : seen) {
        tile_pixels += centres_inside(r);
        fractional = fractional || r.x != std::floor(r.x) || r.right() != std::floor(r.right());
    }
    EXPECT_TRUE(fractional) << "the area splits between pixels";
    // The tile backgrounds drawn (narrower than the area), with the pixels their corners hold.
    const auto backgrounds = [&](int* count) {
        long px = 0;
        for (int n = 0; n < dd->CmdListsCount; ++n) {
            const ImDrawList* l = dd->CmdLists[n];
            for (const ImDrawCmd& cmd : l->CmdBuffer)
                for (unsigned i = cmd.IdxOffset; i + 5 < cmd.IdxOffset + cmd.ElemCount; i += 6) {
                    const ImDrawVert& a = l->VtxBuffer[cmd.VtxOffset + l->IdxBuffer[i]];
                    const ImDrawVert& c = l->VtxBuffer[cmd.VtxOffset + l->IdxBuffer[i + 2]];
                    const float w = c.pos.x - a.pos.x;
                    // Colour alone would let in the window's own background. The area is 980 wide,
                    // so the limit of 900 drops fills that span it, and 100 drops small marks.
                    if (a.col != tile_bg || c.col != tile_bg || w < 100 || w > 900) continue;
                    ++*count;
                    px += centres_inside(Rect{a.pos.x, a.pos.y, w, c.pos.y - a.pos.y});
                }
        }
        return px;
    };
    int count = 0;
    // Equal pixel totals mean that the fills drawn hold as many pixel centres as the exact tiles,
    // even if their corners were moved to whole pixels.
    EXPECT_EQ(backgrounds(&count), tile_pixels) << "the backgrounds fill the pixels of their tiles";
    EXPECT_EQ(count, 3);
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    // Works on the frame's own draw data, which backgrounds reads again through dd. The result is
    // kept because restore is called on it once the count is done.
    tarsk::damage::SkippedFills skipped =
        tarsk::damage::skip_unseen_fills(*dd, 1200, 800, clear, {atlas.TexID, atlas.TexUvWhitePixel});
    count = 0;
    EXPECT_EQ(backgrounds(&count), 0) << "the panes cover their backgrounds: none left to draw";
    skipped.restore();
}

// The pointer moved over one of three linked graphs: in the frame that sees the move, every graph
// and the status bar still show one instant (the cursor line, its label, each readout); the next
// frame shows the new instant everywhere.
TEST_F(Workspace, APointerMoveOverOneGraphShowsOneInstantInEveryPane) {
    auto a = make_app(3);
    Recording& rec = *a->session;
    // With speed equal to the time, a readout can be compared directly with the instant in the
    // status bar.
    for (std::size_t i = 0; i < rec.time.size(); ++i) rec.channels[0].values[i] = rec.time[i];  // speed = t
    for (plot_window::PlotWindow& w : a->windows) {
        w.curves.push_back(plot_window::Curve::make(0, {200, 0, 0, 255}));
        // Refreshed once the ramp is in place, so the curve shows the new values.
        w.curves[0].refresh(rec);
    }
    a->cursor = 1.0;
    tarsk_test::Harness h;
    for (int i = 0; i < 5; ++i) frame(h, *a);
    struct Seen {
        std::vector<double> labels, readouts;
        std::optional<double> status;
        std::vector<ImVec2> label_at;
    };
    // French texts use a decimal comma, which stod may not read. It stops at the first character
    // that is no number, so the " s" of a label does no harm.
    const auto number = [](std::string s) {
        std::replace(s.begin(), s.end(), ',', '.');
        return std::stod(s);
    };
    // Sorts the frame's texts into three kinds by their shape: "t = " for the status bar, "speed =
    // " for a readout, and a leading digit with " s" at the end for a cursor label. Label
    // positions are kept to aim the pointer.
    const auto seen = [&] {
        Seen s;
        for (const tarsk::paint::DrawnText& t : h.texts()) {
            if (t.text.starts_with("t = ")) {
                s.status = number(t.text.substr(4));
            } else if (t.text.starts_with("speed = ")) {
                s.readouts.push_back(number(t.text.substr(8)));
            } else if (t.text.size() > 2 && t.text.ends_with(" s") &&
                       std::isdigit(static_cast<unsigned char>(t.text[0]))) {
                s.labels.push_back(number(t.text));
                s.label_at.emplace_back(t.x, t.y);
            }
        }
        return s;
    };
    const auto one_instant = [](const Seen& s, const std::string& when) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(s.status);
        ASSERT_EQ(s.labels.size(), 3u) << "a cursor label in each graph";
        ASSERT_EQ(s.readouts.size(), 3u) << "a readout in each graph";
        // Half of a thousandth: two texts rounded from one instant may differ by no more.
        for (double l : s.labels) EXPECT_NEAR(l, *s.status, 5e-4) << "a graph's label and the status bar";
        // A readout names a sample's value (speed = t, a sample every 0.1 s).
        for (double r : s.readouts) EXPECT_NEAR(r, *s.status, 0.0501) << "a readout and the status bar";
    };
    // The frame at rest supplies the reference positions and shows that the three graphs agree
    // before the pointer moves.
    const Seen start = seen();
    one_instant(start, "at rest");
    ASSERT_EQ(start.label_at.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE("over graph " + std::to_string(k));
        // Inside graph k, right of its label and below the readouts, at a new instant each time.
        const ImVec2 at = start.label_at[k];
        // The offset alternates between 120 and 40 pixels, so each pass lands on a different time
        // than the one before, as the check on a 0.3 s change needs.
        h.mouse_move(at.x + (k % 2 == 0 ? 120.0f : 40.0f), at.y + 60.0f);
        const double before = a->cursor;
        // This is the frame that sees the move. If one graph took the new instant at once, those
        // drawn before it would still show the old one.
        frame(h, *a);
        const Seen moving = seen();
        one_instant(moving, "the frame that saw the move");
        frame(h, *a);
        const Seen after = seen();
        one_instant(after, "the next frame");
        ASSERT_TRUE(after.status);
        // Without this, a cursor that never moved would also satisfy the agreement checks.
        EXPECT_GT(std::abs(*after.status - before), 0.3) << "the pointer moved the cursor";
        EXPECT_NEAR(*after.status, a->cursor, 5e-4);
    }
}
