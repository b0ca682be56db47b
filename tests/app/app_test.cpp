// The application state without a window: preferences, opening, installing, auto-save, the
// compact-save command and the status bar.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "app/aide.hpp"
#include "app/file_chooser.hpp"
#include "app/home_fixture.hpp"
#include "app/menus/barres.hpp"
#include "app/mod.hpp"
#include "app/panel.hpp"
#include "app/regles.hpp"
#include "app/start_up.hpp"
#include "recording/qrn.hpp"
#include "records/prefs.hpp"
#include "records/prefs_read.hpp"
#include "source_paths.hpp"
#include "support/helper_process.hpp"
#include "support/open_now.hpp"
#include "support/sample_paths.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "system/platform_files.hpp"
#include "tarsk/harness.hpp"
#include "video/engine.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using test_support::SAMPLE;

// HOME points at a fresh folder for the test; dialogs answer from a script.
using AppTest = app_test::HomeFixture;

// Four samples 0.1 s apart. Only oil_t comes with a calibration of its own, and the layout tests
// rely on that to tell a calibration from the file from one set by a layout. The source is a path
// and nothing more: no file has to exist there, since the recording is handed over in memory.
Recording small_recording(const fs::path& source) {
    Recording r;
    r.source = source.string();
    r.time = {0.0, 0.1, 0.2, 0.3};
    Channel a;
    a.name = "oil_t";
    a.values = {90, 91, 92, 93};
    a.cal = ChannelCal{0.5, 1.0, "°C"};
    Channel b;
    b.name = "speed_kmh";
    b.values = {10, 20, 30, 40};
    r.channels = {a, b};
    return r;
}

using app_test::finish_start_up_open;

}  // namespace

// Pins the defaults, the exact text written for them and both file paths, with and without HOME. A
// changed key, key order or number format fails here before it can make existing preference files
// read differently.
TEST_F(AppTest, PreferenceDefaultsTextAndPaths) {
    EXPECT_EQ(records::prefs::prefs_path(), home_ / ".quarn_viewer_prefs.json");
    EXPECT_EQ(records::prefs::layout_path(), home_ / ".quarn_viewer_layout.json");
    // The home is fresh, so there is no file to read and these values come from the defaults
    // alone.
    const Prefs p = records::prefs::load_settings();
    EXPECT_EQ(p.appearance.theme, tarsk::ThemeChoice::Night);
    EXPECT_EQ(p.appearance.font_size, 13.0f);
    EXPECT_EQ(p.lang, sys::Lang::Fr);
    EXPECT_FALSE(p.last_file);
    // The whole text is compared. An empty last_file or lap0 is written as null, while the legacy
    // top-level theme key leaves no line at all when it is unset.
    EXPECT_EQ(records::prefs::prefs_text(Prefs{}),
              "{\n"
              "  \"appearance\": {\n"
              "    \"theme\": \"Night\",\n"
              "    \"font_size\": 13.0,\n"
              "    \"buttons\": \"Filled\",\n"
              "    \"scale\": 1.0\n"
              "  },\n"
              "  \"lang\": \"Fr\",\n"
              "  \"last_file\": null,\n"
              "  \"vbo_utc_offset_h\": 0.0,\n"
              "  \"hide_about_on_startup\": false,\n"
              "  \"lap0\": null\n"
              "}");
    // Without a home folder both files sit in the working folder.
    sys::platform::unset_env("HOME");
    // The fallback names are also different ones: no leading dot and no "viewer" in them.
    EXPECT_EQ(records::prefs::prefs_path(), fs::path("quarn_prefs.json"));
    EXPECT_EQ(records::prefs::layout_path(), fs::path("quarn_layout.json"));
}

// Older files hold the theme in a top-level "theme" key, with names such as Dark and Light.
// load_settings moves it into appearance only when the appearance read is still a default one; as
// soon as a font size or scale differs, the appearance's own theme wins. Dark becomes Night and
// Light becomes Paper.
TEST_F(AppTest, LegacyThemeMigration) {
    using T = tarsk::ThemeChoice;
    // One preference file with the theme and scale expected after loading. An appearance read
    // without a theme counts as Paper, not Night: that is why {"scale":1.25} with a legacy Lab
    // ends as Paper at 1.25, the legacy key being ignored because the scale is not the default.
    struct Case {
        const char* file;
        T theme;
        float scale;
    } cases[] = {
        // Without the migration each of these reads as another theme.
        {R"({"appearance":{"theme":"Paper"},"theme":"Dark"})", T::Night, 1.0f},  // a default appearance
        {R"({"theme":"Light"})", T::Paper, 1.0f},
        {R"({"theme":"Draft"})", T::Draft, 1.0f},
        {R"({"theme":"Oscilloscope"})", T::Oscilloscope, 1.0f},
        {R"({"appearance":{},"theme":"draft"})", T::Paper, 1.0f},  // case counts: unknown, left as read
        {R"({"appearance":{},"theme":"Dark"})", T::Night, 1.0f},   // empty appearance is a default
        {R"({"appearance":{"font_size":14},"theme":"Paper"})", T::Paper, 1.0f},  // own theme kept (Paper)
        {R"({"appearance":{"theme":"Lab","font_size":14},"theme":"Draft"})", T::Lab, 1.0f},
        {R"({"appearance":{"scale":1.25},"theme":"Lab"})", T::Paper, 1.25f},
        {R"({"lang":"Fr",,})", T::Night, 1.0f},  // broken file: defaults
    };
    for (const Case& c : cases) {
        write(records::prefs::prefs_path(), c.file);
        const Prefs p = records::prefs::load_settings();
        EXPECT_EQ(p.appearance.theme, c.theme) << c.file;
        EXPECT_EQ(p.appearance.scale, c.scale) << c.file;
        // The legacy field has to be empty after loading, whether it was used or ignored. If it
        // stayed set, it would be saved again and the migration would be applied anew at the next
        // start.
        EXPECT_FALSE(p.theme) << c.file;
        // What is written keeps the migrated theme and no legacy key.
        const std::string text = records::prefs::prefs_text(p);
        // Goes through the plain parser rather than load_settings, so the migration has no part in
        // the result: the theme must already be in the appearance section of the text.
        auto back = prefs_from_json(text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->appearance.theme, c.theme) << c.file;
        EXPECT_FALSE(back->theme) << text;
    }
    // The legacy name of a layout file, when the preference file is missing, works the same way.
    records::prefs::wait_for_prefs_writes();
    // The wait above comes first because preference writes may still be running; one that landed
    // after this removal would bring the file back, and the layout file would not be consulted.
    fs::remove(records::prefs::prefs_path());
    write(records::prefs::layout_path(), R"({"theme":"Light"})");
    EXPECT_EQ(records::prefs::load_settings().appearance.theme, T::Paper);
    // No preference file: language and legacy theme come from the layout file.
    records::prefs::wait_for_prefs_writes();
    fs::remove(records::prefs::prefs_path());
    write(records::prefs::layout_path(), R"({"lang":"En","theme":"Paper"})");
    const Prefs p = records::prefs::load_settings();
    EXPECT_EQ(p.lang, sys::Lang::En);
    EXPECT_EQ(p.appearance.theme, T::Paper);
}

