// The decode monitor: the children's outputs read as text, the adapter chosen per mode, the load
// texts, and the processor load of running processes.
#include "video/monitor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "media/discovery.hpp"
#include "support/helper_process.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "video_fixture.hpp"

using namespace std::chrono_literals;
using video::monitor::ProbedAdapter;

// The vendor is read as hexadecimal and must fit 16 bits: 010de has five digits but is still
// 0x10DE, while 10de0 is 0x10DE0 and is refused. The name runs up to the last closing parenthesis,
// so the inner ones of Intel(R) stay in it, and its outer spaces are dropped. An empty name, or a
// closing parenthesis before the opening one, gives no adapter.
TEST(VideoMonitorText, AdapterProbeLines) {
    struct Case {
        const char* line;
        std::optional<ProbedAdapter> adapter;
    } cases[] = {
        {"[AVHWDeviceContext @ 0x1] Using device 10de:2484 (NVIDIA GeForce RTX 3070).",
         ProbedAdapter{"NVIDIA GeForce RTX 3070", 0x10DE}},
        {"Using device 8086:46a6 (Intel(R) Iris(R) Xe Graphics).",
         ProbedAdapter{"Intel(R) Iris(R) Xe Graphics", 0x8086}},
        {"Using device 010de:1 ( padded name )", ProbedAdapter{"padded name", 0x10DE}},
        {"Using device +1414:8c (Microsoft Basic Render Driver)",
         ProbedAdapter{"Microsoft Basic Render Driver", 0x1414}},
        {"Using device 10de0:2484 (Too wide)", std::nullopt},
        {"Using device :2484 (No vendor)", std::nullopt},
        {"Using device 10dg:2484 (Bad digit)", std::nullopt},
        {"Using device 10de2484 (No colon)", std::nullopt},
        {"Using device 10de:2484 ()", std::nullopt},
        {"Using device 10de:2484 )backwards(", std::nullopt},
        {"Using device 10de:2484", std::nullopt},
        {"Device creation failed: -12.", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(video::monitor::parse_adapter_line(c.line), c.adapter) << c.line;
    // The first line that parses wins: the malformed one before it is passed over instead of
    // ending the search, and the carriage return does not end up in the name.
    EXPECT_EQ(
        video::monitor::adapter_from_probe_output("noise\r\nUsing device x (bad)\r\n"
                                                  "Using device 1002:73bf (AMD Radeon RX 6800 XT)\r\nmore\n"),
        (ProbedAdapter{"AMD Radeon RX 6800 XT", 0x1002}));
    // The adapter index goes into the device argument, here d:2. Zero frames are asked of a null
    // source, so ffmpeg sets up the device and ends. The verbose level is needed, since ffmpeg
    // logs the device line at that level.
    EXPECT_EQ(video::monitor::adapter_probe_args("/opt/ffmpeg", 2),
              (std::vector<std::string>{"/opt/ffmpeg", "-nostdin", "-v", "verbose", "-init_hw_device",
                                        "d3d11va=d:2", "-f", "lavfi", "-i", "nullsrc", "-frames:v", "0", "-f",
                                        "null", "-"}));
}

// Windows numbers its adapters from 0 without telling how many there are, so the indexes are asked
// in turn until one names no adapter.
TEST(VideoMonitorText, ProbingStopsAtTheFirstProbeWithoutAnAdapterAndAtFour) {
    auto named = [](unsigned n) {
        return "Using device 10de:" + std::to_string(n) + " (card " + std::to_string(n) + ")";
    };
    // Records the indexes asked: 0 gave an adapter, 1 gave an error text and ended the probing, so
    // 2 is not asked.
    std::vector<unsigned> asked;
    auto one = video::monitor::probe_adapters([&](unsigned n) -> std::optional<std::string> {
        asked.push_back(n);
        return n == 0 ? named(n) : "Failed to create Direct3D device";
    });
    EXPECT_EQ(one.size(), 1u);
    EXPECT_EQ(asked, (std::vector<unsigned>{0, 1}));
    // This callback names a card for whatever index it gets; without the limit of four the probing
    // would not end here.
    EXPECT_EQ(video::monitor::probe_adapters([&](unsigned n) -> std::optional<std::string> {
                  return named(n);
              }).size(),
              4u);
    // No output at all counts like output without an adapter: the very first probe ends the search
    // with an empty list.
    EXPECT_TRUE(video::monitor::probe_adapters([](unsigned) -> std::optional<std::string> {
                    return std::nullopt;
                }).empty());
}

TEST(VideoMonitorText, WindowsProcessListAndCounterRows) {
    // The pid is the second quoted field. The non-breaking space in the memory column must not
    // disturb the split.
    EXPECT_EQ(video::monitor::tasklist_row_pid("\"ffmpeg.exe\",\"1234\",\"Console\",\"1\",\"25\u00a0000 K\""),
              1234u);
    EXPECT_EQ(video::monitor::tasklist_row_pid("\"ffmpeg.exe\",\" +77 \",\"Console\""), 77u);
    // 4294967296 is 2^32, one more than 32 bits hold: it is refused rather than wrapped round to
    // process 0.
    EXPECT_EQ(video::monitor::tasklist_row_pid("\"ffmpeg.exe\",\"4294967296\""), std::nullopt);
    // Digits followed by anything else make the whole field invalid; 12 is not taken from 12a.
    EXPECT_EQ(video::monitor::tasklist_row_pid("\"ffmpeg.exe\",\"12a\""), std::nullopt);
    EXPECT_EQ(video::monitor::tasklist_row_pid("INFO: No tasks are running"), std::nullopt);

    // The column titles are quoted like the values, so the header row has to be told apart from
    // the readings.
    const std::string header = "\"(PDH-CSV 4.0)\",\"\\\\PC\\GPU Engine(pid_1_engtype_VideoDecode)\"\r\n";
    // The first row after the header is the reading: its timestamp is skipped and the counters are
    // summed, 10 + 20.5 + 0 = 30.5. The later row with 99 does not count.
    EXPECT_EQ(video::monitor::typeperf_reading("\r\n" + header +
                                               "\"12/16/2026 04:00:00.000\",\"10\",\"20.5\",\"0\"\r\n"
                                               "\"12/16/2026 04:00:01.000\",\"99\"\r\n"),
              30.5);
    // Cells that are no number add nothing, yet the row is still a reading: the result is 0.0, not
    // an absent value.
    EXPECT_EQ(video::monitor::typeperf_reading(header + "\"12/16/2026\",\"n/a\",\" \"\r\n"), 0.0);
    // A closing message under the header is no row of values, so there is no reading, which
    // callers can tell from a load of 0.
    EXPECT_EQ(video::monitor::typeperf_reading(header + "Exiting, please wait...\r\n"), std::nullopt);
    EXPECT_EQ(video::monitor::typeperf_reading(""), std::nullopt);
    // One carriage return per line end is removed, so the second one after c stays. The byte 0xff
    // is not valid UTF-8 and becomes the replacement character. What follows the last newline is a
    // line too, even when empty.
    EXPECT_EQ(video::monitor::output_lines("a\r\nb\xff\nc\r\r\n"),
              (std::vector<std::string>{"a", "b\xef\xbf\xbd", "c\r", ""}));
}

TEST(VideoMonitor, DecodingAdapterPerMode) {
    // The order matters: with Intel first, the NVDEC row has to pass over the first entry to find
    // the vendor 0x10DE, while the Direct3D rows expect the first one.
    const std::vector<ProbedAdapter> both{{"Intel UHD", 0x8086}, {"NVIDIA RTX", 0x10DE}};
    struct Case {
        const char* mode;
        std::optional<std::string> adapter;
    } cases[] = {
        {"NVDEC", "NVIDIA RTX"},
        {"Intel Quick Sync", "Intel UHD"},
        {"Direct3D 11", "Intel UHD"},
        {"GStreamer \u00b7 Direct3D 11", "Intel UHD"},
        {"GStreamer \u00b7 Direct3D 12", "Intel UHD"},
        {"processeur", std::nullopt},
        {"GStreamer \u00b7 processeur", std::nullopt},
        {"nvdec", std::nullopt},
    };
    // Modes are compared exactly, so nvdec in small letters finds nothing, and the processor modes
    // have no adapter. Only the description is compared.
    for (const Case& c : cases) {
        const auto got = video::monitor::decoding_adapter(both, c.mode);
        EXPECT_EQ(got ? std::optional<std::string>(got->description) : std::nullopt, c.adapter) << c.mode;
    }
    // NVDEC without an NVIDIA adapter yields nothing; it does not fall back to the first adapter
    // of the list.
    EXPECT_FALSE(video::monitor::decoding_adapter({{"Intel UHD", 0x8086}}, "NVDEC"));
    EXPECT_FALSE(video::monitor::decoding_adapter({}, "Direct3D 11"));
}

TEST(VideoMonitor, FfmpegLoadTextInFrench) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    video::monitor::MonitorSnapshot s;
    // Without a measured load the text says so, rather than showing 0 %.
    EXPECT_EQ(video::monitor::ffmpeg_load_text(s), "charge inconnue");
    // The load is a percentage of one core, so it may exceed 100; 187.6 is rounded to 188. While
    // the processor count is 0 the text leaves out the part about threads.
    s.ffmpeg_load = 187.6;
    EXPECT_EQ(video::monitor::ffmpeg_load_text(s), "188 % d'un cœur");
    s.logical_processors = 16;
    EXPECT_EQ(video::monitor::ffmpeg_load_text(s), "188 % d'un cœur sur 16 fils");
    // This text does not follow the interface's language: with English set, the French wording is
    // still expected.
    sys::ScopedLanguage en(sys::Lang::En);
    EXPECT_EQ(video::monitor::ffmpeg_load_text(s), "188 % d'un cœur sur 16 fils");
}

// The table keeps the previous reading of each process and its time. The load is the processor
// time gained since then, divided by the time elapsed; a process absent from the previous reading
// counts with all its time.
TEST(VideoMonitor, LoadByProcessAcrossRestarts) {
    using Clock = video::monitor::Clock;
    video::monitor::CpuTable table;
    // The times are passed in, so the test moves its own clock and needs no sleeping.
    const Clock::time_point t0{};
    EXPECT_EQ(video::monitor::cpu_load(table, {{10, 5.0}, {11, 2.0}}, t0), std::nullopt) << "one reading";
    // Process 10 used 5 s more, 11 ended, 12 started since and used 1 s: 6 s in 5 s.
    EXPECT_NEAR(*video::monitor::cpu_load(table, {{10, 10.0}, {12, 1.0}}, t0 + 5s), 120.0, 1e-9);
    // Every decoder restarted: the new ones count whole.
    EXPECT_NEAR(*video::monitor::cpu_load(table, {{13, 2.5}, {14, 2.5}}, t0 + 10s), 100.0, 1e-9);
    // 50 ms is too short an interval to divide by: the tick-sized steps of processor times would
    // make the result jump.
    EXPECT_EQ(video::monitor::cpu_load(table, {{13, 2.6}}, t0 + 10s + 50ms), std::nullopt) << "too soon";
    EXPECT_EQ(video::monitor::cpu_load(table, {}, t0 + 15s), std::nullopt) << "nothing runs";
    // The empty reading at 15 s replaced the table, so 13 is new again: 3.0 s in the 5 s since
    // then is 60 %. Measured against its 2.5 s at 10 s, it would be 0.5 s in 10 s, or 5 %.
    EXPECT_NEAR(*video::monitor::cpu_load(table, {{13, 3.0}}, t0 + 20s), 60.0, 1e-9)
        << "13 counts whole again";
}

TEST(VideoMonitor, ProcessTimesReadFromProc) {
    // The program name may hold spaces and parentheses, so the fields are counted after the last
    // closing one. From the state R on, the 12th and 13th are the user and system ticks: 150 + 25
    // = 175.
    EXPECT_EQ(media::stat_cpu_ticks("4242 (ff mpeg) (x)) R 1 2 3 4 5 6 7 8 9 10 150 25 0 0 20 0 1 0"), 175u);
    // A line cut short before the two times gives nothing, not a partial sum.
    EXPECT_EQ(media::stat_cpu_ticks("4242 (ffmpeg) R 1 2"), std::nullopt);
    EXPECT_EQ(media::stat_cpu_ticks("no parenthesis"), std::nullopt);
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    // A busy ffmpeg child: its processor time grows, and so does the load read for its name.
    auto child = sys::platform::Child::start(
        {videofx::ffmpeg_program(), "-nostdin", "-v", "error", "-f", "lavfi", "-i",
         "testsrc2=size=1280x720:rate=1000", "-threads", "1", "-f", "null", "-"},
        {.pipe_stdout = false, .pipe_stderr = false});
    ASSERT_TRUE(child);
    // This program's ffmpeg children: this one (until it has exec'd, its name is still this
    // program's), never another program's.
    auto own_cpu = [&]() -> std::optional<double> {
        // Matched by pid as well as by name, since other ffmpeg children of this process may be
        // running.
        for (const auto& p : media::own_children("ffmpeg"))
            if (p.pid == child->pid()) return p.cpu_s;
        return std::nullopt;
    };
    // Up to 200 tries of 50 ms, about 10 s, for the child to exec and appear under its own name.
    for (int i = 0; i < 200 && !own_cpu(); ++i) std::this_thread::sleep_for(50ms);
    const auto first = own_cpu();
    ASSERT_TRUE(first) << "the ffmpeg child never showed in /proc with its times";
    video::monitor::CpuTable table;
    const auto t0 = video::monitor::Clock::now();
    // The first reading only sets the base; a load needs two.
    EXPECT_EQ(video::monitor::cpu_load(table, {{child->pid(), *first}}, t0), std::nullopt);
    std::this_thread::sleep_for(1s);
    const auto second = own_cpu();
    ASSERT_TRUE(second);
    // Processor time is cumulative, so for one living process it cannot go down.
    EXPECT_GE(*second, *first);
    const auto load =
        video::monitor::cpu_load(table, {{child->pid(), *second}}, video::monitor::Clock::now());
    ASSERT_TRUE(load);
    EXPECT_GT(*load, 5.0) << "a busy child uses its processor";
    EXPECT_LT(*load, 130.0) << "one thread";
}

TEST(VideoMonitor, SnapshotStartsEmptyAndTheFfmpegTextsName) {
    // No video window updated yet: nothing measured. Judged in a process of its own, started
    // afresh, since any earlier test's window starts the process's one monitor.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process exits with 0 only if none of the three loads has a value. _Exit leaves at
    // once, without running static destructors.
    EXPECT_EXIT(
        {
            const auto s = video::monitor::snapshot();
            std::_Exit(!s.ffmpeg_load && !s.engine_load && !s.app_load ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    sys::ScopedLanguage en(sys::Lang::En);
    EXPECT_EQ(
        video::window::cannot_start_ffmpeg_text(std::make_error_code(std::errc::no_such_file_or_directory)),
        "Cannot start ffmpeg: No such file or directory");
    // Declared after the English one, so it takes over from here, and at the end of the test the
    // two are undone in reverse order. The system's own error message stays English in both
    // languages.
    sys::ScopedLanguage fr(sys::Lang::Fr);
    EXPECT_EQ(video::window::cannot_start_ffmpeg_text(std::make_error_code(std::errc::permission_denied)),
              "Lancement de ffmpeg impossible : Permission denied");
    EXPECT_EQ(video::window::stdin_text(), "stdin");
    EXPECT_EQ(video::window::io_error_text(std::make_error_code(std::errc::broken_pipe)), "Broken pipe");
}

// Both arguments are in milliseconds, the present time first. The limit is inclusive: an age of
// 50000 - 30000 = 20000 still counts as in use, 20001 does not.
TEST(VideoMonitor, MeasuresOnlyWithinTwentySecondsOfAWindowUpdate) {
    EXPECT_TRUE(video::monitor::window_in_use(50000, 30000));
    EXPECT_FALSE(video::monitor::window_in_use(50001, 30000));
    EXPECT_TRUE(video::monitor::window_in_use(100, 900)) << "a stamp ahead of the clock";
    EXPECT_FALSE(video::monitor::window_in_use(20001, 0)) << "never updated";
}

namespace {

// Whether the kernel has a task on its way out (PF_EXITING in its stat flags): a joined thread
// can stay listed a moment after the join returns.
bool task_exiting(const std::filesystem::path& task) {
    std::ifstream in(task / "stat");
    std::string stat;
    std::getline(in, stat);
    // The last closing parenthesis, because the thread's name itself may contain some.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return true;  // gone meanwhile
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 0; i < 7; ++i) fields >> field;  // state … tpgid, then the flags
    constexpr unsigned long kExiting = 0x4;
    // The stream is tested first: std::stoul throws on an empty field, and a line cut short counts
    // as not exiting.
    return fields && (std::stoul(field) & kExiting) != 0;
}

// The threads of this process named `name` that are not exiting, read from the kernel's task list.
int threads_named(const std::string& name) {
    int n = 0;
    // With the error code, a task list that cannot be opened gives an empty loop and a count of 0
    // instead of an exception.
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name && !task_exiting(task.path())) ++n;
    }
    return n;
}

bool wait_for_threads(const std::string& name, int count) {
    // Polls for exactly this count for up to 60 s; the short sleep keeps the polling from using a
    // whole core.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (threads_named(name) != count)
        if (std::chrono::steady_clock::now() > until)
            return false;
        else
            std::this_thread::sleep_for(5ms);
    return true;
}

}  // namespace

// The monitor thread is stopped and joined, in the middle of its 5 s naps; its findings stay
// readable afterwards, and it is not started again.
TEST(VideoMonitorThread, StopsAndIsJoined) {
    // The window's update is what starts the monitor thread, so it has to come before the wait.
    video::monitor::video_window_alive();
    ASSERT_TRUE(wait_for_threads("video-monitor", 1)) << "the monitor runs";
    std::this_thread::sleep_for(300ms);  // well inside a measuring cycle
    // Taken before stop is called, so the time includes the join. The limit of 4 s lies below the
    // 5 s nap: 300 ms after the start, a nap waited out in full would take longer.
    const auto asked = std::chrono::steady_clock::now();
    video::monitor::stop();
    EXPECT_EQ(threads_named("video-monitor"), 0) << "joined when stop returns";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 4s) << "its nap is cut short";
    const auto s = video::monitor::snapshot();
    EXPECT_GT(s.logical_processors, 0u) << "its findings stay";
    video::monitor::video_window_alive();
    // Gives a thread started by mistake the time to show in the task list.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(threads_named("video-monitor"), 0) << "not started again";
}

