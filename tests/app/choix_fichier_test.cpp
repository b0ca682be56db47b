// The program's own file chooser and what a newcomer meets around opening and saving: where the
// chooser starts, the path field, opening by double click, the open failure's wording and the
// status after a compact save.
#include "app/choix_fichier.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "analysis/laps.hpp"
#include "app/file_chooser.hpp"
#include "app/files/parcourir.hpp"
#include "app/home_fixture.hpp"
#include "app/mod.hpp"
#include "app/ouverture.hpp"
#include "app/start_up.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "source_paths.hpp"
#include "support/open_now.hpp"
#include "support/sample_paths.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "tarsk/harness.hpp"

namespace fs = std::filesystem;
namespace cf = app::choix_fichier;

namespace {

using test_support::SAMPLE;
using test_support::SAMPLES;

class Chooser : public app_test::HomeFixture {
  protected:
    void SetUp() override {
        HomeFixture::SetUp();
        // No dialog program: the program's own chooser is used.
        sys::platform::set_dialog_backend(
            [](const sys::platform::DialogRequest&) -> sys::platform::DialogResult {
                return std::unexpected(sys::either("no dialog"));
            });
    }
    void frame(tarsk_test::Harness& h, app::App& a) {
        h.frame([&] { a.update(h.ctx()); });
    }
};

}  // namespace

TEST_F(Chooser, StartFolderAndTypedPaths) {
    fs::create_directories(home_ / "runs" / "day1");
    fs::create_directories(home_ / "bin");
    fs::create_directories(home_ / "samples");
    write(home_ / "runs" / "a.csv", "x");
    const fs::path none;
    auto places = [&](fs::path last_chosen, fs::path asked, std::optional<std::string> last_file,
                      fs::path program, fs::path home, bool saving) {
        return cf::StartPlaces{last_chosen, asked, last_file, program, home, "/", saving};
    };
    const std::string runs = (home_ / "runs").string(), day1 = (home_ / "runs" / "day1").string();
    const std::string samples = (home_ / "samples").string();
    const std::string in_samples = (home_ / "samples" / "s.csv").string();
    struct Case {
        const char* what;
        cf::StartPlaces p;
        std::string want;
    } cases[] = {
        {"the last folder chosen first",
         places(home_ / "runs" / "day1", home_ / "runs", std::nullopt, none, none, false), day1},
        {"then the asked folder", places(home_ / "gone", home_ / "runs", std::nullopt, none, none, false),
         runs},
        {"then the last file's folder",
         places(none, none, (home_ / "runs" / "a.csv").string(), home_ / "bin", none, false), runs},
        {"then the home folder",
         places(none, none, (home_ / "gone" / "a.csv").string(), home_ / "bin", home_ / "runs", false), runs},
        {"then the current folder", places(none, none, std::nullopt, none, none, false), "/"},
        {"an open: never the samples beside the program",
         places(none, none, std::nullopt, home_ / "bin", none, false), "/"},
        {"an open: nor the samples the last file came from",
         places(none, none, in_samples, home_ / "bin", home_ / "runs", false), runs},
        {"an open: nor the program's folder asked",
         places(none, home_ / "bin", std::nullopt, home_ / "bin", home_ / "runs", false), runs},
        {"an open: but the samples last opened from",
         places(home_ / "samples", home_ / "runs", std::nullopt, home_ / "bin", none, false), samples},
        {"a save: never the samples", places(none, none, in_samples, home_ / "bin", home_ / "runs", true),
         runs},
        {"a save: never the program's folder",
         places(home_ / "bin", none, std::nullopt, home_ / "bin", home_ / "runs", true), runs},
        {"a save: elsewhere the last folder chosen",
         places(home_ / "runs" / "day1", none, in_samples, home_ / "bin", home_, true), day1},
        {"a save with no home: the current folder",
         places(none, home_ / "samples", std::nullopt, home_ / "bin", none, true), "/"},
    };
    for (const Case& c : cases) EXPECT_EQ(cf::start_folder(c.p), c.want) << c.what;

    const std::string folder = (home_ / "runs").string();
    auto typed = cf::read_typed_path(folder, "  day1 ");
    ASSERT_TRUE(typed);
    EXPECT_TRUE(typed->is_folder);
    EXPECT_EQ(typed->path, home_ / "runs" / "day1");
    typed = cf::read_typed_path(folder, (home_ / "runs" / "a.csv").string());
    ASSERT_TRUE(typed);
    EXPECT_FALSE(typed->is_folder);
    EXPECT_EQ(typed->path, home_ / "runs" / "a.csv");
    typed = cf::read_typed_path(folder, "../runs/new.qrn");  // a file still to be written
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->path, home_ / "runs" / "new.qrn");
    EXPECT_FALSE(cf::read_typed_path(folder, "   "));
    EXPECT_FALSE(cf::read_typed_path(folder, "missing/"));
}

