/*
 * Checks the WinTAX reader on its three inputs: a single segment (.ztx), a zipped run and a run
 * folder. Segments are built in memory by make_segment, run headers by lap and run_lap_header, and
 * run_zip joins them into an archive. A lone segment takes its duration from the frame counters in
 * index.seu; in a run it comes from the header, so those segments are built without counters.
 * Expected sample counts, times and notes follow from these durations. Messages are compared word
 * for word, so the tests that check them fix the language first.
 */
#include "formats/wintax.hpp"

#include <gtest/gtest.h>

#include "format_builders.hpp"
#include "support/texts_now.hpp"
#include "system/lang.hpp"

namespace {

using fmtb::LapSpec;
using fmtb::make_segment;
using fmtb::make_zip;
using fmtb::ramp;
using fmtb::SarChannel;
using sys::Lang;
using sys::ScopedLanguage;

// Builds a header entry whose counters run from 0 to `frames` over `crono` seconds; "10" and 100
// thus mean 10 frames a second. The fields in `more` follow the three fixed ones.
LapSpec lap(std::string path, std::string crono, std::uint32_t frames,
            std::vector<std::pair<std::string, std::string>> more = {}) {
    LapSpec l{
        std::move(path),
        {{"CronoTime", crono}, {"AbsFreeCountStart", "0"}, {"AbsFreeCountEnd", std::to_string(frames)}}};
    for (auto& f : more) l.fields.push_back(std::move(f));
    return l;
}

// A run archive: the header under `prefix`, then one member per present segment.
std::string run_zip(const std::vector<LapSpec>& laps,
                    const std::vector<std::pair<std::string, std::string>>& segments,
                    const std::string& prefix = "") {
    std::vector<fmtb::ZipMember> m{{prefix + "RunLapHeader.xml", fmtb::run_lap_header(laps), 8}};
    for (const auto& [name, bytes] : segments) m.push_back({prefix + name + "/cableData.ztx", bytes});
    return make_zip(m);
}

TEST(WintaxReader, SingleZtxFrameCountersAndRates) {
    ScopedLanguage en(Lang::En);
    // Counters 1000..3000: 100 s at 20 frames/s, segment seconds 100.05.
    const std::string ztx =
        make_segment({{"Speed", ramp(2001)}, {"Slow", ramp(1000)}}, std::pair{1000u, 3000u}, 8);
    auto r = formats::wintax::parse_wintax_ztx(ztx, "/runs/cableData.ztx");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->channels.size(), 2u);
    const Channel& s = r->channels[0];
    EXPECT_EQ(s.name, "Speed");
    // The channel keeps 100 s * 20 Hz = 2000 samples; the one stored for the closing frame is left
    // out, so the last value is 1999.
    ASSERT_EQ(s.values.size(), 2000u);
    EXPECT_EQ((*s.times)[1], 0.05);
    EXPECT_EQ(s.values[1999], 1999.0);
    // 1000 samples / 100.05 s = 9.995 Hz, close enough to a whole number to be rounded.
    EXPECT_EQ(r->channels[1].values.size(), 1000u);  // 9.995 Hz is taken as 10 Hz
    EXPECT_EQ((*r->channels[1].times)[1], 0.1);
    EXPECT_EQ(r->time, (std::vector<double>{0.0, 100.0}));
    // A lone segment has no run header, and so no start time to offer.
    EXPECT_FALSE(r->epoch_hint_utc);

