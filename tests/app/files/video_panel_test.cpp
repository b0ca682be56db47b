// The video window's engine panel in the running program: opened from the decoding summary, a
// new decoding detail reopens at its cap, the report is copied.
#include <gtest/gtest.h>

#include "app/start_up.hpp"
#include "imgui.h"
#include "support/speed_ramp.hpp"

namespace {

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
    for (const char* t : {"Moteur de lecture", "ffmpeg", "GStreamer", "Finesse de décodage", "Automatique",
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
    const std::string copied = ImGui::GetClipboardText() ? ImGui::GetClipboardText() : "";
    EXPECT_TRUE(copied.starts_with("Velkor v0299\n")) << copied;
    EXPECT_NE(copied.find("finesse        : 1024 px\n"), std::string::npos) << copied;
    EXPECT_NE(copied.find("moteur vidéo   : compteur indisponible\n"), std::string::npos) << copied;
}

}  // namespace