// A first open starts at home, never in the program's samples; the next one where the last chooser
// or dialog ended, whatever file is open.
TEST_F(Chooser, StartsAtHomeThenWhereTheLastChooserEnded) {
    fs::create_directories(home_ / "runs");
    fs::create_directories(home_ / "card");
    fs::copy_file(SAMPLE, home_ / "runs" / "r.csv");
    app::App a;
    a.about.open = false;
    a.open_file_dialog();
    ASSERT_TRUE(a.chooser);
    EXPECT_EQ(fs::path(a.chooser->folder), home_)
        << "first run: the home folder, not the samples beside the build";
    a.chooser.reset();
    // A dialog program that answers: the folder it ended in is kept.
    sys::platform::set_dialog_backend(
        [&](const sys::platform::DialogRequest&) -> sys::platform::DialogResult {
            return std::optional<fs::path>(home_ / "runs" / "r.csv");
        });
    a.open_file_dialog();
    ASSERT_TRUE(app_test::finish_open(a)) << "the read on the worker";
    ASSERT_TRUE(a.session);
    sys::platform::set_dialog_backend([](const sys::platform::DialogRequest&) -> sys::platform::DialogResult {
        return std::unexpected(sys::either("no dialog"));
    });
    a.open_file_dialog();
    ASSERT_TRUE(a.chooser);
    EXPECT_EQ(fs::path(a.chooser->folder), home_ / "runs");
    EXPECT_EQ(a.chooser->path, (home_ / "runs" / "").string());
    a.chooser.reset();
    // A folder picked for the browser elsewhere: the next open starts there, not in the open file's.
    sys::platform::set_dialog_backend(
        [&](const sys::platform::DialogRequest&) -> sys::platform::DialogResult {
            return std::optional<fs::path>(home_ / "card");
        });
    a.browse_folder();
    sys::platform::set_dialog_backend([](const sys::platform::DialogRequest&) -> sys::platform::DialogResult {
        return std::unexpected(sys::either("no dialog"));
    });
    a.open_file_dialog();
    ASSERT_TRUE(a.chooser);
    EXPECT_EQ(fs::path(a.chooser->folder), home_ / "card");
    // A save starts there too.
    a.chooser.reset();
    a.save_qrn_dialog();
    ASSERT_TRUE(a.chooser);
    EXPECT_EQ(fs::path(a.chooser->folder), home_ / "card");
}

// Saving a sample proposes the home folder, never the program's samples.
TEST_F(Chooser, StartsWhereTheLastChooserEndedAndNeverSavesIntoTheSamples) {
    fs::create_directories(home_ / "card");
    app::App a;
    a.about.open = false;
    app_test::open_now(a, SAMPLE);
    ASSERT_TRUE(a.session);
    a.save_qrn_dialog();
    ASSERT_TRUE(a.chooser);
    EXPECT_EQ(fs::path(a.chooser->folder), home_) << "not the samples the recording came from";
}

