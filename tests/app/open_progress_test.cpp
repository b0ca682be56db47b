// A file opened from the File menu is read on the worker: the menu returns at once, the window
// goes on drawing with the share read in the status bar, and a cancel (its button or Esc) keeps
// the recording that was open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/start_up.hpp"
#include "source_paths.hpp"
#include "support/generated_csv.hpp"
#include "support/open_now.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path SAMPLE = fs::path(VELKOR_SOURCE_DIR) / "samples" / "sample_run.csv";
constexpr std::size_t kRows = 700000, kChannels = 16;  // about 95 MB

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
    std::unique_ptr<app::App> open_big_from_menu() {
        auto a = make_app();
        EXPECT_TRUE(app_test::open_now(a, SAMPLE));
        frame(*a);
        EXPECT_TRUE(click_text(*a, "Fichier"));
        frame(*a);
        EXPECT_TRUE(click_text(*a, "Ouvrir fichier…"));
        return a;
    }
    // Whether the status bar drew a share read ("NN %").
    bool share_drawn() const {
        for (const tarsk::paint::DrawnText& t : h.texts())
            if (t.text.size() >= 3 && t.text.ends_with(" %") && std::isdigit(static_cast<unsigned char>(t.text[0])))
                return true;
        return false;
    }
    fs::path big_;
};

TEST_F(OpenProgress, TheMenuReturnsAtOnceAndTheFramesShowTheShareRead) {
    auto a = open_big_from_menu();
    // The frame that took the menu's click is over: the file is being read, the sample still shown.
    ASSERT_TRUE(a->pending_open) << "read on the window's thread";
    ASSERT_TRUE(a->session);
    EXPECT_EQ(a->session->source, SAMPLE.string());
    const std::shared_ptr<jobs::Progress> progress = a->pending_open->progress;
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

// Esc, and the progress display's button, each stop the read: the sample stays whole, the read
// ends early, and the status says the open was cancelled.
TEST_F(OpenProgress, ACancelKeepsTheRecordingThatWasOpen) {
    for (const bool by_key : {true, false}) {
        SCOPED_TRACE(by_key ? "Esc" : "button");
        auto a = open_big_from_menu();
        ASSERT_TRUE(a->pending_open);
        const std::size_t rows = a->session->time.size(), channels = a->session->channels.size();
        const std::shared_ptr<jobs::Progress> progress = a->pending_open->progress;
        frame(*a);  // the status bar now draws the cancel button
        if (by_key) {
            h.key_press(tarsk::input::Key::Escape);
            frame(*a);
        } else {
            ASSERT_TRUE(click_text(*a, "Annuler"));
        }
        EXPECT_FALSE(a->pending_open) << "still reading after the cancel";
        EXPECT_TRUE(progress->cancelled);
        ASSERT_TRUE(a->session);
        EXPECT_EQ(a->session->source, SAMPLE.string());
        EXPECT_EQ(a->session->time.size(), rows);
        EXPECT_EQ(a->session->channels.size(), channels);
        ASSERT_TRUE(a->status);
        EXPECT_NE(a->status->find("annulée"), std::string::npos) << *a->status;
        // The worker stops before it read the whole file.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!progress->ended && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(progress->ended);
        EXPECT_LT(progress->done.load(), progress->total.load()) << "the read went on to its end";
        // Frames after: nothing of the cancelled read is installed.
        for (int i = 0; i < 3; ++i) frame(*a);
        EXPECT_EQ(a->session->source, SAMPLE.string());
    }
}

}  // namespace
