// The program's own window started on damaged or hostile files: it comes up, stays up and closes
// with success, the current (empty) session kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "system/platform.hpp"
#include "app_shots.hpp"
#include "app/mod.hpp"
#include "plot_window/scheduling.hpp"
#include "plot_window/frame.hpp"
#include "x11_close.hpp"
#include "source_paths.hpp"

namespace fs = std::filesystem;

TEST(HostileWindow, StaysUpOnEachHostileFileAndClosesWithSuccess) {
    const fs::path velkor = fs::path(VELKOR_GUI_OUTPUT_DIR).parent_path() / "velkor";
    ASSERT_TRUE(fs::exists(velkor)) << velkor;
    const fs::path dir = fs::temp_directory_path() / ("velkor-gui-hostile-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "x.qrn");
    ASSERT_EQ(::mkfifo((dir / "fifo.ld").c_str(), 0600), 0);
    std::ofstream(dir / "junk.zip", std::ios::binary) << "PK\x03\x04 not a zip";
    std::ofstream(dir / "year.csv", std::ios::binary)
        << "time,speed\n999999999-01-01 00:00:00,1\n2024-05-01 10:00:00,2\n";
    std::ofstream(dir / "cut.mat", std::ios::binary) << std::string(128, 'M') << "\x0f\x00\x00\x00";
    const std::optional<std::string> old_home = platform::env("HOME");
    platform::set_env("HOME", (dir / "home").string());
    for (const char* name : {"x.qrn", "fifo.ld", "junk.zip", "year.csv", "cut.mat"}) {
        std::expected<platform::ChildOutput, std::string> child;
        std::thread runner([&] {
            platform::ChildOptions opt;
            opt.timeout = std::chrono::seconds(60);
            child = platform::run_program({velkor.string(), (dir / name).string()}, opt);
        });
        std::string found;
        for (int i = 0; i < 600 && found.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            auto r = platform::run_program({"xdotool", "search", "--name", "Velkor \u2014 v"});
            if (r && r->exit_code == 0) found = r->out;
        }
        EXPECT_FALSE(found.empty()) << name << ": no window";
        // Time for the start-up read to end and its error to be drawn.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        if (!found.empty()) {
            EXPECT_TRUE(gui_test::request_close(std::stoul(found))) << name;
        }
        runner.join();
        ASSERT_TRUE(child.has_value()) << name << ": " << child.error();
        EXPECT_FALSE(child->timed_out) << name;
        EXPECT_EQ(child->exit_code, 0) << name << ": " << child->err;
    }
    if (old_home) platform::set_env("HOME", *old_home);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// A hostile file opened over a recording: the error is in the status bar and the recording stays.
TEST(HostileWindow, ErrorInTheStatusBarWithTheRecordingKeptScreenshot) {
    gui_test::ShotHome home("hostile-shot");
    fs::create_directories(home.dir / "x.qrn");
    std::string source, error;
    bool written = false;
    const bool ran = gui_test::run_app(
        12,
        [] {
            auto a = std::make_unique<app::App>(gui_test::sample_path());
            a->about.open = false;
            return a;
        },
        [&](int frame, app::App& a) {
            if (frame == 4 && a.session) {
                const auto colours = plot_window::series_colors();
                app::ouverture::open_time_graph_for({&*a.session, a.windows, a.next_window_id, colours},
                                                    *data::channel_index(*a.session, "gps_speed_kmh"));
                a.open_path(home.dir / "x.qrn");
            }
            if (frame == 10) {
                written = gui_test::shoot("hostile-file-error.png");
                source = a.session ? a.session->source : "";
                error = a.error_text.value_or("");
            }
        });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(written);
    EXPECT_EQ(fs::path(source).filename(), "sample_run.csv");
    EXPECT_NE(error.find("x.qrn"), std::string::npos) << error;
    EXPECT_NE(error.find("Ouverture impossible"), std::string::npos) << error;
}
