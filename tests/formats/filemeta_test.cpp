/*
 * Checks the short description (format, driver, run, track, car, date) that is probed from a file
 * or run folder without loading its samples. Small files are built in a temporary folder, probed,
 * and compared with a whole expected value, or with one field where the rest does not matter. When
 * the contents give nothing usable, the probe still answers with a format taken from the name, so
 * many cases compare against a value holding a format alone. The last checks call the text helpers
 * directly.
 */
#include "formats/filemeta.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "format_builders.hpp"

namespace {

using formats::filemeta::FileMeta;

FileMeta meta(std::string format, std::string driver, std::string run, std::string track, std::string car,
              std::string date) {
    return {std::move(format), std::move(driver), std::move(run),
            std::move(track),  std::move(car),    std::move(date)};
}

// The header keeps its values as name and data pairs, whereas the two texts below use plain
// elements. The space between the first Name and its Data is deliberate input: white space there
// must be accepted.
const std::string kHeaderXml =
    "<Lap><Field><Name>Run</Name> <Data>12</Data></Field><Field><Name>LapDate</Name><Data>2024-05-01 "
    "10:20</Data></Field></Lap>";
const std::string kSessionXml = "<Session><Name>Qualifying</Name><Track>Spa</Track></Session>";
const std::string kCarXml = "<Car><Name>Car 7</Name><DriverName>A. Driver</DriverName></Car>";

TEST(FileMetaProbe, ByExtensionAndHeader) {
    fmtb::TempDir dir;
    EXPECT_EQ(formats::filemeta::probe_file_meta(dir.write("noext", "x")), FileMeta{});
    // An extension without a format name of its own is shown in upper case. The one-byte contents
    // here are no valid data, so these answers come from the names, and a missing file is
    // described the same way.
    EXPECT_EQ(formats::filemeta::probe_file_meta(dir.write("report.TXT", "x")), FileMeta::with_format("TXT"));
    EXPECT_EQ(formats::filemeta::probe_file_meta(dir.write("a.ztx", "x")), FileMeta::with_format("WinTAX"));
    EXPECT_EQ(formats::filemeta::probe_file_meta(dir.write("a.mat", "x")),
              FileMeta::with_format("Pi Toolbox"));
    EXPECT_EQ(formats::filemeta::probe_file_meta(dir.write("a.qrn", "x")), FileMeta::with_format("QRN"));
    EXPECT_EQ(formats::filemeta::probe_file_meta((dir.path / "missing.csv").string()),
              FileMeta::with_format("CSV"));

    fmtb::PdsFile p;
    p.year = 2031, p.month = 4, p.day = 9, p.hour = 7, p.minute = 5;
    EXPECT_EQ(formats::filemeta::probe_file_meta(dir.write("s.pds", fmtb::make_pds(p))).date,
              "2031-04-09 07:05");
    // A year of 1999 is not taken as a date, yet the format stays Cosworth PDS and does not fall
    // back to the bare PDS, so the header itself was still recognised.
    p.year = 1999;
    EXPECT_EQ(formats::filemeta::probe_file_meta(dir.write("s.pds", fmtb::make_pds(p))),
              FileMeta::with_format("Cosworth PDS"));

    EXPECT_EQ(
        formats::filemeta::probe_file_meta(dir.write("l.csv", "time,speed\r\n2024-05-01 10:20:30.5,12.3\n"))
            .date,
        "2024-05-01 10:20");
    // The first field of the first data row is a plain number, not a date, so the date stays
    // empty.
    EXPECT_EQ(formats::filemeta::probe_file_meta(dir.write("l.csv", "time,speed\n12.5,3\n")).date, "");

    // MoTeC header texts are ISO-8859-1.
    fmtb::LdFile ld;
    ld.driver = "Ren\xE9";
    ld.car = "GT3";
    ld.track = "Magny-Cours";
    ld.run = "Q2";
    ld.date = "01/05/2024";
    ld.time = "10:20:30";
    std::string ld_bytes = fmtb::make_ld(ld);
    EXPECT_EQ(formats::filemeta::probe_file_meta(dir.write("r.ld", ld_bytes)),
              meta("MoTeC", "René", "Q2", "Magny-Cours", "GT3", "01/05/2024 10:20:30"));
    // A header cut at 1000 bytes is still used: the driver lies within the cut and is read, the
    // run lies beyond it and comes back empty. At 483 bytes the file no longer counts as MoTeC and
    // gets its upper-case extension as format.
    EXPECT_EQ(formats::filemeta::probe_file_meta(dir.write("r.ld", ld_bytes.substr(0, 1000))).run, "");
    EXPECT_EQ(formats::filemeta::probe_file_meta(dir.write("r.ld", ld_bytes.substr(0, 1000))).driver, "René");
    EXPECT_EQ(formats::filemeta::probe_file_meta(dir.write("data.LD", ld_bytes.substr(0, 483))),
              FileMeta::with_format("LD"));
    // Changing the first byte breaks the marker, so even a complete header is ignored and the
    // format comes from the name.
    ld_bytes[0] = 1;
    EXPECT_EQ(formats::filemeta::probe_file_meta(dir.write("data.LD", ld_bytes)),
              FileMeta::with_format("LD"));
}

// The probe in a thread of its own, so that one that blocks fails the test instead of hanging it.
std::optional<FileMeta> probe_within_seconds(const std::string& path) {
    // The promise is shared with the thread because a blocked probe outlives this function; a
    // promise on the stack would be gone by the time it answered. The path is captured by copy for
    // the same reason. The thread is detached since joining it would hang the test, and an empty
    // result means that five seconds passed without an answer.
    auto done = std::make_shared<std::promise<FileMeta>>();
    std::future<FileMeta> f = done->get_future();
    std::thread([done, path] { done->set_value(formats::filemeta::probe_file_meta(path)); }).detach();
    if (f.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
    return f.get();
}

TEST(FileMetaProbe, OnlyRegularFilesAreRead) {
    fmtb::TempDir dir;
    // FIFOs no writer ever opens, a folder named like a data file, and a run folder whose
    // header is a FIFO: the format from the name, nothing read.
    for (const char* name : {"slow.csv", "slow.ld", "slow.pds", "slow.zip"})
        ASSERT_EQ(::mkfifo((dir.path / name).c_str(), 0600), 0);
    // Despite its extension this folder gets an empty description, as it holds no run header. The
    // folder below has an entry with the header's name, which is enough for the WinTAX format
    // though its contents are never read.
    std::filesystem::create_directories(dir.path / "folder.csv");
    std::filesystem::create_directories(dir.path / "run");
    ASSERT_EQ(::mkfifo((dir.path / "run" / "RunLapHeader.xml").c_str(), 0600), 0);
    const std::vector<std::pair<std::string, FileMeta>> cases = {
        {"slow.csv", FileMeta::with_format("CSV")},
        {"slow.ld", FileMeta::with_format("LD")},
        {"slow.pds", FileMeta::with_format("PDS")},
        {"slow.zip", FileMeta::with_format("ZIP")},
        {"folder.csv", FileMeta{}},
        {"run", FileMeta::with_format("WinTAX")},
    };
    for (const auto& [name, want] : cases) {
        const auto got = probe_within_seconds((dir.path / name).string());
        ASSERT_TRUE(got) << name << " blocked";
        EXPECT_EQ(*got, want) << name;
    }
}

TEST(FileMetaProbe, WintaxRunsAndZips) {
    fmtb::TempDir dir;
    // The run text joins two sources: the number 12 from the header and Qualifying from the
    // session. The track comes from the session, car and driver from the car file, and the date
    // from the header's LapDate.
    const FileMeta expected =
        meta("WinTAX", "A. Driver", "Run 12 — Qualifying", "Spa", "Car 7", "2024-05-01 10:20");
    dir.write("run.ztx/RunLapHeader.xml", kHeaderXml);
    dir.write("run.ztx/Session.xml", kSessionXml);
    dir.write("run.ztx/Car.xml", kCarXml);
    EXPECT_EQ(formats::filemeta::probe_file_meta((dir.path / "run.ztx").string()), expected);
    dir.write("empty/other.xml", "x");
    EXPECT_EQ(formats::filemeta::probe_file_meta((dir.path / "empty").string()), FileMeta{});

    // Member names differ in case and in the slash used, and one member is deflated (method 8),
    // yet the result must equal that of the folder.
    const std::string z = fmtb::make_zip(
        {{"R\\RUNLAPHEADER.XML", kHeaderXml}, {"R\\Session.xml", kSessionXml, 8}, {"R/car.xml", kCarXml}});
    EXPECT_EQ(formats::filemeta::probe_file_meta(dir.write("w.zip", z)), expected);
    EXPECT_EQ(formats::filemeta::probe_file_meta(dir.write("p.zip", fmtb::make_zip({{"x.mat", "m"}}))),
              FileMeta::with_format("Pi Toolbox"));
    EXPECT_EQ(formats::filemeta::probe_file_meta(dir.write("bad.zip", "not a zip")),
              FileMeta::with_format("ZIP"));

    // Either half of the run text may be missing: the other then stands alone, without the dash.
    EXPECT_EQ(formats::filemeta::read_xml_fields("", "<Name>Race</Name>", "").run, "Race");
    EXPECT_EQ(formats::filemeta::read_xml_fields(kHeaderXml, "", "").run, "Run 12");
    // An opening tag with an attribute is not matched. In the next check the stray x between Name
    // and Data breaks the pair, where white space would not.
    EXPECT_EQ(formats::filemeta::xml_element_text("<Name a=\"1\">x</Name>", "Name"), "");
    EXPECT_EQ(formats::filemeta::named_data_value("<Name>Run</Name>x<Data>1</Data>", "Run"), "");
    EXPECT_EQ(formats::filemeta::fixed_text("ab\0cd", 0, 5), "ab");
    // Reading starts at offset 1, the remaining leading space is trimmed, and a length of 100 is
    // cut to what the text holds. An offset at the very end gives an empty text.
    EXPECT_EQ(formats::filemeta::fixed_text("  abc", 1, 100), "abc");
    EXPECT_EQ(formats::filemeta::fixed_text("abc", 3, 4), "");
}

}  // namespace
