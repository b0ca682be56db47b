// A file opened from the File menu, added to the merge or imported from a camera is read on the
// worker: the menu returns at once, the window goes on drawing with the share read in the status
// bar, and a cancel (its button or Esc) keeps the recording that was open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/files/fusion_fichiers.hpp"
#include "app/lecture.hpp"
#include "app/start_up.hpp"
#include "camera_fixtures.hpp"
#include "source_paths.hpp"
#include "support/generated_csv.hpp"
#include "support/open_now.hpp"
#include "support/sample_paths.hpp"
#include "system/jobs.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::SAMPLE;
constexpr std::size_t kRows = 700000, kChannels = 16;  // about 95 MB
constexpr std::size_t kBoxRows = 900000;               // a VBOX log of about 95 MB

// The menu roads that read a file the user chose: the open, the merge window's "Add a file…"
// and the camera import.
enum class Road { Open, Merge, Import };
const char* road_name(Road r) {
    return r == Road::Open ? "open" : r == Road::Merge ? "merge" : "import";
}

class OpenProgress : public app_test::AppWindowFixture {
  protected:
    void SetUp() override {
        AppWindowFixture::SetUp();
        big_ = home_ / "big.csv";
        test_support::write_generated_csv(big_, kRows, kChannels);
        answer = std::optional<fs::path>(big_);
        answer_dialogs();
    }
    // The sample open, then File → Open file… answered with the large file.
    std::unique_ptr<app::App> open_big_from_menu() { return read_big_by(Road::Open); }
    // The sample open, then the road's menu entry answered with its large file.
    std::unique_ptr<app::App> read_big_by(Road road) {
        if (road == Road::Import && !fs::exists(box_)) {
            box_ = home_ / "big.vbo";
            camfx::write(box_.string(), camfx::vbox_log(kBoxRows));
        }
        answer = std::optional<fs::path>(road == Road::Import ? box_ : big_);
        auto a = make_app();
        EXPECT_TRUE(app_test::open_now(a, SAMPLE));
        frame(*a);
        EXPECT_TRUE(click_text(*a, "Fichier"));
        frame(*a);
        switch (road) {
            case Road::Open:
                EXPECT_TRUE(click_text(*a, "Ouvrir fichier…"));
                break;
            case Road::Import:
                EXPECT_TRUE(click_text(*a, "Importer vidéo (GoPro / VBOX)…"));
                break;
            case Road::Merge:
                EXPECT_TRUE(click_text(*a, "Fusionner des fichiers…"));
                frame(*a);
                frame(*a);
                EXPECT_TRUE(click_text(*a, "Ajouter un fichier…"));
                break;
        }
        return a;
    }
    // Whether the status bar drew a share read ("NN %").
    bool share_drawn() const {
        for (const tarsk::paint::DrawnText& t : h.texts())
            if (t.text.size() >= 3 && t.text.ends_with(" %") &&
                std::isdigit(static_cast<unsigned char>(t.text[0])))
                return true;
        return false;
    }
    // The sample as it was: nothing of the large file read into it or waiting beside it.
    static void expect_sample_alone(const app::App& a, std::size_t rows, std::size_t channels) {
        ASSERT_TRUE(a.session);
        EXPECT_EQ(a.session->source, SAMPLE.string());
        EXPECT_EQ(a.session->time.size(), rows);
        EXPECT_EQ(a.session->channels.size(), channels);
        EXPECT_TRUE(a.merge_list.empty());
        EXPECT_FALSE(a.disjoint_import);
    }
    fs::path big_, box_;
};