    // 3001 frames last 150.05 s, and 1000 / 150.05 = 6.6644 Hz is too far from a whole rate to be
    // rounded.
    const std::string slow = make_segment({{"X", ramp(1000)}}, std::pair{0u, 3000u});
    EXPECT_EQ(
        formats::wintax::parse_wintax_ztx(slow, "a.ztx").error(),
        "Channel “X”: deduced rate 6.6644 Hz is not an integer — the segment duration is probably wrong.");
    // 10 / 150.05 = 0.0666 Hz would round to 0, and gets a message of its own.
    const std::string sub = make_segment({{"X", ramp(10)}}, std::pair{0u, 3000u});
    EXPECT_EQ(formats::wintax::parse_wintax_ztx(sub, "a.ztx").error(),
              "Channel “X”: deduced rate 0.0666 Hz — below 1 Hz, unsupported.");
    // Without a counter pair the segment has no index.seu, and a lone segment then has no
    // duration.
    EXPECT_EQ(
        formats::wintax::parse_wintax_ztx(make_segment({{"X", ramp(10)}}, std::nullopt), "a.ztx").error(),
        "index.seu missing from cableData.ztx.");
    // Equal counters span no time, so they are refused as unreadable.
    EXPECT_EQ(formats::wintax::parse_wintax_ztx(make_segment({{"X", ramp(10)}}, std::pair{5u, 5u}), "a.ztx")
                  .error(),
              "index.seu: unreadable frame counter.");
    {
        ScopedLanguage fr(Lang::Fr);
        EXPECT_EQ(
            formats::wintax::parse_wintax_ztx(slow, "a.ztx").error(),
            "Voie « X » : cadence déduite 6.6644 Hz, non entière — durée de segment probablement fausse.");
    }
}

TEST(WintaxReader, DltableErrors) {
    ScopedLanguage en(Lang::En);
    fmtb::Bytes seu(12);
    // The start counter sits at byte 4 and the end counter at byte 8. Frames 0 to 200 at 20 a
    // second give 10 s.
    seu.u32(4, 0).u32(8, 200);
    auto with_table = [&](std::string table, std::vector<fmtb::ZipMember> extra = {}) {
        std::vector<fmtb::ZipMember> m{{"index.seu", seu.b}, {"dltable.t04", std::move(table)}};
        for (auto& e : extra) m.push_back(std::move(e));
        return formats::wintax::parse_wintax_ztx(make_zip(m), "seg.ztx");
    };
    const std::string good = fmtb::make_dltable({"A"});
    std::string wrong_size = good;
    // Byte 7 is the low byte of the declared size, so the size now reads 99 while the table keeps
    // its length.
    wrong_size[7] = 99;
    EXPECT_EQ(with_table(wrong_size).error(), "dltable.t04: declared size 99 ≠ actual size " +
                                                  std::to_string(good.size()) + " — unrecognised file.");
    // Seven bytes end before the declared size is complete, so the header check answers before the
    // size check can.
    EXPECT_EQ(with_table(good.substr(0, 7)).error(), "dltable.t04: truncated header.");
    std::string no_section = good;
    // Byte 29 holds the section id. The length is untouched, so the size check passes and the
    // search for id 4 is what fails.
    no_section[29] = 5;
    EXPECT_EQ(with_table(no_section).error(), "dltable.t04: channel section (id 4) not found.");
    EXPECT_EQ(with_table(good).error(), "seg.ztx: channel “A” declared in dltable.t04 but A.sar is missing.");
    // A member shorter than one sample is skipped; nothing else is left.
    EXPECT_EQ(with_table(good, {{"A.sar", "1234"}}).error(), "No usable channel in this WinTAX run.");
    // A channel listed twice is read once.
    auto twice = with_table(fmtb::make_dltable({"A", "A"}), {{"A.sar", fmtb::sar_bytes(ramp(101))}});
    ASSERT_TRUE(twice) << twice.error();
    // 101 samples at 10 Hz over 10 s leave 100. Reading the repeated entry again would show up
    // here as more.
    EXPECT_EQ(twice->channels[0].values.size(), 100u);
    EXPECT_EQ(formats::wintax::parse_wintax_ztx(make_zip({{"index.seu", seu.b}}), "seg.ztx").error(),
              "seg.ztx: dltable.t04 missing.");
}