// A path pasted into the field opens with Enter; a file of the list opens on a double click.
TEST_F(Chooser, PastedPathAndDoubleClickOpen) {
    fs::create_directories(home_ / "runs");
    fs::copy_file(SAMPLE, home_ / "runs" / "r.csv");
    app::App a;
    a.about.open = false;
    tarsk_test::Harness h;
    frame(h, a);
    a.open_file_dialog();
    ASSERT_TRUE(a.chooser);
    frame(h, a);
    frame(h, a);
    // Focus the path field and replace its text.
    const auto* hint_or_path = h.find_text("Dossier parent");
    ASSERT_NE(hint_or_path, nullptr);
    EXPECT_EQ(fs::path(a.chooser->path), home_ / "") << "the field shows the folder";
    // The field sits right of the parent button, on the same line: select all, paste over it.
    h.click(hint_or_path->x + 200, hint_or_path->y + 4, [&] { a.update(h.ctx()); });
    h.key_press(static_cast<tarsk::input::Key>(65), tarsk::input::CTRL);
    frame(h, a);
    h.type_text((home_ / "runs").string());
    frame(h, a);
    h.key_press(tarsk::input::Key::Enter);
    frame(h, a);
    frame(h, a);
    ASSERT_TRUE(a.chooser);
    EXPECT_EQ(fs::path(a.chooser->folder), home_ / "runs") << a.chooser->path;
    // The list now shows r.csv; a double click on it opens it.
    const auto* row = h.find_text("  r.csv");
    ASSERT_NE(row, nullptr);
    const float x = row->x + 10, y = row->y + 3;
    h.frames(30, [&] { a.update(h.ctx()); });
    h.click(x, y, [&] { a.update(h.ctx()); });
    EXPECT_TRUE(a.chooser) << "one click only picks";
    h.click(x, y, [&] { a.update(h.ctx()); });
    EXPECT_FALSE(a.chooser);
    ASSERT_TRUE(app_test::finish_open(a)) << "the read on the worker";
    ASSERT_TRUE(a.session) << a.error_text.value_or("");
    EXPECT_EQ(fs::path(a.session->source), home_ / "runs" / "r.csv");

    // A folder picked in this chooser for the browser: the next open starts there.
    fs::create_directories(home_ / "card");
    a.browse_folder();
    ASSERT_TRUE(a.chooser);
    EXPECT_EQ(fs::path(a.chooser->folder), home_ / "runs") << "where the open ended";
    a.chooser->folder = (home_ / "card").string();
    frame(h, a);
    frame(h, a);
    const auto* pick = h.find_text("Choisir ce dossier");
    ASSERT_NE(pick, nullptr);
    h.click(pick->x + 3, pick->y + 3, [&] { a.update(h.ctx()); });
    EXPECT_FALSE(a.chooser);
    a.open_file_dialog();
    ASSERT_TRUE(a.chooser);
    EXPECT_EQ(fs::path(a.chooser->folder), home_ / "card");
}

TEST_F(Chooser, OpenFailureNamesTheFileInTheInterfacesLanguage) {
    app::App a;
    const fs::path missing = home_ / "absent.csv";
    app_test::open_now(a, missing);
    ASSERT_TRUE(a.error_text);
    EXPECT_EQ(*a.error_text,
              "« " + missing.string() + " » : Ouverture impossible : Aucun fichier ou dossier de ce nom");
    fs::create_directories(home_ / "folder.csv");
    sys::ScopedLanguage en(sys::Lang::En);
    app_test::open_now(a, home_ / "folder.csv");
    ASSERT_TRUE(a.error_text);
    EXPECT_EQ(*a.error_text,
              "\u201c" + (home_ / "folder.csv").string() + "\u201d: Cannot open file: Is a directory");
}