TEST_F(OpenProgress, TheMenuReturnsAtOnceAndTheFramesShowTheShareRead) {
    auto a = open_big_from_menu();
    // The frame that took the menu's click is over: the file is being read, the sample still shown.
    ASSERT_TRUE(a->pending_open) << "read on the window's thread";
    ASSERT_TRUE(a->session);
    EXPECT_EQ(a->session->source, SAMPLE.string());
    const std::shared_ptr<sys::jobs::Progress> progress = a->pending_open->progress;
    std::vector<double> shares;
    int frames_while_reading = 0;
    bool drawn = false;
    std::vector<float> cancel_x;  // where each frame drew the cancel button
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (a->pending_open && std::chrono::steady_clock::now() < until) {
        shares.push_back(progress->share());
        frame(*a);
        if (!a->pending_open) break;
        ++frames_while_reading;
        drawn = drawn || share_drawn();
        if (const tarsk::paint::DrawnText* c = h.find_text("Annuler")) cancel_x.push_back(c->x);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(a->pending_open) << "the read never ended";
    EXPECT_GE(frames_while_reading, 2);
    EXPECT_TRUE(drawn) << "no share read in the status bar";
    ASSERT_FALSE(cancel_x.empty()) << "no cancel button";
    // The button stays in place while the share appears and grows a digit, so a click aimed at it
    // in one frame lands on it in the next.
    for (float x : cancel_x) EXPECT_FLOAT_EQ(x, cancel_x.front());
    // The share moves forward only, and was seen between its ends.
    for (std::size_t i = 1; i < shares.size(); ++i) EXPECT_GE(shares[i], shares[i - 1]) << i;
    EXPECT_TRUE(std::any_of(shares.begin(), shares.end(), [](double s) { return s > 0.0 && s < 1.0; }));
    EXPECT_DOUBLE_EQ(progress->share(), 1.0);
    ASSERT_TRUE(a->session);
    EXPECT_EQ(a->session->source, big_.string());
    EXPECT_EQ(a->session->time.size(), kRows);
}

// A file added to the merge and a camera log imported are read on the worker too: the window
// goes on drawing with the cancel in the status bar (and the share, for a reader that says what
// it expects), the sample stays on show, and the file then waits beside it. Both files start two
// weeks or years away from the sample, so the prompt for files sharing no instant holds them.
TEST_F(OpenProgress, AMergeSourceAndACameraImportAreReadWhileTheFramesGoOn) {
    for (const Road road : {Road::Merge, Road::Import}) {
        SCOPED_TRACE(road_name(road));
        auto a = read_big_by(road);
        EXPECT_TRUE(a->pending_open) << "read on the window's thread";
        const std::size_t rows = a->session->time.size(), channels = a->session->channels.size();
        int frames_while_reading = 0;
        bool drawn = false, cancel_shown = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (a->pending_open && std::chrono::steady_clock::now() < until) {
            frame(*a);
            if (!a->pending_open) break;
            ++frames_while_reading;
            // Meanwhile the sample is what the window shows.
            ASSERT_EQ(a->session->source, SAMPLE.string());
            drawn = drawn || share_drawn();
            cancel_shown = cancel_shown || shown("Annuler");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(a->pending_open) << "the read never ended";
        EXPECT_GE(frames_while_reading, 2) << "frames drawn while the file was read";
        EXPECT_TRUE(cancel_shown) << "no cancel button";
        if (road == Road::Merge) {
            EXPECT_TRUE(drawn) << "no share read in the status bar";
        }
        ASSERT_TRUE(a->session);
        EXPECT_EQ(a->session->source, SAMPLE.string());
        EXPECT_EQ(a->session->time.size(), rows);
        EXPECT_EQ(a->session->channels.size(), channels);
        // The large file is read whole and waits for the user's choice.
        ASSERT_TRUE(a->disjoint_import) << a->error_text.value_or("");
        EXPECT_EQ(a->disjoint_import->import.recording.time.size(), road == Road::Merge ? kRows : kBoxRows);
        EXPECT_EQ(a->disjoint_import->is_vbox, road == Road::Import);
    }
}

// Esc, and the progress display's button, each stop the read on each road: the sample stays
// whole, nothing waits beside it, and the status says the read was cancelled; a reader that
// reports its bytes ends early.
TEST_F(OpenProgress, ACancelKeepsTheRecordingThatWasOpen) {
    for (const Road road : {Road::Open, Road::Merge, Road::Import}) {
        for (const bool by_key : {true, false}) {
            SCOPED_TRACE(std::string(road_name(road)) + (by_key ? " Esc" : " button"));
            auto a = read_big_by(road);
            ASSERT_TRUE(a->pending_open);
            const std::size_t rows = a->session->time.size(), channels = a->session->channels.size();
            const std::shared_ptr<sys::jobs::Progress> progress = a->pending_open->progress;
            frame(*a);  // the status bar now draws the cancel button
            ASSERT_TRUE(a->pending_open) << "read before the cancel";
            if (by_key) {
                h.key_press(tarsk::input::Key::Escape);
                frame(*a);
            } else {
                ASSERT_TRUE(click_text(*a, "Annuler"));
            }
            EXPECT_FALSE(a->pending_open) << "still reading after the cancel";
            EXPECT_TRUE(progress->cancelled);
            expect_sample_alone(*a, rows, channels);
            ASSERT_TRUE(a->status);
            EXPECT_NE(a->status->find("annulée"), std::string::npos) << *a->status;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!progress->ended && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(progress->ended);
            // The logger CSV's reader reports its bytes: it stops before it read the whole file.
            if (road != Road::Import) {
                EXPECT_LT(progress->done.load(), progress->total.load()) << "the read went on to its end";
            }
            // Frames after: nothing of the cancelled read is installed or listed.
            for (int i = 0; i < 3; ++i) frame(*a);
            expect_sample_alone(*a, rows, channels);
        }
    }
}

}  // namespace