// Covers which file a new App opens: the argument if there is one, else the remembered last file,
// else none. The blocks share one home and build on each other, so their order matters: the second
// stores the sample as last_file, and the third reopens it from there.
TEST_F(AppTest, ConstructionOpensTheArgumentElseTheLastFile) {
    {
        app::App a;
        EXPECT_FALSE(a.session);
        ASSERT_EQ(a.panels.size(), 1u);
        EXPECT_EQ(a.panels[0].name, "Panneau 1");
        ASSERT_EQ(a.aliases.size(), 4u);
        EXPECT_EQ(a.aliases[3].target, "acc_x");
        EXPECT_TRUE(a.about.open);
        records::prefs::wait_for_prefs_writes();
        // Starting without a recording must not create a preference file. The wait before this
        // check makes sure that a write in the background would have been seen.
        EXPECT_FALSE(fs::exists(records::prefs::prefs_path()));
    }
    {
        app::App a(SAMPLE);
        // The constructor only starts the read. Session, error text and last_file are meaningful
        // once this helper has seen the opening through.
        ASSERT_TRUE(finish_start_up_open(a));
        ASSERT_TRUE(a.session);
        EXPECT_FALSE(a.error_text);
        EXPECT_TRUE(recording::data::channel_index_exact(*a.session, "distance"));
        EXPECT_EQ(a.last_file, SAMPLE.string());
        const Prefs stored = records::prefs::load_settings();
        EXPECT_EQ(stored.last_file, SAMPLE.string());
        // A successful open saves the whole set of preferences, not just the path, so the video
        // engine and acceleration choices appear in the file with their default names.
        EXPECT_EQ(stored.moteur_video, "ffmpeg");
        EXPECT_EQ(stored.accel_ffmpeg, "auto");
    }
    {
        app::App a;  // reopens the remembered file
        ASSERT_TRUE(finish_start_up_open(a));
        ASSERT_TRUE(a.session);
        EXPECT_EQ(a.session->source, SAMPLE.string());
    }
    {
        app::App a(home_ / "missing.csv");  // no fall-back to the remembered file
        ASSERT_TRUE(finish_start_up_open(a));
        // The sample is still remembered at this point. An explicit argument that fails must leave
        // the App empty with an error, rather than quietly show another recording.
        EXPECT_FALSE(a.session);
        EXPECT_TRUE(a.error_text);
    }
    // English from the preferences names the first panel in English.
    Prefs p = records::prefs::load_settings();
    p.lang = sys::Lang::En;
    // With last_file cleared the next App has nothing to reopen, so only the language decides the
    // panel's name.
    p.last_file.reset();
    ASSERT_TRUE(records::prefs::save_prefs(p));
    app::App a;
    EXPECT_EQ(a.panels[0].name, "Panel 1");
}

// Follows a start-up open from the constructor to its end, in both languages, for files that load
// and files that do not. The status first names the file being read; at the end it either names
// the circuit or is empty, with the failure in error_text instead.
TEST_F(AppTest, StartUpFileLoadsOnAWorkerWhileTheWindowSaysSo) {
    struct Case {
        sys::Lang lang;
        fs::path path;
        const char* loading;
        bool loads;
    };
    // The text starts like a compact save but is not one, so this case fails in the reader, while
    // absent.csv fails because there is no file.
    write(home_ / "broken.qrn", "QRN1 not really");
    const std::vector<Case> cases = {
        {sys::Lang::Fr, SAMPLE, "Chargement de « sample_run.csv »…", true},
        {sys::Lang::En, SAMPLE, "Loading \u201csample_run.csv\u201d…", true},
        {sys::Lang::Fr, home_ / "broken.qrn", "Chargement de « broken.qrn »…", false},
        {sys::Lang::En, home_ / "absent.csv", "Loading \u201cabsent.csv\u201d…", false},
    };
    for (const Case& c : cases) {
        // Fresh preferences for each case drop the last_file that an earlier successful case
        // stored. Without that, the check that a failed open remembers nothing would find the
        // sample's path.
        Prefs p;
        p.lang = c.lang;
        ASSERT_TRUE(records::prefs::save_prefs(p));
        app::App a(c.path);
        // Nothing is installed before a frame runs; the status bar tells what is being read.
        EXPECT_TRUE(a.pending_open) << c.path;
        EXPECT_FALSE(a.session);
        // Only the file name is shown, not its folder, and the quotation marks follow the
        // language.
        EXPECT_EQ(a.status.value_or(""), c.loading);
        ASSERT_TRUE(finish_start_up_open(a)) << c.path;
        // The sample's circuit comes with the default library and is named once it is in.
        if (c.loads)
            EXPECT_EQ(a.status.value_or("").rfind(
                          c.lang == sys::Lang::Fr ? "Circuit reconnu" : "Circuit recognised", 0),
                      0u)
                << a.status.value_or("");
        else
            EXPECT_FALSE(a.status) << a.status.value_or("");
        if (c.loads) {
            ASSERT_TRUE(a.session) << a.error_text.value_or("");
            // With that circuit's finish line a fresh machine shows the sample's laps at once.
            EXPECT_EQ(a.laps.size(), 5u);
            EXPECT_EQ(a.session->source, c.path.string());
            EXPECT_FALSE(a.error_text);
            EXPECT_EQ(records::prefs::load_settings().last_file, c.path.string());
        } else {
            EXPECT_FALSE(a.session);
            ASSERT_TRUE(a.error_text);
            EXPECT_FALSE(a.error_text->empty());
            // A path that could not be read is not remembered, so the next start does not run into
            // the same failure.
            EXPECT_FALSE(records::prefs::load_settings().last_file);
        }
    }
}

// Shows that neither the constructor nor the first frames wait for the file. The writer thread
// sets written after it has tried to feed the FIFO, so finding written still false after three
// frames means that nothing blocked until then.
TEST_F(AppTest, StartUpFileThatBlocksDoesNotHoldTheFirstFrame) {
    // A FIFO: reading it waits until a writer comes, which happens only after the frames below.
    const fs::path fifo = home_ / "slow.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Both flags are shared with the writer thread, hence atomic: release tells it that the frames
    // are done, written tells the test that it has finished trying.
    std::atomic<bool> release{false}, written{false};
    std::thread writer([&] {
        // If release never comes because the App is stuck reading, the writer goes ahead after 3
        // s. The stuck read then ends and the written checks fail, instead of the test hanging.
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (!release && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        // Only a reader already waiting is fed; a reader that refused the FIFO leaves none.
        for (int tries = 0; tries < 500; ++tries) {
            // Opening a FIFO for writing with O_NONBLOCK fails at once when no reader has it open,
            // so the thread cannot get stuck here itself. It tries 500 times, 4 ms apart, which is
            // about 2 s.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                const std::string text = "time,speed\n0,1\n0.5,2\n1,3\n";
                (void)!::write(fd, text.data(), text.size());
                ::close(fd);
                break;
            }
            std::this_thread::sleep_for(4ms);
        }
        // Set whether or not a reader was found: it marks the end of the attempts, not a delivered
        // text.
        written = true;
    });
    {
        app::App a(fifo);
        EXPECT_FALSE(written) << "the constructor waited for the file";
        tarsk_test::Harness h;
        for (int i = 0; i < 3; ++i) h.frame([&] { a.update(h.ctx()); });
        EXPECT_FALSE(written);
        release = true;
        ASSERT_TRUE(finish_start_up_open(a));
        // A FIFO is no regular file: refused at once, with its reason.
        EXPECT_FALSE(a.session);
        ASSERT_TRUE(a.error_text);
        EXPECT_NE(a.error_text->find("pas un fichier ordinaire"), std::string::npos) << *a.error_text;
        EXPECT_FALSE(a.status);
    }
    // The lambda uses release, written and fifo by reference, so the thread has to end before they
    // go out of scope. When the App refused the FIFO there is no reader, and this waits until the
    // writer's tries run out.
    writer.join();
}

