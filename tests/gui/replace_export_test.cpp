// The studio export through the program's own chooser in the real window: onto an existing file
// it asks first ("Annuler" keeps the file, "Remplacer" exports over it), and onto a device node it
// is refused with the file named; screenshots of the question and of the refusal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/file_chooser.hpp"
#include "app/mod.hpp"
#include "app_run.hpp"
#include "app_shots.hpp"
#include "recording/video_link.hpp"
#include "studio/export_fixture.hpp"
#include "studio/state.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"

namespace fs = std::filesystem;

namespace {

// `lstat` does not follow links, so a link to a device is not taken for one. A path that cannot be
// read gives false.
bool is_char_device(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace

// Each round goes through Start, Save, Answer when an answer is given, and Finish. What it saw is
// stored in its `Round` and checked after the loop.
TEST(ReplaceExport, OwnChooserAsksBeforeReplacingAndRefusesADevice) {
    if (sys::platform::program_on_path("zenity") || sys::platform::program_on_path("kdialog"))
        GTEST_SKIP() << "a system dialog exists here";
    if (!sys::platform::program_on_path("ffmpeg") || !sys::platform::program_on_path("ffprobe"))
        GTEST_SKIP() << "no ffmpeg";
    gui_test::TempHome temp_home("replace-export");
    const fs::path& home = temp_home.dir;
    const fs::path clip = export_fixture::make_clip(home);
    const fs::path existing = home / "existing.mp4";
    { std::ofstream(existing) << "old file"; }
    const fs::path device = home / "scratch-device";
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    // The system dialog always fails here, and the Start step then waits for the program's own
    // chooser in `a->chooser`.
    sys::platform::set_dialog_backend([](const sys::platform::DialogRequest&) -> sys::platform::DialogResult {
        return std::unexpected(sys::either("no dialog"));
    });

    tarsk::NativeOptions options = gui_test::app_window_options(1280, 800);
    options.title = "Velkor replace export";
    std::unique_ptr<app::App> a;
    std::vector<tarsk::paint::DrawnText> texts;
    auto creator = gui_test::capturing_app_creator(a, texts, std::nullopt);
    const auto drawn = [&](std::string_view t) { return gui_test::find_text(texts, t); };
    // Each round: the export asked, the chooser pointed at `target`, "Enregistrer" clicked, then
    // "answer" clicked in the question when one comes.
    struct Round {
        fs::path target;
        const char* answer;  // nullptr: no question expected
        const char* shot;
        bool asked = false, shot_taken = false;
        // Without a value until the round finishes, which keeps "never finished" apart from the
        // empty text stored when there was no message.
        std::optional<std::string> message;
    };
    // The order counts: "Annuler" must find the old content, which "Remplacer" then overwrites.
    // The checks at the end also pick the rounds by index.
    std::vector<Round> rounds = {{existing, "Annuler", "replace-question.png"},
                                 {existing, "Remplacer", nullptr}};
    if (root) rounds.push_back({device, nullptr, "export-device-refused.png"});
    std::size_t round = 0;
    enum class Step { Find, Start, Save, Answer, Finish, Done } step = Step::Find;
    std::string window;
    int wait_until = 0, clicks = 0;
    bool chooser_shot = false;
    std::string kept;      // the existing file after "Annuler"
    bool job_kept = true;  // whether the prepared job still waited after "Annuler"
    tarsk::RunControl control;
    // A step that never gets its condition ends here, and the check on `step` after the loop then
    // names the round.
    control.max_seconds = gui_test::kHangSeconds;
    control.stop = [&] { return step == Step::Done; };
    control.after_render = [&](int frame) {
        if (frame < wait_until || !a) return;
        // After the last round `round` equals the size, and a frame may still be drawn before the
        // loop stops. With three rounds, index 3 is brought back to 2.
        Round& r = rounds[std::min(round, rounds.size() - 1)];
        switch (step) {
            case Step::Find: {
                const auto found = gui_test::focus_window("Velkor replace export");
                if (!found) return;
                window = *found;
                gui_test::install_with_video(*a, home, VideoLink{std::nullopt, clip.string(), 0.0, false},
                                             0.0);
                a->studio_open = true;
                step = Step::Start;
                wait_until = frame + 10;
                break;
            }
            case Step::Start:
                // Finish takes a message as the sign that the export is over, so the one from the
                // round before must be gone first.
                a->studio->export_message.reset();
                a->start_studio_export();  // what the export bar's button does
                // Without a chooser the step stays at Start, and the next frame asks for the
                // export again.
                if (!a->chooser) return;
                a->chooser->folder = home.string();
                a->chooser->name = r.target.filename().string();
                clicks = 0;
                step = Step::Save;
                wait_until = frame + 6;
                break;
            case Step::Save: {
                if (!chooser_shot) chooser_shot = gui_test::shoot("replace-export-chooser.png");
                // The chooser closing is the sign that the click was taken. This is looked at
                // before the button, so no further click is made once it has closed.
                if (!a->chooser) {
                    step = r.answer ? Step::Answer : Step::Finish;
                    wait_until = frame + 6;
                    return;
                }
                const auto* save = drawn("Enregistrer");
                // At most six clicks a round, counted 0 to 5; frames in which the button is not
                // drawn do not count.
                if (!save || clicks++ > 5) return;
                gui_test::click_in(window, save->x + 4, save->y + 4);
                wait_until = frame + 4;
                break;
            }
            case Step::Answer: {
                // The question gone means it was answered. If it never came, `asked` stays false
                // and the checks at the end fail.
                if (!a->replace_question) {
                    step = Step::Finish;
                    return;
                }
                r.asked = true;
                if (r.shot && !r.shot_taken) r.shot_taken = gui_test::shoot(r.shot);
                // `r.answer` cannot be null here, as Save enters this step only when there is one.
                // A question still open 4 frames later is clicked again.
                const auto* button = drawn(r.answer);
                if (!button) return;
                gui_test::click_in(window, button->x + 4, button->y + 4);
                wait_until = frame + 4;
                break;
            }
            case Step::Finish:
                if (r.answer && std::string(r.answer) == "Annuler") {
                    r.message = a->studio->export_message ? a->studio->export_message->text : "";
                    // Read now, because the next round exports over this same file.
                    kept = sys::platform::read_file(existing).value_or("unreadable");
                    job_kept = a->studio->waiting_export != nullptr;
                } else {
                    // Over only when no task runs and a message is there; a refusal too ends the
                    // round through its message.
                    if (a->studio->export_task || !a->studio->export_message) return;  // the export runs
                    r.message = a->studio->export_message->text;
                    if (r.shot && !r.shot_taken) {
                        wait_until = frame + 4;
                        // The round stays in this step until its picture is taken, with a new try
                        // every 4 frames.
                        r.shot_taken = gui_test::shoot(r.shot);
                        return;
                    }
                }
                ++round;
                // With two rounds, `round` 1 goes back to Start and 2 gives Done, which
                // `control.stop` sees.
                step = round < rounds.size() ? Step::Start : Step::Done;
                wait_until = frame + 4;
                break;
            case Step::Done:
                break;
        }
    };
    auto result = tarsk::run_native(options, creator, control);
    sys::platform::set_dialog_backend({});
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(step, Step::Done) << "stopped in round " << round;
    EXPECT_TRUE(chooser_shot);
    // Annuler: asked, nothing started, the file as it was.
    EXPECT_TRUE(rounds[0].asked);
    EXPECT_TRUE(rounds[0].shot_taken);
    EXPECT_EQ(rounds[0].message, "");
    EXPECT_EQ(kept, "old file");
    EXPECT_FALSE(job_kept) << "the question given up lets the prepared job go";
    // Remplacer: asked, exported over the file; ffprobe reads the 2 s of video.
    EXPECT_TRUE(rounds[1].asked);
    // "Carte graphique" (the default) on a machine without a card encoder says what ran instead.
    const bool card =
        std::filesystem::exists("/dev/nvidiactl") || std::filesystem::exists("/dev/dri/renderD128");
    // With a card only the start of the message is compared; without one the whole text is known,
    // the fallback to libx264 included.
    if (card)
        EXPECT_EQ(rounds[1].message.value_or("").rfind("Exporté : " + existing.string(), 0), 0u)
            << rounds[1].message.value_or("");
    else
        EXPECT_EQ(rounds[1].message,
                  "Exporté : " + existing.string() + " · aucun encodeur matériel ici : processeur (libx264)");
    const std::string duration =
        export_fixture::probe(existing, {"-show_entries", "format=duration", "-of", "csv=p=0"});
    // `std::stod` throws on an empty string, so no answer from the probe becomes 0 and fails the
    // comparison instead.
    EXPECT_NEAR(std::stod(duration.empty() ? "0" : duration), 2.0, 0.1) << duration;
    // Without root there are only two rounds, and `rounds[2]` below would be out of range. The
    // skip leaves the test here; failures recorded above still count.
    if (!root) {
        GTEST_SKIP() << "the device node needs root (mknod); uid " << ::geteuid();
    }
    EXPECT_FALSE(rounds[2].asked) << "nothing to replace: refused";
    EXPECT_EQ(rounds[2].message,
              "« " + device.string() + " » n'est pas un fichier ordinaire : rien n'a été écrit.");
    EXPECT_TRUE(rounds[2].shot_taken);
    // An export that put its film in place of the target would have left an ordinary file here.
    EXPECT_TRUE(is_char_device(device));
    // Nothing of the road left beside the targets: its temporaries are ".<target name>.<random>".
    for (const auto& e : fs::directory_iterator(home)) {
        const std::string name = e.path().filename().string();
        for (const fs::path& target : {existing, device}) {
            EXPECT_FALSE(name.starts_with("." + target.filename().string() + ".")) << e.path();
        }
    }
}
