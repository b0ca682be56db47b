// The main menu bar driven through App::update with scripted pointer input: titles, the mode
// selector and lap strip, the File menu through the dialog fake, greyed entries, the lap pick.
#include "app/menus/barre_menus.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/channels/alias_glossaire.hpp"
#include "app/channels/canaux_virtuels.hpp"
#include "app/files/cle_maptiler.hpp"
#include "app/files/fusion_fichiers.hpp"
#include "app/mod.hpp"
#include "app/panel.hpp"
#include "app/start_up.hpp"
#include "fusion/panel.hpp"
#include "fusion/run_job.hpp"
#include "imgui_internal.h"
#include "keys.hpp"
#include "plot_window/mod.hpp"
#include "recording/json_tree.hpp"
#include "recording/qrn.hpp"
#include "records/prefs.hpp"
#include "source_paths.hpp"
#include "studio/state.hpp"
#include "support/car_simulator.hpp"
#include "support/fake_http_server.hpp"
#include "support/open_now.hpp"
#include "support/sample_paths.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "tarsk/harness.hpp"
#include "video/window.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::SAMPLE;

// Two channels of four values on a time base of four, so the lengths agree. The source is just
// text: no file is created at that path.
Recording small_recording(const fs::path& source) {
    Recording r;
    r.source = source.string();
    r.time = {0.0, 0.1, 0.2, 0.3};
    Channel a;
    a.name = "oil_t";
    a.values = {90, 91, 92, 93};
    Channel b;
    b.name = "speed_kmh";
    b.values = {10, 20, 30, 40};
    r.channels = {a, b};
    return r;
}

class MenuBarTest : public app_test::AppInputFixture {
  protected:
    // The dialog fake is put in place after the home set-up. From then on a test sets answer to
    // the path to be chosen and reads in asked the requests that were made.
    void SetUp() override {
        HomeFixture::SetUp();
        answer_dialogs();
    }

    std::unique_ptr<app::App> make_app() {
        auto a = std::make_unique<app::App>();
        // The About window is kept shut so that it doesn't lie over what the scripted pointer has
        // to click.
        a->about.open = false;
        return a;
    }
    // Opens a menu of the bar and chooses one of its entries.
    bool choose(app::App& a, std::string_view menu, std::string_view entry) {
        // Each step needs a frame of its own: the bar must be drawn before its title can be found,
        // the menu before its entry, and the last frame shows the result. True means that the
        // entry was found and clicked, not that it was enabled: greyed entries return true as
        // well.
        frame(a);
        if (!click_text(a, menu)) return false;
        frame(a);
        const bool ok = click_text(a, entry);
        frame(a);
        return ok;
    }
};

const char* const TITLES_FR[] = {"Fichier", "Séance", "Canaux", "Fenêtres", "Outils", "Affichage", "Aide"};
const char* const TITLES_EN[] = {"File", "Session", "Channels", "Windows", "Tools", "Display", "Help"};

}  // namespace

TEST_F(MenuBarTest, TitlesSelectorAndLapStripInBothLanguages) {
    auto a = make_app();
    for (bool english : {false, true}) {
        a->lang = english ? sys::Lang::En : sys::Lang::Fr;
        // The first pass leaves a recording and laps behind, so both are removed for the second
        // language to start from the same empty bar.
        a->session.reset();
        a->laps.clear();
        frame(*a);
        // Starts left of the screen so that the first title passes; from then on a title must lie
        // to the right of the one before it.
        float x = -1;
        for (const char* t : english ? TITLES_EN : TITLES_FR) {
            const tarsk::paint::DrawnText* d = h.find_text(t);
            ASSERT_NE(d, nullptr) << t;
            EXPECT_GT(d->x, x) << t << " comes after the previous title";
            EXPECT_LT(d->y, 30.0f) << t;
            x = d->x;
        }
        EXPECT_FALSE(shown(english ? "Raw" : "Brut"));
        EXPECT_FALSE(shown(english ? "Laps:" : "Tours :"));

        a->install_session(small_recording(home_ / "run.csv"));
        // Laps are cleared after the install, so that the missing strip is tested whatever the
        // install itself set up.
        a->laps.clear();
        frame(*a);
        EXPECT_TRUE(shown(english ? "Raw" : "Brut"));
        EXPECT_TRUE(shown(english ? "Compare" : "Comparaison"));
        EXPECT_FALSE(shown(english ? "Laps:" : "Tours :")) << "no laps, no strip";

        // Three laps read OUT, 1, IN: the first and last are named, and the middle one is shown as
        // 1 although its stored number is 2.
        a->laps = {{1, 0.0, 0.1}, {2, 0.1, 0.2}, {3, 0.2, 0.3}};
        a->compare_mode = false;
        frame(*a);
        EXPECT_TRUE(shown(english ? "Laps:" : "Tours :"));
        for (const char* lap : {"OUT", "1", "IN"}) EXPECT_TRUE(shown(lap)) << lap;
        EXPECT_FALSE(shown(english ? "All" : "Tout"));
        // Choosing compare mode hides the strip in the same frame.
        const tarsk::paint::DrawnText* compare = h.find_text(english ? "Compare" : "Comparaison");
        ASSERT_NE(compare, nullptr);
        // The press and the release are given separate frames, so that the frame handling the
        // choice is the one whose texts are checked.
        h.mouse_move(compare->x + 3, compare->y + 3);
        h.mouse_down();
        frame(*a);
        h.mouse_up();
        frame(*a);
        EXPECT_TRUE(a->compare_mode);
        EXPECT_FALSE(shown(english ? "Laps:" : "Tours :"));
        // Going back to the raw mode shows the strip again without setting the laps anew: compare
        // mode hid them and didn't remove them.
        ASSERT_TRUE(click_text(*a, english ? "Raw" : "Brut"));
        EXPECT_FALSE(a->compare_mode);
        frame(*a);
        EXPECT_TRUE(shown(english ? "Laps:" : "Tours :"));
    }
}