// A number out of its field's range costs that field alone, with a note; a file that cannot be
// read at all is kept aside, said, and never written over.
TEST_F(AppTest, AnOutOfRangeNumberCostsItsFieldAlone) {
    // The numbers overflow in two ways: 1e999 and -1e999 are too large even for a double, while
    // 1e39 fits a double but not the float that font_size is, whose largest value is about 3.4e38.
    struct Case {
        const char* number;
    } cases[] = {{"1e999"}, {"-1e999"}, {"1e39"}};
    for (const Case& c : cases) {
        // The number is pasted as raw text, since no float could carry it into the file. The
        // doubled braces are fmt's way of writing a single one. The fields around font_size have
        // values other than the defaults, so a reader that gave up on the whole file would be
        // noticed.
        write(records::prefs::prefs_path(),
              fmt::format(R"({{"appearance":{{"theme":"Lab","font_size":{},"scale":1.25}},"lang":"En",)"
                          R"("hide_about_on_startup":true,"vbo_utc_offset_h":2.0}})",
                          c.number));
        app::App a;
        EXPECT_EQ(a.lang, sys::Lang::En) << c.number;
        EXPECT_EQ(a.appearance.theme, tarsk::ThemeChoice::Lab) << c.number;
        EXPECT_EQ(a.appearance.scale, 1.25f) << c.number;
        EXPECT_EQ(a.appearance.font_size, tarsk::Settings{}.font_size) << c.number;
        EXPECT_TRUE(a.about.hide_about_on_startup) << c.number;
        EXPECT_EQ(a.vbo_utc_offset_h, 2.0) << c.number;
        ASSERT_TRUE(a.status) << c.number;
        // The note quotes the number as it stands in the file, "1e999" for example, not as a
        // converted value such as infinity.
        EXPECT_NE(a.status->find(std::string("font_size = ") + c.number), std::string::npos) << *a.status;
        EXPECT_TRUE(a.status_warning);
        // The current language is held outside the App, and these preferences turned it to
        // English. The messages checked below are in French.
        sys::set_language(sys::Lang::Fr);
    }
    EXPECT_FALSE(fs::exists(home_ / ".quarn_viewer_prefs.json.illisible-1")) << "a readable file stays";

    // The layout: one window's bad number, every window still there.
    write(records::prefs::prefs_path(), R"({"hide_about_on_startup":true})");
    {
        // Builds a valid layout with two windows first and damages a single number in its text
        // afterwards, so the bad value is the only thing that can go wrong.
        LayoutConfig l;
        TabConfig t;
        t.name = "Essais";
        for (const char* channel : {"oil_t", "speed_kmh"}) {
            WindowConfig w;
            w.title = channel;
            w.curves.push_back(CurveConfig{.channel = channel});
            t.windows.push_back(w);
        }
        l.tabs.push_back(t);
        std::string text = records::prefs::layout_text(l);
        const std::string zero = "\"man_top\": 0.0";
        const std::size_t at = text.find(zero);
        ASSERT_NE(at, std::string::npos) << text;
        // find stops at the first match, so only the first window's man_top is changed; the second
        // keeps 0.0. Both windows must still be there after loading.
        text.replace(at, zero.size(), "\"man_top\": 1e39");
        write(records::prefs::layout_path(), text);
    }
    app::App a;
    // The panels are checked after a recording has been installed, as the saved layout is laid
    // over a session.
    a.install_session(small_recording(home_ / "run.csv"));
    ASSERT_EQ(a.panels.size(), 1u);
    EXPECT_EQ(a.panels[0].name, "Essais");
    EXPECT_EQ(a.windows.size(), 2u);
    ASSERT_TRUE(a.status);
    EXPECT_NE(
        a.status->find("Disposition : valeur hors limites lue comme sa valeur par défaut (man_top = 1e39)"),
        std::string::npos)
        << *a.status;
    EXPECT_FALSE(fs::exists(home_ / ".quarn_viewer_layout.json.illisible-1"));

    // Not JSON: kept aside and said; the next write makes a new file.
    write(records::prefs::prefs_path(), R"({"lang":"En",,})");
    // The doubled comma makes the text invalid JSON, so no single field can be blamed. The file is
    // renamed with the suffix illisible-1 and its bytes are kept, which the comparison below
    // confirms.
    app::App b;
    ASSERT_TRUE(b.status);
    EXPECT_NE(
        b.status->find(
            "Fichier de préférences illisible, mis de côté sous « .quarn_viewer_prefs.json.illisible-1 »"),
        std::string::npos)
        << *b.status;
    EXPECT_EQ(read(home_ / ".quarn_viewer_prefs.json.illisible-1"), R"({"lang":"En",,})");
    b.persist_prefs();
    EXPECT_TRUE(prefs_from_json(read(records::prefs::prefs_path())));
    // A folder in its place can be neither read nor moved: it is not written over.
    records::prefs::wait_for_prefs_writes();
    fs::remove(records::prefs::prefs_path());
    // A folder with something inside also shows whether a save touched it: if persist_prefs
    // replaced or emptied it, "inside" would be gone.
    fs::create_directories(records::prefs::prefs_path() / "inside");
    app::App c;
    ASSERT_TRUE(c.status);
    EXPECT_NE(c.status->find("impossible à mettre de côté"), std::string::npos) << *c.status;
    c.persist_prefs();
    records::prefs::wait_for_prefs_writes();
    EXPECT_TRUE(fs::is_directory(records::prefs::prefs_path() / "inside"));
}

// The usual start: the last file reopens and its circuit is recognised. The preferences' note
// stays in the status while the file loads and beside the circuit's once it is in.
TEST_F(AppTest, TheStartsNotesStayBesideTheReopenedFilesCircuit) {
    // A copy in the home is remembered as last file, so its name in the loading message is run.csv
    // and the sample itself is left alone.
    fs::copy_file(SAMPLE, home_ / "run.csv");
    write(records::prefs::prefs_path(),
          fmt::format(R"({{"appearance":{{"font_size":1e39}},"hide_about_on_startup":true,)"
                      R"("last_file":"{}"}})",
                      (home_ / "run.csv").string()));
    app::App a;
    ASSERT_TRUE(a.pending_open);
    // Two messages share the status here, the preferences' note and the loading text. When the
    // read ends, the loading text must give way to the circuit's while the note stays.
    ASSERT_TRUE(a.status);
    EXPECT_NE(a.status->find("font_size = 1e39"), std::string::npos) << "while the file loads: " << *a.status;
    EXPECT_NE(a.status->find("Chargement de « run.csv »"), std::string::npos) << *a.status;
    ASSERT_TRUE(app_test::finish_start_up_open(a));
    ASSERT_TRUE(a.session);
    ASSERT_TRUE(a.status);
    EXPECT_NE(a.status->find("Préférences : valeur hors limites"), std::string::npos) << *a.status;
    EXPECT_NE(a.status->find("font_size = 1e39"), std::string::npos) << *a.status;
    EXPECT_NE(a.status->find("Circuit reconnu : Velkor – piste d'essai"), std::string::npos) << *a.status;
    // The circuit's message alone is no warning; the flag comes from the note and must survive the
    // change of messages.
    EXPECT_TRUE(a.status_warning);
    // Said once: the next file installed starts its own status.
    app_test::open_now(a, home_ / "run.csv");
    ASSERT_TRUE(a.status);
    EXPECT_EQ(a.status->find("font_size"), std::string::npos) << *a.status;
}

// A failed open must leave session, channels and last_file as they were. Three kinds of failure
// are tried: contents the reader rejects, an extension that does not go with a known format, and a
// file that is absent.
TEST_F(AppTest, FailedOpensKeepTheCurrentRecording) {
    app::App a(SAMPLE);
    ASSERT_TRUE(finish_start_up_open(a));
    ASSERT_TRUE(a.session);
    const std::size_t channels = a.session->channels.size();
    write(home_ / "broken.qrn", "QRN1 not really");
    write(home_ / "unknown.xyz", "no,header\n");
    for (const fs::path& bad : {home_ / "broken.qrn", home_ / "unknown.xyz", home_ / "absent.csv"}) {
        // Cleared on each round so that the check below sees the error of this very file, not one
        // left by the file before.
        a.error_text.reset();
        app_test::open_now(a, bad);
        EXPECT_TRUE(a.error_text) << bad;
        ASSERT_TRUE(a.session);
        EXPECT_EQ(a.session->source, SAMPLE.string());
        EXPECT_EQ(a.session->channels.size(), channels);
        EXPECT_EQ(a.last_file, SAMPLE.string());
    }
}

TEST_F(AppTest, StatusMessagesJoinAndAClickClearsThem) {
    app::App a;
    a.about.open = false;
    // The first message is a warning and the second is not. The joined status stays a warning,
    // because a later plain message does not take back an earlier one.
    a.push_status("first", true);
    a.push_status("second", false);
    EXPECT_EQ(a.status, "first \u00b7 second");
    EXPECT_TRUE(a.status_warning);

    tarsk_test::Harness h;
    // A first frame is needed to lay the text out; its drawn position then tells where to click.
    h.frame([&] { app::barres::status_bar_panel(a); });
    const tarsk::paint::DrawnText* t = h.find_text("first \u00b7 second");
    ASSERT_NE(t, nullptr);
    h.click(t->x + 4, t->y + 4, [&] { app::barres::status_bar_panel(a); });
    EXPECT_FALSE(a.status);
    a.push_status("fresh", false);
    EXPECT_EQ(a.status, "fresh");
    // The click cleared the warning flag along with the text; otherwise this plain message would
    // still be shown as a warning.
    EXPECT_FALSE(a.status_warning);
}

