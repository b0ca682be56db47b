// The program's own window started on damaged or hostile files: it comes up, stays up and closes
// with success, the current (empty) session kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/mod.hpp"
#include "app_shots.hpp"
#include "folder/analyse_dossier.hpp"
#include "hostile_builders.hpp"
#include "plot_window/frame.hpp"
#include "plot_window/scheduling.hpp"
#include "source_paths.hpp"
#include "support/open_now.hpp"
#include "support/scoped_env.hpp"
#include "system/platform.hpp"
#include "x11_close.hpp"

namespace fs = std::filesystem;

// For each file a second thread runs the built program as a child process and waits for its end,
// while this thread looks for the window by title, gives it time and asks it to close. An exit
// code of 0 without a time-out then shows that the program ended by itself after the request.
TEST(HostileWindow, StaysUpOnEachHostileFileAndClosesWithSuccess) {
    const fs::path velkor = fs::path(VELKOR_GUI_OUTPUT_DIR).parent_path() / "velkor";
    ASSERT_TRUE(fs::exists(velkor)) << velkor;
    // The process id keeps runs at the same time apart, and the removal clears what an earlier
    // process with the same id may have left.
    const fs::path dir = fs::temp_directory_path() / ("velkor-gui-hostile-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "home");
    // A directory that bears a file's name, so opening it by extension meets something that cannot
    // be read as a file.
    fs::create_directories(dir / "x.qrn");
    // Nothing ever writes to this pipe: a plain blocking open for reading would wait on it without
    // end.
    ASSERT_EQ(::mkfifo((dir / "fifo.ld").c_str(), 0600), 0);
    // The zip signature followed by plain text, so the first bytes promise an archive that the
    // rest does not hold.
    std::ofstream(dir / "junk.zip", std::ios::binary) << "PK\x03\x04 not a zip";
    std::ofstream(dir / "year.csv", std::ios::binary)
        << "time,speed\n999999999-01-01 00:00:00,1\n2024-05-01 10:00:00,2\n";
    std::ofstream(dir / "cut.mat", std::ios::binary) << std::string(128, 'M') << "\x0f\x00\x00\x00";
    const test_support::ScopedEnv home{{"HOME", (dir / "home").string()}};
    for (const char* name : {"x.qrn", "fifo.ld", "junk.zip", "year.csv", "cut.mat"}) {
        // Written by the runner thread and read here only after the join, which is why it needs no
        // lock.
        std::expected<sys::platform::ChildOutput, std::string> child;
        std::thread runner([&] {
            sys::platform::ChildOptions opt;
            opt.timeout = std::chrono::seconds(60);
            child = sys::platform::run_program({velkor.string(), (dir / name).string()}, opt);
        });
        std::string found;
        // Up to 600 tries with 100 ms between them, so at least the 60 s the child is allowed
        // before the window counts as missing.
        for (int i = 0; i < 600 && found.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            auto r = sys::platform::run_program({"xdotool", "search", "--name", "Velkor \u2014 v"});
            if (r && r->exit_code == 0) found = r->out;
        }
        EXPECT_FALSE(found.empty()) << name << ": no window";
        // Time for the start-up read to end and its error to be drawn.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // With no window there is no id to convert, and std::stoul would throw on the empty text
        // while the runner is still joinable, ending the whole test process. The child's own time
        // limit then ends the wait.
        if (!found.empty()) {
            EXPECT_TRUE(gui_test::request_close(std::stoul(found))) << name;
        }
        // Joined before the first ASSERT, since that returns from the test and destroying a
        // joinable std::thread calls std::terminate.
        runner.join();
        ASSERT_TRUE(child.has_value()) << name << ": " << child.error();
        EXPECT_FALSE(child->timed_out) << name;
        EXPECT_EQ(child->exit_code, 0) << name << ": " << child->err;
    }
    // The error_code form keeps a failed clean-up from throwing.
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// A hostile file opened over a recording: the error is in the status bar and the recording stays.
TEST(HostileWindow, ErrorInTheStatusBarWithTheRecordingKeptScreenshot) {
    gui_test::ShotHome home("hostile-shot");
    fs::create_directories(home.dir / "x.qrn");
    std::string source, error;
    bool written = false;
    const bool ran = gui_test::run_app(12, gui_test::sample_app, [&](int frame, app::App& a) {
        // The graph is opened first, so the picture shows the recording still drawn when the file
        // is refused.
        if (frame == 4 && a.session) {
            const auto colours = plot_window::series_colors();
            plot_window::ouverture::open_time_graph_for(
                {&*a.session, a.windows, a.next_window_id, colours},
                *recording::data::channel_index(*a.session, "gps_speed_kmh"));
            app_test::open_now(a, home.dir / "x.qrn");
        }
        // Six frames after the opening, and copied into the test's own strings because the app is
        // only reached through this callback.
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

// Each hand-made hostile file opened in the real window, then its folder analysed: refused or
// loaded well within ten seconds a megabyte (a bound that only catches a hang), the window drawn
// after each, its picture kept.
TEST(HostileWindow, HeavyHostileFilesOpenedAndAnalysedInTimeScreenshot) {
    // The contents are made by a function pointer called in the loop, so only one of these large
    // files is held in memory at a time.
    struct File {
        const char* name;
        std::string (*bytes)();
        const char* shot;
    } files[] = {
        {"names.vbo", [] { return hostile::vbox_same_names(100000, 2); }, "hostile-vbox-names.png"},
        {"short.vbo", [] { return hostile::vbox_short_rows(4 << 20); }, "hostile-vbox-short-rows.png"},
        {"tracks.mp4", [] { return hostile::mp4_many_tracks(400); }, "hostile-mp4-tracks.png"},
        {"disp.mp4", [] { return hostile::gopro_disp_bombs(2 << 20); }, "hostile-gopro-disp.png"},
        {"wide.csv", [] { return hostile::csv_wide_header(5 << 20); }, "hostile-csv-header.png"},
    };
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        gui_test::ShotHome home(std::string("hostile-heavy-") + f.name);
        const fs::path dir = home.dir / "card";
        fs::create_directories(dir);
        const std::string bytes = f.bytes();
        std::ofstream(dir / f.name, std::ios::binary) << bytes;
        // The size in MiB times ten seconds, with a floor of one MiB: a 5 MiB file gets 50 s, a
        // 200 KiB one gets 10 s.
        const double bound_s = 10.0 * std::max(1.0, static_cast<double>(bytes.size()) / (1 << 20));
        // Negative means never measured, so the checks for at least 0 fail if frame 2 did not come
        // or the analysis did not end.
        double open_s = -1, scan_s = -1;
        std::string shown;
        bool written = false;
        const bool ran = gui_test::run_app(
            14,
            [] {
                auto a = std::make_unique<app::App>();
                a->about.open = false;
                return a;
            },
            [&](int frame, app::App& a) {
                if (frame == 2) {
                    const auto t0 = std::chrono::steady_clock::now();
                    app_test::open_now(a, dir / f.name);
                    open_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                    // An error takes precedence over a session; with neither, the text stays empty
                    // and the test fails, as the file was then neither refused nor loaded.
                    shown = a.error_text ? *a.error_text : a.session ? "loaded" : "";
                    a.folder_analysis_open = true;
                    const auto t1 = std::chrono::steady_clock::now();
                    a.analyse->start(dir);
                    // The analysis is polled inside this one frame, so its time does not depend on
                    // the window's frame rate. The loop ends when poll reports no more work or
                    // when the bound has passed.
                    while (a.analyse->poll() &&
                           std::chrono::steady_clock::now() - t1 < std::chrono::duration<double>(bound_s))
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    // The loop may also have ended on the bound, so the time is kept only if the
                    // analysis has really stopped.
                    if (!a.analyse->running())
                        scan_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
                }
                // Ten frames after the work, and before the run's limit of 14, so the window has
                // been drawn again with the result.
                if (frame == 12) written = gui_test::shoot(f.shot);
            });
        ASSERT_TRUE(ran);
        EXPECT_TRUE(written);
        EXPECT_FALSE(shown.empty());
        EXPECT_GE(open_s, 0.0);
        EXPECT_LT(open_s, bound_s);
        EXPECT_GE(scan_s, 0.0) << "the folder analysis still runs";
        EXPECT_LT(scan_s, bound_s);
        std::printf("[ hostile  ] %-12s %8zu bytes  open %.3f s  analysis %.3f s  %s\n", f.name, bytes.size(),
                    open_s, scan_s, shown.c_str());
    }
}