// The Abs field sets the order, not the place in the header nor StartTime: Lap_a has Abs 3 and
// goes first although Lap_b starts 100 s earlier. Header paths use a backslash and the archive a
// slash, and the members lie in the folder of the header, here "Run 7/".
TEST(WintaxReader, RunArchiveSegmentsStitchedInOrder) {
    ScopedLanguage en(Lang::En);
    // Abs 5 is listed first but read second; each segment 10 frames/s.
    const std::vector<LapSpec> laps = {
        lap("Lap_b\\cableData.ztx", "5", 50, {{"Abs", "5"}, {"StartTime", "1700000000"}}),
        lap("Lap_a\\cableData.ztx", "10", 100,
            {{"Abs", "3"}, {"StartTime", "1700000100"}, {"StartTimeNs", "500000000"}}),
    };
    const std::string a = make_segment({{"Speed", ramp(101)}, {"OnlyA", ramp(101, 7)}}, std::nullopt);
    const std::string b = make_segment({{"Speed", ramp(51, 1000)}}, std::nullopt, 8);
    auto r =
        formats::wintax::read_wintax_zip(run_zip(laps, {{"Lap_a", a}, {"Lap_b", b}}, "Run 7/"), "/r/run.zip");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->channels.size(), 2u);
    const Channel& s = r->channels[0];
    ASSERT_EQ(s.values.size(), 150u);
    EXPECT_EQ(s.values[99], 99.0);
    // Lap_a gives 100 samples and Lap_b 50. Lap_b's ramp starts at 1000, which marks the joint at
    // index 100 and time 10.0.
    EXPECT_EQ(s.values[100], 1000.0);
    EXPECT_EQ((*s.times)[100], 10.0);
    EXPECT_DOUBLE_EQ((*s.times)[149], 14.9);
    EXPECT_EQ(r->channels[1].name, "OnlyA");
    // A channel found in one segment ends with it; it is not padded to the end of the run at 15 s.
    EXPECT_EQ(r->channels[1].times->back(), 9.9);
    EXPECT_EQ(r->time, (std::vector<double>{0.0, 15.0}));
    // The start comes from the first segment read: 1700000100 s plus 500000000 ns.
    EXPECT_EQ(r->epoch_hint_utc, 1700000100.5);
    EXPECT_TRUE(r->notes.empty());
}

TEST(WintaxReader, MissingSegmentLeavesGapAndNote) {
    ScopedLanguage en(Lang::En);
    const std::vector<LapSpec> laps = {
        lap("Lap_1_x/cableData.ztx", "10", 100),
        lap("Lap_2_x/cableData.ztx", "10", 100,
            {{"LapMarker", "out"}, {"LapSize", "1572864"}, {"StartTime", "1700000000"}}),
        lap("Lap_3_x/cableData.ztx", "10", 100, {{"StartTime", "1700000020"}}),
    };
    const std::string seg = make_segment({{"V", ramp(101)}}, std::nullopt);
    auto r = formats::wintax::read_wintax_zip(run_zip(laps, {{"Lap_1_x", seg}, {"Lap_3_x", seg}}), "run.zip");
    ASSERT_TRUE(r) << r.error();
    // One lap of 10 s out of 30 s is 33.3%, and 1572864 bytes / 1048576 = 1.5 MB. No Abs field is
    // given, so the 2 comes from the name Lap_2_x.
    EXPECT_EQ(
        test_support::texts_now(r->notes),
        (std::vector<std::string>{"Segment missing from the archive: Lap_2_x (segment 2, Abs 2, « out ») — "
                                  "10.000 s and 1.5 MB missing, i.e. 33.3% of the run."}));
    // Sample 100 is the first of Lap_3_x. It stays at 20 s, so the missing lap leaves a hole from
    // 10 s to 20 s instead of pulling later data forward.
    EXPECT_EQ((*r->channels[0].times)[100], 20.0);
    EXPECT_FALSE(r->epoch_hint_utc);  // the first present segment has no start time
    EXPECT_EQ(r->time.back(), 30.0);
}

