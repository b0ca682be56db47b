// Hostile files: each is built here, opened through the import dispatcher in a child process, and
// must be refused (or loaded) quickly, with a bounded growth of the peak memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "folder/analyse_dossier.hpp"
#include "format_builders.hpp"
#include "formats/dispatch.hpp"
#include "hostile_builders.hpp"
#include "records/prefs.hpp"
#include "support/sanitizer.hpp"
#include "system/lang.hpp"

namespace {

using sys::Lang;
using sys::ScopedLanguage;

using test_support::kSanitized;

constexpr std::int64_t kMiB = 1 << 20;

// What a read gives: its text and the bytes of what it keeps (a recording's values and times).
struct Read {
    std::string text;
    std::int64_t held_bytes = 0;
};
Read load_text(const std::string& path);

// What a case must give: an error text (the exact text, or its start when `prefix`) or a recording
// whose channels hold `samples` samples in all.
struct Expect {
    std::string error;
    bool prefix = false;
    std::uint64_t samples = 0;
};

struct Case {
    std::string name;
    // Builds the file (or folder, or FIFO) in the folder and returns its path.
    std::function<std::string(const fmtb::TempDir&)> build;
    Expect expect;
    // How it is read: opened as a session file, or its folder analysed.
    std::function<Read(const std::string&)> read = load_text;
};

struct Outcome {
    std::string text;  // the error, or "ok <samples>"
    double seconds = 0;
    std::int64_t grown_kib = 0;  // ru_maxrss growth during the read
    std::int64_t held_kib = 0;   // what the loaded recording holds
    bool finished = false;
};

std::int64_t maxrss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Runs `work` in a forked child (so that each case's peak memory is its own), waiting at most
// `limit` before killing it: a hang is a failure, not a stuck test.
Outcome open_in_child(const std::function<Read()>& work, std::chrono::seconds limit) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Free memory inherited from the parent goes back to the system, so that the case's own
        // allocations show in the peak; the peak is then set back to the current size.
        malloc_trim(0);
        if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);
            std::fclose(f);
        }
        if (!kSanitized) {
            // Whatever goes wrong, this machine keeps its memory.
            rlimit as{};
            getrlimit(RLIMIT_AS, &as);
            const rlim_t cap = rlim_t{6} << 30;
            if (as.rlim_cur == RLIM_INFINITY || as.rlim_cur > cap) as.rlim_cur = cap;
            setrlimit(RLIMIT_AS, &as);
        }
        const std::int64_t before = maxrss_kib();
        const auto t0 = std::chrono::steady_clock::now();
        const Read r = work();
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const std::int64_t grown = maxrss_kib() - before;
        const std::string msg = std::to_string(secs) + "\n" + std::to_string(grown) + "\n" +
                                std::to_string(r.held_bytes / 1024) + "\n" + r.text;
        (void)!write(fds[1], msg.data(), msg.size());
        _exit(0);
    }
    close(fds[1]);
    Outcome out;
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    bool eof = false;
    while (!eof && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                eof = true;
            else
                got.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(fds[0]);
    int status = 0;
    if (!eof) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        out.text = "killed after the time limit";
        return out;
    }
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        out.text = "child ended abnormally (status " + std::to_string(status) + ")";
        return out;
    }
    const std::size_t a = got.find('\n'), b = got.find('\n', a + 1), c = got.find('\n', b + 1);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos) return out;
    out.seconds = std::stod(got.substr(0, a));
    out.grown_kib = std::stoll(got.substr(a + 1, b - a - 1));
    out.held_kib = std::stoll(got.substr(b + 1, c - b - 1));
    out.text = got.substr(c + 1);
    out.finished = true;
    return out;
}

Read load_text(const std::string& path) {
    auto r = formats::load_session_file(path);
    if (!r) return {r.error()};
    std::uint64_t samples = 0;
    std::int64_t held = static_cast<std::int64_t>(r->time.size() * sizeof(double));
    for (const Channel& c : r->channels) {
        samples += c.values.size();
        held +=
            static_cast<std::int64_t>((c.values.size() + (c.times ? c.times->size() : 0)) * sizeof(double) +
                                      sizeof(Channel) + c.name.size());
    }
    return {"ok " + std::to_string(samples), held};
}

