// The decode thread: candidate orders, remembered modes and their file, trials with fake
// decoders on a fake clock, frame sets paired across tracks, restarts and back-pressure.
#include "video/decode_thread.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "format_builders.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"

using namespace std::chrono_literals;
using video::decode::DecodeMode;
using video::player::AccelFfmpeg;
using video::player::Clock;
using video::player::DecodeArgs;
using video::player::DecodeCommand;
using video::player::RememberedModeTable;
using M = DecodeMode;
namespace fs = std::filesystem;

namespace {

// Checks the choice of modes through plain function calls first, then runs the real decode_thread
// inside a ThreadRig. The rig owns both channels, the status slot, a table without a file and the
// hooks; its start_track hook logs each attempt in Script and returns a FakeTrack whose Kind
// decides whether pictures, silence, an error or an end follow. Frame sets come back through the
// receiver while commands travel the other way. Script is shared between two threads, so its calls
// are read under the mutex while the thread runs. A rig runs once, because its channel ends are
// moved into the thread.
DecodeArgs args_1080(std::uint8_t engine = 0) {
    DecodeArgs a;
    a.ffmpeg = "/usr/bin/ffmpeg";
    a.video = "/v/clip.mp4";
    a.streams = {0};
    a.codec = "avc1";
    a.width = 1920;
    a.height = 1080;
    a.fps = 25;
    a.engine = engine;
    return a;
}

// Binary mode keeps each byte as written, so the comparisons also cover line ends. A file that
// cannot be opened reads as an empty string.
std::string read_text(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

TEST(VideoDecodeModes, CandidateOrdersPerEngineRememberedModeAndPreference) {
    // With Auto, the remembered mode moves to the front if it is in the list at all: a GStreamer
    // name stored under the ffmpeg engine changes nothing. Carte puts Direct3d11 first despite a
    // remembered NVDEC, and Processeur leaves Cpu alone. For engine 1 the GStreamer modes come
    // first, and Processeur does not shorten the ffmpeg tail behind them.
    struct Case {
        std::uint8_t engine;
        // A reduced output moves Direct3d11 behind Nvdec and Qsv. This fits the filter chains,
        // where those two scale before the download and Direct3d11 only after it.
        bool reduced;
        std::optional<std::string> remembered;  // under the engine of the case
        AccelFfmpeg accel;
        std::vector<M> order;
    } cases[] = {
        {0, false, std::nullopt, AccelFfmpeg::Auto, {M::Direct3d11, M::Nvdec, M::Qsv, M::Cpu}},
        {0, true, std::nullopt, AccelFfmpeg::Auto, {M::Nvdec, M::Qsv, M::Direct3d11, M::Cpu}},
        {0, false, "NVDEC", AccelFfmpeg::Auto, {M::Nvdec, M::Direct3d11, M::Qsv, M::Cpu}},
        {0, false, "NVDEC", AccelFfmpeg::Carte, {M::Direct3d11, M::Nvdec, M::Qsv, M::Cpu}},
        {0, false, "NVDEC", AccelFfmpeg::Processeur, {M::Cpu}},
        {0,
         false,
         "GStreamer \u00b7 processeur",
         AccelFfmpeg::Auto,
         {M::Direct3d11, M::Nvdec, M::Qsv, M::Cpu}},
        {1,
         false,
         std::nullopt,
         AccelFfmpeg::Processeur,
         {M::GstDirect3d11, M::GstDirect3d12, M::GstCpu, M::Direct3d11, M::Nvdec, M::Qsv, M::Cpu}},
        {1,
         false,
         "GStreamer \u00b7 Direct3D 12",
         AccelFfmpeg::Auto,
         {M::GstDirect3d12, M::GstDirect3d11, M::GstCpu, M::Direct3d11, M::Nvdec, M::Qsv, M::Cpu}},
        {1,
         true,
         "GStreamer \u00b7 processeur",
         AccelFfmpeg::Auto,
         {M::GstCpu, M::GstDirect3d11, M::GstDirect3d12, M::Nvdec, M::Qsv, M::Direct3d11, M::Cpu}},
    };
    for (const Case& c : cases) {
        DecodeArgs a = args_1080(c.engine);
        if (c.reduced) a.output = std::pair{960u, 540u};
        // A new table without a file for each case, so that no entry carries over into the next
        // one.
        RememberedModeTable table(std::nullopt);
        const std::string key = video::player::video_key(a);
        if (c.remembered) table.update(video::player::full_key(c.engine == 1, key), *c.remembered);
        // A remembered ffmpeg mode never reorders the ffmpeg tail of the GStreamer list.
        if (c.engine == 1) table.update(video::player::full_key(false, key), "processeur");
        EXPECT_EQ(video::player::decode_mode_candidates(a, table, c.accel), c.order)
            << int(c.engine) << c.reduced << c.remembered.value_or("-") << int(c.accel);
    }
}

TEST(VideoDecodeModes, ModeOrderAndKeys) {
    // The remembered mode is moved to the front and the others keep their relative order. A name
    // that is not among the candidates, or no name, leaves the list as it was; nothing is added.
    EXPECT_EQ(video::player::decode_mode_order({M::Direct3d11, M::Nvdec, M::Qsv, M::Cpu},
                                               std::string("Intel Quick Sync")),
              (std::vector<M>{M::Qsv, M::Direct3d11, M::Nvdec, M::Cpu}));
    EXPECT_EQ(video::player::decode_mode_order({M::Direct3d11, M::Cpu}, std::string("NVDEC")),
              (std::vector<M>{M::Direct3d11, M::Cpu}));
    EXPECT_EQ(video::player::decode_mode_order({M::Direct3d11, M::Cpu}, std::nullopt),
              (std::vector<M>{M::Direct3d11, M::Cpu}));
    // The key is made of engine, codec, size, number of streams and bit depth, so a mode that
    // worked for one stream is not taken over for two. For one 8-bit stream it ends in "/1 8b".
    EXPECT_EQ(video::player::full_key(false, video::player::video_key("avc1", 1920, 1080, 1, 8)),
              "ffmpeg | avc1 1920x1080/1 8b");
    EXPECT_EQ(video::player::full_key(true, video::player::video_key("hvc1", 4096, 1344, 2, 8)),
              "GStreamer | hvc1 4096x1344/2 8b");
    // A codec text can never break the file's lines or its "=".
    EXPECT_EQ(video::player::video_key("a=b\nc\x7f", 2, 2, 1, 10), "a_b_c_ 2x2/1 10b");
}

TEST(VideoRememberedModes, FileLinesParsedAsWritten) {
    // Each line is split at its first "=", and blanks and the carriage return around key and value
    // are trimmed, so "a | b=c=d" gives the value "c=d". "x=y" is left out although it has an
    // equals sign, as its key has no " | ". The last line is left out too, having nothing on
    // either side of the bar.
    const auto t = video::player::parse_remembered_modes(
        "x=y\nno equals sign\r\nffmpeg | avc1 1920x1080/1 8b = NVDEC \r\na | b=c=d\n\n | =lost once "
        "written\n");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], (std::pair<std::string, std::string>{"ffmpeg | avc1 1920x1080/1 8b", "NVDEC"}));
    EXPECT_EQ(t[1], (std::pair<std::string, std::string>{"a | b", "c=d"}));
    // Writing puts one key=value per line with a plain newline, so the blanks and the carriage
    // return of the source text are gone.
    EXPECT_EQ(video::player::remembered_modes_text(t), "ffmpeg | avc1 1920x1080/1 8b=NVDEC\na | b=c=d\n");
}