// A run archive cut short, its directory gone: the note says where the copy ends and what is read,
// in both languages; the laps it cuts or leaves out are named by their own notes.
TEST(WintaxReader, CutRunArchiveSaysWhereItEnds) {
    const std::vector<LapSpec> laps = {lap("Lap_1/cableData.ztx", "10", 100),
                                       lap("Lap_2/cableData.ztx", "10", 100)};
    const std::string seg = make_segment({{"V", ramp(101)}}, std::nullopt);
    const std::string whole = run_zip(laps, {{"Lap_1", seg}, {"Lap_2", seg}}, "Run 7/");
    // Cut 100 bytes into the second lap's data: its local header (30 bytes, then its name) is whole.
    const std::string name = "Run 7/Lap_2/cableData.ztx";
    // The first match of the name is the one in the member's local header, since the central
    // directory comes later in the file. The name follows 30 fixed bytes, so going back by 30
    // gives the start of that header.
    const std::size_t second = whole.find(name) - 30;
    const std::string cut = whole.substr(0, second + 30 + name.size() + 100);
    {
        ScopedLanguage fr(Lang::Fr);
        auto r = formats::wintax::read_wintax_zip(cut, "run.zip");
        ASSERT_TRUE(r) << r.error();
        // The cut lap is not read in part: one note tells of the cut, the other lists Lap_2 as
        // absent. The two whole members are the run header and Lap_1.
        ASSERT_EQ(r->notes.size(), 2u);
        EXPECT_EQ(r->notes[0].now(),
                  "Zip tronqué : sa fin, le répertoire central, manque ; la copie s'arrête dans le membre "
                  "« Run 7/Lap_2/cableData.ztx ». Les 2 membre(s) entier(s) avant la coupure sont lus ; le "
                  "reste est "
                  "laissé de côté.");
        EXPECT_TRUE(r->notes[1].now().starts_with("Segment absent de l'archive : Lap_2 "))
            << r->notes[1].now();
    }
    ScopedLanguage en(Lang::En);
    auto r = formats::wintax::read_wintax_zip(cut, "run.zip");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(
        r->notes[0].now(),
        "Truncated zip: its end, the central directory, is missing; the copy ends inside the member "
        "“Run 7/Lap_2/cableData.ztx”. The 2 member(s) whole before the cut are read; the rest is left out.");
    ASSERT_EQ(r->channels.size(), 1u);
    EXPECT_EQ(r->channels[0].values.size(), 100u);
    EXPECT_EQ(r->channels[0].values[99], 99.0);
    // Cut inside the first lap: nothing to show, refused with the cut text.
    EXPECT_TRUE(formats::wintax::read_wintax_zip(whole.substr(0, second - 100), "run.zip")
                    .error()
                    .starts_with("Truncated zip: its end, the central directory, is missing."));
}

TEST(WintaxReader, HeaderBlocksAndErrors) {
    ScopedLanguage en(Lang::En);
    const std::string seg = make_segment({{"V", ramp(101)}}, std::nullopt);
    // The path and the data are trimmed, and <Data> may carry attributes. Of the two CronoTime
    // entries the first wins, 10 over 99. The last <Lap> is never closed and gives no block.
    auto blocks = formats::wintax::scan_lap_blocks(
        "<Lap><Path> Lap_12_a\\cableData.ztx </Path><Name>CronoTime</Name> <Data a=\"1\">  10 </Data>"
        "<Name>CronoTime</Name><Data>99</Data><Name>Lap</Name><Data/><Name>Orphan</Name>text</"
        "Lap><Lap><Path>x");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].path, "Lap_12_a\\cableData.ztx");
    EXPECT_EQ(formats::wintax::lap_field_f64(blocks[0].fields, "CronoTime"), 10.0);
    EXPECT_EQ(blocks[0].fields.size(), 2u);
    EXPECT_FALSE(formats::wintax::lap_field_f64(blocks[0].fields, "Lap"));

    // Abs read from the segment name.
    auto r = formats::wintax::read_wintax_zip(
        run_zip({lap("Lap_12_a\\cableData.ztx", "10", 100), lap("Lap_3/cableData.ztx", "10", 100)},
                {{"Lap_12_a", seg}, {"Lap_3", make_segment({{"V", ramp(101, 500)}}, std::nullopt)}}),
        "r.zip");
    ASSERT_TRUE(r) << r.error();
    // The numbers are compared as numbers: 3 comes before 12, although the text "Lap_12" sorts
    // before "Lap_3".
    EXPECT_EQ(r->channels[0].values[0], 500.0);  // Lap_3 first

    auto fails = [&](std::vector<LapSpec> laps) {
        // No segment is put into the archive, so these refusals come from the header itself.
        return formats::wintax::read_wintax_zip(run_zip(laps, {}), "r.zip").error();
    };
    // A path without a separator names no segment folder and counts as no path at all.
    EXPECT_EQ(fails({lap("NoSeparator", "10", 100)}), "RunLapHeader.xml: <Lap> block without <Path>.");
    EXPECT_EQ(fails({lap("S/cableData.ztx", "0", 100)}),
              "RunLapHeader.xml: segment “S” has no usable CronoTime.");
    // Built by hand because lap always adds the frame counters.
    EXPECT_EQ(fails({LapSpec{"S/cableData.ztx", {{"CronoTime", "4"}}}}),
              "RunLapHeader.xml: segment “S” has no frame counter (AbsFreeCount*).");
    EXPECT_EQ(fails({}), "RunLapHeader.xml: no segment declared.");

    // The lower-case header is recognised but then not found under its exact name.
    const std::string lower = make_zip({{"run/runlapheader.xml", "<Lap></Lap>"}});
    EXPECT_TRUE(formats::wintax::zip_has_run_lap_header(lower));
    EXPECT_EQ(formats::wintax::read_wintax_zip(lower, "r.zip").error(),
              "No RunLapHeader.xml found: this is not a WinTAX run.");
}

