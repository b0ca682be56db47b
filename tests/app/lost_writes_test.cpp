// Writes that fail on a read-only or a full file system name their file in the window the user
// looks at, in the interface's language; the glossary goes through the program's own chooser and
// the replace question as every save does.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/channels/alias_glossaire.hpp"
#include "app/file_chooser.hpp"
#include "app/start_up.hpp"
#include "records/prefs.hpp"
#include "source_paths.hpp"
#include "support/open_now.hpp"
#include "support/sample_paths.hpp"
#include "support/scoped_env.hpp"
#include "support/small_mount.hpp"
#include "system/platform.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::SAMPLE;

class LostWrites : public app_test::AppWindowFixture {
  protected:
    void no_dialog_program() {
        sys::platform::set_dialog_backend(
            [](const sys::platform::DialogRequest&) -> sys::platform::DialogResult {
                return std::unexpected(sys::either("no dialog"));
            });
    }
    // The program's own chooser pointed at `target` and its button pressed.
    void choose_in_own_chooser(app::App& a, const fs::path& target, const char* button) {
        ASSERT_TRUE(a.chooser) << "the program's own chooser";
        a.chooser->folder = target.parent_path().string();
        a.chooser->name = target.filename().string();
        frame(a);
        frame(a);
        ASSERT_TRUE(click(a, button));
        frame(a);
    }
    // Frames until `done` holds, bounded by a generous clock.
    template <class F>
    bool frames_until(app::App& a, F done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            frame(a);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

// The glossary's export and import without a dialog program: the program's own chooser; an
// export onto a file that exists asks, "Annuler" keeps the user's file, "Remplacer" writes it.
TEST_F(LostWrites, GlossaryGoesThroughTheOwnChooserAndAsksBeforeReplacing) {
    no_dialog_program();
    auto a = make_app();
    a->glossary = {{"speed", "Vitesse GPS"}};
    a->glossary_open = true;
    frame(*a);
    frame(*a);
    const fs::path target = home_ / "glossaire.json";
    const std::string hand_written =
        "[\n  {\n    \"channel\": \"rpm\",\n    \"description\": \"Régime\"\n  }\n]";
    write(target, hand_written);
    for (const char* answer : {"Annuler", "Remplacer"}) {
        SCOPED_TRACE(answer);
        ASSERT_TRUE(click(*a, "Exporter JSON…"));
        EXPECT_FALSE(a->error_text) << *a->error_text;
        choose_in_own_chooser(*a, target, "Enregistrer");
        frame(*a);
        ASSERT_TRUE(a->replace_question);
        EXPECT_TRUE(shown("« glossaire.json » existe déjà. Le remplacer ?"));
        EXPECT_EQ(read(target), hand_written) << "nothing written while asking";
        ASSERT_TRUE(click(*a, answer));
        EXPECT_FALSE(a->replace_question);
    }
    EXPECT_EQ(read(target),
              "[\n  {\n    \"channel\": \"speed\",\n    \"description\": \"Vitesse GPS\"\n  }\n]");
    // The import through the same chooser merges the file in.
    write(target, hand_written);
    ASSERT_TRUE(click(*a, "Importer JSON…"));
    EXPECT_FALSE(a->error_text) << *a->error_text;
    choose_in_own_chooser(*a, target, "Ouvrir");
    EXPECT_EQ(a->glossary, (std::map<std::string, std::string>{{"rpm", "Régime"}, {"speed", "Vitesse GPS"}}));
}

// With a dialog program, its answer goes through the same question.
TEST_F(LostWrites, GlossaryFromADialogProgramAsksToo) {
    auto a = make_app();
    a->glossary = {{"speed", "Vitesse GPS"}};
    a->glossary_open = true;
    frame(*a);
    frame(*a);
    const fs::path target = home_ / "mine.json";
    write(target, "hand-written");
    answer_dialogs();
    answer = std::optional<fs::path>{target};
    ASSERT_TRUE(click(*a, "Exporter JSON…"));
    frame(*a);
    ASSERT_TRUE(a->replace_question);
    EXPECT_EQ(read(target), "hand-written");
    ASSERT_TRUE(click(*a, "Annuler"));
    EXPECT_EQ(read(target), "hand-written");
}

// Every road the user saves through, onto a read-only and onto a full file system: the text
// names the file with the system's reason, in French and in English; the file there is kept.
TEST_F(LostWrites, EverySaveNamesItsFileOnReadOnlyAndFullFileSystems) {
    struct Fs {
        const char* name;
        bool read_only;
        const char* fr;
        const char* en;
    };
    const Fs kinds[] = {
        {"read-only", true, "Système de fichiers en lecture seule", "Read-only file system"},
        {"full", false, "Plus de place sur le disque", "No space left on device"},
    };
    struct Road {
        const char* name;
        const char* file;
        const char* fr;  // the road's own words before the named file
        const char* en;
        std::function<void(app::App&, const fs::path&)> save;
    };
    const Road roads[] = {
        {"save file", "run.qrn", "Écriture impossible : ", "Cannot write file: ",
         [](app::App& a, const fs::path& p) { a.save_qrn_to(p); }},
        {"layout", "layout.json", "Disposition non enregistrée : ", "Layout not saved: ",
         [](app::App& a, const fs::path& p) { a.save_layout_to(p); }},
        {"glossary", "glossaire.json", "Glossaire non exporté : ", "Glossary not exported: ",
         [](app::App& a, const fs::path& p) {
             if (auto done = app::glossaire::export_glossary(p, a.glossary); !done)
                 a.set_error(std::move(done.error()));
         }},
    };
    auto a = make_app();
    app_test::open_now(a, SAMPLE);
    ASSERT_TRUE(a->session);
    a->glossary = {{"speed", "Vitesse GPS"}};
    for (const Fs& k : kinds) {
        for (const Road& r : roads) {
            for (const sys::Lang lang : {sys::Lang::Fr, sys::Lang::En}) {
                const bool en = lang == sys::Lang::En;
                SCOPED_TRACE(std::string(k.name) + ", " + r.name + (en ? ", English" : ", French"));
                const test_support::SmallMount disk("size=1m");
                SKIP_WITHOUT_MOUNT(disk);
                const fs::path target = disk.path() / r.file;
                write(target, "old");
                if (k.read_only)
                    ASSERT_TRUE(disk.make_read_only());
                else
                    disk.fill();
                sys::set_language(lang);
                a->error_text.reset();
                r.save(*a, target);
                sys::set_language(sys::Lang::Fr);
                ASSERT_TRUE(a->error_text);
                const std::string named =
                    en ? std::string(r.en) + "\u201c" + target.string() + "\u201d: " + k.en
                       : std::string(r.fr) + "« " + target.string() + " » : " + k.fr;
                EXPECT_EQ(*a->error_text, named);
                EXPECT_EQ(read(target), "old");
            }
        }
    }
}

// A preference the disk refuses is said once in the status bar, naming the file, on a read-only
// and on a full home; the next failures of the same run are not said again.
TEST_F(LostWrites, PreferencesThatCannotBeWrittenAreSaidOnce) {
    auto a = make_app();
    for (const bool read_only : {true, false}) {
        SCOPED_TRACE(read_only ? "read-only" : "full");
        const test_support::SmallMount disk("size=1m");
        SKIP_WITHOUT_MOUNT(disk);
        if (read_only)
            ASSERT_TRUE(disk.make_read_only());
        else
            disk.fill();
        test_support::ScopedEnv env;
        env.set("HOME", disk.path().string());
        const std::string file = (disk.path() / ".quarn_viewer_prefs.json").string();
        const std::string said =
            "Préférences non enregistrées : « " + file +
            " » : " + (read_only ? "Système de fichiers en lecture seule" : "Plus de place sur le disque");
        a->status.reset();
        a->persist_prefs();
        EXPECT_TRUE(frames_until(*a, [&] { return a->status && a->status->find(said) != std::string::npos; }))
            << a->status.value_or("<no status>");
        EXPECT_TRUE(a->status_warning);
        // Once: the next failed writes add nothing.
        a->status.reset();
        a->persist_prefs();
        records::prefs::wait_for_prefs_writes();
        frame(*a);
        frame(*a);
        EXPECT_FALSE(a->status && a->status->find("Préférences non enregistrées") != std::string::npos)
            << *a->status;
        // A write that lands ends the run: the next failure is said again.
        env.set("HOME", home_.string());
        a->persist_prefs();
        records::prefs::wait_for_prefs_writes();
        frame(*a);
    }
}

}  // namespace
