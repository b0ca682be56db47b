// Quitting while a studio export runs, in the real window: Fichier → Quitter and the window
// manager's close both ask first; "Continuer l'export" goes on, "Quitter" stops the export and
// ends the program with nothing of the export left beside the chosen file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/mod.hpp"
#include "app_run.hpp"
#include "app_shots.hpp"
#include "recording/video_link.hpp"
#include "studio/export_fixture.hpp"
#include "studio/state.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"
#include "x11_close.hpp"

namespace fs = std::filesystem;

namespace {

// Everything in `dir` made by the writing road for `target`: ".<name>.<random>".
std::vector<fs::path> leftovers(const fs::path& dir, const fs::path& target) {
    // Only the top level of `dir` is listed, and a folder there counts as much as a file. The dot
    // closing the prefix matters: for "out.mp4" the prefix is ".out.mp4.", so ".out.mp4.x1" is
    // returned and "out.mp4" itself is not.
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("." + target.filename().string() + "."))
            out.push_back(e.path());
    return out;
}

}  // namespace

// The steps run in `after_render`, at most one per drawn frame, and only set flags there; the
// expectations are checked once the loop has ended. Both ways of quitting go through the same
// steps.
TEST(QuitExport, QuittingDuringAnExportAsksThenStopsItAndLeavesNothing) {
    if (!export_fixture::have_tools()) GTEST_SKIP() << "no ffmpeg";
    struct Case {
        const char* name;
        bool window_manager;  // the window's close, else Fichier → Quitter
        const char* shot;
    };
    const Case cases[] = {{"Fichier → Quitter", false, "quit-during-export.png"},
                          {"the window's close", true, "close-during-export.png"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A home for each case, so that what one export leaves cannot be counted against the
        // other.
        gui_test::TempHome temp_home(c.window_manager ? "quit-export-wm" : "quit-export-menu");
        const fs::path& home = temp_home.dir;
        // 30 s of video: the export runs long enough to be quit in its middle.
        const fs::path clip = home / "long.mp4";
        // `rfind("failed", 0)` can match only at position 0, so `npos` means the result does not
        // begin with "failed".
        ASSERT_EQ(export_fixture::run_ok({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                                          "-i", "testsrc=size=320x180:rate=30:duration=30", "-c:v", "libx264",
                                          "-pix_fmt", "yuv420p", export_fixture::file_arg(clip)})
                      .rfind("failed", 0),
                  std::string::npos);
        const fs::path out = home / "out.mp4";
        // Answers the save dialog at once with `out`, so no step has to click in a chooser. The
        // path is captured by value because the backend stays set after this statement.
        sys::platform::set_dialog_backend(
            [out](const sys::platform::DialogRequest&) -> sys::platform::DialogResult {
                return std::optional<fs::path>{out};
            });

        tarsk::NativeOptions options = gui_test::app_window_options(1280, 800);
        // The title differs between the cases because the Find step looks the window up by it.
        options.title = std::string("Velkor quit export ") + (c.window_manager ? "wm" : "menu");
        std::unique_ptr<app::App> a;
        std::vector<tarsk::paint::DrawnText> texts;
        auto creator = gui_test::capturing_app_creator(a, texts, std::nullopt);
        // Returns a pointer into `texts`, or null when no text is exactly `t`. The steps use it
        // within the same call and keep none for a later frame.
        const auto drawn = [&](std::string_view t) -> const tarsk::paint::DrawnText* {
            for (const auto& d : texts)
                if (d.text == t) return &d;
            return nullptr;
        };
        const auto drawn_starting = [&](std::string_view t) -> const tarsk::paint::DrawnText* {
            for (const auto& d : texts)
                if (d.text.starts_with(t)) return &d;
            return nullptr;
        };
        // The steps go forward only, in this order. One whose condition is not met yet returns and
        // is tried again at the next frame.
        enum class Step {
            Find,
            Start,
            Running,
            Quit,
            Asked,
            Kept,
            QuitAgain,
            AskedAgain,
            Stopping
        } step = Step::Find;
        std::string window;
        // Frame number before which the steps do nothing: set to `frame + 6` at frame 20, the next
        // step acts at frame 26.
        int wait_until = 0;
        bool asked = false, shot = false, kept_running = false, asked_again = false;
        std::uint64_t done_when_asked = 0;
        const auto started = std::chrono::steady_clock::now();
        // Bounds the whole case: past it `control.stop` ends the loop, so a step that never gets
        // its condition fails the test instead of hanging it.
        const auto give_up = started + std::chrono::seconds(240);
        // `window` is read when this is called, not here. It is empty until the Find step has
        // filled it, and `std::stoul` throws on an empty string, so no quit may come before that
        // step.
        const auto quit = [&] {
            if (c.window_manager)
                gui_test::request_close(std::stoul(window));
            else
                tarsk::request_close(nullptr);  // what Fichier → Quitter does
        };
        tarsk::RunControl control;
        control.stop = [&] { return std::chrono::steady_clock::now() > give_up; };
        control.after_render = [&](int frame) {
            if (frame < wait_until || !a) return;
            switch (step) {
                case Step::Find: {
                    const auto found = gui_test::focus_window(options.title);
                    if (!found) return;
                    window = *found;
                    gui_test::install_with_video(*a, home, VideoLink{std::nullopt, clip.string(), 0.0, false},
                                                 0.0);
                    a->studio_open = true;
                    // Encoding on the processor keeps the run independent of the machine's
                    // graphics card.
                    a->studio->export_.encodeur = studio::Encodeur::Processeur;
                    step = Step::Start;
                    wait_until = frame + 10;
                    break;
                }
                case Step::Start:
                    a->start_studio_export();
                    step = Step::Running;
                    break;
                case Step::Running:
                    // Waits until the export has really advanced. Were it to end before this is
                    // seen, the step would wait until the deadline, so the clip has to be long
                    // enough.
                    if (!a->studio->export_task || a->studio->export_progress.first < 16) return;
                    step = Step::Quit;
                    break;
                case Step::Quit:
                    quit();
                    step = Step::Asked;
                    wait_until = frame + 6;
                    break;
                case Step::Asked: {
                    const auto* question = drawn_starting("Un export vidéo est en cours");
                    if (!question) return;
                    asked = true;
                    // Read again at each pass through this step, so the value kept is that of the
                    // frame in which the click is made.
                    done_when_asked = a->studio->export_progress.first;
                    // The picture and the click fall in different frames, since the click takes
                    // the question away. A failed shot is tried again at the next frame.
                    if (!shot) {
                        shot = gui_test::shoot(c.shot);
                        return;
                    }
                    const auto* keep = drawn("Continuer l'export");
                    if (!keep) return;
                    gui_test::click_in(window, keep->x + 4, keep->y + 4);
                    step = Step::Kept;
                    wait_until = frame + 6;
                    break;
                }
                case Step::Kept:
                    // The export goes on, the question gone.
                    if (drawn_starting("Un export vidéo est en cours")) return;
                    // Progress has to pass the recorded value by more than 4: with 20 at the
                    // click, 24 still waits and 25 goes on. A task that merely exists without
                    // advancing is not enough.
                    if (!a->studio->export_task || a->studio->export_progress.first <= done_when_asked + 4)
                        return;
                    kept_running = true;
                    step = Step::QuitAgain;
                    break;
                case Step::QuitAgain:
                    quit();
                    step = Step::AskedAgain;
                    wait_until = frame + 6;
                    break;
                case Step::AskedAgain: {
                    // The label alone does not prove that the question is back, so its text must
                    // be drawn as well.
                    const auto* yes = drawn("Quitter");
                    if (!drawn_starting("Un export vidéo est en cours") || !yes) return;
                    asked_again = true;
                    gui_test::click_in(window, yes->x + 4, yes->y + 4);
                    step = Step::Stopping;
                    break;
                }
                case Step::Stopping:
                    break;  // the program ends by itself
            }
        };
        auto result = tarsk::run_native(options, creator, control);
        // Taken off before the first assertion, which would leave the test on failure with the
        // backend still set.
        sys::platform::set_dialog_backend({});
        ASSERT_TRUE(result.has_value()) << result.error();
        // A loop ended by `control.stop` is already past the deadline and fails here; only a
        // program that ended by itself in time passes.
        EXPECT_LT(std::chrono::steady_clock::now(), give_up) << "the program did not end after Quitter";
        EXPECT_TRUE(asked) << "no question before quitting";
        EXPECT_TRUE(shot);
        EXPECT_TRUE(kept_running) << "the export did not go on after Continuer l'export";
        EXPECT_TRUE(asked_again);
        EXPECT_EQ(step, Step::Stopping);
        // Nothing of the export left: no private folder, no half film.
        EXPECT_TRUE(leftovers(home, out).empty()) << leftovers(home, out).front();
        EXPECT_FALSE(fs::exists(out));
        // `a` is declared before `texts` and `creator`, so at the end of the scope it would
        // outlive both; here it goes first.
        a.reset();
    }
}
