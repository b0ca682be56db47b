// The export bar's request in the headless application reaches the export's checks: without a
// video nothing starts and the bar says why.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/start_up.hpp"
#include "source_paths.hpp"
#include "studio/export_job.hpp"
#include "studio/state.hpp"
#include "support/open_now.hpp"

namespace fs = std::filesystem;

namespace {

class StudioExportAppTest : public app_test::AppWindowFixture {};

TEST_F(StudioExportAppTest, ExportWithoutVideoIsRefusedInTheBar) {
    auto a = make_app();
    app_test::open_now(a, fs::path(VELKOR_SOURCE_DIR) / "samples" / "sample_run.csv");
    ASSERT_TRUE(a->session);
    frame(*a);
    ASSERT_TRUE(click(*a, "Outils"));
    ASSERT_TRUE(click(*a, "Studio vidéo…"));
    frame(*a);
    ASSERT_TRUE(a->studio_open);
    EXPECT_TRUE(h.find_text("Exporter…"));
    // The export bar's request, as its button raises it, answered within the frame.
    a->studio->export_requested = true;
    frame(*a);
    EXPECT_FALSE(a->studio->export_requested);
    ASSERT_TRUE(a->studio->export_message);
    EXPECT_TRUE(a->studio->export_message->failed);
    EXPECT_EQ(a->studio->export_message->text, "Pas de vidéo dans la séance.");
    EXPECT_FALSE(a->studio->export_task);
    frame(*a);
    EXPECT_TRUE(h.find_text("Pas de vidéo dans la séance.")) << "shown in the bar";
}

// An export ending while the studio is closed: its end in the status bar, success or failure.
TEST_F(StudioExportAppTest, TheEndOfAnExportShowsInTheStatusBarWithTheStudioClosed) {
    auto a = make_app();
    app_test::open_now(a, fs::path(VELKOR_SOURCE_DIR) / "samples" / "sample_run.csv");
    frame(*a);
    ASSERT_FALSE(a->studio_open);
    for (const bool ok : {true, false}) {
        a->status.reset();  // what the opening said
        auto [tx, rx] = sys::jobs::channel<studio::exporter::ExportMessage>();
        studio::exporter::keep_started(
            *a->studio, {std::move(rx), std::make_shared<std::atomic<bool>>(false)}, studio::Clock::now());
        frame(*a);
        EXPECT_FALSE(a->status) << "nothing said while it runs";
        studio::exporter::Result r = ok ? studio::exporter::Result(fs::path("/videos/lap_studio.mp4"))
                                        : studio::exporter::Result(std::unexpected(
                                              sys::Bilingual{"Export annulé.", "Export cancelled."}));
        tx.send(studio::exporter::Finished{r, std::nullopt});
        frame(*a);
        ASSERT_TRUE(a->status);
        EXPECT_EQ(*a->status, ok ? "Exporté : /videos/lap_studio.mp4" : "Export annulé.");
        EXPECT_EQ(a->status_warning, !ok);
        frame(*a);
        EXPECT_TRUE(h.find_text(*a->status)) << "shown in the status bar";
        a->status.reset();
    }
}

}  // namespace