// auto_save_layout gets its clock from the caller, so the test steps through seconds without
// sleeping. It returns nothing when no later call is needed, or the milliseconds to wait before
// calling again. The write itself runs on a worker, hence wait_for_layout_write before each look
// at the file. The times passed in must not go backwards.
TEST_F(AppTest, LayoutAutoSave) {
    const auto t0 = std::chrono::steady_clock::now();
    app::App a;
    a.auto_save_layout(t0);
    EXPECT_FALSE(fs::exists(records::prefs::layout_path())) << "no session, no write";

    a.install_session(small_recording(home_ / "run.csv"));
    a.auto_save_layout(t0);
    a.wait_for_layout_write();
    ASSERT_TRUE(fs::exists(records::prefs::layout_path()));
    const std::string first = read(records::prefs::layout_path());
    EXPECT_EQ(first.find('\n'), std::string::npos) << "compact form";
    EXPECT_EQ(first.find("\": "), std::string::npos) << "compact form";
    // oil_t is calibrated in this recording, yet the layout lists no calibration: one that comes
    // with the file is not copied, so it cannot later override another file's own.
    EXPECT_TRUE(layout_config_from_json(first).value().channel_cals.empty()) << "the file's own calibration";
    // Unchanged layout: written once.
    fs::remove(records::prefs::layout_path());
    // The decision rests on the layout's text, not on the file on disk. The text equals the one
    // last written, so the deleted file is not written again.
    a.auto_save_layout(t0 + 100ms);
    EXPECT_FALSE(fs::exists(records::prefs::layout_path()));

    // A change while the last write is recent waits, then goes out.
    a.pins = {"k1"};
    // Only 200 ms have gone by since the write at t0, so the change is held and a wait is
    // returned. At 700 ms the gap has passed and the same change goes out.
    EXPECT_TRUE(a.auto_save_layout(t0 + 200ms).has_value());
    EXPECT_FALSE(fs::exists(records::prefs::layout_path()));
    EXPECT_FALSE(a.auto_save_layout(t0 + 700ms).has_value());
    a.wait_for_layout_write();
    EXPECT_NE(read(records::prefs::layout_path()).find("\"k1\""), std::string::npos);

    // A failed write is told once in the status bar and tried again every 5 s, changed or not.
    fs::remove(records::prefs::layout_path());
    // A folder that is not empty, in the place of the layout file, makes the write fail on any
    // platform without touching permissions.
    fs::create_directories(records::prefs::layout_path() / "in-the-way");
    a.status.reset();
    a.pins = {"k2"};
    EXPECT_FALSE(a.auto_save_layout(t0 + 3s).has_value()) << "handed to the worker";
    a.wait_for_layout_write();
    // The failure is picked up on the first call after the worker is done. The attempt was at 3 s
    // and the next is due 5 s later, so with the same clock the answer is 5000 ms plus 1.
    EXPECT_EQ(a.auto_save_layout(t0 + 3s), 5001);
    ASSERT_TRUE(a.status);
    EXPECT_TRUE(a.status->starts_with("Disposition non enregistrée : ")) << *a.status;
    EXPECT_TRUE(a.status_warning);
    const std::string told = *a.status;
    EXPECT_TRUE(a.auto_save_layout(t0 + 4s).has_value()) << "waits for the retry";
    a.pins = {"k3"};
    // The retry is due at 8 s, counted from the attempt at 3 s. The new pins at 7 s change the
    // text to be written but not that time.
    EXPECT_TRUE(a.auto_save_layout(t0 + 7s).has_value()) << "a change does not shorten the wait";
    a.auto_save_layout(t0 + 8s);
    a.wait_for_layout_write();
    EXPECT_EQ(a.auto_save_layout(t0 + 8s), 5001) << "tried at 8 s: fails again";
    EXPECT_EQ(a.status, told) << "told once";
    fs::remove_all(records::prefs::layout_path());
    // The obstacle is gone, but the second failure was at 8 s and the next try is due at 13 s.
    // Nothing watches the disk in between.
    EXPECT_TRUE(a.auto_save_layout(t0 + 10s).has_value());
    EXPECT_FALSE(fs::exists(records::prefs::layout_path()));
    EXPECT_FALSE(a.auto_save_layout(t0 + 13s).has_value());
    a.wait_for_layout_write();
    EXPECT_NE(read(records::prefs::layout_path()).find("\"k3\""), std::string::npos);
    EXPECT_FALSE(a.layout_write_failed);
    // Back to the short gap once a write went through.
    a.pins = {"k4"};
    // The last successful write was at 13 s. A wait of 600 ms is now enough, where the 5 s gap
    // after a failure would still be holding the change back.
    EXPECT_FALSE(a.auto_save_layout(t0 + 13600ms).has_value());
    a.wait_for_layout_write();
    EXPECT_NE(read(records::prefs::layout_path()).find("\"k4\""), std::string::npos);
#ifndef _WIN32
    // The layout file must not be readable by other users. The check rests on POSIX permission
    // bits, hence the platform condition around it.
    EXPECT_EQ(fs::status(records::prefs::layout_path()).permissions() & fs::perms::others_read,
              fs::perms::none);
#endif
}

// The layout file is written on a worker: the frame goes on while a write runs, the newest text
// met meanwhile is the one written next, a failure on the worker is told once and tried again slowly.
TEST_F(AppTest, LayoutAutoSaveWritesOnAWorkerAndTheNewestTextWins) {
    // Lets the test hold a write on the worker and decide how it ends. Its fields are shared by
    // both threads and guarded by m. A shared pointer holds it, because the writer stored in the
    // App keeps using it.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool entered = false, open = false;
        int failures = 0;  // writes still to fail
        std::vector<std::string> texts;
        std::vector<std::thread::id> threads;
    };
    auto g = std::make_shared<Gate>();
    // Waits until the worker is inside the writer. A plain check would race with the start of the
    // worker; after 10 s it gives up and returns false instead of hanging.
    const auto entered = [&] {
        std::unique_lock lock(g->m);
        return g->cv.wait_for(lock, 10s, [&] { return g->entered; });
    };
    // Also clears entered, so the next entered() waits for a new write rather than being satisfied
    // by the previous one.
    const auto set_gate = [&](bool open, int failures) {
        std::lock_guard lock(g->m);
        g->open = open, g->failures = failures, g->entered = false;
        g->cv.notify_all();
    };
    const auto written = [&] {
        std::lock_guard lock(g->m);
        return g->texts;
    };
    app::App a;
    // Stands in for the real writer. It notes text and thread, stops at the gate, then either
    // fails or passes the text on to write_layout_text. The text is noted before the outcome is
    // known, so failed attempts count in written() as well.
    a.layout_writer = [g](std::string_view text,
                          const fs::path& path) -> std::expected<void, sys::Bilingual> {
        std::unique_lock lock(g->m);
        g->texts.emplace_back(text);
        g->threads.push_back(std::this_thread::get_id());
        g->entered = true;
        g->cv.notify_all();
        g->cv.wait_for(lock, 10s, [&] { return g->open; });  // the bound only ends a hang
        if (g->failures > 0) {
            --g->failures;
            return std::unexpected(sys::either("disque plein"));
        }
        return records::prefs::write_layout_text(text, path);
    };
    const auto t0 = std::chrono::steady_clock::now();
    a.install_session(small_recording(home_ / "run.csv"));

    // A write held on the worker: the frames go on, their changes wait, the newest is written at exit.
    EXPECT_FALSE(a.auto_save_layout(t0).has_value());
    // From here the first write is known to be held at the gate. Both changes below are therefore
    // met while a write runs, whatever the speed of the machine.
    ASSERT_TRUE(entered());
    EXPECT_NE(g->threads.at(0), std::this_thread::get_id());
    a.pins = {"k1"};
    a.auto_save_layout(t0 + 1s);
    a.pins = {"k2"};
    a.auto_save_layout(t0 + 2s);
    EXPECT_EQ(written().size(), 1u) << "one write at a time";
    EXPECT_FALSE(fs::exists(records::prefs::layout_path()));
    set_gate(true, 0);
    // Has to wait for the write in progress before writing the newest text itself; otherwise the
    // older text could land last and replace k2.
    a.flush_layout();
    ASSERT_EQ(written().size(), 2u) << "k1 was replaced before its turn";
    EXPECT_NE(written()[1].find("\"k2\""), std::string::npos);
    EXPECT_NE(read(records::prefs::layout_path()).find("\"k2\""), std::string::npos);
    EXPECT_FALSE(a.layout_write) << "the exit's write after the worker's, on this thread";

    // Two failures on the worker while a newer text waits: told once, the newest tried after 5 s.
    a.status.reset();
    // The gate is closed again before k3 is handed over, so k4 arrives while k3's write is still
    // held. k3 then fails, and it is k4 that gets retried.
    set_gate(false, 2);
    a.pins = {"k3"};
    a.auto_save_layout(t0 + 10s);
    ASSERT_TRUE(entered());
    a.pins = {"k4"};
    a.auto_save_layout(t0 + 11s);
    // k3's write has not yet reached the failure count, so setting 2 again changes nothing. k3
    // uses up the first failure and the try at 15 s the second; the one at 20 s succeeds.
    set_gate(true, 2);
    a.wait_for_layout_write();
    ASSERT_TRUE(a.status);
    EXPECT_EQ(*a.status, "Disposition non enregistrée : disque plein");
    EXPECT_TRUE(a.layout_write_failed);
    // The attempt was made at 10 s and is repeated at 15 s. At 12 s that leaves 3000 ms, plus 1.
    // The later call at 11 s does not move the date.
    EXPECT_EQ(a.auto_save_layout(t0 + 12s), 3001) << "the retry waits 5 s from the last attempt";
    a.auto_save_layout(t0 + 15s);
    a.wait_for_layout_write();
    EXPECT_EQ(*a.status, "Disposition non enregistrée : disque plein") << "told once";
    a.auto_save_layout(t0 + 20s);
    a.wait_for_layout_write();
    EXPECT_FALSE(a.layout_write_failed);
    const std::vector<std::string> texts = written();
    // Two texts from the first part, then k3 at 10 s and k4 at 15 s and 20 s.
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_NE(texts[2].find("\"k3\""), std::string::npos);
    for (std::size_t i = 3; i < texts.size(); ++i) EXPECT_NE(texts[i].find("\"k4\""), std::string::npos) << i;
    EXPECT_NE(read(records::prefs::layout_path()).find("\"k4\""), std::string::npos);
    // Starts at 2 because the second write, index 1, was the one flush_layout made on the test's
    // own thread.
    for (std::size_t i = 2; i < g->threads.size(); ++i)
        EXPECT_NE(g->threads[i], std::this_thread::get_id()) << i;
}

