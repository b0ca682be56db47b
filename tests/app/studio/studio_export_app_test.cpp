// The export bar's request in the headless application reaches the export's checks: without a
// video nothing starts and the bar says why.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/start_up.hpp"
#include "source_paths.hpp"

namespace fs = std::filesystem;

namespace {

class StudioExportAppTest : public app_test::AppWindowFixture {};

TEST_F(StudioExportAppTest, ExportWithoutVideoIsRefusedInTheBar) {
    auto a = make_app();
    a->open_path(fs::path(VELKOR_SOURCE_DIR) / "samples" / "sample_run.csv");
    ASSERT_TRUE(a->session);
    frame(*a);
    ASSERT_TRUE(click(*a, "Outils"));
    ASSERT_TRUE(click(*a, "Studio vidéo…"));
    frame(*a);
    ASSERT_TRUE(a->studio_open);
    EXPECT_TRUE(h.find_text("Exporter…"));
    // The export bar's request, as its button raises it, answered within the frame.
    a->studio.export_requested = true;
    frame(*a);
    EXPECT_FALSE(a->studio.export_requested);
    ASSERT_TRUE(a->studio.export_message);
    EXPECT_TRUE(a->studio.export_message->failed);
    EXPECT_EQ(a->studio.export_message->text, "Pas de vidéo dans la séance.");
    EXPECT_FALSE(a->studio.export_task);
    frame(*a);
    EXPECT_TRUE(h.find_text("Pas de vidéo dans la séance.")) << "shown in the bar";
}

}  // namespace
