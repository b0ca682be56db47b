// A file cut short opened in the real window: what it holds whole is shown, and the status bar
// says what was left out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/mod.hpp"
#include "app_shots.hpp"
#include "format_builders.hpp"
#include "waits.hpp"

namespace fs = std::filesystem;

// Builds five matrices in memory, writes them to disk only as far as part of the fourth, and opens
// the result in the running application. The steps are driven by the script's counter: step 2
// opens the file, step 12 takes the picture and copies the channel count and both forms of the
// status, and the run stops after that. The checks then use the copies.
TEST(CutFileWindow, TruncatedMatShowsItsNoteInTheStatusBarScreenshot) {
    gui_test::ShotHome home("cut-mat");
    // Five 500 × 2 double matrices; the copy stops inside the fourth one ("Brk").
    std::string bytes = fmtb::mat_header();
    std::size_t third_end = 0;
    const char* names[] = {"Spd", "Rpm", "Thr", "Brk", "Gear"};
    for (int k = 0; k < 5; ++k) {
        std::vector<double> cols;
        for (int i = 0; i < 500; ++i) cols.push_back(0.1 * i);
        // The second column follows the first whole, and k sets its range apart: Rpm, with k = 1,
        // runs from 100 to 349.5.
        for (int i = 0; i < 500; ++i) cols.push_back(k * 100.0 + 0.5 * i);
        // 8000 is the size of the data in bytes: 500 rows × 2 columns × 8 bytes a double.
        bytes += fmtb::mat_matrix_head(500, 2, names[k], 9, 8000) + fmtb::sar_bytes(cols);
        if (k == 2) third_end = bytes.size();
    }
    const std::string file = (home.dir / "export.mat").string();
    // 3000 bytes past the third matrix is short of the fourth's 8000 bytes of data, so the cut
    // falls inside it. The temporary stream closes at the end of the statement, so the file is
    // flushed before the application opens it.
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(third_end + 3000));
    std::string fr, en;
    std::size_t channels = 0;
    bool written = false;
    gui_test::ScriptFrames script;
    const bool ran = gui_test::run_app(
        gui_test::kUntilStopped, gui_test::sample_app,
        [&](int, app::App& a) {
            // The flag is true while the file asked for at step 2 is still opening.
            const int frame = script.take(script.next() > 2 && a.pending_open.has_value());
            if (frame == 2) a.open_path(file);
            if (frame == 12) {
                written = gui_test::shoot("cut-mat-status.png");
                if (a.status_both) fr = a.status_both->fr, en = a.status_both->en;
                channels = a.session ? a.session->channels.size() : 0;
            }
        },
        [&] { return script.next() > 12; });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(written);
    // One channel for each matrix that is whole: Spd, Rpm and Thr.
    EXPECT_EQ(channels, 3u);
    EXPECT_NE(fr.find("Fichier MAT tronqué"), std::string::npos) << fr;
    EXPECT_NE(fr.find("« Brk »"), std::string::npos) << fr;
    EXPECT_NE(en.find("Truncated MAT file"), std::string::npos) << en;
}
