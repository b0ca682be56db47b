// A save onto a file that exists asks first, through the program's own chooser and through a
// dialog program alike: "Annuler" leaves the file as it was, "Remplacer" writes it. The layout's
// automatic save goes the same writing road: through a link to its file, never over a FIFO.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/choix_fichier.hpp"
#include "app/file_chooser.hpp"
#include "app/files/fusion_fichiers.hpp"
#include "app/lecture.hpp"
#include "app/start_up.hpp"
#include "imgui.h"
#include "records/prefs.hpp"
#include "scene3d/recorder.hpp"
#include "scene3d/ui/splat_window.hpp"
#include "source_paths.hpp"
#include "support/open_now.hpp"
#include "support/sample_paths.hpp"
#include "system/platform.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::SAMPLE;

class ReplaceQuestion : public app_test::AppWindowFixture {
  protected:
    std::unique_ptr<app::App> app_with_session() {
        auto a = make_app();
        app_test::open_now(a, SAMPLE);
        EXPECT_TRUE(a->session);
        frame(*a);
        return a;
    }
    // The program's own chooser, opened by `ask`, pointed at `target` and its save button pressed.
    void save_in_own_chooser(app::App& a, const fs::path& target) {
        ASSERT_TRUE(a.chooser) << "the program's own chooser";
        a.chooser->folder = target.parent_path().string();
        a.chooser->name = target.filename().string();
        frame(a);
        frame(a);
        ASSERT_TRUE(click(a, "Enregistrer"));  // the title is drawn apart from the button
        frame(a);
    }
    std::string question(const fs::path& target) const {
        return "« " + target.filename().string() + " » existe déjà. Le remplacer ?";
    }
    void no_dialog_program() {
        sys::platform::set_dialog_backend(
            [](const sys::platform::DialogRequest&) -> sys::platform::DialogResult {
                return std::unexpected(sys::either("no dialog"));
            });
    }
};

bool is_qrn(const fs::path& p) {
    const auto bytes = sys::platform::read_file(p);
    return bytes && bytes->starts_with("QRN1");
}

}  // namespace

TEST_F(ReplaceQuestion, QrnSaveInTheOwnChooserAsksBothWays) {
    no_dialog_program();
    auto a = app_with_session();
    const fs::path target = home_ / "kept.qrn";
    write(target, "old bytes");
    for (const char* answer : {"Annuler", "Remplacer"}) {
        a->save_qrn_dialog();
        save_in_own_chooser(*a, target);
        ASSERT_TRUE(a->replace_question) << answer;
        EXPECT_TRUE(shown(question(target)));
        EXPECT_EQ(read(target), "old bytes") << "nothing written while asking";
        ASSERT_TRUE(click(*a, answer));
        EXPECT_FALSE(a->replace_question);
        EXPECT_FALSE(shown(question(target)));
    }
    EXPECT_TRUE(is_qrn(target));
    EXPECT_EQ(a->status, "Enregistré : kept.qrn");
    // The file saved reads back as the session it came from.
    auto reread = app::read_path(target);
    ASSERT_TRUE(reread) << reread.error().now();
    EXPECT_EQ(reread->recording.channels.size(), a->session->channels.size());
}

TEST_F(ReplaceQuestion, NewNameIsNotAskedAndTheQuestionIsInEnglishToo) {
    no_dialog_program();
    auto a = app_with_session();
    a->save_qrn_dialog();
    save_in_own_chooser(*a, home_ / "new.qrn");
    EXPECT_FALSE(a->replace_question);
    EXPECT_TRUE(is_qrn(home_ / "new.qrn"));
    sys::ScopedLanguage en(sys::Lang::En);
    EXPECT_EQ(app::choix_fichier::replace_question(home_ / "new.qrn"),
              "\u201cnew.qrn\u201d already exists. Replace it?");
    // Nothing to replace for something that is not a file: the writing road refuses it instead.
    fs::create_directory(home_ / "folder.qrn");
    EXPECT_FALSE(app::choix_fichier::replace_question(home_ / "folder.qrn"));
    EXPECT_FALSE(app::choix_fichier::replace_question(home_ / "absent.qrn"));
}

