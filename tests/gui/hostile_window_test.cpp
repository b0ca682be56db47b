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
        if (!found.empty()) EXPECT_TRUE(gui_test::request_close(std::stoul(found))) << name;
        runner.join();
        ASSERT_TRUE(child.has_value()) << name << ": " << child.error();
        EXPECT_FALSE(child->timed_out) << name;
        EXPECT_EQ(child->exit_code, 0) << name << ": " << child->err;
    }
    if (old_home) platform::set_env("HOME", *old_home);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