// Checks what a layout keeps and drops on its way through JSON, then how apply_layout treats
// values that are missing, blank or out of range.
TEST_F(AppTest, LayoutRoundTripKeepsTheFileOwnCalibrations) {
    app::App a;
    a.install_session(small_recording(home_ / "run.csv"));
    a.pins = {"speed_kmh", "oil_t"};
    // The second entry has a blank meaning. It is left out of the saved layout, which is why one
    // glossary entry comes back from two.
    a.glossary = {{"oil_t", "engine oil"}, {"x", "  "}};
    std::string text;
    ASSERT_TRUE(a.layout_config().serialize_compact(text));
    auto back = layout_config_from_json(text);
    ASSERT_TRUE(back) << back.error();
    // The pins were set in the other order; the layout stores them sorted, so the same set gives
    // the same text and does not cause another auto-save.
    EXPECT_EQ(back->pins, (std::vector<std::string>{"oil_t", "speed_kmh"}));
    ASSERT_EQ(back->glossary.size(), 1u);
    EXPECT_TRUE(back->vehicle && back->minimap && back->analyseur_son);
    EXPECT_EQ(back->laps, LapConfig{});

    // A layout without calibrations leaves the file's own; a layout entry overrides it.
    LayoutConfig none;
    a.apply_layout(none);
    ASSERT_TRUE(a.session->channels[0].cal);
    EXPECT_EQ(a.session->channels[0].cal->unit, "°C");
    LayoutConfig with;
    with.channel_cals = {{"oil_t", 2.0, 0.0, "K"}};
    TabConfig first, second;
    first.name = "A";
    // A blank tab name is replaced by the default for its position, here "Panneau 2".
    second.name = "   ";
    second.map_open = true;
    with.tabs = {first, second};
    // There are two tabs, so index 7 is out of range and is brought down to the last one, 1,
    // instead of reaching past the end of panels.
    with.active_tab = 7;
    a.apply_layout(with);
    EXPECT_EQ(a.session->channels[0].cal->unit, "K");
    ASSERT_EQ(a.panels.size(), 2u);
    EXPECT_EQ(a.panels[1].name, "Panneau 2");
    EXPECT_EQ(a.active_panel, 1u);
    EXPECT_FALSE(a.map) << "a recording without a GPS track gives the tab no map";
    EXPECT_FALSE(a.panels[1].map);
}

// Follows the compact save from the dialog to the file and back, then the cases of an unwritable
// target, a cancelled dialog and an App without a recording.
TEST_F(AppTest, CompactSaveThroughTheDialog) {
    app::App a;
    const fs::path source = home_ / "run12.csv";
    a.install_session(small_recording(source));
    std::vector<sys::platform::DialogRequest> asked;
    // The backend below captures this by reference, so giving it a new value later changes what
    // the next dialog answers without installing another backend.
    fs::path answer = home_ / "out.qrn";
    sys::platform::set_dialog_backend(
        [&](const sys::platform::DialogRequest& r) -> sys::platform::DialogResult {
            asked.push_back(r);
            return std::optional<fs::path>(answer);
        });
    a.error_text = "old";
    a.save_qrn_dialog();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].file_name, "run12.qrn");
    EXPECT_EQ(asked[0].kind, sys::platform::DialogRequest::Kind::Save);
    ASSERT_EQ(asked[0].filters.size(), 1u);
    EXPECT_EQ(asked[0].filters[0].extensions, std::vector<std::string>{"qrn"});
    // The save went through, so the old error is gone. The cancelled dialog further down leaves
    // the error in place, since nothing was attempted.
    EXPECT_FALSE(a.error_text);
    auto loaded = recording::qrn::load_file(answer.string());
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->recording.channels.size(), a.session->channels.size()) << [&] {
        std::string names;
        for (const Channel& c : loaded->recording.channels) names += c.name + " ";
        return names;
    }();
    for (std::size_t i = 0; i < a.session->channels.size(); ++i) {
        EXPECT_EQ(loaded->recording.channels[i].name, a.session->channels[i].name);
        // The calibration is saved as such beside the channel: oil_t keeps its own and speed_kmh
        // stays without one.
        EXPECT_EQ(loaded->recording.channels[i].cal, a.session->channels[i].cal);
    }
    EXPECT_EQ(loaded->aliases, a.aliases);

    // Reopening the save installs it.
    app::App b(answer);
    ASSERT_TRUE(finish_start_up_open(b));
    ASSERT_TRUE(b.session);
    EXPECT_EQ(b.session->channels.size(), a.session->channels.size());

    // A target that cannot be written: the writer's error, the recording untouched.
    write(home_ / "plain-file", "x");
    // The parent of this path is a regular file, so the target can be neither created nor opened,
    // whatever the user's rights.
    answer = home_ / "plain-file" / "out.qrn";
    a.save_qrn_dialog();
    ASSERT_TRUE(a.error_text);
    EXPECT_EQ(a.error_text->rfind("Écriture impossible : ", 0), 0u) << *a.error_text;
    EXPECT_EQ(a.session->source, source.string());
    // Cancelling changes nothing; no recording, no dialog.
    sys::platform::set_dialog_backend(
        [&](const sys::platform::DialogRequest& r) -> sys::platform::DialogResult {
            asked.push_back(r);
            // An empty optional stands for a cancelled dialog. It differs from an unexpected
            // result, which says that no dialog could be shown.
            return std::optional<fs::path>{};
        });
    a.save_qrn_dialog();
    EXPECT_TRUE(a.error_text);
    records::prefs::wait_for_prefs_writes();
    fs::remove(records::prefs::prefs_path());  // nothing remembered to reopen
    app::App empty;
    ASSERT_FALSE(empty.session);
    const std::size_t before = asked.size();
    empty.save_qrn_dialog();
    EXPECT_EQ(asked.size(), before);
}

