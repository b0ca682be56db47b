// Finding ffmpeg, architectures of executables and of the machine, and the process probe.
#include "media/discovery.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "format_builders.hpp"
#include "video/video_fixture.hpp"

namespace fs = std::filesystem;
using media::FfmpegSearch;

namespace {

fs::path touch(const fs::path& p, std::string_view bytes = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
}

// A PE file of `size` bytes whose signature sits at `e` with the machine `machine`.
std::string pe_bytes(std::uint32_t e, std::uint16_t machine, std::size_t size) {
    std::string b(size, '\0');
    b[0] = 'M', b[1] = 'Z';
    for (int i = 0; i < 4; ++i) b[60 + i] = static_cast<char>(e >> (8 * i));
    if (e + 4 <= size) b.replace(e, 4, std::string("PE\0\0", 4));
    if (e + 6 <= size)
        b[e + 4] = static_cast<char>(machine & 0xFF), b[e + 5] = static_cast<char>(machine >> 8);
    return b;
}

}  // namespace

TEST(VideoFfmpegSearch, CandidatesInOrder) {
    fmtb::TempDir t;
    const fs::path root = t.path;
    const fs::path prog = root / "a" / "b" / "c" / "app";
    fs::create_directories(prog);
    const fs::path on_path = touch(root / "bin" / "ffmpeg");
    FfmpegSearch in{.path = "relative/bin:" + (root / "bin").string(), .program_dir = prog};

    // PATH alone: only its absolute entries count.
    EXPECT_EQ(media::find_ffmpeg(in), on_path);
    fs::create_directories("relative/bin");
    touch("relative/bin/ffmpeg");
    in.path = "relative/bin";
    EXPECT_EQ(media::find_ffmpeg(in), std::nullopt);
    fs::remove_all("relative");
    in.path = (root / "bin").string();

    // A vendor copy three folders up is found, one four folders up is not.
    touch(root / "vendor" / "ffmpeg" / "ffmpeg");
    EXPECT_EQ(media::find_ffmpeg(in), on_path);
    const fs::path vendor3 = touch(root / "a" / "vendor" / "ffmpeg" / "x64" / "ffmpeg");
    EXPECT_EQ(media::find_ffmpeg(in), vendor3);

    // Beside the program wins over the vendor copies and PATH; "ffmpeg/ffmpeg" first.
    const fs::path bin = touch(prog / "ffmpeg" / "bin" / "ffmpeg");
    EXPECT_EQ(media::find_ffmpeg(in), bin);
    const fs::path sub = touch(prog / "ffmpeg" / "ffmpeg");
    EXPECT_EQ(media::find_ffmpeg(in), sub);

    // The variables come first; a folder or a missing file is passed over.
    const fs::path brimo = touch(root / "brimo-ffmpeg");
    in.trelvo_ffmpeg = root.string();
    in.brimo_ffmpeg = brimo.string();
    EXPECT_EQ(media::find_ffmpeg(in), brimo);
    in.trelvo_ffmpeg = (root / "missing").string();
    EXPECT_EQ(media::find_ffmpeg(in), brimo);
    const fs::path trelvo = touch(root / "trelvo-ffmpeg");
    in.trelvo_ffmpeg = trelvo.string();
    EXPECT_EQ(media::find_ffmpeg(in), trelvo);

    // A relative variable is made absolute, so it is never looked up on PATH.
    const fs::path saved = fs::current_path();
    fs::current_path(root);
    in.trelvo_ffmpeg = "trelvo-ffmpeg";
    EXPECT_EQ(media::find_ffmpeg(in), trelvo);
    fs::current_path(saved);

    // Without anything, nothing.
    EXPECT_EQ(media::find_ffmpeg(FfmpegSearch{}), std::nullopt);
}