// The folder analysis of the file's folder: its videos, and how the first was dated.
Read analyse_text(const std::string& path) {
    auto [tx, rx] = sys::jobs::channel<folder::analyse_dossier::AnalyseMsg>();
    const folder::analyse_dossier::Correspondances c =
        folder::analyse_dossier::analyse_folder(std::filesystem::path(path).parent_path(), tx);
    std::string text = std::to_string(c.videos.size()) + " video(s)";
    if (!c.videos.empty() && c.videos[0].note) text += ", note: " + c.videos[0].note->now();
    if (!c.videos.empty() && c.videos[0].heure)
        text += ", dated by " + std::to_string(static_cast<int>(*c.videos[0].heure));
    return {text};
}

std::string make_fifo(const fmtb::TempDir& dir, const std::string& name) {
    const std::string p = (dir.path / name).string();
    mkfifo(p.c_str(), 0600);
    return p;
}

std::string make_folder(const fmtb::TempDir& dir, const std::string& name) {
    std::filesystem::create_directories(dir.path / name);
    return (dir.path / name).string();
}

// ---- the hostile files ------------------------------------------------------------------------

// A .mat whose one compressed element inflates to an int8 matrix of `samples` values.
std::string mat_bomb(std::uint32_t samples) {
    const std::string head = fmtb::mat_matrix_head(samples / 2, 2, "Bomb", 1, samples);
    const std::string z = fmtb::deflate_zeros(head, (samples + 7) / 8 * 8);
    fmtb::Bytes tag(8);
    tag.u32(0, 15).u32(4, static_cast<std::uint32_t>(z.size()));
    return fmtb::mat_header() + tag.b + z;
}

// A compressed element whose inner matrix declares `declared` bytes and whose stream inflates to
// `zeros` bytes in all.
std::string mat_long_stream(std::uint32_t declared, std::uint64_t zeros) {
    fmtb::Bytes inner(8);
    inner.u32(0, 14).u32(4, declared);
    const std::string z = fmtb::deflate_zeros(inner.b, zeros);
    fmtb::Bytes tag(8);
    tag.u32(0, 15).u32(4, static_cast<std::uint32_t>(z.size()));
    return fmtb::mat_header() + tag.b + z;
}

// A zip whose .mat member inflates to `bytes` bytes: one int8 matrix filling it.
std::string zip_mat_bomb(std::uint32_t bytes) {
    const std::uint32_t real = bytes - 128 - 56;
    const std::string head = fmtb::mat_header() + fmtb::mat_matrix_head(real / 2, 2, "Bomb", 1, real);
    return fmtb::zip_of_deflated("export.mat", fmtb::deflate_zeros(head, bytes - head.size(), true), bytes);
}

// One Byte channel logged in `blocks` blocks of `per_block` samples, each with its own data.
std::string pds_many_blocks(std::uint32_t blocks, std::uint32_t per_block, std::string xml = {}) {
    fmtb::PdsFile f;
    f.names = {{u"Oil", u"", 1}};
    f.blocks.resize(blocks);
    const std::size_t tail = fmtb::pds_layout(f).tail_off;
    for (std::uint32_t k = 0; k < blocks; ++k) {
        f.blocks[k].start = std::uint64_t{k} * per_block * 100000;
        f.blocks[k].count = per_block;
        f.blocks[k].data = static_cast<std::uint32_t>(tail + std::uint64_t{k} * per_block);
    }
    f.tail.assign(std::size_t{blocks} * per_block, '\x05');
    f.tail += xml;
    return fmtb::make_pds(f);
}

// Records whose opening tag repeats inside them: each record holds `opens` opening tags.
std::string nested_pcode(std::size_t records, std::size_t opens) {
    std::string one;
    for (std::size_t i = 0; i < opens; ++i) one += "<PcodeRecord";
    one += " name=\"Oil\"></PcodeRecord>";
    std::string out;
    for (std::size_t r = 0; r < records; ++r) out += one;
    return out;
}

// A run archive whose header names one segment in `laps` <Lap> blocks; the segment holds one
// channel of `samples` zeros at 1 kHz over 1000 s.
std::string wintax_repeated_segment(std::size_t laps, std::size_t samples) {
    std::vector<fmtb::LapSpec> specs(
        laps,
        fmtb::LapSpec{"Lap_1\\cableData.ztx",
                      {{"CronoTime", "1000"}, {"AbsFreeCountStart", "0"}, {"AbsFreeCountEnd", "20000"}}});
    const std::string seg = fmtb::make_segment({{"Oil", std::vector<double>(samples, 0.0)}}, std::nullopt, 8);
    return fmtb::make_zip(
        {{"RunLapHeader.xml", fmtb::run_lap_header(specs), 8}, {"Lap_1/cableData.ztx", seg}});
}

