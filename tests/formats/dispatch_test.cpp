/*
 * Checks which reader a file reaches, first from the extension rule alone, then from whole files
 * written to a temporary folder and loaded. A reader is recognised by what it leaves behind: the
 * name of the first channel it loads, or the exact text of its refusal. The expected error texts
 * are language-dependent, so tests that compare literal texts fix the language first. The last
 * test runs a shared table of cases through the road-aware entry point and ties its merge road to
 * the plain session loader.
 */
#include "formats/dispatch.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "format_builders.hpp"
#include "reader_cases.hpp"
#include "recording/qrn.hpp"
#include "source_paths.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"

namespace {

using sys::Lang;
using sys::ScopedLanguage;

// The extension is what follows the last dot of the file name, in lower case. A dot in a folder
// name or at the start of the name does not count, so a.b/run and x/.ld have none. A trailing dot
// gives an empty extension, which is distinct from having none, and a byte outside ASCII such as
// FF gives none at all.
TEST(ImportDispatcher, ExtensionRule) {
    EXPECT_EQ(formats::file_extension("dir/RUN.LD"), "ld");
    EXPECT_EQ(formats::file_extension("run.Ld"), "ld");
    EXPECT_EQ(formats::file_extension("a.b/run"), std::nullopt);
    EXPECT_EQ(formats::file_extension("x/.ld"), std::nullopt);
    EXPECT_EQ(formats::file_extension(".."), std::nullopt);
    EXPECT_EQ(formats::file_extension("run."), "");
    EXPECT_EQ(formats::file_extension("A.ZTX"), "ztx");
    EXPECT_EQ(formats::file_extension("x.\xFF"), std::nullopt);
}

TEST(ImportDispatcher, ChoosesTheReader) {
    ScopedLanguage en(Lang::En);
    fmtb::TempDir dir;
    fmtb::LdFile ld;
    fmtb::LdChannel c;
    c.name = "Speed";
    c.raw = {1, 2};
    ld.channels = {c};
    const std::string ld_bytes = fmtb::make_ld(ld);
    const std::string csv = "time,speed\n2024-05-01 10:00:00.00,1\n2024-05-01 10:00:00.01,2\n";
    // MoTeC content under MoTeC names is read as MoTeC; under others it reaches the CSV reader.
    for (const char* name : {"RUN.LD", "run.Ld"}) {
        auto r = formats::load_session_file(dir.write(name, ld_bytes));
        ASSERT_TRUE(r) << name << ": " << r.error();
        EXPECT_EQ(r->channels[0].name, "Speed");
    }
    // Near misses of the MoTeC extension: one letter more, one letter less, no extension, and a
    // name that is nothing but a leading dot. The epoch shows that the dated first column was
    // understood, not just the header row.
    for (const char* name : {"run.ldx", "run.l", "run", ".ld"}) {
        auto r = formats::load_session_file(dir.write(name, csv));
        ASSERT_TRUE(r) << name << ": " << r.error();
        EXPECT_EQ(r->channels[0].name, "speed") << name;
        EXPECT_TRUE(r->epoch_utc) << name;
    }
    // The name decides here: valid CSV text under .ld is refused by the MoTeC reader and is not
    // handed on to the CSV reader.
    EXPECT_EQ(formats::load_session_file(dir.write("csv.ld", csv)).error(),
              "Not a MoTeC .ld file (bad marker or pointers).");

    // The count range includes both ends, so counts 0 to 200 go with 201 samples.
    const std::string seg = fmtb::make_segment({{"V", fmtb::ramp(201)}}, std::pair{0u, 200u});
    auto z = formats::load_session_file(dir.write("A.ZTX", seg));
    ASSERT_TRUE(z) << z.error();
    EXPECT_EQ(z->channels[0].name, "V");

    // A zip with a run header in a folder is a WinTAX run; one with a .mat is a Pi Toolbox export.
    const std::string run = fmtb::make_zip(
        {{"Run/RunLapHeader.xml",
          fmtb::run_lap_header(
              {{"L/cableData.ztx",
                {{"CronoTime", "10"}, {"AbsFreeCountStart", "0"}, {"AbsFreeCountEnd", "100"}}}})},
         {"Run/L/cableData.ztx", fmtb::make_segment({{"W", fmtb::ramp(101)}}, std::nullopt)}});
    // The header lists L/cableData.ztx while the archive holds Run/L/cableData.ztx, so the lookup
    // has to allow for the folder the header lies in.
    auto w = formats::load_session_file(dir.write("run.zip", run));
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(w->channels[0].name, "W");
    // Five bytes cannot be a MAT file, but the refusal is the MAT reader's own, which proves the
    // member was found and passed on.
    EXPECT_EQ(formats::load_session_file(dir.write("pi.zip", fmtb::make_zip({{"a.mat", "short"}}))).error(),
              "Truncated MAT file.");
    EXPECT_EQ(formats::load_session_file(dir.write("junk.zip", "not a zip")).error(),
              "No readable .mat file in this zip.");

    const std::string mat = std::string(VELKOR_SOURCE_DIR) + "/tests/fixtures/mat/export_v5.mat";
    auto m = formats::load_session_file(mat);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->channels[0].name, "Speed");
    fmtb::PdsFile pf;
    pf.names = {{u"Oil", u"", 2}};
    // The block needs the absolute offset of its samples, which is where the tail starts, so the
    // names are set before the layout is asked for. The four tail bytes are two little-endian
    // 16-bit samples, 05 00 and 06 00, read back as 5 and 6.
    const auto data = static_cast<std::uint32_t>(fmtb::pds_layout(pf).tail_off);
    pf.tail = std::string("\x05\0\x06\0", 4);
    pf.blocks = {{0, 100'000, 2, data, 0}};
    auto p = formats::load_session_file(dir.write("OIL.PDS", fmtb::make_pds(pf)));
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->channels[0].values, (std::vector<double>{5, 6}));

    const std::string no_file = "Cannot open file: " + sys::base::errno_text(ENOENT);
    for (const char* name : {"missing.zip", "missing.ld", "missing.pds", "missing.mat", "missing.ztx"})
        EXPECT_EQ(formats::load_session_file((dir.path / name).string()).error(), no_file) << name;
    {
        // The inner scope switches to French until the block ends. The system's part of the text
        // is asked for again inside it, so both halves are compared under the same language.
        ScopedLanguage fr(Lang::Fr);
        EXPECT_EQ(formats::load_session_file((dir.path / "missing.zip").string()).error(),
                  "Ouverture impossible : " + sys::base::errno_text(ENOENT));
    }
}

// A save also carries laps, here a manual one at 0.5 s, but this loader hands back the recording
// alone. A damaged save must give the same error as the save reader called directly, so the
// dispatcher adds no wording of its own.
TEST(ImportDispatcher, SaveFileGivesItsRecordingOnly) {
    fmtb::TempDir dir;
    Recording rec;
    rec.source = "logger";
    rec.time = {0, 0.5, 1};
    Channel c;
    c.name = "speed";
    c.values = {1, 2, 3};
    rec.channels = {c};
    LapConfig laps;
    laps.manual = {0.5};
    const std::string path = (dir.path / "s.qrn").string();
    ASSERT_TRUE(recording::qrn::save(path, rec, laps, {}, std::nullopt));
    auto r = formats::load_session_file(path);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->channels.size(), 1u);
    EXPECT_EQ(r->channels[0].values, c.values);
    const std::string bad = dir.write("bad.qrn", "nope");
    EXPECT_EQ(formats::load_session_file(bad).error(), recording::qrn::load_file(bad).error());
}