TEST(VideoFfmpegSearch, PackageFolderDepthAndOrder) {
    fmtb::TempDir t;
    const fs::path pk = t.path / "Microsoft" / "WinGet" / "Packages";
    touch(pk / "Gyan" / "FFMPEG");  // letter case differs
    EXPECT_EQ(media::search_winget_packages(pk, "ffmpeg", 4), std::nullopt);
    const fs::path deep = touch(pk / "a" / "b" / "c" / "d" / "ffmpeg");  // four levels below
    EXPECT_EQ(media::search_winget_packages(pk, "ffmpeg", 4), std::nullopt);
    const fs::path three = touch(pk / "a" / "b" / "c" / "ffmpeg");
    EXPECT_EQ(media::search_winget_packages(pk, "ffmpeg", 4), three);
    EXPECT_EQ(media::search_winget_packages(pk, "ffmpeg", 5).has_value(), true);
    // A folder's own file before any sub-folder's.
    const fs::path b = touch(pk / "a" / "b" / "ffmpeg");
    EXPECT_EQ(media::search_winget_packages(pk, "ffmpeg", 4), b);
    EXPECT_EQ(media::search_winget_packages(pk, "ffmpeg", 0), std::nullopt);
    EXPECT_EQ(media::search_winget_packages(t.path / "none", "ffmpeg", 4), std::nullopt);

    FfmpegSearch in{.localappdata = t.path.string()};
    EXPECT_EQ(media::find_ffmpeg(in), b);
    (void)deep;
}

TEST(VideoArchitecture, PeHeaders) {
    fmtb::TempDir t;
    struct Case {
        std::uint32_t e;
        std::uint16_t machine;
        std::size_t size;
        std::optional<std::uint16_t> want;
    } cases[] = {
        {128, 0x8664, 1024, 0x8664},        {128, 0xAA64, 300, 0xAA64},
        {1018, 0x014C, 2048, 0x014C},        // signature ends at byte 1022, machine in the first 1024
        {1019, 0x014C, 2048, std::nullopt},  // machine's second byte beyond the first 1024
        {64, 0x8664, 63, std::nullopt},      // shorter than a DOS header
        {4000, 0x8664, 1024, std::nullopt},  // signature offset beyond the file
    };
    for (const Case& c : cases) {
        const std::string p = t.write("pe.exe", pe_bytes(c.e, c.machine, c.size));
        EXPECT_EQ(media::pe_machine(p), c.want) << c.e << " " << c.size;
    }
    std::string not_mz = pe_bytes(128, 0x8664, 1024);
    not_mz[0] = 'X';
    EXPECT_EQ(media::pe_machine(t.write("x.exe", not_mz)), std::nullopt);
    EXPECT_EQ(media::pe_machine(t.path / "missing.exe"), std::nullopt);
    EXPECT_EQ(media::pe_machine(t.path), std::nullopt);

    EXPECT_EQ(media::pe_machine_label(0x014C), "x86");
    EXPECT_EQ(media::pe_machine_label(0x8664), "x64");
    EXPECT_EQ(media::pe_machine_label(0xAA64), "ARM64");
    EXPECT_EQ(media::pe_machine_label(0x01C4), "?");
    EXPECT_EQ(media::executable_architecture(t.write("arm.exe", pe_bytes(128, 0xAA64, 512))), "ARM64");
}

