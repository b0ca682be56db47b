// Zip archives written by python3's zipfile, read from their file: zip64 records and fields, and
// only the directory and the members a reader needs ever read.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "format_builders.hpp"
#include "formats/dispatch.hpp"
#include "formats/zip.hpp"
#include "source_paths.hpp"
#include "support/file_text.hpp"
#include "system/lang.hpp"

extern char** environ;

namespace {

using sys::Lang;
using sys::ScopedLanguage;

const char* const kPython = "/usr/bin/python3";

// Writes archives with the reference tool. Modes:
//   zip64 OUT           three members, every size and offset and the count in zip64 form
//   big OUT BIG DIR F…  the files F of DIR (deflated), then a stored member of BIG random bytes
//                       whose local header is then broken, so that reading it must fail
//   many OUT N          N one-byte members, more than the end record's count can hold
//   list ZIP TXT        one line per member into TXT: name, size, packed size, header offset,
//                       method
const char* const kScript = R"PY(
import os, sys, zipfile
mode, out = sys.argv[1], sys.argv[2]
if mode == "zip64":
    zipfile.ZIP64_LIMIT = 100
    zipfile.ZIP_FILECOUNT_LIMIT = 2
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("a.txt", "alpha " * 500, zipfile.ZIP_DEFLATED)
        z.writestr("b.bin", bytes(range(256)) * 8, zipfile.ZIP_STORED)
        for name in sys.argv[3:]:
            z.write(name, os.path.basename(name), zipfile.ZIP_DEFLATED)
        z.writestr("c.txt", "gamma", zipfile.ZIP_DEFLATED)
elif mode == "big":
    size, folder = int(sys.argv[3]), sys.argv[4]
    with zipfile.ZipFile(out, "w") as z:
        for name in sys.argv[5:]:
            z.write(os.path.join(folder, name), name, zipfile.ZIP_DEFLATED)
        with z.open(zipfile.ZipInfo("video.bin"), "w") as m:
            left = size
            while left:
                n = min(left, 1 << 20)
                m.write(os.urandom(n))
                left -= n
        at = z.getinfo("video.bin").header_offset
    with open(out, "r+b") as f:
        f.seek(at)
        f.write(b"XXXX")
elif mode == "many":
    with zipfile.ZipFile(out, "w") as z:
        for i in range(int(sys.argv[3])):
            z.writestr("f%06d" % i, chr(97 + i % 26))
elif mode == "list":
    with zipfile.ZipFile(out) as z, open(sys.argv[3], "w") as f:
        for i in z.infolist():
            print(i.filename, i.file_size, i.compress_size, i.header_offset, i.compress_type, file=f)
)PY";

int run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int python(std::vector<std::string> args) {
    args.insert(args.begin(), {kPython, "-c", kScript});
    return run(std::move(args));
}

std::string mat_fixture_path() {
    return std::string(VELKOR_SOURCE_DIR) + "/tests/fixtures/mat/export_v5.mat";
}

std::vector<std::string> names_of(const Recording& r) {
    std::vector<std::string> names;
    for (const Channel& c : r.channels) names.push_back(c.name);
    return names;
}

// Bytes this process has read through read(2) and pread(2) so far.
std::uint64_t bytes_read() {
    std::ifstream in("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

class ZipFile : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access(kPython, X_OK) != 0) GTEST_SKIP() << "no " << kPython;
    }
    fmtb::TempDir dir;
};