TEST_F(Chooser, ACompactSaveSaysSoInTheStatusBar) {
    app::App a(SAMPLE);
    ASSERT_TRUE(app_test::finish_start_up_open(a));
    ASSERT_TRUE(a.session);
    a.save_qrn_to(home_ / "kept.qrn");
    EXPECT_FALSE(a.error_text);
    EXPECT_EQ(a.status, "Enregistré : kept.qrn");
    sys::ScopedLanguage en(sys::Lang::En);
    a.save_qrn_to(home_ / "again.qrn");
    EXPECT_EQ(a.status, "Saved: again.qrn");
}

// Without a dialog program, a folder is picked in the program's own chooser: folders only, and
// "Choisir ce dossier" takes the folder shown, for the browser and for the folder analysis.
TEST_F(Chooser, FolderPickForTheBrowserAndTheAnalysis) {
    const fs::path card = home_ / "card";
    fs::create_directories(card / "sub");
    fs::copy_file(SAMPLE, card / "r.csv");
    app::App a;
    a.about.open = false;
    tarsk_test::Harness h;
    frame(h, a);
    a.browse_folder();
    ASSERT_TRUE(a.chooser);
    EXPECT_EQ(a.chooser->request.kind, sys::platform::DialogRequest::Kind::Folder);
    a.chooser->folder = card.string();
    frame(h, a);
    frame(h, a);
    EXPECT_TRUE(h.find_text("\u25B8 sub"));
    EXPECT_FALSE(h.find_text("  r.csv")) << "files are not offered";
    const auto* pick = h.find_text("Choisir ce dossier");
    ASSERT_NE(pick, nullptr);
    h.click(pick->x + 3, pick->y + 3, [&] { a.update(h.ctx()); });
    EXPECT_FALSE(a.chooser);
    EXPECT_EQ(a.folder_browser_dir, card);
    ASSERT_EQ(a.browse_rows.size(), 1u);
    EXPECT_EQ(a.browse_rows[0].name, "r.csv");

    a.start_folder_analysis();
    ASSERT_TRUE(a.chooser);
    a.chooser->folder = card.string();
    frame(h, a);
    frame(h, a);
    pick = h.find_text("Choisir ce dossier");
    ASSERT_NE(pick, nullptr);
    h.click(pick->x + 3, pick->y + 3, [&] { a.update(h.ctx()); });
    EXPECT_FALSE(a.chooser);
    EXPECT_EQ(a.analyse->folder, card);
}

// The menu's road opens the folder analysis and its chooser in the same frame: the chooser is
// drawn above the analysis window and has the keyboard, and stays above it when the analysis
// window is clicked.
TEST_F(Chooser, TheFolderAnalysisChooserOpenedFromTheMenuIsAboveItsWindow) {
    app::App a;
    a.about.open = false;
    tarsk_test::Harness h({}, {1400, 900});
    auto body = [&] { a.update(h.ctx()); };
    h.frames(2, body);
    a.folder_analysis_open = true;
    a.start_folder_analysis();
    ASSERT_TRUE(a.chooser);
    const ImGuiContext& g = *h.ctx();
    auto front = [&]() -> std::string {
        const ImGuiWindow* top = nullptr;
        for (const ImGuiWindow* w : g.Windows)
            if (w->Active && !(w->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Tooltip))) top = w;
        return top ? top->Name : "";
    };
    for (int i = 0; i < 3; ++i) {
        h.frame(body);
        ASSERT_NE(ImGui::FindWindowByName("###analyse_dossier"), nullptr);
        EXPECT_TRUE(ImGui::FindWindowByName("###analyse_dossier")->Active);
        EXPECT_NE(front().find("trelvo_file_chooser"), std::string::npos) << "frame " << i << ": " << front();
    }
    ASSERT_NE(g.NavWindow, nullptr);
    EXPECT_NE(std::string(g.NavWindow->Name).find("trelvo_file_chooser"), std::string::npos)
        << g.NavWindow->Name;
    // A click on the analysis window, outside the chooser, leaves the chooser drawn above it.
    const ImGuiWindow* analysis = ImGui::FindWindowByName("###analyse_dossier");
    const ImGuiWindow* chooser = ImGui::FindWindowByName("###trelvo_file_chooser");
    ASSERT_NE(chooser, nullptr);
    const ImRect ar = analysis->Rect(), cr = chooser->Rect();
    std::optional<ImVec2> outside;
    for (float y = ar.Min.y + 30; y < ar.Max.y && !outside; y += 10)
        for (float x = ar.Min.x + 10; x < ar.Max.x && !outside; x += 10)
            if (!cr.Contains(ImVec2(x, y))) outside = ImVec2(x, y);
    ASSERT_TRUE(outside) << "the analysis window shows past the chooser";
    h.click(outside->x, outside->y, body);
    h.frame(body);
    EXPECT_NE(front().find("trelvo_file_chooser"), std::string::npos) << front();
}