TEST(VideoRememberedModes, FirstWinsThenOneUpdateReplacesBothAndAnUnchangedModeWritesNothing) {
    fmtb::TempDir dir;
    const fs::path file = dir.path / "sub" / "acceleration.txt";
    fs::create_directories(file.parent_path());
    const std::string k = "ffmpeg | avc1 1920x1080/1 8b";
    // The stream is a temporary that closes at the end of this statement, so the whole text is on
    // disk before the table reads it. The key stands there twice, with NVDEC first.
    std::ofstream(file) << k << "=NVDEC\nnote without equals\n"
                        << k << "=processeur\nGStreamer | x=GStreamer · processeur\n";
    {
        RememberedModeTable table(file);
        EXPECT_EQ(table.lookup(k), "NVDEC");
        EXPECT_EQ(table.lookup("ffmpeg | other"), std::nullopt);
        table.update(k, "NVDEC");  // the remembered one: the file keeps its note
        EXPECT_NE(read_text(file).find("note without equals"), std::string::npos);
        // A changed mode rewrites the file from the parsed pairs: both old lines of this key go,
        // the note goes with them, and the new entry is placed at the end.
        table.update(k, "processeur");
        EXPECT_EQ(read_text(file), "GStreamer | x=GStreamer · processeur\n" + k + "=processeur\n");
        EXPECT_EQ(table.lookup(k), "processeur");
    }
    // Read once per table: a later edit of the file is not seen by it, a new table sees it.
    RememberedModeTable again(file);
    EXPECT_EQ(again.lookup(k), "processeur");
    // Unreadable, missing or non-UTF-8 files give an empty table that still takes updates.
    std::ofstream(dir.path / "bad.txt") << "ffmpeg | a=\xff\xfe\n";
    RememberedModeTable bad(dir.path / "bad.txt");
    EXPECT_EQ(bad.lookup("ffmpeg | a"), std::nullopt);
    // The path is a folder, so it can neither be read as a list nor be replaced by one. The update
    // must still answer from memory, and the folder must still be there afterwards.
    RememberedModeTable folder(dir.path);
    folder.update(k, "NVDEC");
    EXPECT_EQ(folder.lookup(k), "NVDEC");
    EXPECT_TRUE(fs::is_directory(dir.path));
}