// Sizes, offsets and the member count all beyond their 32-bit fields, as a large archive keeps
// them: the reader takes the zip64 values, as the reference tool lists them.
TEST_F(ZipFile, Zip64RecordsAndFields) {
    const std::string path = (dir.path / "z64.zip").string();
    ASSERT_EQ(python({"zip64", path, mat_fixture_path()}), 0);
    const std::string listing_path = (dir.path / "list.txt").string();
    ASSERT_EQ(python({"list", path, listing_path}), 0);
    std::istringstream listing(test_support::file_text(listing_path));
    const std::string bytes = test_support::file_text(path);
    auto dir_read = formats::zip::read_central_directory(bytes);
    ASSERT_TRUE(dir_read) << dir_read.error();
    std::size_t k = 0;
    std::string name;
    std::uint64_t size = 0, packed = 0, offset = 0, method = 0;
    while (listing >> name >> size >> packed >> offset >> method) {
        ASSERT_LT(k, dir_read->size());
        const formats::zip::ZipEntry& e = (*dir_read)[k++];
        EXPECT_EQ(e.name, name);
        EXPECT_EQ(e.uncompressed_size, size) << name;
        EXPECT_EQ(e.compressed_size, packed) << name;
        EXPECT_EQ(e.local_header_offset, offset) << name;
        EXPECT_EQ(e.method, method) << name;
    }
    EXPECT_EQ(k, 4u);
    EXPECT_EQ(dir_read->size(), 4u);

    std::string alpha;
    for (int i = 0; i < 500; ++i) alpha += "alpha ";
    std::string table;
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 256; ++b) table.push_back(static_cast<char>(b));
    const std::vector<std::pair<std::string, std::string>> members = {
        {"a.txt", alpha},
        {"b.bin", table},
        {"export_v5.mat", test_support::file_text(mat_fixture_path())},
        {"c.txt", "gamma"}};
    for (const auto& [member, content] : members) {
        auto got = formats::zip::open_member(bytes, member);
        ASSERT_TRUE(got) << member << ": " << got.error();
        ASSERT_TRUE(*got) << member;
        EXPECT_TRUE(**got == content) << member;
    }

    // The MAT member of that archive, opened as any file is.
    ScopedLanguage en(Lang::En);
    auto r = formats::load_session_file(path);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(names_of(*r), (std::vector<std::string>{"Speed", "Jitter", "Complex", "Single", "Rpm"}));
}

// More members than 65535: the count is in the zip64 end record alone.
TEST_F(ZipFile, CountBeyondTheEndRecord) {
    const std::string path = (dir.path / "many.zip").string();
    ASSERT_EQ(python({"many", path, "70000"}), 0);
    auto entries = formats::zip::read_central_directory(test_support::file_text(path));
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), 70000u);
    EXPECT_EQ(entries->back().name, "f069999");
    auto last = formats::zip::open_member(test_support::file_text(path), "f069999");
    ASSERT_TRUE(last && *last);
    EXPECT_EQ(**last, std::string(1, static_cast<char>('a' + 69999 % 26)));
    // The same from the file, its records read where they lie.
    auto archive = formats::zip::Archive::open(path);
    ASSERT_TRUE(archive) << archive.error();
    auto from_file = formats::zip::read_central_directory(*archive);
    ASSERT_TRUE(from_file) << from_file.error();
    ASSERT_EQ(from_file->size(), 70000u);
    auto member = formats::zip::read_member(*archive, from_file->back());
    ASSERT_TRUE(member) << member.error();
    EXPECT_EQ(*member, **last);
}

// Beside a member of 48 MiB whose header is broken: the archive's other members are read, that
// one is never touched, and the whole costs a small part of the file's bytes.
TEST_F(ZipFile, OnlyTheNeededMembersAreRead) {
    ScopedLanguage en(Lang::En);
    constexpr std::uint64_t kBig = std::uint64_t{48} << 20;
    std::filesystem::copy_file(mat_fixture_path(), dir.path / "Export.mat");
    // A WinTAX run: its header and one segment of 10 s at 10 frames a second.
    dir.write("Lap_a/cableData.ztx", fmtb::make_segment({{"Speed", fmtb::ramp(101)}}, std::nullopt));
    dir.write("RunLapHeader.xml",
              fmtb::run_lap_header(
                  {{"Lap_a/cableData.ztx",
                    {{"CronoTime", "10"}, {"AbsFreeCountStart", "0"}, {"AbsFreeCountEnd", "100"}}}}));
    struct Case {
        const char* archive;
        std::vector<std::string> members;
        std::vector<std::string> channels;  // empty: refused with `error`
        const char* error;
    };
    const std::vector<Case> cases = {
        {"mat.zip", {"Export.mat"}, {"Speed", "Jitter", "Complex", "Single", "Rpm"}, ""},
        {"run.zip", {"RunLapHeader.xml", "Lap_a/cableData.ztx"}, {"Speed"}, ""},
        {"none.zip", {}, {}, "No readable .mat file in this zip."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string path = (dir.path / c.archive).string();
        std::vector<std::string> args = {"big", path, std::to_string(kBig), dir.path.string()};
        args.insert(args.end(), c.members.begin(), c.members.end());
        ASSERT_EQ(python(args), 0);
        ASSERT_GT(std::filesystem::file_size(path), kBig);
        const std::uint64_t before = bytes_read();
        auto r = formats::load_session_file(path);
        const std::uint64_t read = bytes_read() - before;
        if (c.channels.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(names_of(*r), c.channels);
        }
        EXPECT_LT(read, std::uint64_t{4} << 20) << "bytes read";
        std::filesystem::remove(path);
    }
}

}  // namespace