// A run archive whose one <Lap> holds `fields` distinct fields and no path.
std::string wintax_many_fields(std::size_t fields) {
    std::string x = "<RunLapHeader><Lap>";
    for (std::size_t i = 0; i < fields; ++i) x += "<Name>F" + std::to_string(i) + "</Name><Data>1</Data>";
    x += "</Lap></RunLapHeader>";
    return fmtb::make_zip({{"RunLapHeader.xml", x, 8}});
}

std::vector<Case> cases() {
    const std::string is_dir = "Cannot open file: Is a directory";
    const std::string not_regular = "Cannot open file: not a regular file";
    std::vector<Case> out;
    for (const char* ext : {"qrn", "ld", "pds", "mat", "zip", "csv"}) {
        const std::string name = std::string("x.") + ext;
        out.push_back(
            {"folder " + name, [name](const fmtb::TempDir& d) { return make_folder(d, name); }, {is_dir}});
    }
    // A folder named .ztx is a run folder: without a header it is no WinTAX run.
    out.push_back({"folder x.ztx",
                   [](const fmtb::TempDir& d) { return make_folder(d, "x.ztx"); },
                   {"No RunLapHeader.xml found: this is not a WinTAX run."}});
    for (const char* ext : {"qrn", "ld", "pds", "mat", "zip", "ztx", "csv"}) {
        const std::string name = std::string("fifo.") + ext;
        out.push_back(
            {"FIFO " + name, [name](const fmtb::TempDir& d) { return make_fifo(d, name); }, {not_regular}});
    }
    auto file = [](std::string name, std::function<std::string()> bytes) {
        return [name, bytes](const fmtb::TempDir& d) { return d.write(name, bytes()); };
    };
    const std::string no_mat_channel = "No usable channel in the MAT file.";
    out.push_back({"MAT: 65 KB compressed int8 matrix of 64 M samples",
                   file("bomb.mat", [] { return mat_bomb(64u << 20); }),
                   {no_mat_channel}});
    out.push_back({"MAT: 4 MB stream inflating to 4 GB, declaring 4 GB",
                   file("long.mat", [] { return mat_long_stream(0xFFFFFF00u, std::uint64_t{4} << 30); }),
                   {no_mat_channel}});
    out.push_back({"MAT: 4 MB stream inflating to 4 GB, declaring 64 bytes",
                   file("short.mat", [] { return mat_long_stream(64, std::uint64_t{4} << 30); }),
                   {no_mat_channel}});
    out.push_back({"zip holding a .mat that inflates to 2 GB",
                   file("pi.zip", [] { return zip_mat_bomb(0x7FFFFF00u); }),
                   {"Failed to inflate “export.mat”: ", true}});
    out.push_back({"PDS: 1000 blocks of 1000 samples",
                   file("a.pds", [] { return pds_many_blocks(1000, 1000); }),
                   {"", false, 1'000'000}});
    out.push_back({"PDS: 10000 blocks of 100 samples",
                   file("b.pds", [] { return pds_many_blocks(10000, 100); }),
                   {"", false, 1'000'000}});
    out.push_back({"PDS: 7.8 MB of nested scaling-record openings",
                   file("c.pds", [] { return pds_many_blocks(1, 10, nested_pcode(40, 16000)); }),
                   {"", false, 10}});
    out.push_back({"WinTAX: 200 laps naming one segment",
                   file("run.zip", [] { return wintax_repeated_segment(200, 1'000'000); }),
                   {"", false, 1'000'000}});
    out.push_back({"WinTAX: 100 000 fields in one lap",
                   file("fields.zip", [] { return wintax_many_fields(100000); }),
                   {"RunLapHeader.xml: <Lap> block without <Path>."}});
    out.push_back({"VBOX: 100 000 columns of one name",
                   file("names.vbo", [] { return hostile::vbox_same_names(100000, 2); }),
                   {"", false, 100000 * 2 + 2}});
    out.push_back({"VBOX: 1 000 000 columns of one name",
                   file("million.vbo", [] { return hostile::vbox_same_names(1000000, 2); }),
                   {"VBOX log refused \u201c", true}});
    out.push_back({"VBOX: 4 MB of rows of one cell under 32 columns",
                   file("short.vbo", [] { return hostile::vbox_short_rows(4 << 20); }),
                   {"Unreadable VBOX log \u201c", true}});
    out.push_back({"MP4: 400 tracks of one-byte samples",
                   file("tracks.mp4", [] { return hostile::mp4_many_tracks(400); }),
                   {"No usable telemetry in \u201c", true}});
    out.push_back({"folder analysis: 400 tracks of one-byte samples",
                   file("tracks.mp4", [] { return hostile::mp4_many_tracks(400); }),
                   {"1 video(s), dated by 1"},
                   analyse_text});
    out.push_back({"GoPro: 2 MB of compressed DISP payloads",
                   file("disp.mp4", [] { return hostile::gopro_disp_bombs(2 << 20); }),
                   {"No usable telemetry in \u201c", true}});
    out.push_back({"folder analysis: 2 MB of compressed DISP payloads",
                   file("disp.mp4", [] { return hostile::gopro_disp_bombs(2 << 20); }),
                   {"1 video(s), dated by 1"},
                   analyse_text});
    out.push_back({"CSV: a 10 MB header",
                   file("wide.csv", [] { return hostile::csv_wide_header(5 << 20); }),
                   {"Too many columns for the file's size: 5242880 channels."}});
    return out;
}

}  // namespace