// A save asked by a window (the 3D recorder's video) says save: in its title and on its button.
TEST_F(Chooser, ASaveAskedByAWindowSaysSave) {
    app::App a;
    a.about.open = false;
    tarsk_test::Harness h;
    frame(h, a);
    sys::platform::DialogRequest req;
    req.kind = sys::platform::DialogRequest::Kind::Save;
    req.filters = {{"MP4", {"mp4"}}};
    req.file_name = "quarn.mp4";
    req.start_dir = home_;
    EXPECT_FALSE(a.ask_path(req, app::ChooserPurpose::Render3d));
    ASSERT_TRUE(a.chooser);
    frame(h, a);
    frame(h, a);
    EXPECT_TRUE(h.find_text("Enregistrer"));
    EXPECT_FALSE(h.find_text("Ouvrir"));
    bool titled = false;
    for (const ImGuiWindow* w : h.ctx()->Windows)
        titled |= std::string_view(w->Name) == "Enregistrer###trelvo_file_chooser";
    EXPECT_TRUE(titled);
}

// At four frames per second through the input queue: the folder analysis's "Choisir…" brings the
// chooser in front of the analysis window with the keyboard, and a double click on a file in the
// chooser opens it with the toolkit's default double-click time.
TEST_F(Chooser, AtFourFramesPerSecondTheChooserComesInFrontAndOpensOnADoubleClick) {
    const fs::path card = home_ / "card";
    fs::create_directories(card);
    fs::copy_file(SAMPLE, card / "r.csv");
    app::App a;
    a.about.open = false;
    tarsk_test::Harness h({}, {1400, 900}, 0.25f);
    auto body = [&] { a.update(h.ctx()); };
    h.frames(2, body);
    a.start_folder_analysis();
    ASSERT_TRUE(a.chooser);
    a.chooser->folder = card.string();
    h.frames(2, body);
    const auto* pick = h.find_text("Choisir ce dossier");
    ASSERT_NE(pick, nullptr);
    double t = h.now();
    auto click_at = [&](float x, float y, int times) {
        h.queue().mouse_move(x, y, t);
        for (int i = 0; i < times; ++i) {
            h.queue().mouse_button(0, true, t + 0.1 * i + 0.01);
            h.queue().mouse_button(0, false, t + 0.1 * i + 0.05);
        }
        t += 1.0;
        ASSERT_TRUE(h.run_queue(body));
        h.frames(2, body);
    };
    click_at(pick->x + 3, pick->y + 3, 1);
    ASSERT_FALSE(a.chooser);
    ASSERT_EQ(a.analyse->folder, card);
    a.folder_analysis_open = true;
    h.frames(2, body);
    const auto* choose = h.find_text("Choisir un dossier…");
    ASSERT_NE(choose, nullptr);
    click_at(choose->x + 3, choose->y + 3, 1);
    ASSERT_TRUE(a.chooser);
    const ImGuiContext& g = *h.ctx();
    ASSERT_NE(g.NavWindow, nullptr);
    EXPECT_NE(std::string(g.NavWindow->Name).find("trelvo_file_chooser"), std::string::npos)
        << g.NavWindow->Name;
    const ImGuiWindow* front = nullptr;
    for (const ImGuiWindow* w : g.Windows)
        if (w->Active && !(w->Flags & ImGuiWindowFlags_ChildWindow) && !(w->Flags & ImGuiWindowFlags_Tooltip))
            front = w;
    ASSERT_NE(front, nullptr);
    EXPECT_NE(std::string(front->Name).find("trelvo_file_chooser"), std::string::npos) << front->Name;

    // The open-file chooser: a double click on the file opens it.
    a.chooser.reset();
    h.frames(2, body);
    a.open_file_dialog();
    ASSERT_TRUE(a.chooser);
    a.chooser->folder = card.string();
    h.frames(2, body);
    const auto* row = h.find_text("  r.csv");
    ASSERT_NE(row, nullptr);
    click_at(row->x + 10, row->y + 3, 2);
    EXPECT_FALSE(a.chooser);
    ASSERT_TRUE(app_test::finish_open(a)) << "the read on the worker";
    ASSERT_TRUE(a.session) << a.error_text.value_or("");
    EXPECT_EQ(fs::path(a.session->source), card / "r.csv");
}