TEST(VideoRememberedModes, TheFileLivesInThePrivateCacheFolder) {
    fmtb::TempDir dir;
    // The environment belongs to the whole process. The old value is put back before the first
    // ASSERT, because a failing ASSERT returns from the test and would leave later tests pointing
    // at the temporary folder.
    const auto saved = sys::platform::env("XDG_CACHE_HOME");
    sys::platform::set_env("XDG_CACHE_HOME", dir.path.string());
    const auto path = video::player::acceleration_file_path();
    if (saved)
        sys::platform::set_env("XDG_CACHE_HOME", *saved);
    else
        sys::platform::unset_env("XDG_CACHE_HOME");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, dir.path / "Velkor" / "acceleration.txt");
    // The test does not create this folder itself, so asking for the path has to. st_mode also
    // holds the file type; the mask leaves the permission bits, which must give access to the
    // owner alone.
    struct stat st {};
    ASSERT_EQ(::stat((dir.path / "Velkor").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// ---- the thread with fake decoders ----

namespace {

// Time moves only when somebody sleeps on this clock. A 20 s deadline therefore passes in very
// little real time, and elapsed times can be compared exactly instead of within a tolerance.
struct FakeClock {
    std::atomic<std::int64_t> ns{0};
    Clock::time_point now() const { return Clock::time_point(std::chrono::nanoseconds(ns.load())); }
    // The yield gives the test thread a chance to run while the decode thread loops through sleeps
    // that take no real time.
    void sleep(Clock::duration d) {
        ns += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
        std::this_thread::yield();
    }
};

// PastEnd: pictures from a start before 100 s, none from later (a film of 100 s).
enum class Kind { FailStart, Never, Error, Frames, EndsEmpty, PastEnd };

// The tests fill kinds before the thread starts and read calls afterwards. The mutex covers the
// hook's access to both.
struct Script {
    std::mutex m;
    std::map<M, Kind> kinds;
    struct Call {
        M mode;
        std::size_t track;
        double start;
        // Fake time of the attempt, logged before its outcome is known, so modes that fail to
        // start appear in the list too.
        std::int64_t at_ns;
    };
    std::vector<Call> calls;
    // Counts pictures over all tracks. It is atomic because the decoders raise it without taking
    // the mutex while the test polls it.
    std::atomic<std::uint64_t> taken{0};
};

class FakeTrack final : public video::player::TrackDecoder {
  public:
    FakeTrack(Kind kind, std::size_t track, double start, Script& s)
        : kind_(kind), track_(track), start_(start), s_(s) {}
    // EndsEmpty and Never both answer NothingYet; what tells them apart is ended(), which turns
    // true with the first poll. The default branch serves Never, as FailStart is turned into an
    // error by the hook before a track exists.
    video::decode::Polled try_next_frame() override {
        switch (kind_) {
            case Kind::Error:
                return sys::either("boom");
            case Kind::PastEnd:
                if (start_ < 100.0) return frame();
                [[fallthrough]];
            case Kind::EndsEmpty:
                ended_ = true;
                return video::decode::NothingYet{};
            case Kind::Frames:
                return frame();
            default:
                return video::decode::NothingYet{};
        }
    }
    bool ended() const override { return ended_; }

  private:
    // Builds a 2x2 picture: 4 luma and 2 chroma bytes make the 6 bytes of data. They are filled
    // with the track number, so a test can tell whose picture it received.
    video::decode::VideoFrame frame() {
        video::decode::VideoFrame f;
        f.index = n_;
        // The index was copied before this increment, so both use the same n_. The step of 0.04 s
        // is one picture at the 25 fps of args_1080: a start of 3.0 gives 3.0, then 3.04.
        f.time_s = start_ + 0.04 * static_cast<double>(n_++);
        f.width = f.height = 2;
        f.data.assign(6, static_cast<std::uint8_t>(track_));
        ++s_.taken;
        return f;
    }
    Kind kind_;
    std::size_t track_;
    double start_;
    Script& s_;
    std::uint64_t n_ = 0;
    bool ended_ = false;
};

// The hooks keep a pointer to the rig, so a thread started from it has to be joined before the rig
// goes away.
struct ThreadRig {
    FakeClock clock;
    Script script;
    RememberedModeTable table{std::nullopt};
    DecodeArgs args = args_1080();
    std::shared_ptr<video::player::StatusSlot> status = std::make_shared<video::player::StatusSlot>();
    // Optional, because the channel ends are only made in the constructor, and because a test
    // resets them to act as a player that has gone.
    std::optional<video::player::FrameReceiver> frames;
    std::optional<sys::jobs::Sender<DecodeCommand>> commands;
    std::optional<video::player::FrameSender> frame_tx;
    std::optional<sys::jobs::Receiver<DecodeCommand>> command_rx;
    std::atomic<int> repaints{0};

    // frames and commands are the ends the test keeps, in the player's place; frame_tx and
    // command_rx are the ones handed to the thread.
    ThreadRig() {
        auto [ftx, frx] = video::player::frame_channel();
        auto [ctx, crx] = sys::jobs::channel<DecodeCommand>();
        frames.emplace(std::move(frx));
        frame_tx.emplace(std::move(ftx));
        commands.emplace(std::move(ctx));
        command_rx.emplace(std::move(crx));
    }
    video::player::DecodeHooks hooks() {
        video::player::DecodeHooks h;
        h.now = [this] { return clock.now(); };
        h.sleep = [this](Clock::duration d) { clock.sleep(d); };
        h.trial_deadline = 20s;
        h.remembered = &table;
        h.accel = AccelFfmpeg::Auto;
        h.start_track = [this](
                            const DecodeArgs&, M mode, std::size_t track,
                            double start) -> std::expected<video::player::TrackDecoderPtr, sys::Bilingual> {
            std::lock_guard lock(script.m);
            script.calls.push_back({mode, track, start, clock.ns.load()});
            // A mode the test did not name fails to start, so a test lists only the modes that
            // matter to it. Asking count first keeps operator[] from adding entries.
            const Kind k = script.kinds.count(mode) ? script.kinds[mode] : Kind::FailStart;
            if (k == Kind::FailStart) return std::unexpected(sys::either("no device"));
            return std::make_unique<FakeTrack>(k, track, start, script);
        };
        return h;
    }
    // Runs the decode loop on the calling thread, for cases in which it returns by itself. The
    // moves use up the channel ends, so this cannot be called twice on one rig.
    void run_here(double start) {
        video::player::decode_thread(
            std::move(*frame_tx), std::move(*command_rx), args, [this] { ++repaints; }, status, start,
            hooks());
    }
    std::thread run_thread(double start) {
        return std::thread([this, start] { run_here(start); });
    }
    // The next frame set, waiting at most 10 s of real time.
    std::optional<video::player::FrameMessage> next() {
        // Real time on purpose: the fake clock can jump far ahead while the thread has not yet
        // delivered anything.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            // Whatever is not a frame message counts as nothing yet, and the loop tries again
            // until the time is up.
            auto got = frames->try_recv();
            if (auto* m = std::get_if<video::player::FrameMessage>(&got)) return std::move(*m);
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }
};

}  // namespace

TEST(VideoDecodeThread, TrialsInOrderANeverYieldingModeCostsExactlyTheDeadline) {
    ThreadRig r;
    // The kinds follow the default order for a full-size picture, so each kind of failure is met
    // once before Cpu delivers.
    r.script.kinds = {{M::Direct3d11, Kind::Never},
                      {M::Nvdec, Kind::FailStart},
                      {M::Qsv, Kind::Error},
                      {M::Cpu, Kind::Frames}};
    std::thread t = r.run_thread(3.0);
    const auto first = r.next();
    ASSERT_TRUE(first);
    // No StartCommand was sent, so the sets carry the initial generation 0.
    EXPECT_EQ(first->generation, 0u);
    ASSERT_EQ(first->frames.size(), 1u);
    EXPECT_EQ(first->frames[0].time_s, 3.0);
    {
        std::lock_guard lock(r.script.m);
        ASSERT_EQ(r.script.calls.size(), 4u);
        EXPECT_EQ(r.script.calls[0].mode, M::Direct3d11);
        EXPECT_EQ(r.script.calls[1].mode, M::Nvdec);
        // Direct3d11 starts but stays silent, so the next attempt begins exactly 20 s of fake time
        // later. The waits must end on the deadline itself; one step beyond it would break the
        // equality.
        EXPECT_EQ(r.script.calls[1].at_ns - r.script.calls[0].at_ns, std::chrono::nanoseconds(20s).count());
        EXPECT_EQ(r.script.calls[3].mode, M::Cpu);
    }
    const auto st = r.status->read();
    EXPECT_TRUE(st.active);
    EXPECT_EQ(st.mode, "processeur");
    EXPECT_FALSE(st.error);
    // Only the mode that gave a picture is remembered, under the key of the ffmpeg engine.
    EXPECT_EQ(r.table.pairs(),
              (video::player::RememberedModes{{"ffmpeg | avc1 1920x1080/1 8b", "processeur"}}));
    // Kind::Frames has no end, so the thread must be told to stop before join, which would
    // otherwise wait for ever.
    r.commands->send(video::player::StopCommand{});
    t.join();
}

TEST(VideoDecodeThread, NoPictureAtTheStartIsReportedAndALaterSeekInsideTheFilmRecovers) {
    for (const auto& [lang, text] :
         {std::pair{sys::Lang::Fr, "Décodage impossible. Dernier essai — Aucune image à 120,0 s."},
          std::pair{sys::Lang::En, "Cannot decode. Last attempt — No frame at 120.0 s."}}) {
        sys::ScopedLanguage l(lang);
        ThreadRig r;
        // Cpu would give pictures at any start, yet it must not be tried: the end of the film is
        // the same for every mode, so the first decoder to report it settles the matter.
        r.script.kinds = {{M::Direct3d11, Kind::PastEnd}, {M::Cpu, Kind::Frames}};
        std::thread t = r.run_thread(120.0);
        // The failure arrives through the status slot and not through the frame channel, so it is
        // polled here, again with a limit in real time.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!r.status->read().error && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        auto st = r.status->read();
        ASSERT_TRUE(st.error);
        EXPECT_EQ(st.error->now(), text);
        EXPECT_FALSE(st.active);
        EXPECT_FALSE(st.mode);
        {
            std::lock_guard lock(r.script.m);
            EXPECT_EQ(r.script.calls.size(), 1u) << "the end of the file ends the trials";
        }
        EXPECT_EQ(r.repaints.load(), 1);
        EXPECT_TRUE(r.table.pairs().empty());
        // A seek inside the film: the trials run again from there and the pictures come.
        r.commands->send(video::player::StartCommand{{1}, 60.0, 4});
        const auto first = r.next();
        ASSERT_TRUE(first);
        // The sets carry the generation of the command that asked for them, which lets a receiver
        // tell them from sets of an earlier start.
        EXPECT_EQ(first->generation, 4u);
        EXPECT_EQ(first->frames[0].time_s, 60.0);
        // Read only after the first set has arrived, so these checks count on the thread updating
        // the status before it sends that set.
        st = r.status->read();
        EXPECT_TRUE(st.active);
        EXPECT_FALSE(st.error);
        EXPECT_EQ(st.mode, "Direct3D 11");
        r.commands->send(video::player::StopCommand{});
        t.join();
    }
}

TEST(VideoDecodeThread, EveryModeFailingReportsTheLastAttempt) {
    sys::ScopedLanguage l(sys::Lang::En);
    ThreadRig r;
    r.script.kinds = {{M::Cpu, Kind::Error}};
    // Runs on the test's own thread: once every mode has failed, the loop returns without a
    // command. A start past the end of the film is different, since there the thread stays and
    // waits for another seek.
    r.run_here(0.0);
    ASSERT_TRUE(r.status->read().error);
    EXPECT_EQ(r.status->read().error->now(), "Cannot decode. Last attempt — processeur : boom");
    // Three modes fail to start and Cpu fails on its first poll; the error reported is that of the
    // last of the four.
    EXPECT_EQ(r.script.calls.size(), 4u);

    ThreadRig never;
    never.script.kinds = {{M::Cpu, Kind::Never}};
    never.run_here(0.0);
    // The copied error is read in both languages further down; now() picks the text when it is
    // called and not when the error is made.
    const auto failed = never.status->read().error;
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->now(), "Cannot decode. Last attempt — processeur : no frame within 20 s");
    // Made while the interface was in English, it reads in French once the language is switched.
    sys::ScopedLanguage fr(sys::Lang::Fr);
    EXPECT_EQ(failed->now(), "Décodage impossible. Dernier essai — processeur : aucune image en 20 s");
    EXPECT_EQ(r.status->read().error->now(), "Décodage impossible. Dernier essai — processeur : boom");
}

TEST(VideoDecodeThread, AStopQueuedBeforeTheStartEndsBeforeAnyTrial) {
    ThreadRig r;
    r.script.kinds = {{M::Cpu, Kind::Frames}};
    // Both commands wait in the channel before the loop begins. The stop must win over the start
    // queued ahead of it, so no decoder is opened, although Cpu would deliver.
    r.commands->send(video::player::StartCommand{{1}, 9.0, 4});
    r.commands->send(video::player::StopCommand{});
    r.run_here(0.0);
    EXPECT_TRUE(r.script.calls.empty());
    EXPECT_EQ(r.status->read().error, std::nullopt);
}

TEST(VideoDecodeThread, TwoTracksWithOneWantedPairEmptyFramesAndRestartOnCommand) {
    ThreadRig r;
    r.args.streams = {1, 2};
    r.script.kinds = {{M::Cpu, Kind::Frames}};
    r.table.update("ffmpeg | avc1 1920x1080/2 8b", "processeur");  // tried first
    // This command replaces the start of 0.0 passed below as well as generation 0. The flags
    // follow the order of the streams: the first track is wanted, the second is not.
    r.commands->send(video::player::StartCommand{{1, 0}, 7.0, 3});
    std::thread t = r.run_thread(0.0);
    // The unwanted track keeps its place in each set as an empty picture of width 0, with the
    // index and time of its neighbour. Positions in frames thus still match the streams.
    for (int i = 0; i < 3; ++i) {
        const auto m = r.next();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->generation, 3u);
        ASSERT_EQ(m->frames.size(), 2u);
        EXPECT_EQ(m->frames[0].index, static_cast<std::uint64_t>(i));
        EXPECT_EQ(m->frames[0].width, 2u);
        EXPECT_EQ(m->frames[1].width, 0u);
        EXPECT_TRUE(m->frames[1].data.empty());
        EXPECT_EQ(m->frames[1].time_s, m->frames[0].time_s);
        EXPECT_EQ(m->frames[1].index, m->frames[0].index);
    }
    // Back-pressure: with nobody reading, the decoders give no more than the channel, the one set
    // waiting in the thread and its slot hold.
    const auto taken = [&] { return r.script.taken.load(); };
    const auto settle = std::chrono::steady_clock::now() + 10s;
    std::uint64_t seen = taken();
    // The count is taken as settled once it has not changed for 50 ms of real time.
    while (std::chrono::steady_clock::now() < settle) {
        std::this_thread::sleep_for(50ms);
        if (taken() == seen) break;
        seen = taken();
    }
    // The 3 are the sets read above, the rest is what may wait unread. Only one track is being
    // decoded, so each set costs exactly one picture.
    EXPECT_LE(taken(), 3u + 8u + 1u);

    r.commands->send(video::player::StartCommand{{1, 1}, 30.0, 4});
    std::optional<video::player::FrameMessage> m;
    // Sets of generation 3 may still lie in the channel and are skipped. The loop also ends when
    // next() runs out of time and gives nothing.
    do m = r.next();
    while (m && m->generation != 4);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->frames[0].time_s, 30.0);
    EXPECT_EQ(m->frames[1].width, 2u);
    EXPECT_EQ(m->frames[1].data[0], 1) << "the second track's own picture";
    {
        std::lock_guard lock(r.script.m);
        // One attempt for the single wanted track at 7.0, then one for each of the two tracks at
        // 30.0. The remembered Cpu mode is tried first, so no failed attempts of other modes are
        // in the list.
        ASSERT_EQ(r.script.calls.size(), 3u);
        EXPECT_EQ(r.script.calls[0].start, 7.0);
        EXPECT_EQ(r.script.calls[0].track, 0u);
        EXPECT_EQ(r.script.calls[1].start, 30.0);
        EXPECT_EQ(r.script.calls[2].track, 1u);
    }
    // With both ends gone the thread has to finish without a StopCommand, or join would hang.
    r.frames.reset();  // the player is gone
    r.commands.reset();
    t.join();
}

TEST(VideoDecodeThread, APlayerDroppedDuringTheTrialsEndsThem) {
    ThreadRig r;
    r.script.kinds = {{M::Direct3d11, Kind::Never}};
    // Dropped before the loop starts, so the thread must notice it during the very first trial:
    // one attempt is logged, and less than 1 s of fake time goes by.
    r.frames.reset();
    r.run_here(0.0);  // returns instead of trying for 20 s per mode
    EXPECT_EQ(r.script.calls.size(), 1u);
    EXPECT_LT(r.clock.ns.load(), std::chrono::nanoseconds(1s).count());
}