// The header declares three segments, one within the run folder and two whose paths lead out of it
// or name no segment folder. Those two are treated as absent.
TEST(WintaxReader, RunFolderStaysInsideItsFolder) {
    ScopedLanguage en(Lang::En);
    fmtb::TempDir dir;
    const std::string seg = make_segment({{"V", ramp(101)}}, std::nullopt);
    // A segment file outside the run folder that a ".." path would reach.
    dir.write("cableData.ztx", seg);
    dir.write("run.ztx/Lap_1/cableData.ztx", seg);
    dir.write("run.ztx/RunLapHeader.xml",
              fmtb::run_lap_header({lap("Lap_1\\cableData.ztx", "10", 100),
                                    lap("..\\cableData.ztx", "10", 100), lap("/cableData.ztx", "10", 100)}));
    auto r = formats::wintax::read_wintax_run((dir.path / "run.ztx").string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->channels[0].values.size(), 100u);
    // One note for each refused path. The file outside is a valid segment, so following a path to
    // it would also have raised the sample count above 100.
    EXPECT_EQ(r->notes.size(), 2u);
    auto missing = formats::wintax::read_wintax_run((dir.path / "nothing.ztx").string());
    EXPECT_TRUE(missing.error().starts_with("Cannot open file: "));
    // Asked directly, a path that leaves the folder gives an empty result and not an error, the
    // answer for an absent member.
    EXPECT_EQ(formats::wintax::open_segment_member(formats::wintax::RunFolder{dir.path / "run.ztx"},
                                                   "../cableData.ztx")
                  .value(),
              std::nullopt);
}

TEST(WintaxReader, SurvivesDamagedRuns) {
    const std::string seg = make_segment({{"V", ramp(101)}, {"W", ramp(101)}}, std::nullopt, 8);
    const std::string run = run_zip({lap("L/cableData.ztx", "10", 100, {{"Abs", "1"}})}, {{"L", seg}});
    const std::string ztx = make_segment({{"A", ramp(201)}}, std::pair{0u, 200u}, 8);
    // Either outcome is accepted, but an accepted run needs one time per value in each channel,
    // and a refusal needs a message.
    auto check = [](const ImportResult& r) {
        if (r) {
            for (const Channel& c : r->channels) EXPECT_EQ(c.values.size(), c.times->size());
        } else {
            EXPECT_FALSE(r.error().empty());
        }
    };
    fmtb::for_each_damaged(
        run, 3, 300, [&](const std::string& s) { check(formats::wintax::read_wintax_zip(s, "r.zip")); });
    // The lone segment is damaged separately, because it goes through index.seu for its duration
    // and not through the run header.
    fmtb::for_each_damaged(
        ztx, 4, 300, [&](const std::string& s) { check(formats::wintax::parse_wintax_ztx(s, "r.ztx")); });
}

}  // namespace