TEST_F(MenuBarTest, FileMenuOpensSavesClosesAndQuits) {
    auto a = make_app();
    // Open: the dialog asks for a data file and the chosen one becomes the recording.
    answer = std::optional<fs::path>(SAMPLE);
    ASSERT_TRUE(choose(*a, "Fichier", "Ouvrir fichier…"));
    // The number of dialogs is followed through the whole test: one after opening, two after
    // saving, and still two at the end, so closing and quitting asked for no file.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, sys::platform::DialogRequest::Kind::Open);
    ASSERT_TRUE(app_test::finish_start_up_open(*a, h)) << "read on the worker, as at start-up";
    ASSERT_TRUE(a->session);
    EXPECT_EQ(a->session->source, SAMPLE.string());
    EXPECT_FALSE(shown("Ouvrir fichier…")) << "the menu closed after acting";

    // Save QRN: the compact save is written where the dialog says.
    const fs::path out = home_ / "saved.qrn";
    answer = std::optional<fs::path>(out);
    ASSERT_TRUE(choose(*a, "Fichier", "Sauver fichier QRN…"));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].kind, sys::platform::DialogRequest::Kind::Save);
    // The save is read back with the QRN reader, which proves more than the file's existence; on
    // failure the error and status texts are printed as well.
    auto saved = recording::qrn::load_file(out.string());
    ASSERT_TRUE(saved) << saved.error() << " / " << a->error_text.value_or("") << " / "
                       << a->status.value_or("");
    EXPECT_EQ(saved->recording.channels.size(), a->session->channels.size());

    // Close: the confirmation opens with its reset option cleared; Cancel keeps everything.
    a->close_reset_layout = true;
    ASSERT_TRUE(choose(*a, "Fichier", "Fermer la séance…"));
    EXPECT_TRUE(a->close_confirm_open);
    EXPECT_FALSE(a->close_reset_layout);
    EXPECT_TRUE(a->session) << "closing waits for the confirmation";
    ASSERT_TRUE(click_text(*a, "Annuler"));
    EXPECT_FALSE(a->close_confirm_open);
    EXPECT_TRUE(a->session);
    ASSERT_TRUE(choose(*a, "Fichier", "Fermer la séance…"));
    ASSERT_TRUE(click_text(*a, "Fermer"));
    EXPECT_FALSE(a->close_confirm_open);
    EXPECT_FALSE(a->session);
    EXPECT_EQ(a->status, "Séance fermée.");
    EXPECT_FALSE(a->status_warning);

    // Quit asks the event loop to close the window, without a question.
    EXPECT_FALSE(tarsk::take_close_request(h.ctx()));
    ASSERT_TRUE(choose(*a, "Fichier", "Quitter"));
    EXPECT_TRUE(tarsk::take_close_request(h.ctx()));
    EXPECT_FALSE(tarsk::take_close_request(h.ctx())) << "the request is taken once";
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(MenuBarTest, EntriesNeedingARecordingDoNothingWithoutOne) {
    auto a = make_app();
    // A path is ready in the fake, so an entry that wrongly opened a dialog would get an answer
    // and go on to act, besides leaving its trace in asked.
    answer = std::optional<fs::path>(home_ / "x.json");
    struct Entry {
        const char* menu;
        const char* label;
    } entries[] = {
        {"Fichier", "Fusionner des fichiers…"},
        {"Fichier", "Sauver fichier QRN…"},
        {"Fichier", "Fermer la séance…"},
        {"Séance", "Laps (découpe)…"},
        {"Séance", "Mode découpe (curseur)"},
        {"Séance", "Mode Comparaison"},
        {"Séance", "Profil véhicule…"},
        {"Canaux", "Fusion (Kalman)…"},
        {"Canaux", "Canaux virtuels…"},
        {"Canaux", "Alias de canaux…"},
        {"Fenêtres", "Graphe temporel…"},
        {"Fenêtres", "Rapport de laps…"},
        {"Fenêtres", "Carte GPS"},
        {"Fenêtres", "Miniature circuit"},
        {"Affichage", "Sauver la disposition…"},
        {"Affichage", "Mosaïque"},
    };
    // The entries share one App without a recording. For each, the click must land on a drawn
    // label and then change nothing: no panel or mode, no window, no dialog.
    for (const Entry& e : entries) {
        ASSERT_TRUE(choose(*a, e.menu, e.label)) << e.label << " is drawn";
        EXPECT_TRUE(shown(e.label)) << e.label << ": a greyed entry leaves the menu open";
        EXPECT_FALSE(a->merge_dialog_open || a->close_confirm_open || a->laps_panel_open || a->cut_mode ||
                     a->compare_mode || a->vehicle_profile_open || a->fusion_panel->open ||
                     a->virtual_channel_form->open || a->aliases_open || a->minimap.open || a->map ||
                     a->arrange_countdown != 0)
            << e.label;
        EXPECT_TRUE(a->windows.empty()) << e.label;
        EXPECT_TRUE(asked.empty()) << e.label;
        // The greyed entry left its menu open. Escape closes it, so that the next turn starts from
        // a closed bar, as choose expects.
        h.key_press(tarsk::input::Key::Escape);
        frame(*a);
    }
    // Entries that need no recording stay enabled.
    ASSERT_TRUE(choose(*a, "Séance", "Circuits…"));
    EXPECT_TRUE(a->circuits_open);
    // Without a recording there is no track to take a name from, so the name stays empty.
    EXPECT_EQ(a->circuit_name, "");
    ASSERT_TRUE(choose(*a, "Canaux", "Glossaire des canaux…"));
    EXPECT_TRUE(a->glossary_open);
    ASSERT_TRUE(choose(*a, "Aide", "À propos"));
    EXPECT_TRUE(a->about.open);
}