TEST(VideoArchitecture, ElfHeadersAndTheMachine) {
    fmtb::TempDir t;
    // This test program itself is an executable of this build's machine.
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(media::executable_architecture(self), std::string(media::program_architecture()));

    auto elf = [](char data, std::uint16_t machine) {
        std::string b(64, '\0');
        b.replace(0, 4,
                  "\x7f"
                  "ELF");
        b[4] = 2, b[5] = data;
        b[18] = static_cast<char>(data == 1 ? machine & 0xFF : machine >> 8);
        b[19] = static_cast<char>(data == 1 ? machine >> 8 : machine & 0xFF);
        return b;
    };
    EXPECT_EQ(media::executable_architecture(t.write("a", elf(1, 183))), "ARM64");
    EXPECT_EQ(media::executable_architecture(t.write("b", elf(1, 3))), "x86");
    EXPECT_EQ(media::executable_architecture(t.write("c", elf(2, 62))), "x64");
    EXPECT_EQ(media::executable_architecture(t.write("d", elf(1, 243))), "?");  // RISC-V
    EXPECT_EQ(media::executable_architecture(t.write("e", elf(1, 62).substr(0, 19))), std::nullopt);
    EXPECT_EQ(media::executable_architecture(t.write("f", "#!/bin/sh\n")), std::nullopt);

    EXPECT_EQ(media::emulated_machine("AMD64", "arm64"), "ARM64");
    EXPECT_EQ(media::emulated_machine("AMD64", "AMD64"), std::nullopt);
    EXPECT_EQ(media::emulated_machine("AMD64", ""), std::nullopt);
    EXPECT_EQ(media::emulated_machine("x64", "x64"), std::nullopt);
    EXPECT_EQ(media::machine_name_label("x86_64"), "x64");
    EXPECT_EQ(media::machine_name_label("aarch64"), "ARM64");
    EXPECT_EQ(media::machine_name_label("i686"), "x86");
    EXPECT_EQ(media::machine_name_label("riscv64"), "RISCV64");
    // This machine runs this build natively.
    EXPECT_EQ(media::machine_architecture(), std::nullopt);

    const auto report = media::architecture_report();
    EXPECT_EQ(report.app, media::program_architecture());
    EXPECT_EQ(report.ffmpeg_path, media::ffmpeg_path());
    if (report.ffmpeg_path) {
        EXPECT_EQ(report.ffmpeg, media::executable_architecture(*report.ffmpeg_path));
    }
}

TEST(VideoProcessProbe, CountsAndMemoryOfAProgram) {
    EXPECT_EQ(media::digits_only("12\u00a0345 K\""), "12345");
    EXPECT_EQ(media::digits_only("1,024 K"), "1024");
    EXPECT_EQ(media::digits_only("N/A"), "");

    fmtb::TempDir t;
    // Three processes of a program whose name is longer than the 15 bytes the kernel keeps: two
    // children of this one, and one that `timeout` starts, which is not.
    const fs::path prog = t.path / "velkorlongsleeper_x";
    fs::copy_file("/bin/sleep", prog);
    auto a = sys::platform::Child::start({prog.string(), "30"}, {.pipe_stdout = false, .pipe_stderr = false});
    auto b = sys::platform::Child::start({prog.string(), "30"}, {.pipe_stdout = false, .pipe_stderr = false});
    auto c = sys::platform::Child::start({"/usr/bin/timeout", "30", prog.string(), "30"},
                                         {.pipe_stdout = false, .pipe_stderr = false});
    ASSERT_TRUE(a && b && c);
    // Until they have exec'd, the children bear this program's name.
    auto probe = [&] { return media::children_probe("velkorlongsleeper_x"); };
    for (int i = 0; i < 200 && probe().count < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time for timeout's own child
    const auto p = probe();
    EXPECT_EQ(p.count, 2u) << "the grandchild is not counted";
    EXPECT_GT(p.memory_mib, 0.0);
    EXPECT_LT(p.memory_mib, 1024.0);
    const auto none = media::children_probe("velkor-no-such-program");
    EXPECT_EQ(none.count, 0u);
    EXPECT_EQ(none.memory_mib, 0.0);
    // Parents read from /proc: the children's is this process.
    const auto ca = media::own_children("velkorlongsleeper_x");
    ASSERT_FALSE(ca.empty());
    const auto self = media::own_process();
    ASSERT_TRUE(self);
    EXPECT_EQ(ca.front().parent, self->pid);
    EXPECT_EQ(media::stat_parent("4242 (a) b) S 17 1 1"), std::optional<int>(17));
    EXPECT_EQ(media::stat_parent("4242 (a) S"), std::nullopt);
}

// This program's memory: its own resident pages (statm's second field, in pages), not those of
// every process sharing its name.
TEST(VideoProcessProbe, OwnMemoryIsThisProcessAlone) {
    const auto statm = sys::platform::read_file("/proc/self/statm", 4096);
    ASSERT_TRUE(statm);
    std::istringstream in(*statm);
    double size = 0, resident = 0;
    in >> size >> resident;
    const double mib = resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
    const auto own = media::own_probe();
    EXPECT_EQ(own.count, 1u);
    EXPECT_NEAR(own.memory_mib, mib, std::max(8.0, 0.1 * mib));
}