// The language switched while asking: the question reads in the new language, and a file picked
// in a chooser opened for the merge still goes to the merge, not the open road.
TEST_F(ReplaceQuestion, TheQuestionAndTheChoosersRoadFollowTheLanguageSwitch) {
    no_dialog_program();
    auto a = app_with_session();
    const auto to_english = [&] {
        // As the language menu does.
        a->lang = sys::Lang::En;
        sys::set_language(sys::Lang::En);
        a->status_follows_language();
        frame(*a);
        frame(*a);
    };
    const fs::path target = home_ / "kept.qrn";
    write(target, "old bytes");
    a->save_qrn_dialog();
    save_in_own_chooser(*a, target);
    ASSERT_TRUE(a->replace_question);
    EXPECT_TRUE(shown(question(target)));
    to_english();
    EXPECT_TRUE(shown("\u201ckept.qrn\u201d already exists. Replace it?"));
    EXPECT_FALSE(shown(question(target)));
    ASSERT_TRUE(click(*a, "Replace"));
    EXPECT_TRUE(is_qrn(target));

    sys::set_language(sys::Lang::Fr);
    a->lang = sys::Lang::Fr;
    const std::string session_before = a->session->source;
    sys::platform::DialogRequest req;  // as the merge window's "Add a file" asks
    req.kind = sys::platform::DialogRequest::Kind::Open;
    req.title = app::choix_fichier::road_title(app::choix_fichier::OpenRoad::MergeSource);
    const fs::path other = home_ / "other.csv";
    fs::copy_file(SAMPLE, other);
    EXPECT_FALSE(a->ask_path(req, app::ChooserPurpose::MergeSource));
    ASSERT_TRUE(a->chooser) << "the program's own chooser";
    a->chooser->folder = home_.string();  // opened where the file is
    to_english();
    frame(*a);
    // Picked in the list with the mouse while the path field holds the keyboard, as the chooser
    // opens with it.
    EXPECT_TRUE(ImGui::GetIO().WantTextInput) << "the path field takes the keyboard";
    ASSERT_TRUE(click(*a, "  other.csv"));
    EXPECT_EQ(a->chooser->name, other.filename().string());
    frame(*a);
    ASSERT_TRUE(click(*a, "Open"));
    EXPECT_FALSE(a->chooser);
    ASSERT_TRUE(app_test::finish_open(*a));
    ASSERT_EQ(a->merge_list.size(), 1u) << "the file went to the merge";
    EXPECT_EQ(a->session->source, session_before) << "not opened in place of the session";
}

// A dialog program (zenity, kdialog) returns a path at once: the same question follows.
TEST_F(ReplaceQuestion, DialogProgramRoadAsksToo) {
    auto a = app_with_session();
    const fs::path qrn = home_ / "run.qrn", layout = home_ / "layout.json";
    write(qrn, "old qrn");
    write(layout, "old layout");
    answer_dialogs();
    for (const char* answer : {"Annuler", "Remplacer"}) {
        this->answer = std::optional<fs::path>{qrn};
        a->save_qrn_dialog();
        frame(*a);
        frame(*a);  // a window sized to its content is drawn from its second frame
        ASSERT_TRUE(a->replace_question);
        EXPECT_TRUE(shown(question(qrn)));
        ASSERT_TRUE(click(*a, answer));
        EXPECT_EQ(is_qrn(qrn), std::string(answer) == "Remplacer") << answer;
        this->answer = std::optional<fs::path>{layout};
        sys::platform::DialogRequest req;  // as the layout menu asks
        req.kind = sys::platform::DialogRequest::Kind::Save;
        req.filters = {{"JSON", {"json"}}};
        if (auto chosen = a->ask_path(req, app::ChooserPurpose::SaveLayout)) a->save_layout_to(*chosen);
        frame(*a);
        frame(*a);
        ASSERT_TRUE(a->replace_question) << answer;
        EXPECT_TRUE(shown(question(layout)));
        ASSERT_TRUE(click(*a, answer));
        EXPECT_EQ(read(layout) == "old layout", std::string(answer) == "Annuler") << answer;
    }
    for (const auto& r : asked) EXPECT_EQ(r.kind, sys::platform::DialogRequest::Kind::Save);
}

