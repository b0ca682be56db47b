// The status bar's forms and texts, drawn headless.
#include "app/menus/barre_etat.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/home_fixture.hpp"
#include "app/menus/barres.hpp"
#include "app/mod.hpp"
#include "plot_window/mod.hpp"
#include "records/prefs.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "tarsk/harness.hpp"

namespace fs = std::filesystem;

namespace {

// Builds a recording with as many channels as lengths has entries, named c0, c1 and so on. The
// time base gets its own length, independent of the channels, so a test can tell which of the two
// the bar counts.
Recording recording_of(std::vector<std::size_t> lengths, std::size_t time_len) {
    Recording r;
    r.source = "/data/runs/run 12.csv";
    r.time.assign(time_len, 0.0);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        Channel c;
        c.name = "c" + std::to_string(i);
        c.values.assign(lengths[i], 1.0);
        r.channels.push_back(std::move(c));
    }
    return r;
}

class StatusBarTest : public app_test::HomeFixture {
  protected:
    // Draws the status bar panel alone in one harness frame, without the rest of the application,
    // so the texts found afterwards belong to the bar or its tooltip.
    void frame(app::App& a) {
        h.frame([&] { app::barres::status_bar_panel(a); });
    }
    bool shown(std::string_view t) const { return h.find_text(t) != nullptr; }

    tarsk_test::Harness h;
};

}  // namespace

TEST(StatusBarTexts, SizeCursorNameAndIdentity) {
    // The count shown is 25000, neither the first channel's 1000 nor the time base's 10.
    EXPECT_EQ(app::barres::size_text(recording_of({1000, 25000}, 10), false),
              "· 25000 échantillons · 2 canaux");
    EXPECT_EQ(app::barres::size_text(recording_of({1000, 25000}, 10), true), "· 25000 samples · 2 channels");
    // With no channels there is no length to take from them, so the count falls back to the time
    // base: 7 times give 7 samples.
    EXPECT_EQ(app::barres::size_text(recording_of({}, 7), false), "· 7 échantillons · 0 canaux");
    EXPECT_EQ(app::barres::cursor_text(12.5, false), "t = 12,500 s");
    EXPECT_EQ(app::barres::cursor_text(12.5, true), "t = 12.500 s");
    // The minus expected here is the typographic sign U+2212, not the ASCII hyphen, so a plain
    // "-0.250" would fail.
    EXPECT_EQ(app::barres::cursor_text(-0.25, true), "t = \u22120.250 s");
    EXPECT_EQ(app::source_file_name("/data/runs/run 12.csv"), "run 12.csv");
    // A path ending in a slash has no last component, so the whole text comes back instead of an
    // empty name.
    EXPECT_EQ(app::source_file_name("/data/"), "/data/");
    EXPECT_EQ(app::source_file_name("F1 2024 Monza"), "F1 2024 Monza");
    // The byte 0xFF can't occur in UTF-8. Such a path is returned whole and unchanged, not
    // shortened to its last component.
    EXPECT_EQ(app::source_file_name("/d/bad\xff.csv"), "/d/bad\xff.csv");
    EXPECT_EQ(app::barres::identity_text(), "Velkor \u00b7 v0299");
}