TEST(AppRules, ValuesFromThePreferences) {
    // Four widths come out whatever goes in. 50 is too narrow and NaN is no width, so both become
    // 300; 400 is kept, and the absent fourth is filled with 300.
    EXPECT_EQ(app::analyse_column_widths({50, 400, std::nanf("")}),
              (std::array<float, 4>{300, 400, 300, 300}));
    // A width that is too small goes back to 300 rather than up to a minimum: 59.5, 1 and 2 all
    // give 300. The fifth value is ignored.
    EXPECT_EQ(app::analyse_column_widths({250, 59.5f, 1, 2, 3}), (std::array<float, 4>{250, 300, 300, 300}));
    EXPECT_EQ(video::player::parse_accel_ffmpeg(" carte "), video::player::AccelFfmpeg::Carte);
    // Blanks around the name are dropped but case counts, so "Carte" is unknown although " carte "
    // is accepted. An unknown name gives no value, and the choice of a default is left to the
    // caller.
    EXPECT_EQ(video::player::parse_accel_ffmpeg("Carte"), std::nullopt);
    EXPECT_EQ(video::player::parse_accel_ffmpeg("processeur"), video::player::AccelFfmpeg::Processeur);
    EXPECT_EQ(video::decode::parse_video_engine("  GStreamer "), video::decode::VideoEngine::GStreamer);
    EXPECT_EQ(video::decode::parse_video_engine("gst"), std::nullopt);
    EXPECT_EQ(app::proposed_save_name("C:/data/run12.csv"), "run12.qrn");
    // Without a file name to start from, as with a path that ends in a slash, the name falls back
    // to "capture".
    EXPECT_EQ(app::proposed_save_name("/data/"), "capture.qrn");
    EXPECT_EQ(app::proposed_save_name(""), "capture.qrn");
}

TEST(AppRules, AliasChannels) {
    Recording r;
    r.time = {0, 1};
    Channel s{};
    s.name = "speed_gps";
    s.values = {1, 2};
    r.channels = {s};
    std::vector<AliasConfig> aliases{{"speed", {{"v_kmh", 1, 0}, {"speed_gps", 3.6, 1}}},
                                     {" speed ", {{"speed_gps"}}}};
    auto made = app::alias_channels_for(r, aliases);
    // " speed " is the same target as "speed" once trimmed, so the second alias adds nothing and
    // there are never two channels of one name.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].name, "speed");
    EXPECT_EQ(made[0].values, (std::vector<double>{4.6, 8.2}));
    EXPECT_FALSE(made[0].cal);
    // With "speed" now among the recording's channels, a second pass must make nothing; running
    // the rule again on the same recording is harmless.
    r.channels.push_back(made[0]);
    EXPECT_TRUE(app::alias_channels_for(r, aliases).empty());
}

// Both rules must cope with gaps: the track starts at 0, 0 and ends with a NaN latitude, and the
// speed has a NaN in the middle.
TEST(AppRules, CircuitRecognitionAndLapMaxima) {
    Recording r;
    r.time = {0, 1, 2, 3};
    auto channel = [](std::string name, std::vector<double> values) {
        Channel c;
        c.name = std::move(name);
        c.values = std::move(values);
        return c;
    };
    r.channels = {channel("gps_lat", {0, 45.0, 45.2, NAN}), channel("gps_lng", {0, 7.0, 7.2, 7.1}),
                  channel("speed_kmh", {5, 50, NAN, 70})};
    records::circuits::Library lib;
    Circuit far, here;
    far.name = "far";
    far.bbox = {10, 11, 10, 11};
    here.name = "here";
    // The box is given as lowest and highest latitude, then lowest and highest longitude. The two
    // usable points, 45.0/7.0 and 45.2/7.2, lie exactly on its corners, so the edges must count as
    // inside.
    here.bbox = {45.0, 45.2, 7.0, 7.2};
    lib.circuits = {far, here};
    EXPECT_EQ(app::recognise_circuit(r, lib), 1u);
    // Lap number, start and end in seconds, with the samples at both ends included. Lap 1 sees 5
    // and 50, so 50; lap 2 sees only the NaN at 2 s, so NaN; lap 3 sees 50, NaN and 70, so 70.
    std::vector<Lap> laps{{1, 0, 1}, {2, 2, 2.5}, {3, 1, 3}};
    const auto top = app::lap_top_speeds(r, laps);
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0], 50);
    EXPECT_TRUE(std::isnan(top[1]));
    EXPECT_EQ(top[2], 70);
}

// On a theme change a curve whose colour belongs to the old palette gets the colour of the same
// slot in the new one. A colour outside the palette was chosen by hand and stays.
TEST_F(AppTest, ThemeChangeMovesSeriesColoursToTheNewPalette) {
    app::App a;
    a.about.open = false;
    const tarsk::Rgba paper2 = tarsk::PALETTES[0].colours[2];
    const tarsk::Rgba night2 = tarsk::PALETTES[1].colours[2];
    // The first curve has a colour from the Paper palette and the second has one of its own, so
    // one frame shows both outcomes.
    plot_window::PlotWindow w(0, "w",
                              {plot_window::Curve::make(0, {paper2.r, paper2.g, paper2.b, paper2.a}),
                               plot_window::Curve::make(0, {1, 2, 3, 255})},
                              YLayout{});
    a.panels[0].windows = {w};
    auto colour = [&](std::size_t i) { return a.panels[0].windows[0].curves[i].color; };

    tarsk_test::Harness h;
    a.appearance.theme = tarsk::ThemeChoice::Paper;
    // There is no earlier palette to move away from on this frame. Without it, the change to Night
    // below would be the first palette seen and no colour would move.
    h.frame([&] { a.update(h.ctx()); });  // the first palette is only recorded
    EXPECT_EQ(a.applied_theme_index, 0);
    EXPECT_EQ(colour(0), (std::array<std::uint8_t, 4>{paper2.r, paper2.g, paper2.b, paper2.a}));
    a.appearance.theme = tarsk::ThemeChoice::Night;
    h.frame([&] { a.update(h.ctx()); });
    EXPECT_EQ(colour(0), (std::array<std::uint8_t, 4>{night2.r, night2.g, night2.b, night2.a}));
    EXPECT_EQ(colour(1), (std::array<std::uint8_t, 4>{1, 2, 3, 255}));
    a.appearance.theme = tarsk::ThemeChoice::Paper;
    h.frame([&] { a.update(h.ctx()); });
    EXPECT_EQ(colour(0), (std::array<std::uint8_t, 4>{paper2.r, paper2.g, paper2.b, paper2.a}));
    EXPECT_FALSE(fs::exists(records::prefs::layout_path())) << "no session, no auto-save";
}

TEST_F(AppTest, ZoomKeysSaveThePreferences) {
    app::App a;
    a.about.open = false;
    tarsk_test::Harness h;
    h.frame([&] { a.update(h.ctx()); });
    records::prefs::wait_for_prefs_writes();
    // An ordinary frame must not write preferences, so the file found after the key press can only
    // come from the zoom.
    EXPECT_FALSE(fs::exists(records::prefs::prefs_path()));
    h.key_press(tarsk::input::Key::Equals, tarsk::input::CTRL);
    h.frame([&] { a.update(h.ctx()); });
    EXPECT_FLOAT_EQ(a.appearance.scale, 1.1f);
    // Read back through the file: the new scale was handed over for saving in the frame that
    // handled the key, not at exit.
    EXPECT_FLOAT_EQ(records::prefs::load_settings().appearance.scale, 1.1f);
}

TEST_F(AppTest, OwnFileChooserWhenTheSystemHasNoDialog) {
    if (sys::platform::program_on_path("zenity") || sys::platform::program_on_path("kdialog"))
        GTEST_SKIP() << "a system dialog exists here";
    fs::create_directories(home_ / "sub");
    write(home_ / "b.csv", "x");
    write(home_ / "a.CSV", "x");
    write(home_ / "notes.txt", "x");
    write(home_ / ".hidden.csv", "x");
    // Folders come first, then files by name. The extension is compared without regard to case, so
    // a.CSV is in; notes.txt and the hidden file are left out.
    const auto entries = app::list_folder(home_.string(), {"csv"});
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[0].is_folder);
    EXPECT_EQ(entries[0].name, "sub");
    EXPECT_EQ(entries[1].name, "a.CSV");
    EXPECT_EQ(entries[2].name, "b.csv");

    sys::platform::set_dialog_backend([](const sys::platform::DialogRequest&) -> sys::platform::DialogResult {
        // An error, unlike a cancelled dialog, tells the App that the system has nothing to offer.
        // It then opens its own chooser and shows no error text.
        return std::unexpected(sys::either("no dialog"));
    });
    app::App a;
    a.about.open = false;
    a.open_file_dialog();
    ASSERT_TRUE(a.chooser);
    EXPECT_FALSE(a.error_text);
    EXPECT_EQ(a.chooser->request.filters.size(), 8u);  // the data formats, each reader, the camera files
    // Fills the chooser's fields directly, in place of browsing and typing.
    a.chooser->folder = SAMPLE.parent_path().string();
    a.chooser->name = SAMPLE.filename().string();
    tarsk_test::Harness h;
    // Drawn once so that the button has a position. The click then closes the chooser and starts
    // the read, which ends on a worker and needs finish_open.
    h.frame([&] { a.file_chooser_window(); });
    const tarsk::paint::DrawnText* open = h.find_text("Ouvrir");
    ASSERT_NE(open, nullptr);
    h.click(open->x + 2, open->y + 2, [&] { a.file_chooser_window(); });
    EXPECT_FALSE(a.chooser);
    ASSERT_TRUE(app_test::finish_open(a)) << "the read on the worker";
    ASSERT_TRUE(a.session);
    EXPECT_EQ(a.session->source, SAMPLE.string());
}

