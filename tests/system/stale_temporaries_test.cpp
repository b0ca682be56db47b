// Killed in the middle of a write (SIGKILL, as a crash or the memory killer would), the program
// leaves its temporary behind; the next start removes it and the old file is as it was. Only the
// road's own temporaries of a process that has gone are touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "format_builders.hpp"
#include "recording/qrn.hpp"
#include "records/prefs.hpp"
#include "support/file_text.hpp"
#include "support/helper_process.hpp"
#include "support/temp_home.hpp"
#include "system/platform.hpp"
#include "system/platform_files.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The entries of `dir` whose name starts with `prefix`.
std::vector<fs::path> named(const fs::path& dir, const std::string& prefix) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
    return out;
}

// A recording whose save takes a while: noise compresses slowly.
Recording noisy_recording() {
    Recording r;
    r.source = "noise.csv";
    const std::size_t n = 400000;
    r.time.resize(n);
    for (std::size_t i = 0; i < n; ++i) r.time[i] = static_cast<double>(i) * 0.01;
    std::mt19937_64 rng(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (int c = 0; c < 24; ++c) {
        Channel ch;
        ch.name = "noise_" + std::to_string(c);
        ch.values.resize(n);
        for (double& v : ch.values) v = noise(rng);
        r.channels.push_back(std::move(ch));
    }
    return r;
}

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

// Stands for the program writing on one road until it is killed.
TEST(StaleTemporaries, DISABLED_WriterHelper) {
    const std::string road = env_text("VELKOR_ROAD");
    const fs::path dir = env_text("VELKOR_DIR");
    test_support::say("start\n");
    if (road == "save") {
        const Recording rec = noisy_recording();
        (void)recording::qrn::save((dir / "run.qrn").string(), rec, {}, {}, std::nullopt);
    } else if (road == "layout") {
        const std::string text(64u << 20, ' ');
        (void)records::prefs::write_layout_text(text, records::prefs::layout_path());
    } else if (road == "export") {
        // A child encoder filling the private folder from a pipe, as the export feeds it.
        auto folder = sys::platform::OutputFolder::create(dir / "film.mp4");
        if (!folder) std::_Exit(3);
        auto enc = sys::platform::Child::start(
            {"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "gray", "-s",
             "64x64", "-r", "25", "-i", "pipe:0", "-c:v", "mpeg4",
             "file:" + folder->file("export.mp4").string()},
            {.pipe_stdin = true, .pipe_stdout = false, .pipe_stderr = false});
        if (!enc) std::_Exit(4);
        const std::string frame(64 * 64, '\x80');
        while (sys::platform::write_full(enc->stdin_fd(), frame.data(), frame.size()))
            std::this_thread::sleep_for(2ms);
    }
    test_support::say("written\n");
    while (true) std::this_thread::sleep_for(1s);
}

namespace {

// The roads a writer is killed on: where the target lies (in the folder, or in the home for the
// layout).
struct Road {
    const char* name;
    const char* target;
    bool in_home;
};
constexpr Road kRoads[] = {
    {"save", "run.qrn", false}, {"layout", ".quarn_viewer_layout.json", true}, {"export", "film.mp4", false}};

std::string temporary_prefix(const Road& road) {
    return "." + std::string(road.target) + ".~";
}

// The writer of `road` started on `home` and `dir`, killed `delay` after its temporary appeared in
// `folder` (looked for every `poll`, or without a pause); false when it did not end by the kill.
::testing::AssertionResult kill_writer(const Road& road, const test_support::TempHome& home,
                                       const fs::path& dir, const fs::path& folder,
                                       std::chrono::microseconds poll, std::chrono::microseconds delay) {
    auto child = test_support::start_helper(
        "StaleTemporaries.DISABLED_WriterHelper",
        {"HOME=" + home.dir.string(), "VELKOR_ROAD=" + std::string(road.name), "VELKOR_DIR=" + dir.string()});
    if (!child) return ::testing::AssertionFailure() << "the writer did not start";
    const std::string prefix = temporary_prefix(road);
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (named(folder, prefix).empty() && std::chrono::steady_clock::now() < until)
        if (poll.count() > 0) std::this_thread::sleep_for(poll);
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    ::kill(child->pid(), SIGKILL);
    const sys::platform::ExitStatus st = child->wait();
    if (st.signal != SIGKILL) return ::testing::AssertionFailure() << "the writer ended by itself";
    return ::testing::AssertionSuccess();
}

// After the next start's cleaning: no temporary of the road's in `folder`, the old file as it
// was, the registry empty.
void expect_cleaned(const Road& road, const test_support::TempHome& home, const fs::path& folder,
                    const std::string& old) {
    const auto recovered = sys::platform::clean_stale_temporaries();
    EXPECT_TRUE(recovered.empty());
    EXPECT_TRUE(named(folder, temporary_prefix(road)).empty()) << "no temporary left";
    EXPECT_EQ(test_support::file_text(folder / road.target), old) << "the old file intact";
    EXPECT_TRUE(named(home.dir / ".velkor" / "temporaires", "").empty()) << "the registry emptied";
}

}  // namespace

// A save, the layout write and an export killed at a random moment of their write: the old file
// is intact, the temporary left behind, and the next start's cleaning removes it.
TEST(StaleTemporaries, KilledWritesLeaveNothingAfterTheNextStart) {
    std::mt19937 rng(std::random_device{}());
    for (const Road& road : kRoads) {
        int landed = 0;
        for (int attempt = 0; attempt < 40 && landed < 4; ++attempt) {
            SCOPED_TRACE(std::string(road.name) + " attempt " + std::to_string(attempt));
            test_support::TempHome home("stale-" + std::string(road.name));
            fmtb::TempDir dir;
            const fs::path folder = road.in_home ? home.dir : dir.path;
            const fs::path target = folder / road.target;
            const std::string old = "the user's old file, attempt " + std::to_string(attempt);
            { std::ofstream(target, std::ios::binary) << old; }
            // Killed once its temporary exists, a random moment into the write.
            const std::chrono::microseconds delay(std::uniform_int_distribution<int>(0, 20000)(rng));
            ASSERT_TRUE(kill_writer(road, home, dir.path, folder, 200us, delay));
            if (named(folder, temporary_prefix(road)).empty())
                continue;  // the write was over: not a kill during it
            ++landed;
            EXPECT_EQ(test_support::file_text(target), old);

            // The next start (the encoder child of an export may write on a moment after its
            // feeder went; its pipe then ends).
            std::this_thread::sleep_for(200ms);
            expect_cleaned(road, home, folder, old);
        }
        EXPECT_EQ(landed, 4) << road.name << ": kills that landed during the write";
    }
}

// Killed the moment its temporary appears, before it holds a byte: the next start still knows
// it for the road's and removes it.
TEST(StaleTemporaries, KilledAsTheTemporaryAppearsLeavesNothingAfterTheNextStart) {
    for (const Road& road : kRoads) {
        if (road.name == std::string_view("export")) continue;  // its encoder outlives the kill
        for (int attempt = 0; attempt < 20; ++attempt) {
            SCOPED_TRACE(std::string(road.name) + " attempt " + std::to_string(attempt));
            test_support::TempHome home("stale-at-once-" + std::string(road.name));
            fmtb::TempDir dir;
            const fs::path folder = road.in_home ? home.dir : dir.path;
            const std::string old = "the user's old file, attempt " + std::to_string(attempt);
            { std::ofstream(folder / road.target, std::ios::binary) << old; }
            ASSERT_TRUE(kill_writer(road, home, dir.path, folder, 0us, 0us));
            ASSERT_FALSE(named(folder, temporary_prefix(road)).empty()) << "killed during the write";
            expect_cleaned(road, home, folder, old);
        }
    }
}

// What is not a stale temporary of the road's stays: a user's file named like one but not
// listed, a live writer's temporary (this process's, and one listed under a dead process but
// locked by a live one).
TEST(StaleTemporaries, OnlyTheRoadsOwnOfAGoneProcessAreRemoved) {
    test_support::TempHome home("stale-kept");
    fmtb::TempDir dir;
    // A process that has ended: its id is free.
    auto gone = sys::platform::Child::start({"/bin/true"});
    ASSERT_TRUE(gone);
    const int dead = gone->pid();
    gone->wait();
    const std::string suffix = ".~" + std::to_string(dead) + "-AbCdEfGhIjKl";
    const fs::path users = dir.path / (".notes.txt" + suffix);
    { std::ofstream(users) << "mine"; }

    auto live = sys::platform::OutputFile::create(dir.path / "live.qrn");
    ASSERT_TRUE(live);
    ASSERT_TRUE(live->write("half"));

    // Listed under the dead id, yet locked by a live writer.
    const fs::path locked = dir.path / (".locked.qrn.~" + std::to_string(dead) + "-ZyXwVuTsRqPo");
    { std::ofstream(locked) << "held"; }
    const int fd = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const fs::path registry = home.dir / ".velkor" / "temporaires";
    ASSERT_TRUE(fs::is_directory(registry)) << "made by the live output";
    fs::create_symlink(locked, registry / (std::to_string(dead) + "-ZyXwVuTsRqPo"));

    EXPECT_TRUE(sys::platform::clean_stale_temporaries().empty());
    EXPECT_EQ(test_support::file_text(users), "mine");
    EXPECT_TRUE(fs::exists(live->temporary()));
    EXPECT_EQ(test_support::file_text(locked), "held");
    ::close(fd);
    EXPECT_TRUE(sys::platform::clean_stale_temporaries().empty());
    EXPECT_FALSE(fs::exists(locked)) << "removed once no writer holds it";
    EXPECT_TRUE(fs::exists(live->temporary()));
    ASSERT_TRUE(live->commit());
    EXPECT_EQ(test_support::file_text(dir.path / "live.qrn"), "half");
    EXPECT_EQ(test_support::file_text(users), "mine");
    EXPECT_TRUE(named(registry, "").empty());
}