// The 3D recorder's save through the program's own chooser: a save button and a name field, the
// question, and the recording only started by "Remplacer"; what it writes is a playable MP4.
TEST_F(ReplaceQuestion, RecorderInTheOwnChooserAsksBothWays) {
    no_dialog_program();
    auto a = app_with_session();
    const fs::path target = home_ / "view.mp4";
    write(target, "old video");
    sys::platform::DialogRequest req;
    req.kind = sys::platform::DialogRequest::Kind::Save;
    req.filters = {{"MP4", {"mp4"}}};
    req.file_name = "quarn.mp4";
    for (const char* answer : {"Annuler", "Remplacer"}) {
        a->render3d->dialog = scene3d::splat_window::DialogPurpose::Record;
        EXPECT_FALSE(a->ask_path(req, app::ChooserPurpose::Render3d));
        save_in_own_chooser(*a, target);
        ASSERT_TRUE(a->replace_question) << answer;
        a->render3d->open = true;  // a recording lives while its window is open
        ASSERT_TRUE(click(*a, answer));
        EXPECT_EQ(a->render3d->recording.has_value(), std::string(answer) == "Remplacer") << answer;
        EXPECT_EQ(read(target), "old video");
    }
    ASSERT_TRUE(a->render3d->recording);
    for (int i = 0; i < 20; ++i) {
        scene3d::recorder::RecordedFrame f;
        f.width = 64, f.height = 48;
        f.pixels.assign(64 * 48 * 3, static_cast<std::uint8_t>(i * 10));
        f.captured_at = scene3d::recorder::Clock::now() + std::chrono::milliseconds(33 * i);
        while (!scene3d::recorder::send_frame(*a->render3d->recording, f))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const scene3d::recorder::Result r = scene3d::recorder::stop_recording_thread(*a->render3d->recording);
    ASSERT_TRUE(r) << r.error();
    EXPECT_GT(r->written, 0u);
    const auto head = sys::platform::read_file(target);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->substr(4, 4), "ftyp") << "the old file replaced by the recording";
    // Nothing but the recording is left in the folder.
    for (const auto& e : fs::directory_iterator(home_))
        EXPECT_FALSE(e.path().filename().string().starts_with(".view.mp4")) << e.path();
}

// The layout written automatically: through a link to the file it names; a FIFO in its place
// is left alone and the status bar says why.
TEST_F(ReplaceQuestion, LayoutAutoSaveThroughALinkAndNeverOverAFifo) {
    auto a = app_with_session();
    // The first frame's write runs on a lent thread: it ends before the link takes the file's place.
    a->save_layout_now();
    a->last_layout_text.clear();
    const fs::path layout = records::prefs::layout_path();
    fs::create_directories(layout.parent_path());
    const fs::path real = home_ / "kept-layout.json";
    write(real, "{}");
    fs::remove(layout);
    fs::create_symlink(real, layout);
    a->save_layout_now();
    EXPECT_TRUE(fs::is_symlink(layout)) << "the link stays a link";
    EXPECT_NE(read(real), "{}") << "the file it names holds the layout";
    EXPECT_TRUE(read(real).starts_with("{\"")) << read(real);

    fs::remove(layout);
    ASSERT_EQ(::mkfifo(layout.c_str(), 0600), 0);
    a->last_layout_text.clear();  // as after a change
    a->save_layout_now();
    struct stat st {};
    ASSERT_EQ(::lstat(layout.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is still a FIFO";
    ASSERT_TRUE(a->status);
    EXPECT_NE(a->status->find("Disposition non enregistrée : « " + layout.string() +
                              " » n'est pas un fichier ordinaire : rien n'a été écrit."),
              std::string::npos)
        << *a->status;
    EXPECT_TRUE(a->status_warning);
}