// "Vue vidéo" needs a linked video, not a recording: each choice adds a view, looking front,
// right, left, then rear.
TEST_F(MenuBarTest, VideoViewNeedsALinkedVideo) {
    auto a = make_app();
    ASSERT_TRUE(choose(*a, "Fenêtres", "Vue vidéo"));
    EXPECT_TRUE(shown("Vue vidéo")) << "greyed without a video: the menu stays open";
    EXPECT_FALSE(a->video);
    h.key_press(tarsk::input::Key::Escape);
    frame(*a);
    // A link is enough to enable the entry: no file is made at this path and no recording is
    // installed.
    a->show_video(VideoLink{std::nullopt, (home_ / "clip.mp4").string(), 0.0, false});
    // The video window already has a view of its own, so the test counts from here instead of
    // assuming zero.
    const std::size_t before = a->video->views.size();
    // Five choices go past the four directions. With one view to begin with, the angles run 0, 90,
    // −90, 180, 180, 180: from the fourth view on, they all look to the rear.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(choose(*a, "Fenêtres", "Vue vidéo"));
    EXPECT_FALSE(a->session);
    ASSERT_EQ(a->video->views.size(), before + 5);
    // Every view in order, the window's own first one included: 0°, 90°, −90°, then 180°.
    for (std::size_t i = 0; i < a->video->views.size(); ++i)
        EXPECT_EQ(a->video->views[i].yaw, i == 0 ? 0.0f : i == 1 ? 90.0f : i == 2 ? -90.0f : 180.0f) << i;
    EXPECT_EQ(a->video->views.back().fov, 100.0f);
}

TEST_F(MenuBarTest, EntriesActOnARecording) {
    auto a = make_app();
    a->install_session(small_recording(home_ / "run12.csv"));
    // Set after the install and read further down, where opening the circuits panel copies it into
    // the blank circuit name.
    a->file_meta.track = "Magny";
    ASSERT_TRUE(choose(*a, "Fenêtres", "Graphe temporel…"));
    ASSERT_TRUE(choose(*a, "Fenêtres", "Rapport de laps…"));
    ASSERT_EQ(a->windows.size(), 2u);
    // The number in a title is the window's id: the two windows take 0 and 1, which leaves 2 as
    // the next id.
    EXPECT_EQ(a->windows[0].title, "Graphe temporel \u2014 #0");
    EXPECT_EQ(a->windows[1].title, "Rapport de laps \u2014 #1");
    EXPECT_EQ(a->windows[1].kind, WindowKind::LapReport);
    EXPECT_EQ(a->next_window_id, 2u);
    ASSERT_TRUE(choose(*a, "Fenêtres", "Miniature circuit"));
    EXPECT_TRUE(a->minimap.open);
    ASSERT_TRUE(choose(*a, "Séance", "Circuits…"));
    EXPECT_EQ(a->circuit_name, "Magny") << "a blank circuit name takes the file's track";
    // Leftovers of an earlier split are put in place on purpose: entering the mode must drop both
    // the pending cut and the raised confirmation.
    a->cut_confirm = true;
    a->pending_cuts = {0.1};
    ASSERT_TRUE(choose(*a, "Séance", "Mode découpe (curseur)"));
    EXPECT_TRUE(a->cut_mode);
    EXPECT_FALSE(a->cut_confirm);
    EXPECT_TRUE(a->pending_cuts.empty());
    ASSERT_TRUE(choose(*a, "Séance", "Mode Comparaison"));
    ASSERT_TRUE(choose(*a, "Séance", "Mode Comparaison"));
    EXPECT_TRUE(a->compare_mode) << "the entry sets the mode, it does not toggle it";
    ASSERT_TRUE(choose(*a, "Outils", "Studio vidéo…"));
    EXPECT_TRUE(a->studio_open);
    EXPECT_TRUE(shown("Mise en page"));
    // The studio is closed and a frame drawn without it before the menus are used again.
    a->studio_open = false;
    frame(*a);

    // The lap bar entry keeps the menu open; the arrangement entries close it.
    ASSERT_TRUE(choose(*a, "Affichage", "Barre de tours"));
    EXPECT_FALSE(a->show_lap_bar);
    EXPECT_TRUE(shown("Barre de tours"));
    // Clicked directly rather than through choose: the menu is still open after the lap bar entry,
    // and clicking its title again would close it.
    ASSERT_TRUE(click_text(*a, "Fenêtres flottantes"));
    EXPECT_EQ(a->layout_mode, LayoutMode::Floating);
    frame(*a);
    EXPECT_FALSE(shown("Fenêtres flottantes"));
    ASSERT_TRUE(choose(*a, "Affichage", "Mosaïque"));
    EXPECT_GT(a->arrange_countdown, 0) << "the floating windows are being arranged over the next frames";

    // Save and load a layout through the dialog fake.
    const fs::path layout = home_ / "mine.json";
    answer = std::optional<fs::path>(layout);
    ASSERT_TRUE(choose(*a, "Affichage", "Sauver la disposition…"));
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().file_name, "quarn_layout.json");
    ASSERT_EQ(asked.back().filters.size(), 1u);
    EXPECT_EQ(asked.back().filters[0].name, "JSON");
    ASSERT_TRUE(fs::exists(layout));
    // The windows are removed first, so the two found after loading can come from the file alone.
    a->windows.clear();
    ASSERT_TRUE(choose(*a, "Affichage", "Charger une disposition…"));
    // Both come back: the time graph that never had a curve too, empty.
    ASSERT_EQ(a->windows.size(), 2u);
    EXPECT_EQ(a->windows[0].kind, WindowKind::Time);
    EXPECT_TRUE(a->windows[0].curves.empty());
    EXPECT_EQ(a->windows[1].kind, WindowKind::LapReport);

    // A layout that can't be read, or written, is said, and changes nothing.
    const fs::path broken = home_ / "broken.json";
    write(broken, "{ not json");
    answer = std::optional<fs::path>(broken);
    ASSERT_TRUE(choose(*a, "Affichage", "Charger une disposition…"));
    ASSERT_TRUE(a->error_text);
    EXPECT_TRUE(a->error_text->starts_with("Disposition illisible : ")) << *a->error_text;
    // The two windows from the earlier load are still there: a file that can't be parsed doesn't
    // replace the arrangement with an empty one.
    EXPECT_EQ(a->windows.size(), 2u);
    // Cleared so that the next check can't be met by the message of the failed load.
    a->error_text.reset();
    // The parent folder doesn't exist, so the write fails whatever the rights of the test's user.
    answer = std::optional<fs::path>(home_ / "no-such-folder" / "mine.json");
    ASSERT_TRUE(choose(*a, "Affichage", "Sauver la disposition…"));
    ASSERT_TRUE(a->error_text);
    EXPECT_TRUE(a->error_text->starts_with("Disposition non enregistrée : ")) << *a->error_text;
}