TEST_F(StatusBarTest, NormalFormErrorAndDismissableStatus) {
    app::App a;
    for (bool english : {false, true}) {
        sys::set_language(english ? sys::Lang::En : sys::Lang::Fr);
        frame(a);
        EXPECT_TRUE(
            shown(english ? "No data — File → Open file…" : "Aucune donnée — Fichier → Ouvrir fichier…"));
        EXPECT_TRUE(shown("Velkor \u00b7 v0299")) << "the same identity in both languages";
    }
    // The loop ends in English and the language is shared by the whole process, so it is set back
    // before the French texts below.
    sys::set_language(sys::Lang::Fr);
    a.install_session(recording_of({3, 5}, 5));
    a.cursor = 12.5;
    frame(a);
    EXPECT_TRUE(shown("run 12.csv"));
    EXPECT_TRUE(shown("· 5 échantillons · 2 canaux"));
    EXPECT_TRUE(shown("t = 12,500 s"));
    // Seen from the left: the zoom control, then the identity flush against the right edge.
    const tarsk::paint::DrawnText* id = h.find_text("Velkor \u00b7 v0299");
    // Two spellings are accepted for the percentage, without a space or with a no-break space
    // before the sign.
    const tarsk::paint::DrawnText* pct = h.find_text("100%");
    if (!pct) pct = h.find_text("100\u00a0%");
    ASSERT_NE(id, nullptr);
    ASSERT_NE(pct, nullptr);
    EXPECT_LT(pct->x, id->x);
    EXPECT_GT(id->x, 1000.0f);

    // Error and status are set together, because the test is about their order in the bar and
    // about which of the two a click removes.
    a.error_text = "Lecture impossible";
    a.push_status("Circuit reconnu", false);
    frame(a);
    const tarsk::paint::DrawnText* err = h.find_text("Lecture impossible");
    const tarsk::paint::DrawnText* st = h.find_text("Circuit reconnu");
    ASSERT_NE(err, nullptr);
    ASSERT_NE(st, nullptr);
    EXPECT_LT(err->x, st->x) << "the error first";
    // The flag given to push_status picks the colour: false draws in the accent colour here, true
    // in the warning colour at the end of the test.
    EXPECT_EQ(st->colour, tarsk::theme::current_palette()[tarsk::Slot::accent]);
    // The drawn texts' places, kept: the next frames record their texts anew.
    const ImVec2 at_status{st->x + 3, st->y + 3}, at_error{err->x + 3, err->y + 3};
    // Hovering the status shows the hint; a click clears only the status.
    h.mouse_move(at_status.x, at_status.y);
    frame(a);
    frame(a);
    EXPECT_TRUE(shown("Cliquer pour masquer"));
    h.click(at_status.x, at_status.y, [&] { app::barres::status_bar_panel(a); });
    EXPECT_FALSE(a.status);
    EXPECT_EQ(a.error_text, "Lecture impossible");
    // The error's place was noted while the status was still drawn. It stays valid because the
    // error stands to the left of the status, so removing the status doesn't move it.
    h.click(at_error.x, at_error.y, [&] { app::barres::status_bar_panel(a); });
    EXPECT_TRUE(a.error_text) << "the error is not dismissed by a click";

    a.push_status("Attention", true);
    frame(a);
    st = h.find_text("Attention");
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->colour, tarsk::theme::current_palette()[tarsk::Slot::warning]);
}

TEST_F(StatusBarTest, SplitModeAndReferencePickReplaceTheNormalForm) {
    app::App a;
    a.install_session(recording_of({3}, 3));
    // Both messages are set before the mode changes, so that their absence below comes from the
    // special form and not from there being nothing to show.
    a.error_text = "erreur";
    a.status = "message";
    a.cut_mode = true;
    frame(a);
    EXPECT_TRUE(shown("Mode découpe"));
    EXPECT_TRUE(shown("marquer une coupe"));
    EXPECT_TRUE(shown("Entrée"));
    EXPECT_TRUE(shown("Échap"));
    EXPECT_FALSE(shown("0 en attente")) << "no cut, no count";
    for (const char* hidden : {"erreur", "message", "run 12.csv", "Velkor \u00b7 v0299"})
        EXPECT_FALSE(shown(hidden)) << hidden;
    a.pending_cuts = {1.0, 2.0};
    frame(a);
    EXPECT_TRUE(shown("2 en attente"));

    a.cut_mode = false;
    a.windows.push_back(plot_window::PlotWindow(0, "t", {}, YLayout{}));
    // The reference pick is a flag on a plot window, not on the application, so the bar has to
    // look through the windows to choose its form.
    a.windows[0].datum_pick = true;
    frame(a);
    EXPECT_TRUE(shown("Temps de référence"));
    EXPECT_TRUE(shown("cliquez dans le graphe pour poser la référence"));
    EXPECT_TRUE(shown("annuler"));
    EXPECT_FALSE(shown("erreur"));
    // Leaving the pick brings back the same error and message: the special forms hide them and
    // don't clear them.
    a.windows[0].datum_pick = false;
    frame(a);
    EXPECT_TRUE(shown("erreur"));
    EXPECT_TRUE(shown("message"));
}