// Each kind of file, on each road it can be read for, reaches the reader it always did.
TEST(ImportDispatcher, OneReaderForEveryRoad) {
    ScopedLanguage en(Lang::En);
    reader_cases::Files f;
    reader_cases::build(f);
    for (const reader_cases::Case& c : f.cases) {
        const std::string what = c.path + " (road " + std::to_string(static_cast<int>(c.road)) + ")";
        auto r = formats::read_file(c.path, c.road);
        // An empty first channel name marks a case that must be refused, with exactly the error
        // the table gives.
        if (c.first_channel.empty()) {
            ASSERT_FALSE(r) << what;
            EXPECT_EQ(r.error(), c.error) << what;
            continue;
        }
        ASSERT_TRUE(r) << what << ": " << r.error();
        ASSERT_FALSE(r->recording.channels.empty()) << what;
        EXPECT_EQ(r->recording.channels[0].name, c.first_channel) << what;
        EXPECT_EQ(r->video.has_value(), c.video) << what;
        EXPECT_EQ(r->save.has_value(), c.save) << what;
        // Linked data is expected exactly when the case is a save, so the same flag serves for
        // both checks.
        EXPECT_EQ(r->linked.has_value(), c.save) << what;
        if (c.save) {
            EXPECT_EQ(r->save->laps->manual, f.save_laps) << what;
        }
        if (c.video) {
            EXPECT_EQ(r->video->path, f.video_of(c)) << what;
        }
        // The recording alone is what the merge road reads.
        if (c.road == formats::Road::MergeSource) {
            EXPECT_EQ(formats::load_session_file(c.path)->channels[0].name, c.first_channel) << what;
        }
    }
}

}  // namespace