TEST_F(AppTest, UserGuideIsWrittenIntoThePrivateFolder) {
    if (sys::platform::program_on_path("xdg-open")) GTEST_SKIP() << "would open a browser";
    auto folder = sys::platform::private_folder();
    ASSERT_TRUE(folder) << folder.error();
    // The guide goes into a folder that gives neither the group nor others any access.
    EXPECT_EQ(fs::status(*folder).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
    app::App a;
    // The page follows the language current at the time of the call, so the two calls write two
    // files, one per language, in the same folder.
    sys::set_language(sys::Lang::En);
    a.open_user_guide();
    sys::set_language(sys::Lang::Fr);
    a.open_user_guide();
    EXPECT_FALSE(a.error_text);
    const std::string fr = read(*folder / "Velkor_aide_fr.html");
    const std::string en = read(*folder / "Velkor_help_en.html");
    // The argument chooses the language of the page, true being English. Comparing whole pages
    // also catches a file that was cut short.
    EXPECT_EQ(fr, app::user_guide_page(false));
    EXPECT_EQ(en, app::user_guide_page(true));
    for (const char* section : {"Raccourcis", "Ctrl+K", "Formats pris en charge"})
        EXPECT_NE(fr.find(section), std::string::npos) << section;
    EXPECT_NE(en.find("Shortcuts"), std::string::npos);
}

// On each update a window is given the laps, splits and cuts in force, either the recording's or
// those of the ticked laps. Windows hold copies, so a change in the App shows in them only after a
// frame.
TEST_F(AppTest, WindowsReceiveTheLapsShownEachFrame) {
    app::App a;
    a.about.open = false;
    Recording r;
    r.source = (home_ / "run.csv").string();
    // 301 samples from 0 to 30 s, enough to cover the three laps of 10 s set below.
    for (int i = 0; i <= 300; ++i) r.time.push_back(i * 0.1);
    Channel speed;
    speed.name = "speed";
    speed.values.assign(r.time.size(), 50.0);
    r.channels.push_back(speed);
    a.install_session(std::move(r));
    a.laps = {{1, 0.0, 10.0}, {2, 10.0, 20.0}, {3, 20.0, 30.0}};
    a.lap_split_times = {{4.0, 6.0}, {3.0, 7.0}, {5.0, 5.0}};
    a.pending_cuts = {12.5};
    a.windows.push_back(plot_window::PlotWindow(0, "w", {plot_window::Curve::make(0, {})}, YLayout{}));
    tarsk_test::Harness h;
    h.frame([&] { a.update(h.ctx()); });
    ASSERT_EQ(a.windows.size(), 1u);
    EXPECT_EQ(a.windows[0].laps, a.laps);
    EXPECT_EQ(a.windows[0].lap_count, 3u);
    EXPECT_EQ(a.windows[0].lap_sectors, a.lap_split_times);
    EXPECT_EQ(a.windows[0].manual_cuts, a.pending_cuts);

    // Laps 3 then 2 ticked: the view shows them end to end in start order, with their own splits.
    a.selected_laps = {2, 1};
    a.rebuild_selected_laps_view();
    h.frame([&] { a.update(h.ctx()); });
    ASSERT_EQ(a.windows[0].laps.size(), 2u);
    EXPECT_EQ(a.windows[0].laps[0].number, 2u);
    EXPECT_NEAR(a.windows[0].laps[0].start, 0.0, 1e-9);
    // Lap 2 ran from 10 to 20 s and now starts at 0; lap 3 follows where it ends, although neither
    // starts there in the recording.
    EXPECT_NEAR(a.windows[0].laps[1].start, a.windows[0].laps[0].end, 1e-9);
    EXPECT_EQ(a.windows[0].lap_count, 3u) << "the recording's own lap count";
    EXPECT_EQ(a.windows[0].lap_sectors, (std::vector<std::vector<double>>{{3.0, 7.0}, {5.0, 5.0}}));
}

// A relative path means something else as soon as the program starts from another folder, so it
// has to be made absolute before it is remembered, and before the read begins.
TEST_F(AppTest, LastFileIsStoredAsAnAbsolutePath) {
    fs::create_directories(home_ / "runs");
    fs::copy_file(SAMPLE, home_ / "runs" / "x.csv");
    const fs::path old = fs::current_path();
    fs::current_path(home_);
    {
        app::App a(fs::path("runs") / ".." / "runs" / "x.csv");
        // The working folder changes back while the file may still be loading. The open succeeds
        // only if the path was resolved in the constructor, and the ".." must be gone from the
        // stored path.
        fs::current_path(old);
        ASSERT_TRUE(finish_start_up_open(a));
        ASSERT_TRUE(a.session) << a.error_text.value_or("");
        EXPECT_EQ(a.last_file, (home_ / "runs" / "x.csv").string());
        EXPECT_EQ(records::prefs::load_settings().last_file, (home_ / "runs" / "x.csv").string());
    }
    // Started from another folder, the remembered file still opens.
    app::App b;
    ASSERT_TRUE(finish_start_up_open(b));
    ASSERT_TRUE(b.session);
    EXPECT_EQ(fs::path(b.session->source), home_ / "runs" / "x.csv");
    // A relative path opened directly (the File menu's road, read at once) is remembered whole too.
    fs::copy_file(SAMPLE, home_ / "runs" / "y.csv");
    fs::current_path(home_ / "runs");
    app_test::open_now(b, fs::path(".") / "y.csv");
    fs::current_path(old);
    ASSERT_TRUE(b.session) << b.error_text.value_or("");
    EXPECT_EQ(b.last_file, (home_ / "runs" / "y.csv").string());
    EXPECT_EQ(records::prefs::load_settings().last_file, (home_ / "runs" / "y.csv").string());
}

// A recording without a stored layout gets a full set of fusion settings, and these are saved as
// values. A later change of the defaults therefore does not alter a layout already written.
TEST_F(AppTest, NewRecordingGetsTheFusionDefaultsAndTheSavedLayoutHoldsThem) {
    app::App a;
    a.install_session(small_recording(home_ / "run.csv"));
    ASSERT_TRUE(a.fusion);
    EXPECT_EQ(a.fusion->mode, FusionMode::MonoAntenna);
    EXPECT_EQ(a.fusion->gyro_noise, 0.02);
    EXPECT_EQ(a.fusion->init_speed_gate, 1.0);
    // The input names no channel yet but already has its factor.
    EXPECT_EQ(a.fusion->ax, (InputRef{std::nullopt, 9.80665}));
    a.auto_save_layout();
    a.wait_for_layout_write();
    const LayoutConfig stored = layout_config_from_json(read(records::prefs::layout_path())).value();
    ASSERT_TRUE(stored.fusion);
    EXPECT_EQ(*stored.fusion, *a.fusion);
    EXPECT_EQ(stored.fusion->gnss_vert_std, 5.0);
    EXPECT_EQ(stored.fusion->gyro_bias_tau, 600.0);
}

// Closing with a reset must reach the disk at once and must not come back when the next recording
// is installed; closing without it must keep the windows.
TEST_F(AppTest, ResetLayoutOnCloseIsWrittenAndOutlivesTheSession) {
    app::App a;
    a.install_session(small_recording(home_ / "run.csv"));
    plot_window::PlotWindow w(a.next_window_id++, "Oil", {plot_window::Curve::make(0, {1, 2, 3, 255})}, {});
    a.windows.push_back(std::move(w));
    a.panels.push_back(app::Panel::named("Deux"));
    a.maptiler_key = "kept";
    a.auto_save_layout();
    a.wait_for_layout_write();
    ASSERT_EQ(layout_config_from_json(read(records::prefs::layout_path())).value().tabs.size(), 2u);

    a.close_session(true);
    ASSERT_EQ(a.panels.size(), 1u);
    // Read without waiting for a worker: close_session(true) has to have finished its write,
    // including any that was still running, before it returns.
    const LayoutConfig stored = layout_config_from_json(read(records::prefs::layout_path())).value();
    ASSERT_EQ(stored.tabs.size(), 1u);
    EXPECT_EQ(stored.tabs[0].name, "Panneau 1");
    EXPECT_TRUE(stored.tabs[0].windows.empty());
    EXPECT_EQ(stored.maptiler_key, "") << "the key lives in its own file, never in the layout";

    a.install_session(small_recording(home_ / "run.csv"));
    ASSERT_EQ(a.panels.size(), 1u);
    EXPECT_EQ(a.panels[0].name, "Panneau 1");
    EXPECT_TRUE(a.windows.empty());
    EXPECT_EQ(a.maptiler_key, "kept");

    // Without the reset the layout stays for the next file.
    a.windows.push_back(plot_window::PlotWindow(a.next_window_id++, "Oil",
                                                {plot_window::Curve::make(0, {1, 2, 3, 255})}, {}));
    // An hour ahead of the real clock, so the gap since the last write has surely passed and the
    // layout goes out on this call.
    a.auto_save_layout(std::chrono::steady_clock::now() + 1h);
    a.close_session(false);
    a.install_session(small_recording(home_ / "run.csv"));
    ASSERT_EQ(a.windows.size(), 1u);
    EXPECT_EQ(a.windows[0].title, "Oil");
}

// JSON has no notation for infinity or NaN. Such values must neither make the save fail nor leave
// text that cannot be read back.
TEST_F(AppTest, AnInfiniteValueNeitherStopsTheAutoSaveNorBreaksTheFile) {
    app::App a;
    a.install_session(small_recording(home_ / "run.csv"));
    plot_window::PlotWindow w(a.next_window_id++, "Oil", {plot_window::Curve::make(0, {1, 2, 3, 255})}, {});
    w.xy_point_radius = std::numeric_limits<float>::infinity();
    w.fx3d_zoom = std::numeric_limits<float>::quiet_NaN();
    w.step_ms = -std::numeric_limits<double>::infinity();
    a.windows.push_back(std::move(w));
    a.auto_save_layout();
    a.wait_for_layout_write();
    ASSERT_TRUE(fs::exists(records::prefs::layout_path()));
    const std::string text = read(records::prefs::layout_path());
    // A null would be valid JSON but no number for a field that needs one. After reading, the
    // three fields have their defaults, and the window itself is still there.
    EXPECT_EQ(text.find("\"xy_point_radius\":null"), std::string::npos) << text;
    auto stored = layout_config_from_json(text);
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_EQ(stored->tabs.at(0).windows.size(), 1u);
    const WindowConfig defaults;
    EXPECT_EQ(stored->tabs[0].windows[0].xy_point_radius, defaults.xy_point_radius);
    EXPECT_EQ(stored->tabs[0].windows[0].fx3d_zoom, defaults.fx3d_zoom);
    EXPECT_EQ(stored->tabs[0].windows[0].step_ms, defaults.step_ms);
    // The next change is saved too.
    a.pins = {"after"};
    // Shows that the earlier layout did not leave the auto-save in a failed state.
    a.auto_save_layout(std::chrono::steady_clock::now() + 1h);
    a.wait_for_layout_write();
    EXPECT_NE(read(records::prefs::layout_path()).find("\"after\""), std::string::npos);
}

// Stands for the first program on a home: holds the home's lock until it is killed.
TEST(AppInstance, DISABLED_FirstInstanceHelper) {
    // The lock lasts as long as this object, and the endless loop below keeps it alive. The
    // DISABLED_ prefix keeps googletest from running this in a normal pass, where it would never
    // end.
    const sys::platform::InstanceLock lock = sys::platform::InstanceLock::take();
    test_support::say(lock.held() ? "lock: held\n" : "lock: refused\n");
    while (true) std::this_thread::sleep_for(1s);
}

// A second program on the same home is told that another runs, and neither its preference nor
// its layout writes land over the first's files; the first's lock goes with it, however it ends.
TEST_F(AppTest, ASecondInstanceOnTheHomeWritesNeitherLayoutNorPreferences) {
    const std::string prefs_text = R"({"lang":"Fr","last_file":"/first/run.csv"})";
    LayoutConfig first_layout;
    first_layout.pins = {"first"};
    const std::string layout_text = records::prefs::layout_text(first_layout);
    write(records::prefs::prefs_path(), prefs_text);
    write(records::prefs::layout_path(), layout_text);
    // The helper gets the same HOME as this test, so both processes contend for one lock.
    auto first =
        test_support::start_helper("AppInstance.DISABLED_FirstInstanceHelper", {"HOME=" + home_.string()});
    ASSERT_TRUE(first);
    std::string said;
    // Waits until the helper has reported its lock. Taking the second one earlier could succeed
    // and turn the roles around.
    ASSERT_TRUE(test_support::read_line(*first, "lock: ", said));
    ASSERT_EQ(said, "lock: held");

    {
        const sys::platform::InstanceLock second = sys::platform::InstanceLock::take();
        EXPECT_FALSE(second.held());
        // Checked apart from held(): a lock can be missing for other reasons, and only one known
        // to be held elsewhere makes the session read-only here.
        ASSERT_TRUE(second.taken_elsewhere());
        records::prefs::set_read_only_session(second.taken_elsewhere());
        // The read-only state is global. The destructor lifts it even when an ASSERT leaves the
        // test early, so later tests in this process can save again.
        struct Reset {
            ~Reset() { records::prefs::set_read_only_session(false); }
        } reset;
        const auto t0 = std::chrono::steady_clock::now();
        app::App a;
        ASSERT_TRUE(a.status);
        EXPECT_NE(a.status->find(
                      "Velkor est déjà ouvert sur ce dossier personnel : cette session n'enregistre ni la "
                      "disposition ni les préférences."),
                  std::string::npos)
            << *a.status;
        {
            sys::ScopedLanguage en(sys::Lang::En);
            // Builds the start's notes again in the language now current; the status made by the
            // constructor keeps its French text.
            a.restart_status();
            ASSERT_TRUE(a.status);
            EXPECT_NE(a.status->find(
                          "Velkor is already running on this home folder: this session saves neither the "
                          "layout nor the preferences."),
                      std::string::npos)
                << *a.status;
        }
        a.install_session(small_recording(home_ / "run.csv"));
        a.pins = {"second"};
        // Gives both files something that differs from the first program's, so a write that
        // slipped through would change the texts compared below.
        a.last_file = "/second/run.csv";
        a.persist_prefs();
        a.auto_save_layout(t0);
        // 10 s later is past the short gap and the retry gap alike, so waiting cannot be what
        // keeps the file unchanged.
        a.auto_save_layout(t0 + 10s);
        a.wait_for_layout_write();
        a.save_layout_now();
        EXPECT_EQ(read(records::prefs::prefs_path()), prefs_text);
        EXPECT_EQ(read(records::prefs::layout_path()), layout_text);
        // A layout saved by name is the user's own choice: it is written.
        a.save_layout_to(home_ / "chosen.json");
        EXPECT_NE(read(home_ / "chosen.json").find("\"second\""), std::string::npos);
        // Nor is the first's file moved aside when this one cannot read it.
        write(records::prefs::layout_path(), "{not json");
        // To this session both files are now unreadable. Normally they would be renamed with
        // illisible-1, but that would take away files the first program still owns.
        write(records::prefs::prefs_path(), "{not json");
        app::App b;
        b.install_session(small_recording(home_ / "run.csv"));
        EXPECT_EQ(read(records::prefs::layout_path()), "{not json");
        EXPECT_EQ(read(records::prefs::prefs_path()), "{not json");
        EXPECT_FALSE(fs::exists(home_ / ".quarn_viewer_layout.json.illisible-1"));
        EXPECT_FALSE(fs::exists(home_ / ".quarn_viewer_prefs.json.illisible-1"));
    }

    // Killed, the first leaves no lock behind.
    ::kill(first->pid(), SIGKILL);
    // SIGKILL leaves the helper no chance to clean up, so the release has to come from the system.
    // Waiting for the process to end makes sure that this has happened before the lock is taken
    // again.
    first->wait();
    const sys::platform::InstanceLock next = sys::platform::InstanceLock::take();
    EXPECT_TRUE(next.held());
    EXPECT_FALSE(next.taken_elsewhere());
}