TEST_F(StatusBarTest, ZoomControlSavesThePreferences) {
    app::App a;
    frame(a);
    // Preferences may be written in the background. Waiting first makes the absence of the file
    // meaningful, as a late write would otherwise go unseen.
    records::prefs::wait_for_prefs_writes();
    EXPECT_FALSE(fs::exists(records::prefs::prefs_path()));
    const tarsk::paint::DrawnText* pct = h.find_text("100\u00a0%");
    ASSERT_NE(pct, nullptr);
    // A click on the percentage at 100 % changes nothing and writes nothing.
    h.click(pct->x + 2, pct->y + 2, [&] { app::barres::status_bar_panel(a); });
    records::prefs::wait_for_prefs_writes();
    EXPECT_FALSE(fs::exists(records::prefs::prefs_path()));
    // The zoom-in button sits right of the percentage.
    h.click(pct->x + 44, pct->y + 4, [&] { app::barres::status_bar_panel(a); });
    EXPECT_FLOAT_EQ(a.appearance.scale, 1.1f);
    EXPECT_FLOAT_EQ(records::prefs::load_settings().appearance.scale, 1.1f);
}

// Hovering the status shows the whole chain of messages, wrapped to the screen: the bar cuts its
// last messages at the window's edge.
TEST_F(StatusBarTest, HoverShowsTheWholeStatusWrapped) {
    // A separate harness with a 640 by 400 screen, too narrow for the three messages below to fit
    // on one line.
    tarsk_test::Harness narrow({}, {640, 400});
    app::App a;
    a.install_session(recording_of({3}, 3));
    a.restart_status();
    a.push_status("Circuit reconnu : Circuit du Val de Vienne, ligne d'arrivée et trois secteurs", false);
    a.push_status("Disposition illisible, mise de côté sous « layout.json.bad »", true);
    a.push_status("vidéo « GX010042.MP4 » introuvable dans le dossier du fichier", true);
    ASSERT_TRUE(a.status);
    // A copy of the text as it stands once the three messages are chained; the bar's text and the
    // tooltip's pieces are both compared with it.
    const std::string full = *a.status;
    auto draw = [&] { narrow.frame([&] { app::barres::status_bar_panel(a); }); };
    draw();
    const tarsk::paint::DrawnText* st = nullptr;
    // The bar hands over the complete status as one drawn text even where the screen cuts it, so
    // it can be recognised by equality with the whole.
    for (const tarsk::paint::DrawnText& t : narrow.texts())
        if (t.text == full) st = &t;
    ASSERT_NE(st, nullptr) << "the status is in the bar";
    ASSERT_LT(st->x + 3, 640.0f);
    narrow.mouse_move(st->x + 3, st->y + 3);
    draw();
    draw();
    EXPECT_NE(narrow.find_text("Cliquer pour masquer"), nullptr);
    // The tooltip's lines: pieces of the status, in order from the top, the whole of it joined.
    std::vector<const tarsk::paint::DrawnText*> lines;
    for (const tarsk::paint::DrawnText& t : narrow.texts())
        if (!t.text.empty() && t.text != full && full.find(t.text) != std::string::npos) lines.push_back(&t);
    // Sorted by height so that the pieces read from top to bottom, whatever order they were drawn
    // in.
    std::sort(lines.begin(), lines.end(), [](auto* l, auto* r) { return l->y < r->y; });
    std::string drawn;
    for (const tarsk::paint::DrawnText& t : narrow.texts()) drawn += "[" + t.text + "]";
    ASSERT_GE(lines.size(), 2u) << "not wrapped: " << drawn;
    std::string joined;
    for (const tarsk::paint::DrawnText* l : lines) {
        // Wrapping drops the space at the break, so one is put back between pieces. "a b c" drawn
        // as "a b" and "c" joins to "a b c" again.
        joined += (joined.empty() ? "" : " ") + l->text;
        EXPECT_GE(l->x, 0.0f);
        EXPECT_LT(l->x, 640.0f);
    }
    // Equality with the whole catches a piece that is missing, repeated or out of order, which a
    // search for single words would not.
    EXPECT_EQ(joined, full);
}