// Stands for the program: the monitor measuring while the process ends from its main.
TEST(VideoMonitorThread, DISABLED_EndHelper) {
    video::monitor::video_window_alive();
    // Exit code 3 marks a monitor that never started; "running" is then not printed and the
    // parent's read fails.
    if (!wait_for_threads("video-monitor", 1)) std::_Exit(3);
    test_support::say("running\n");
    // The test then returns normally, unlike with _Exit, so the static objects are destroyed while
    // the monitor is still at work.
    std::this_thread::sleep_for(200ms);
}

// A program that ends while its monitor measures ends at once and cleanly (the monitor joined
// before its findings are destroyed; under the sanitizers no report).
TEST(VideoMonitorThread, ProgramEndsWhileItMeasures) {
    // How the exit falls against the measuring differs from run to run, so one good run would
    // prove little.
    for (int run = 0; run < 3; ++run) {
        auto child = test_support::start_helper("VideoMonitorThread.DISABLED_EndHelper", {});
        ASSERT_TRUE(child);
        std::string seen;
        EXPECT_TRUE(test_support::read_until(*child, "running", seen)) << seen;
        const auto started = std::chrono::steady_clock::now();
        const sys::platform::ExitStatus st = child->wait();
        // A crash while the statics are destroyed shows here as a signal or a non-zero code.
        EXPECT_EQ(st.code, 0) << "signal " << st.signal;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    }
}