TEST(HostileFiles, RefusedOrLoadedQuicklyWithBoundedMemory) {
    ScopedLanguage en(Lang::En);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        fmtb::TempDir dir;
        const std::string path = c.build(dir);
        std::error_code ec;
        const auto st = std::filesystem::status(path, ec);
        const std::int64_t size_kib = std::filesystem::is_regular_file(st)
                                          ? static_cast<std::int64_t>(std::filesystem::file_size(path) / 1024)
                                          : 0;
        // The goal is a second per megabyte of file; the bound, ten times that (and at least ten
        // seconds), only catches a hang, even on a loaded machine.
        const double goal_s = std::max(1.0, static_cast<double>(size_kib) / 1024.0);
        const double bound_s = 10 * goal_s * (kSanitized ? 10 : 1);
        const Outcome o =
            open_in_child([&] { return c.read(path); }, std::chrono::seconds(static_cast<int>(bound_s) + 20));
        EXPECT_TRUE(o.finished) << o.text;
        if (!o.finished) {
            std::printf("[ hostile  ] %-55s %7lld KiB file  %s\n", c.name.c_str(),
                        static_cast<long long>(size_kib), o.text.c_str());
            continue;
        }
        if (c.expect.error.empty())
            EXPECT_EQ(o.text, "ok " + std::to_string(c.expect.samples));
        else if (c.expect.prefix)
            EXPECT_TRUE(o.text.starts_with(c.expect.error)) << o.text;
        else
            EXPECT_EQ(o.text, c.expect.error);
        EXPECT_LT(o.seconds, bound_s);
        // Eight times the file, plus what the recording holds, plus room for the program itself.
        if (!kSanitized) {
            EXPECT_LT(o.grown_kib, 8 * size_kib + o.held_kib + 64 * kMiB / 1024);
        }
        std::printf("[ hostile  ] %-55s %7lld KiB file  %8.3f s  +%lld KiB peak (%lld KiB held)\n",
                    c.name.c_str(), static_cast<long long>(size_kib), o.seconds,
                    static_cast<long long>(o.grown_kib), static_cast<long long>(o.held_kib));
    }
}

TEST(HostileFiles, FifoAtPreferenceAndLayoutPathsGivesDefaults) {
    fmtb::TempDir home;
    const std::string fifo_home = home.path.string();
    const Outcome o = open_in_child(
        [&] {
            setenv("HOME", fifo_home.c_str(), 1);
            mkfifo(records::prefs::prefs_path().c_str(), 0600);
            mkfifo(records::prefs::layout_path().c_str(), 0600);
            const Prefs p = records::prefs::load_settings();
            const records::prefs::LayoutFileRead l =
                records::prefs::read_layout_keeping_bad(records::prefs::layout_path());
            const bool defaults = records::prefs::prefs_text(p) == records::prefs::prefs_text(Prefs{});
            return Read{std::string(defaults ? "defaults" : "not defaults") + (l.layout ? " layout" : "") +
                        (l.unreadable ? " unreadable" : "")};
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(o.finished) << o.text;
    EXPECT_EQ(o.text, "defaults");
    EXPECT_LT(o.seconds, kSanitized ? 100.0 : 10.0);
}
