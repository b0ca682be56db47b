// The video window's engine panel in the running program: opened from the decoding summary, a
// new decoding detail reopens at its cap, the report is copied.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/start_up.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "recording/video_link.hpp"
#include "support/speed_ramp.hpp"
#include "video/window.hpp"

namespace {

// Both tests install a short speed-ramp session, then open a video link to a path under the test's
// home folder where no file has been written. They drive the window by drawing frames, finding
// drawn text and clicking it. One follows a decoding choice from the panel into the view's state
// and the copied report. The other adds a view and reads each pane's geometry from ImGui itself.
class VideoPanelTest : public app_test::AppWindowFixture {};

TEST_F(VideoPanelTest, TheSummaryOpensThePanelWhoseChoicesApply) {
    auto a = make_app();
    a->install_session(test_support::speed_ramp("/runs/run.csv", 10));
    a->show_video(VideoLink{std::nullopt, (home_ / "missing.mp4").string(), 0.0, false});
    frame(*a);
    frame(*a);
    ASSERT_TRUE(a->video);
    ASSERT_TRUE(shown("4096 px"));
    ASSERT_TRUE(click(*a, "4096 px"));
    frame(*a);
    for (const char* t :
         {"Moteur de lecture", "ffmpeg", "GStreamer", "Finesse de décodage", "Automatique",
          "Maximale — 4096 px", "Équilibrée — 2048 px", "Fluide — 1024 px", "Pistes comparées",
          "Légère (.LRV)", "Vue calculée sur le processeur — la carte n'a pas pris la main",
          "0 images par seconde à l'écran", "Copier le relevé"})
        EXPECT_TRUE(shown(t)) << t;
    ASSERT_TRUE(click(*a, "Fluide — 1024 px"));
    EXPECT_EQ(a->video->quality, VideoQuality::Smooth);
    EXPECT_EQ(a->video->decode_cap, 1024u);
    frame(*a);
    frame(*a);
    EXPECT_TRUE(shown("1024 px"));
    // The report goes to the clipboard.
    ASSERT_TRUE(click(*a, "1024 px")) << [&] {
        // Runs only when the click fails, because gtest evaluates a streamed message on the
        // failure branch.
        std::string all;
        for (const auto& t : h.texts()) all += t.text + " | ";
        return all;
    }();
    frame(*a);
    ASSERT_TRUE(click(*a, "Copier le relevé")) << [&] {
        std::string all;
        for (const auto& t : h.texts()) all += t.text + " | ";
        return all;
    }();
    // A null clipboard becomes an empty string, since building a std::string from null is
    // undefined.
    const std::string copied = ImGui::GetClipboardText() ? ImGui::GetClipboardText() : "";
    EXPECT_TRUE(copied.starts_with("Velkor v0299\n")) << copied;
    EXPECT_NE(copied.find("finesse        : 1024 px\n"), std::string::npos) << copied;
    EXPECT_NE(copied.find("moteur vidéo   : compteur indisponible\n"), std::string::npos) << copied;
}

// A second view opens beside the first, not over it; a long error wraps inside each pane.
TEST_F(VideoPanelTest, ASecondViewOpensBesideTheFirstAndALongErrorWraps) {
    auto a = make_app();
    a->install_session(test_support::speed_ramp("/runs/run.csv", 10));
    // The 164-character name has no space, so it offers no word boundary to wrap at.
    const std::string name = std::string(160, 'x') + ".mp4";
    a->show_video(VideoLink{std::nullopt, (home_ / name).string(), 0.0, false});
    ASSERT_TRUE(a->video);
    a->video->push_view();
    ASSERT_EQ(a->video->views.size(), 2u);
    // Polls for the error for up to 20 frames, 20 ms apart, and stops as soon as it is set.
    for (int i = 0; i < 20 && !a->video->open_error; ++i) {
        frame(*a);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(a->video->open_error) << "the missing file is said";
    // ImGui's ContentSize comes from the previous frame's contents, so the error must be drawn
    // before it is measured.
    frame(*a);
    frame(*a);
    // FindWindowByName searches the current context, so the harness's own must be selected first.
    ImGui::SetCurrentContext(h.ctx());
    std::vector<ImVec2> places;
    for (const auto& v : a->video->views) {
        // ImGui hashes only from "###" onwards, so the lookup does not depend on the visible
        // title.
        const ImGuiWindow* w =
            ImGui::FindWindowByName(("###video_view_" + std::to_string(v.view_id)).c_str());
        ASSERT_TRUE(w && w->Active) << v.view_id;
        places.push_back(w->Pos);
        EXPECT_LE(w->ContentSize.x, w->Size.x) << "the error runs past the pane's edge";
    }
    EXPECT_TRUE(places[0].x != places[1].x || places[0].y != places[1].y)
        << "the second view lies over the first";
}

}  // namespace