TEST_F(MenuBarTest, LapPickAndZoom) {
    // No frame is drawn in this test: apply_lap_pick is called directly. The range it asks for
    // therefore stays in pending_time_range, where it can be read before a drawing takes it.
    app::App a;
    a.about.open = false;
    Recording r = small_recording("run.csv");
    r.time = {0.0, 1.0, 2.0, 3.0, 4.0};
    // The time base has grown from four to five values, so each channel gets a fifth to keep the
    // lengths equal.
    for (Channel& c : r.channels) c.values.push_back(0);
    a.install_session(std::move(r));
    a.laps = {{1, 0.0, 1.0}, {2, 1.0, 2.0}, {3, 2.0, 3.0}, {4, 3.0, 4.0}};
    // One marker per lap, with the same value everywhere, so that a changed slot stands out.
    a.lap_markers.assign(4, 255);
    plot_window::PlotWindow time(0, "t", {}, YLayout{});
    time.x_range = {0.5, 0.7};
    plot_window::PlotWindow table(1, "x", {}, YLayout{});
    table.kind = WindowKind::Table;
    a.windows = {time, table};
    using app::barre_menus::apply_lap_pick;
    using app::barre_menus::MarkerChoice;

    // Picking adds a lap at the end of the selection and picking it again removes it: 3 then 1
    // gives {3, 1}, in the order picked and not sorted, and a second 3 leaves {1}.
    apply_lap_pick(a, 3, {});
    apply_lap_pick(a, 1, {});
    EXPECT_EQ(a.selected_laps, (std::vector<std::size_t>{3, 1}));
    ASSERT_TRUE(a.laps_view);
    // The range the time graph takes at its next drawing: the two laps end to end.
    EXPECT_EQ(a.windows[0].pending_time_range, (std::pair<double, double>{0.0, 2.0}));
    // The laps view has its own time starting at 0, so the cursor goes to the start of that view
    // and not to a time of the full recording.
    EXPECT_EQ(a.cursor, 0.0);
    EXPECT_FALSE(a.windows[1].pending_time_range) << "only time graphs zoom";
    apply_lap_pick(a, 3, {});
    EXPECT_EQ(a.selected_laps, (std::vector<std::size_t>{1}));

    // All: the whole recording, the cursor at its first time, the range shown before kept.
    a.windows[0].zoom_undo.clear();
    // Not a lap but a special value: it empties the selection, drops the laps view and asks for
    // the full range, here 0 to 4.
    apply_lap_pick(a, app::barre_menus::all_laps, {});
    EXPECT_TRUE(a.selected_laps.empty());
    EXPECT_FALSE(a.laps_view);
    EXPECT_EQ(a.windows[0].pending_time_range, (std::pair<double, double>{0.0, 4.0}));
    EXPECT_EQ(a.windows[0].zoom_undo.size(), 1u);

    // A marker first, then the pick; a marker beyond the list is dropped.
    apply_lap_pick(a, std::nullopt, MarkerChoice{2, 3});
    apply_lap_pick(a, std::nullopt, MarkerChoice{9, 0});
    EXPECT_EQ(a.lap_markers, (std::vector<std::uint8_t>{255, 255, 3, 255}));

    // A time base without extent zooms nothing and leaves the cursor.
    a.session->time = {2.0};
    a.cursor = 1.5;
    a.windows[0].pending_time_range.reset();
    apply_lap_pick(a, app::barre_menus::all_laps, {});
    EXPECT_FALSE(a.windows[0].pending_time_range);
    EXPECT_EQ(a.cursor, 1.5);
}

TEST_F(MenuBarTest, CurvesFollowTheTickedLapsRecording) {
    app::App a;
    a.about.open = false;
    Recording r = small_recording("run.csv");
    r.time = {0.0, 1.0, 2.0, 3.0, 4.0};
    for (Channel& c : r.channels) c.values.push_back(0);
    r.channels[0].cal = ChannelCal{2.0, 0.0, "m"};  // a processed series
    a.install_session(std::move(r));
    a.laps = {{1, 0.0, 1.0}, {2, 1.0, 2.0}, {3, 2.0, 3.0}, {4, 3.0, 4.0}};
    a.lap_markers.assign(4, 255);
    plot_window::Curve c = plot_window::Curve::make(0, {0, 0, 0, 255});
    // Computes the series on the full recording first, so that the pick below has an outdated
    // series to replace.
    c.refresh(*a.session);
    a.windows = {plot_window::PlotWindow(0, "t", {c}, YLayout{})};
    // This time lies in the full recording but outside a view of one lap, which lasts one second
    // from 0, so the pick has to bring the cursor back within 1.0.
    a.cursor = 3.5;
    app::barre_menus::apply_lap_pick(a, 2, {});
    ASSERT_TRUE(a.laps_view);
    const plot_window::Curve& k = a.windows[0].curves[0];
    ASSERT_TRUE(k.series);
    EXPECT_EQ(k.series->size(), a.laps_view->channels[0].values.size())
        << "the series is rebuilt on the recording now shown";
    EXPECT_LE(a.cursor, 1.0);
    // The way back needs the same rebuild: the series must have the session's five values again,
    // not the shorter length of the lap.
    app::barre_menus::apply_lap_pick(a, app::barre_menus::all_laps, {});
    ASSERT_TRUE(a.windows[0].curves[0].series);
    EXPECT_EQ(a.windows[0].curves[0].series->size(), a.session->channels[0].values.size());
}

TEST_F(MenuBarTest, LanguageSubmenuSwitchesAndSaves) {
    auto a = make_app();
    frame(*a);
    ASSERT_TRUE(click_text(*a, "Affichage"));
    frame(*a);
    const tarsk::paint::DrawnText* lang = h.find_text("Langue");
    ASSERT_NE(lang, nullptr);
    h.mouse_move(lang->x + 3, lang->y + 3);
    h.frames(20, [&] { a->update(h.ctx()); });  // the submenu opens on hover
    ASSERT_TRUE(click_text(*a, "English"));
    EXPECT_EQ(a->lang, sys::Lang::En);
    // Read back from the stored settings, which shows that the choice was saved by the menu itself
    // and not left until the application closes.
    EXPECT_EQ(records::prefs::load_settings().lang, sys::Lang::En);
    frame(*a);
    EXPECT_TRUE(shown("File"));
    EXPECT_FALSE(shown("English")) << "the menu closed";
}

