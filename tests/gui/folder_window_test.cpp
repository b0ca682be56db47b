// The folder-analysis window in the real window, on a folder of save files of different days
// and camera clips, once its scan is over: the table is kept as a picture.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/mod.hpp"
#include "app_shots.hpp"
#include "camera_fixtures.hpp"
#include "recording/qrn.hpp"

namespace fs = std::filesystem;

namespace {

void save(const fs::path& path, std::optional<double> epoch, double seconds) {
    Recording r;
    r.source = path.string();
    r.epoch_utc = epoch;
    r.time = {0.0, seconds / 2, seconds};
    Channel c;
    c.name = "speed";
    c.values = {1, 2, 3};
    r.channels = {c};
    ASSERT_TRUE(qrn::save(path.string(), r, LapConfig{}, {}, std::nullopt));
}

}  // namespace

TEST(FolderWindow, AnalysisTableOfADayFolder) {
    gui_test::ShotHome home("folder-window");
    const fs::path dir = home.dir / "track-day";
    fs::create_directories(dir);
    // The camera's GPS clock starts at 2024-12-31 12:00:00 UTC.
    save(dir / "session_b.qrn", 1735646390.0, 90.0);
    save(dir / "session_a.qrn", 1717171717.0, 1200.0);
    save(dir / "bench_test.qrn", std::nullopt, 30.0);
    camfx::write((dir / "GX010123.MP4").string(), camfx::gps9_camera_mp4(20));
    camfx::write((dir / "GX010124.MP4").string(), camfx::gps9_camera_mp4(8));
    camfx::write((dir / "broken.mp4").string(), "not a movie");

    int written = 0;
    std::size_t rows = 0;
    const bool ran = gui_test::run_app(
        40,
        [] {
            auto a = std::make_unique<app::App>();
            a->about.open = false;
            return a;
        },
        [&](int frame, app::App& a) {
            if (frame == 2) {
                a.folder_analysis_open = true;
                a.analyse.start(dir);
            }
            for (int i = 0; i < 200 && frame > 2 && frame < 30 && a.analyse.running(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (frame == 34) {
                rows = a.analyse.result ? a.analyse.result->qrn.size() + a.analyse.result->videos.size() : 0;
                written += gui_test::shoot("folder-analysis.png");
            }
        });
    ASSERT_TRUE(ran);
    EXPECT_EQ(rows, 6u);
    EXPECT_EQ(written, 1);
}