// At 5 frames a second, a chooser that opens takes the keyboard: a path typed at once lands in its
// field (not in the main window's shortcuts) and Enter takes it; a save's name typed at once and
// Enter write the file; Escape closes it and changes nothing.
TEST_F(Chooser, OpensWithTheKeyboardEnterConfirmsEscapeCloses) {
    fs::create_directories(home_ / "runs");
    app::App a;
    a.about.open = false;
    tarsk_test::Harness h({}, {1200, 800}, 0.2f);
    frame(h, a);
    a.open_path(SAMPLE);
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !a.session && std::chrono::steady_clock::now() < until;)
        frame(h, a);
    ASSERT_TRUE(a.session) << a.error_text.value_or("");
    const auto laps_before = a.laps.size();
    const auto ref_before = a.reference_lap;
    a.open_file_dialog();
    ASSERT_TRUE(a.chooser);
    // A key pressed as the chooser opens is the chooser's, not the lap bar's (R makes a reference).
    ASSERT_GT(a.laps.size(), 1u);
    a.lap_bar_selection = (a.reference_lap.value_or(0) + 1) % a.laps.size();
    h.key_press(static_cast<tarsk::input::Key>(82));
    frame(h, a);
    // The field has the keyboard from the chooser's third frame (the toolkit focuses a field it
    // has drawn once).
    frame(h, a);
    frame(h, a);
    h.type_text((home_ / "runs").string());
    frame(h, a);
    h.key_press(tarsk::input::Key::Enter);
    frame(h, a);
    frame(h, a);
    ASSERT_TRUE(a.chooser);
    EXPECT_EQ(fs::path(a.chooser->folder), home_ / "runs") << a.chooser->path;
    EXPECT_EQ(a.laps.size(), laps_before);
    EXPECT_EQ(a.reference_lap, ref_before) << "typed keys reached the main window's shortcuts";
    h.key_press(tarsk::input::Key::Escape);
    frame(h, a);
    frame(h, a);
    EXPECT_FALSE(a.chooser);
    ASSERT_TRUE(a.session);
    EXPECT_EQ(fs::path(a.session->source), SAMPLE);

    a.save_qrn_dialog();
    ASSERT_TRUE(a.chooser);
    a.chooser->folder = (home_ / "runs").string();
    frame(h, a);
    frame(h, a);
    h.type_text("typed.qrn");
    frame(h, a);
    h.key_press(tarsk::input::Key::Enter);
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !fs::exists(home_ / "runs" / "typed.qrn") && std::chrono::steady_clock::now() < until;)
        frame(h, a);
    EXPECT_FALSE(a.chooser);
    EXPECT_TRUE(fs::exists(home_ / "runs" / "typed.qrn")) << a.error_text.value_or("");
}
