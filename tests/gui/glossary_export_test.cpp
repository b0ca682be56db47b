// The glossary's export onto a file that exists, in the real window without a dialog program:
// the program's own chooser, then the replace question; "Annuler" keeps the user's file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/file_chooser.hpp"
#include "app/mod.hpp"
#include "app_run.hpp"
#include "app_shots.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"

namespace fs = std::filesystem;

// The test is driven by the after_render hook, a small state machine that advances one step per
// click. Each step finds its button by the text captured while drawing, clicks it through the
// window system and leaves six frames for the program to react. A step whose button or state is
// not there yet returns without moving on, so it is tried again on a later frame. If nothing ever
// matches, kHangSeconds ends the run and the check on the step fails.
TEST(GlossaryExportWindow, OntoAnExistingFileTheOwnChooserAsksFirst) {
    if (sys::platform::program_on_path("zenity") || sys::platform::program_on_path("kdialog"))
        GTEST_SKIP() << "a system dialog exists here";
    gui_test::TempHome temp_home("glossary-export");
    const fs::path& home = temp_home.dir;
    const fs::path target = home / "glossaire.json";
    const std::string hand_written =
        "[\n  {\n    \"channel\": \"rpm\",\n    \"description\": \"Régime\"\n  }\n]";
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the window starts.
    std::ofstream(target, std::ios::binary) << hand_written;
    sys::platform::set_dialog_backend([](const sys::platform::DialogRequest&) -> sys::platform::DialogResult {
        return std::unexpected(sys::either("no dialog"));
    });

    tarsk::NativeOptions options = gui_test::app_window_options(1280, 800);
    options.title = "Velkor glossary export";
    std::unique_ptr<app::App> a;
    std::vector<tarsk::paint::DrawnText> texts;
    auto creator = gui_test::capturing_app_creator(a, texts, std::nullopt);
    const auto drawn = [&](std::string_view t) { return gui_test::find_text(texts, t); };
    enum class Step { Find, Export, Save, Question, Done } step = Step::Find;
    std::string window;
    // The hook does nothing before this frame number: a click at frame 20 sets 26, so frames 21 to
    // 25 pass untouched.
    int wait_until = 0;
    bool chooser_shot = false, question_shot = false;
    tarsk::RunControl control;
    control.max_seconds = gui_test::kHangSeconds;
    control.after_render = [&](int frame) {
        if (frame < wait_until || !a) return;
        switch (step) {
            case Step::Find: {
                const auto found = gui_test::focus_window(options.title);
                if (!found) return;
                window = *found;
                // The entry differs from the one in the file, so an export written in spite of the
                // cancel would show in the final comparison.
                a->glossary = {{"speed", "Vitesse GPS"}};
                a->glossary_open = true;
                step = Step::Export;
                wait_until = frame + 6;
                break;
            }
            case Step::Export: {
                const auto* button = drawn("Exporter JSON…");
                if (!button) return;
                gui_test::click_in(window, button->x + 4, button->y + 4);
                step = Step::Save;
                wait_until = frame + 6;
                break;
            }
            case Step::Save: {
                if (!a->chooser) return;
                a->chooser->folder = home.string();
                a->chooser->name = target.filename().string();
                // The fields were filled after this frame was drawn, so the click waits three
                // frames more. A failed picture leaves the flag false and is taken again.
                if (!chooser_shot) {
                    chooser_shot = gui_test::shoot("glossary-export-chooser.png");
                    wait_until = frame + 3;
                    return;
                }
                const auto* save = drawn("Enregistrer");
                if (!save) return;
                gui_test::click_in(window, save->x + 4, save->y + 4);
                step = Step::Question;
                wait_until = frame + 6;
                break;
            }
            case Step::Question: {
                if (!a->replace_question) return;
                if (!question_shot) {
                    question_shot = gui_test::shoot("glossary-export-replace.png");
                    return;
                }
                const auto* cancel = drawn("Annuler");
                if (!cancel) return;
                gui_test::click_in(window, cancel->x + 4, cancel->y + 4);
                step = Step::Done;
                wait_until = frame + 6;
                break;
            }
            case Step::Done:
                if (!a->replace_question) tarsk::request_close(nullptr);
                break;
        }
    };
    auto result = tarsk::run_native(options, creator, control);
    // Restored before the assertion below, which leaves the test on failure and would otherwise
    // keep the refusing backend for later tests.
    sys::platform::set_dialog_backend({});
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(step, Step::Done);
    EXPECT_TRUE(chooser_shot);
    EXPECT_TRUE(question_shot);
    // The marker makes an unreadable or deleted file fail the comparison as well.
    EXPECT_EQ(sys::platform::read_file(target).value_or("<missing>"), hand_written)
        << "the user's file as it was";
}