// Status and warning texts set once, in French, read in English after Affichage → Langue →
// English and in French again after Display → Language → Français: a load with its circuit
// recognised, the start's and the layout's warnings, an import, a fusion, a save.
TEST_F(MenuBarTest, StatusTextsSetOnceFollowTheLanguageSwitch) {
    // One row of the table: before puts files in place ahead of the App, make produces the message
    // in French, and parts lists fragments to look for in either language.
    struct Case {
        const char* what;
        std::function<void(const fs::path& home)> before;  // files in place before the start
        std::function<void(app::App&, const fs::path& home)> make;
        std::vector<std::pair<const char*, const char*>> parts;  // French, English
    };
    // An ASSERT inside a lambda leaves only that lambda, so the loop below asks HasFatalFailure
    // before going on.
    auto load = [this](app::App& a, const fs::path&) {
        app_test::open_now(a, SAMPLE);
        ASSERT_TRUE(app_test::finish_start_up_open(a, h));
    };
    // The circuit's name is data and stays the same in both texts; only the words around it and
    // the applied item are translated.
    const char* const circuit_fr = "Circuit reconnu : Velkor – piste d'essai. Appliqué : ligne d'arrivée.";
    const char* const circuit_en = "Circuit recognised: Velkor – piste d'essai. Applied: finish line.";
    const std::vector<Case> cases = {
        {"load and circuit recognition", {}, load, {{circuit_fr, circuit_en}}},
        {"start and layout warnings",
         [](const fs::path& home) {
             // Written before the App is created, because preferences are read at the start. 1e39
             // is beyond the largest float, about 3.4e38, so the font size can't be kept and its
             // default is reported.
             write(records::prefs::prefs_path(),
                   R"({"appearance":{"font_size":1e39},"hide_about_on_startup":true})");
             write(records::prefs::layout_path(), "{ not a layout");
             (void)home;
         },
         load,
         {{"Préférences : valeur hors limites lue comme sa valeur par défaut (font_size = 1e39).",
           "Preferences: out-of-range value read as its default (font_size = 1e39)."},
          {"Fichier de disposition illisible, mis de côté sous « ",
           "Unreadable layout file, kept aside as \u201c"},
          {circuit_fr, circuit_en}}},
        {"camera import",
         {},
         [&](app::App& a, const fs::path& home) {
             load(a, home);
             a.push_camera_channels_status(3);
         },
         {{"3 canaux de la GoPro (GoPro:…)", "3 GoPro channels (GoPro:…)"}}},
        {"fusion",
         {},
         [&](app::App& a, const fs::path& home) {
             load(a, home);
             a.request_fusion();
             // The fusion goes on over several frames, so frames are run until the panel stops
             // reporting it. The limit of two minutes turns a stuck job into a failed test instead
             // of an endless one.
             const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
             while (a.fusion_panel->running && std::chrono::steady_clock::now() < until) {
                 frame(a);
                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
             }
             ASSERT_FALSE(a.fusion_panel->running);
         },
         {{"Fusion terminée : ", "Fusion done: "}}},
        {"save",
         {},
         [&](app::App& a, const fs::path& home) {
             load(a, home);
             a.save_qrn_to(home / "run.qrn");
         },
         {{"Enregistré : run.qrn", "Saved: run.qrn"}}},
        {"MapTiler key not written",
         {},
         [](app::App& a, const fs::path&) {
             const auto key = app::settings::maptiler_key_path();
             ASSERT_TRUE(key);
             // A folder in the file's place makes the write fail. It is removed afterwards, as the
             // key's path doesn't depend on the case.
             fs::create_directories(*key);  // a folder where the key goes
             a.maptiler_key = "abc";
             a.store_maptiler_key();
             fs::remove(*key);
         },
         {{"Clé MapTiler non enregistrée : ", "MapTiler key not saved: "},
          {"n'est pas un fichier ordinaire : rien n'a été écrit.",
           "is not a regular file: nothing was written."}}},
        {"preferences not written",
         {},
         [&](app::App& a, const fs::path&) {
             // The write goes on in the background, so its failure is known after the wait, and
             // the frame that follows brings it into the status.
             fs::create_directories(records::prefs::prefs_path());  // a folder where the preferences go
             a.persist_prefs();
             records::prefs::wait_for_prefs_writes();
             frame(a);
         },
         {{"Préférences non enregistrées : ", "Preferences not saved: "},
          {"n'est pas un fichier ordinaire : rien n'a été écrit.",
           "is not a regular file: nothing was written."}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path home = home_ / c.what;
        fs::create_directories(home);
        // The wait comes before the removal: a write still under way from the previous case could
        // otherwise put the file back and pass its settings on to this one.
        records::prefs::wait_for_prefs_writes();
        fs::remove(records::prefs::prefs_path());
        fs::remove(records::prefs::layout_path());
        if (c.before) c.before(home);
        // Back to French before the App exists, since the case before may have ended in another
        // state and the messages must be made in French.
        sys::set_language(sys::Lang::Fr);
        auto a = make_app();
        c.make(*a, home);
        if (HasFatalFailure()) return;
        // Three readings of one message that isn't made again: as made, after switching to
        // English, and after switching back.
        for (bool english : {false, true, false}) {
            // On the first turn the App is already in French, so the menu isn't used; the second
            // turn switches to English and the third back.
            if (english || a->lang == sys::Lang::En) switch_language(*a, english);
            if (HasFatalFailure()) return;
            ASSERT_TRUE(a->status);
            // Each fragment must be there in the current language and absent in the other, so a
            // text that kept both, or was translated only in part, fails.
            for (const auto& [fr, en] : c.parts) {
                EXPECT_NE(a->status->find(english ? en : fr), std::string::npos) << *a->status;
                EXPECT_EQ(a->status->find(english ? fr : en), std::string::npos) << *a->status;
            }
        }
    }
}

// Errors and warnings made once, in French, some on a worker, read in English after Affichage →
// Langue → English and in French again after the switch back, in the application's texts and
// in the window: files that fail to open, a studio export refused, a fusion refused for an IMU
// mounted upside down, elevation downloads that fail, saves that cannot be written.
TEST_F(MenuBarTest, ErrorTextsSetOnceFollowTheLanguageSwitch) {
    using namespace std::chrono_literals;
    // As in the test above, with one more function saying where the message is kept, since errors,
    // the studio and the fusion panel store theirs in different places.
    struct Case {
        const char* what;
        std::function<void(app::App&, const fs::path& home)> make;
        std::function<std::string(const app::App&)> text;        // where the application keeps it
        std::vector<std::pair<const char*, const char*>> parts;  // French, English
    };
    // Runs frames until opening, fusion and elevation work have all ended. One more frame follows
    // so that the last result is taken in, and the final check tells a finished job from one
    // stopped by the time limit.
    auto until_idle = [&](app::App& a) {
        const auto until = std::chrono::steady_clock::now() + 2min;
        while ((a.pending_open || a.fusion_runner->busy() || a.elevation_running()) &&
               std::chrono::steady_clock::now() < until) {
            frame(a);
            std::this_thread::sleep_for(2ms);
        }
        frame(a);
        ASSERT_FALSE(a.pending_open || a.fusion_runner->busy() || a.elevation_running());
    };
    auto error = [](const app::App& a) { return a.error_text.value_or(""); };
    // Returns the function for a table row. The name and the file maker are copied into it because
    // these parameters are gone by the time the row runs; the rest lives in the test body and is
    // used by reference.
    auto open_on_worker = [&](const char* name, std::function<void(const fs::path&)> make_file) {
        return [&, name, make_file](app::App& a, const fs::path& home) {
            make_file(home / name);
            a.start_background_open(home / name);
            until_idle(a);
        };
    };
    test_support::FakeHttpServer failing(
        [](const test_support::FakeRequest&) { return test_support::reply(404); });
    // The status is 200 and the body well formed, but sending stops early, so the failure comes
    // from the transfer and not from the server's answer.
    test_support::FakeHttpServer cutting([](const test_support::FakeRequest&) {
        test_support::FakeReply r = test_support::reply(200, "{\"elevation\":[250,250,250,250]}");
        r.cut_after = 4;
        return r;
    });
    // Points the elevation service at a local server through the environment for the length of one
    // case, then removes the variable so that it doesn't reach the next. The server is used by
    // reference and outlives the table.
    auto elevation_from = [&](const test_support::FakeHttpServer& server) {
        return [&](app::App& a, const fs::path&) {
            sys::platform::set_env("VELKOR_OPEN_METEO_URL", server.base_url());
            Recording r;
            r.source = "gps.csv";
            // Three positions in a short line are enough for there to be something to ask the
            // server about.
            r.time = {0.0, 1.0, 2.0};
            r.channels = {Channel{.name = "gps_lat", .values = {45.0, 45.001, 45.002}},
                          Channel{.name = "gps_lng", .values = {7.0, 7.0, 7.0}}};
            a.install_session(std::move(r));
            a.start_elevation_fetch(0);
            until_idle(a);
            sys::platform::unset_env("VELKOR_OPEN_METEO_URL");
        };
    };
    const std::vector<Case> cases = {
        {"cut CSV",
         open_on_worker("cut.csv", [](const fs::path& f) { write(f, "time,speed\n"); }),
         error,
         {{"cut.csv » : Aucune donnée exploitable dans le fichier.",
           "cut.csv\u201d: No usable data in the file."}}},
        {"non-regular file",
         open_on_worker("pipe.csv", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }),
         error,
         {{"pipe.csv » : Ouverture impossible : pas un fichier ordinaire",
           "pipe.csv\u201d: Cannot open file: not a regular file"}}},
        {"file read on the worker, for a merge",
         [&](app::App& a, const fs::path& home) {
             write(home / "cut.csv", "time,speed\n");
             // The same file as in the first case, but read for a merge, so the message reaches
             // error_text by another path.
             app::fusion_fichiers::add_merge_file(a, (home / "cut.csv").string());
             until_idle(a);
         },
         error,
         {{"Aucune donnée exploitable dans le fichier.", "No usable data in the file."}}},
        {"studio export refused",
         [&](app::App& a, const fs::path&) {
             app_test::open_now(a, SAMPLE);
             a.studio_open = true;
             // The studio is drawn once before the request is raised, and the next frame handles
             // it. The session has no video, so the export is refused.
             frame(a);
             a.studio->export_requested = true;  // as the export bar's button raises it
             frame(a);
         },
         [](const app::App& a) { return a.studio->export_message ? a.studio->export_message->now() : ""; },
         {{"Pas de vidéo dans la séance.", "No video in the session."}}},
        {"fusion refused",
         [&](app::App& a, const fs::path&) {
             sim::Imu upside_down;
             // The third axis points up, so at rest the reading taken for the down axis has the
             // opposite sign to the expected −9,81 and the fusion refuses to run.
             upside_down.mount = sim::Mount::ForwardLeftUp;
             sim::Generated g = sim::generate(sim::circle(), upside_down, {});
             g.rec.source = "upside-down.csv";
             a.install_session(g.rec);
             frame(a);
             a.fusion_panel->open = true;
             a.request_fusion();
             until_idle(a);
         },
         [](const app::App& a) { return a.fusion_panel->outcome.now() + " | " + a.status.value_or(""); },
         {{"Fusion : à l'arrêt, l'accéléro bas lit ",
           "Fusion: standing still, the down accelerometer reads "},
          {" au lieu d'environ −9,81 — vérifier l'orientation de la centrale",
           " instead of about -9.81 — check the IMU's orientation"}}},
        {"elevation server failing",
         elevation_from(failing),
         error,
         {{"Altitude : API élévation : HTTP 404 (limite de débit ? réessayez plus tard)",
           "Elevation: Elevation API: HTTP 404 (rate limit? try again later)"}}},
        {"elevation reply cut short",
         elevation_from(cutting),
         error,
         {{"Altitude : réseau : ", "Elevation: network: "},
          {"réponse interrompue", "reply cut short (detail: "}}},
        {"save into a missing folder",
         [&](app::App& a, const fs::path& home) {
             app_test::open_now(a, SAMPLE);
             // The folder named missing is never created. The reason comes from the system, and it
             // too must follow the language, not just the words in front of it.
             a.save_qrn_to(home / "missing" / "run.qrn");
             frame(a);
         },
         error,
         {{"Écriture impossible : « ", "Cannot write file: \u201c"},
          {"run.qrn » : Aucun fichier ou dossier de ce nom", "run.qrn\u201d: No such file or directory"}}},
        {"glossary export into a missing folder",
         [&](app::App& a, const fs::path& home) {
             app::glossaire::export_chosen(a, home / "missing" / "glossary.json");
             frame(a);
         },
         error,
         {{"Glossaire non exporté : « ", "Glossary not exported: \u201c"},
          {"glossary.json » : Aucun fichier ou dossier de ce nom",
           "glossary.json\u201d: No such file or directory"}}},
        {"save over a device",
         [&](app::App& a, const fs::path&) {
             app_test::open_now(a, SAMPLE);
             // A device exists and can be opened for writing, so the refusal has to come from a
             // check of the file's kind.
             a.save_qrn_to("/dev/full");
             frame(a);
         },
         error,
         {{"Écriture impossible : « /dev/full » n'est pas un fichier ordinaire : rien n'a été écrit.",
           "Cannot write file: \u201c/dev/full\u201d is not a regular file: nothing was written."}}},
        {"no file dialog program",
         [&](app::App& a, const fs::path& home) {
             // PATH is put aside, pointed at a folder without dialog programs, and restored before
             // the frame is drawn. The empty backend replaces the fake, so that the real search
             // for a program takes place.
             const std::optional<std::string> path = sys::platform::env("PATH");
             sys::platform::set_env("PATH", home.string());  // neither zenity nor kdialog in it
             sys::platform::set_dialog_backend({});
             a.open_qrn_metadata_dialog();
             if (path) sys::platform::set_env("PATH", *path);
             frame(a);
         },
         error,
         {{"Aucune boîte de dialogue de fichiers disponible (zenity ou kdialog).",
           "No file dialog available (zenity or kdialog)."}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path home = home_ / c.what;
        fs::create_directories(home);
        // Same order as in the previous test: pending writes end first, then the files are
        // removed, and the App is created last so that it starts without them.
        records::prefs::wait_for_prefs_writes();
        fs::remove(records::prefs::prefs_path());  // nothing remembered from the case before
        fs::remove(records::prefs::layout_path());
        sys::set_language(sys::Lang::Fr);
        auto a = make_app();
        c.make(*a, home);
        if (HasFatalFailure()) return;
        expect_text_follows_language(*a, c.text, c.parts);
    }
}

// Escape closes an open menu and its submenu at once, with the pointer still on the submenu's
// entry; Escape with no menu open is left to the rest of the frame.
TEST_F(MenuBarTest, EscapeClosesTheOpenMenuAndItsSubmenu) {
    auto a = make_app();
    frame(*a);
    ASSERT_TRUE(click_text(*a, "Affichage"));
    frame(*a);
    const tarsk::paint::DrawnText* lang = h.find_text("Langue");
    ASSERT_NE(lang, nullptr);
    h.mouse_move(lang->x + 3, lang->y + 3);
    // The submenu opens after the pointer has rested on its entry for a while, so several frames
    // pass with the pointer still.
    h.frames(20, [&] { a->update(h.ctx()); });
    ASSERT_TRUE(shown("English")) << "the submenu is open";
    // Dear ImGui keeps its open popups on a stack: one for the menu and one for its submenu.
    ASSERT_EQ(h.ctx()->OpenPopupStack.Size, 2);
    h.key_press(tarsk::input::Key::Escape);
    // The closing may take effect after the texts of the first frame are recorded, so the checks
    // look at a second one.
    frame(*a);
    frame(*a);
    EXPECT_EQ(h.ctx()->OpenPopupStack.Size, 0);
    EXPECT_FALSE(shown("English"));
    EXPECT_FALSE(shown("Langue")) << "the menu closed with its submenu";
    // Closing must not count as choosing: the language is unchanged although the submenu was open.
    EXPECT_EQ(a->lang, sys::Lang::Fr);
}

TEST_F(MenuBarTest, CurvesFollowTheirChannelsByName) {
    auto a = make_app();
    Recording r = small_recording(home_ / "run.csv");
    Channel extra;
    extra.name = "rpm";
    extra.values = {1, 2, 3, 4};
    // Inserted in the middle so that its removal shifts a channel: speed_kmh is at 2 now and will
    // be at 1.
    r.channels.insert(r.channels.begin() + 1, extra);  // oil_t, rpm, speed_kmh
    a->install_session(std::move(r));
    plot_window::PlotWindow w(
        0, "w",
        {plot_window::Curve::make(0, {}), plot_window::Curve::make(1, {}), plot_window::Curve::make(2, {})},
        YLayout{});
    a->windows = {w};
    // Windows are kept in two places, in the App itself and in the panel added here. Both hold a
    // curve on speed_kmh, so an update that forgot the panels would show.
    a->panels[0].windows = {};
    a->panels.push_back(app::Panel::named("B"));
    a->panels[1].windows = {plot_window::PlotWindow(1, "v", {plot_window::Curve::make(2, {})}, YLayout{})};
    // Curves store a channel's position, so a removal must be followed by a new look-up by name.
    // Of the curves on 0, 1 and 2, the one on rpm goes, the first keeps 0 and the last becomes 1.
    a->change_channels([](Recording& rec) {
        rec.channels.erase(rec.channels.begin() + 1);  // rpm goes
        return true;
    });
    ASSERT_EQ(a->windows[0].curves.size(), 2u);
    EXPECT_EQ(a->windows[0].curves[0].channel, 0u);
    EXPECT_EQ(a->windows[0].curves[1].channel, 1u) << "speed_kmh moved down by one";
    ASSERT_EQ(a->panels[1].windows[0].curves.size(), 1u);
    EXPECT_EQ(a->panels[1].windows[0].curves[0].channel, 1u);
}

TEST_F(MenuBarTest, TooltipsOnlyOnEnabledEntriesAndDisabledHoverTexts) {
    const char* merge_tip =
        "Réunir plusieurs sources (cadences et bases de temps différentes) sur une timeline commune, puis "
        "enregistrer en QRN";
    const char* tiles_tip = "En mode tuiles, les fenêtres sont déjà rangées en grille";
    auto a = make_app();
    // Opens a menu and rests the pointer on an entry without clicking. The few frames that follow
    // give the tooltip time to appear.
    auto hover = [&](const char* menu, const char* entry) {
        frame(*a);
        EXPECT_TRUE(click_text(*a, menu));
        frame(*a);
        const tarsk::paint::DrawnText* t = h.find_text(entry);
        EXPECT_NE(t, nullptr) << entry;
        // EXPECT doesn't stop the function, so a missing entry must not be followed through a null
        // pointer.
        if (t) h.mouse_move(t->x + 3, t->y + 3);
        h.frames(3, [&] { a->update(h.ctx()); });
    };
    hover("Fichier", "Fusionner des fichiers…");
    EXPECT_FALSE(shown(merge_tip)) << "a greyed entry has no tooltip";
    h.key_press(tarsk::input::Key::Escape);
    frame(*a);
    // Still without a recording, so this entry is greyed as well, but it carries a text made for
    // that state, unlike the merge entry above.
    hover("Affichage", "Mosaïque");
    EXPECT_TRUE(shown(tiles_tip)) << "the disabled-hover text of a greyed entry";
    h.key_press(tarsk::input::Key::Escape);
    frame(*a);

    a->install_session(small_recording(home_ / "run.csv"));
    // The same entry as at the start, now enabled by the recording, so the difference in tooltip
    // comes from its state alone.
    hover("Fichier", "Fusionner des fichiers…");
    EXPECT_TRUE(shown(merge_tip));
}

TEST_F(MenuBarTest, QrnMetadataOfTheOpenSaveElseAskedFor) {
    auto a = make_app();
    a->install_session(small_recording(home_ / "run.csv"));
    EXPECT_FALSE(a->current_qrn_file());
    // Not a save: a file is asked for, and its metadata loaded.
    const fs::path save = home_ / "Run.QRN";
    // A real save under a name in capitals: it serves first as the file chosen in the dialog, then
    // to show that the extension's case doesn't matter.
    ASSERT_TRUE(recording::qrn::save(save.string(), *a->session, a->lap_config, a->aliases, std::nullopt));
    answer = std::optional<fs::path>(save);
    ASSERT_TRUE(choose(*a, "Fichier", "Métadonnées QRN…"));
    ASSERT_EQ(asked.size(), 1u);
    ASSERT_EQ(asked[0].filters.size(), 1u);
    EXPECT_EQ(asked[0].filters[0].extensions, std::vector<std::string>{"qrn"});
    EXPECT_TRUE(a->qrn_metadata_view->open);
    EXPECT_EQ(a->qrn_metadata_view->path, save.string());
    // A recording read from a save (extension in any case): shown at once, no dialog.
    *a->qrn_metadata_view = {};
    // Only the source is changed: it alone decides whether the open recording counts as a save.
    a->session->source = save.string();
    EXPECT_EQ(a->current_qrn_file(), save);
    ASSERT_TRUE(choose(*a, "Fichier", "Métadonnées QRN…"));
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(a->qrn_metadata_view->open);

    // The window: header, tree/text switch and copy; the tree's rows, then the printed text.
    frame(*a);
    EXPECT_TRUE(shown("Ouvrir…"));
    EXPECT_TRUE(shown(save.string()));
    EXPECT_TRUE(shown("Arborescence"));
    ASSERT_TRUE(shown("Copier"));
    // The content is either the tree together with its printed text, or an error message. Here it
    // must be the pair, whose text is compared with the window and the clipboard below.
    const auto* loaded = std::get_if<std::pair<JsonTree, std::string>>(&a->qrn_metadata_view->content);
    ASSERT_NE(loaded, nullptr);
    const bool rows =
        std::any_of(h.texts().begin(), h.texts().end(), [](const auto& t) { return t.text.ends_with(" :"); });
    EXPECT_TRUE(rows) << "the tree's scalar rows";
    // The tree is shown first, so the printed text must not be drawn until Texte is chosen.
    EXPECT_FALSE(shown(loaded->second));
    ASSERT_TRUE(click_text(*a, "Texte"));
    frame(*a);
    EXPECT_EQ(a->qrn_metadata_view->view_mode, 1);
    EXPECT_TRUE(shown(loaded->second));
    ASSERT_TRUE(click_text(*a, "Copier"));
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), loaded->second);
    // "Ouvrir…" asks for another save.
    ASSERT_TRUE(click_text(*a, "Ouvrir…"));
    EXPECT_EQ(asked.size(), 2u);
    // A save deleted since it was opened is asked for again.
    fs::remove(save);
    // The source still names the save, but the file is gone, so the path isn't returned: the
    // file's existence is checked at each call and not remembered.
    EXPECT_FALSE(a->current_qrn_file());
}

TEST_F(MenuBarTest, QrnMetadataErrorInPlaceOfTheView) {
    auto a = make_app();
    const fs::path bad = home_ / "bad.qrn";
    { std::ofstream(bad) << "not a save"; }
    // Reads straight into the view, without menu or dialog. Content that isn't a save puts a
    // message in the variant instead of the tree and text.
    recording::qrn::read_metadata_json(*a->qrn_metadata_view, bad.string());
    ASSERT_TRUE(std::holds_alternative<std::string>(a->qrn_metadata_view->content));
    frame(*a);
    EXPECT_TRUE(shown(std::get<std::string>(a->qrn_metadata_view->content)));
    // The switch between tree and text stays in place on an error; the copy button doesn't.
    EXPECT_TRUE(shown("Arborescence"));
    EXPECT_FALSE(shown("Copier")) << "nothing to copy";
}
