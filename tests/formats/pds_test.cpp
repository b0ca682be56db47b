/*
 * Checks the PDS reader by building small binary files in memory and comparing what comes back:
 * values, times, names, notes and refusal texts. A test fills a PdsFile with names, lays samples
 * in its tail through add_u16, points block entries at the returned offsets, and hands the bytes
 * of make_pds to parse_pds. The order matters, since a block entry needs the offset of data
 * already placed. Scaling records are XML fragments put together by pcode, bin and cnst; they are
 * read alone through read_scaling_records, or appended to the tail of a file. Tests that compare
 * messages fix the language first.
 */
#include "formats/pds.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "format_builders.hpp"
#include "system/lang.hpp"

namespace {

using fmtb::PdsBlockSpec;
using fmtb::PdsFile;
using fmtb::PdsNameSpec;
using sys::Lang;
using sys::ScopedLanguage;

std::string pcode(std::string_view attrs, std::string_view math) {
    return "<PcodeRecord " + std::string(attrs) + ">" + std::string(math) + "</PcodeRecord>";
}
std::string cnst(std::string_view v) {
    return "<c xsi:type=\"ConstNode\" value=\"" + std::string(v) + "\"/>";
}
// Stands for the raw sample in an expression. A tree over it that reduces to gain * input + offset
// is what a ScalingTable entry can hold.
const std::string kInput = "<i xsi:type=\"ChannelNode\"/>";
std::string bin(std::string_view op, std::string_view a, std::string_view b) {
    return "<mathNode xsi:type=\"BinaryNode\" mathOperator=\"" + std::string(op) + "\">" + std::string(a) +
           std::string(b) + "</mathNode>";
}

// Values stored as u16 little-endian after the tables; returns the data offset.
std::uint32_t add_u16(PdsFile& f, const std::vector<std::uint16_t>& v) {
    // Taken before the append, so it is the absolute file position of the first new value; later
    // calls go on from where this one ended.
    const auto off = static_cast<std::uint32_t>(fmtb::pds_layout(f).tail_off + f.tail.size());
    for (std::uint16_t x : v) f.tail.append(reinterpret_cast<const char*>(&x), 2);
    return off;
}

// Each expression is reduced to a gain and an offset. What cannot be reduced to a finite straight
// line is expected as gain 1 and offset 0, so the raw values pass through unchanged.
TEST(PdsScaling, RecordsAndExpressions) {
    const std::string affine = bin("plus", bin("mult", kInput, cnst("0.01")), cnst("-5"));
    // The affine tree is (input * 0.01) + (-5), hence gain 0.01 and offset -5. The record is filed
    // under its name and also under its keyInputTag, and the bytes in front of it are skipped.
    std::string file = "junk" + pcode("name=\"Speed\" keyInputTag=\"SPD\" dataType=\"Int16\"", affine);
    file += pcode("name=\"Speed\" dataType=\"Int32\"", cnst("3"));  // a later duplicate key
    // The type name is matched with its case: "int16" is not "Int16", so the entry keeps UInt16.
    file +=
        pcode("name=\"Lower\" dataType=\"int16\"", bin("minus", kInput, cnst("x")));  // bad constant reads 0
    // Division is not reduced, even by a constant: the result is gain 1, not 0.5.
    file += pcode("name=\"Div\"", "<mathNode xsi:type=\"BinaryNode\" mathOperator=\"div\">" + kInput +
                                      cnst("2") + "</mathNode>");
    // The input times itself is not a straight line, so it falls back to gain 1 and offset 0.
    file += pcode("name=\"Sq\"", bin("mult", kInput, kInput));
    file += pcode("name=\"Inf\"", bin("plus", kInput, cnst("inf")));
    // A constant root written with a separate closing tag falls back to gain 1, while the
    // self-closing one below is taken as a constant: gain 0, with the unreadable value as offset
    // 0.
    file += pcode("name=\"Closed\"", "<mathNode xsi:type=\"ConstNode\" value=\"4\"></mathNode>");
    file += pcode("name=\"Zero\"", "<mathNode xsi:type=\"ConstNode\" value=\"nope\"/>");
    file += pcode("name=\"Neg\"",
                  "<mathNode xsi:type=\"UnaryNode\" mathOperator=\"neg\">" + kInput + "</mathNode>");
    std::string deep = kInput;
    // With the outer node below this makes 71 negations. An odd number worked out in full would
    // give gain -1, so the expected gain of 1 shows that nesting this deep is given up and
    // replaced by the fallback.
    for (int i = 0; i < 70; ++i) deep = "<n xsi:type=\"UnaryNode\" mathOperator=\"neg\">" + deep + "</n>";
    file += pcode("name=\"Deep\"",
                  "<mathNode xsi:type=\"UnaryNode\" mathOperator=\"neg\">" + deep + "</mathNode>");
    file += "<PcodeRecord name=\"Open\">";  // never closed

    const formats::pds::ScalingTable t = formats::pds::read_scaling_records(file);
    // A failed ASSERT returns from this lambda alone, so the remaining keys are still checked.
    auto is = [&](const char* key, double gain, double offset) {
        ASSERT_TRUE(t.contains(key)) << key;
        EXPECT_NEAR(t.at(key).gain, gain, 1e-12) << key;
        EXPECT_NEAR(t.at(key).offset, offset, 1e-12) << key;
    };
    is("Speed", 0.01, -5);
    is("SPD", 0.01, -5);
    // Int16 comes from the first record; had the later duplicate replaced it, this would be Int32.
    EXPECT_EQ(t.at("Speed").data_type, formats::pds::PdsDataType::Int16);
    EXPECT_EQ(t.at("Lower").data_type, formats::pds::PdsDataType::UInt16);
    is("Lower", 1, 0);
    is("Div", 1, 0);
    is("Sq", 1, 0);
    is("Inf", 1, 0);
    is("Closed", 1, 0);
    is("Zero", 0, 0);
    is("Neg", -1, 0);
    is("Deep", 1, 0);
    EXPECT_FALSE(t.contains("Open"));
}

// The limit covers the whole record, tags included: 200000 bytes are accepted and one more is not.
TEST(PdsScaling, RecordSizeLimit) {
    auto sized = [](std::size_t total) {
        std::string head = "<PcodeRecord name=\"K\">" + cnst("2");
        const std::string tail = "</PcodeRecord>";
        // Spaces before the closing tag bring the record to exactly the wanted size without
        // changing its expression.
        return head + std::string(total - head.size() - tail.size(), ' ') + tail;
    };
    EXPECT_TRUE(formats::pds::read_scaling_records(sized(200000)).contains("K"));
    EXPECT_FALSE(formats::pds::read_scaling_records(sized(200001)).contains("K"));
    // The attribute name is found inside a longer one as well: "xname" comes first and its value
    // is returned. A value with no closing quote gives nothing.
    EXPECT_EQ(formats::pds::read_attribute("xname=\"a\" name=\"b\"", "name"), "a");
    EXPECT_FALSE(formats::pds::read_attribute("name=\"open", "name"));
}

TEST(PdsReader, ChannelsScaledAndNamed) {
    ScopedLanguage en(Lang::En);
    PdsFile f;
    f.names = {{u"Speed", u"", 0}, {u"Raw Speed Rx", u"", 0}, {u"Angle", u"", 0}, {u"Raw Other Rx", u"", 0}};
    for (int i = 0; i < 10; ++i) f.names.push_back({u"pad", u"", 0});
    f.names[13] = {u"Speed", u"kph", 2};
    const auto speed = add_u16(f, {100, 200, 300});
    const auto rad = add_u16(f, {1, 2});
    const auto chan = add_u16(f, {7});
    // An entry holds start, period, sample count, data offset and name index. Times count in steps
    // of 100 ns: a period of 100'000 is 0.01 s. The earliest kept start, 1'000'000, becomes time
    // zero, so Angle at 2'000'000 begins at 0.1 s.
    f.blocks = {
        {1'000'000, 100'000, 3, speed, 0},
        {1'000'000, 100'000, 3, speed, 1},  // Raw Speed Rx → Speed, already given: "Speed #1"
        {2'000'000, 200'000, 2, rad, 2},
        {0, 0, 5, rad, 2},                  // period 0: dropped, does not move t0
        {500'000, 100'000, 0, rad, 2},      // count 0: dropped
        {1'000'000, 100'000, 1, chan, 17},  // beyond the table
        {1'000'000, 100'000, 1, chan, 13},  // Speed with a qualifier
    };
    f.names_declared = 14;
    f.tail +=
        pcode("name=\"Speed\" dataType=\"Int16\"", bin("plus", bin("mult", kInput, cnst("0.5")), cnst("1")));
    f.tail += pcode("name=\"Angle\"", bin("mult", kInput, cnst("0.017453292519943295")));
    f.second = 30;
    f.ms = 250;
    auto r = formats::pds::parse_pds(fmtb::make_pds(f), "s.pds");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->channels.size(), 5u);
    EXPECT_EQ(r->channels[0].name, "Speed");
    // Gain 0.5 and offset 1 turn 100, 200, 300 into 51, 101, 151.
    EXPECT_EQ(r->channels[0].values, (std::vector<double>{51, 101, 151}));
    EXPECT_EQ(*r->channels[0].times, (std::vector<double>{0.0, 0.01, 0.02}));
    EXPECT_EQ(r->channels[1].name, "Speed #1");
    EXPECT_EQ(r->channels[1].values, (std::vector<double>{100, 200, 300}));  // no record for its own name
    EXPECT_EQ(r->channels[2].name, "Angle");
    EXPECT_EQ(r->channels[2].values, (std::vector<double>{1, 2}));  // delivered in degrees
    EXPECT_DOUBLE_EQ((*r->channels[2].times)[0], 0.1);
    EXPECT_DOUBLE_EQ((*r->channels[2].times)[1], 0.12);
    EXPECT_EQ(r->channels[3].name, "chan_17");
    EXPECT_EQ(r->channels[4].name, "Speed (kph)");
    EXPECT_EQ(r->channels[4].values, (std::vector<double>{4.5}));  // its own type, the record's scaling
    // The end is the time of the last sample, not one period after it: Angle starts at 0.1 s and
    // its second sample is 0.02 s later.
    EXPECT_DOUBLE_EQ(r->time[1], 0.12);
    EXPECT_EQ(r->epoch_hint_utc, 1714558830.25);
    EXPECT_TRUE(r->notes.empty());
}

// A block that declares 2^31 samples in a file of a few kilobytes is not read, and the note says
// which channels lost their data to it.
TEST(PdsReader, BlocksTheFileDoesNotHoldAreSaid) {
    ScopedLanguage en(Lang::En);
    PdsFile f;
    f.names = {{u"Oil", u"", 3}, {u"Water", u"", 3}, {u"Fuel", u"", 3}};
    const auto water = add_u16(f, {7, 8, 9});
    const auto fuel = add_u16(f, {4, 5});
    f.blocks = {
        {0, 100'000, 0x80000000u, water, 0},       // Oil: 2^31 samples
        {0, 100'000, 3, water, 1},                 // Water: whole
        {0, 100'000, 2, fuel, 2},                  // Fuel: whole, then
        {200'000, 100'000, 0x80000000u, fuel, 2},  // a block of 2^31 samples
    };
    auto r = formats::pds::parse_pds(fmtb::make_pds(f), "big.pds");
    ASSERT_TRUE(r) << r.error();
    // Oil loses its only block and disappears; Fuel keeps the samples of its whole block. One note
    // covers both cases.
    ASSERT_EQ(r->channels.size(), 2u);
    EXPECT_EQ(r->channels[0].name, "Water");
    EXPECT_EQ(r->channels[0].values, (std::vector<double>{7, 8, 9}));
    EXPECT_EQ(r->channels[1].name, "Fuel");
    EXPECT_EQ(r->channels[1].values, (std::vector<double>{4, 5}));
    ASSERT_EQ(r->notes.size(), 1u);
    EXPECT_EQ(r->notes[0].en,
              "Truncated or damaged PDS file: 2 data block(s) run past the end of the file and are not read. "
              "Channels "
              "left out: Oil. Channels read in part: Fuel.");
    // A note carries both languages at once, so the French text is there although English is set.
    EXPECT_EQ(
        r->notes[0].fr,
        "Fichier PDS tronqué ou abîmé : 2 bloc(s) de données dépassent la fin du fichier et ne sont pas lus. "
        "Canaux laissés de côté : Oil. Canaux lus en partie : Fuel.");
}

TEST(PdsReader, BlocksPeriodsAndOverlaps) {
    PdsFile f;
    f.names = {{u"A", u"", 3}};
    // The second block starts at 0.02 s and at byte 4, the third value, so it holds 3, 4, 5. Time
    // 0.02 is already covered by the first block, which leaves 4 and 5 to append.
    const auto a = add_u16(f, {1, 2, 3, 4, 5, 6});
    f.blocks = {
        {0, 100'000, 3, a, 0},
        {200'000, 100'000, 3, a + 4, 0},          // overlaps: only its last two samples are new
        {0, 200'000, 3, a, 0},                    // a slower block: ignored
        {1'000'000, 100'000, 2, 0xFFFFFF00u, 0},  // data past the end: skipped
    };
    auto r = formats::pds::parse_pds(fmtb::make_pds(f), "b.pds");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->channels[0].values, (std::vector<double>{1, 2, 3, 4, 5}));
    // 1'000'000 plus one period of 100'000 makes 1'100'000 steps, or 0.11 s.
    EXPECT_DOUBLE_EQ(r->time[1], 0.11);  // the skipped block still sets the duration

    // A block so far from the start that its steps vanish in its times' rounding: one sample.
    f.names.push_back({u"B", u"", 3});
    // 2^62 steps are about 4.6e11 s, where neighbouring doubles lie some 6e-5 s apart. A period of
    // 1e-7 s is lost, the three times come out equal, and the first sample alone is kept.
    f.blocks.push_back({std::uint64_t{1} << 62, 1, 3, add_u16(f, {7, 8, 9}), 1});
    r = formats::pds::parse_pds(fmtb::make_pds(f), "b.pds");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->channels.size(), 2u);
    EXPECT_EQ(r->channels[1].values, (std::vector<double>{7}));
    EXPECT_EQ(r->channels[1].times->size(), 1u);
}

// Each entry after the first records the position of the block before it. The reader finds the
// true ones by adding up block sizes: 0, then 100, 300 and 400.
TEST(PdsReader, DataOffsetsLaggingOneBlockAreRepaired) {
    PdsFile f;
    f.names = {{u"B", u"", 1}, {u"C", u"", 1}, {u"D", u"", 1}, {u"E", u"", 1}};
    const std::size_t d = fmtb::pds_layout(f).tail_off;
    std::string region(1450, '\0');
    // Each byte holds its position divided by 50, so a first value tells where the read began: 2
    // means byte 100, 6 means 300, 8 means 400.
    for (std::size_t i = 0; i < region.size(); ++i) region[i] = static_cast<char>(i / 50);
    f.tail += region;
    const auto at = [&](std::uint32_t rel) { return static_cast<std::uint32_t>(d + rel); };
    // Byte blocks of 100, 200, 100 and 50 recorded at 0, 0, 100 and 300 from the region.
    f.blocks = {{0, 100'000, 100, at(0), 0},
                {0, 100'000, 200, at(0), 1},
                {0, 100'000, 100, at(100), 2},
                {0, 100'000, 50, at(300), 3}};
    auto r = formats::pds::parse_pds(fmtb::make_pds(f), "b.pds");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->channels[0].values[0], 0);  // read from 0
    EXPECT_EQ(r->channels[1].values[0], 2);  // from 100
    EXPECT_EQ(r->channels[2].values[0], 6);  // from 300
    EXPECT_EQ(r->channels[3].values[0], 8);  // from 400
}

TEST(PdsReader, DirectoryChoiceAndFailures) {
    ScopedLanguage en(Lang::En);
    PdsFile f;
    f.names = {{u"N", u"", 0}};
    const auto v = add_u16(f, {5});
    f.blocks = {{0, 100'000, 1, v, 0}};
    // A few bytes that do begin with 1 get the same refusal as a full file whose first byte is 2.
    EXPECT_EQ(formats::pds::parse_pds("\x01\0\0", "x").error(), "Unrecognised PDS file (magic ≠ 1).");
    std::string two = fmtb::make_pds(f);
    two[0] = 2;
    EXPECT_EQ(formats::pds::parse_pds(two, "x").error(), "Unrecognised PDS file (magic ≠ 1).");
    PdsFile nonames = f;
    nonames.with_names = false;
    EXPECT_EQ(formats::pds::parse_pds(fmtb::make_pds(nonames), "x").error(),
              "Table des noms (1/3) introuvable.");
    PdsFile noindex = f;
    noindex.with_index = false;
    EXPECT_EQ(formats::pds::parse_pds(fmtb::make_pds(noindex), "x").error(),
              "Master data index (1/1) not found.");
    PdsFile unreadable = f;
    unreadable.blocks = {{0, 100'000, 1000, v, 0}};
    // Its only block runs past the end of the file: the refusal says so.
    EXPECT_EQ(formats::pds::parse_pds(fmtb::make_pds(unreadable), "x").error(),
              "Truncated or damaged PDS file: 1 data block(s) run past the end of the file and are not read. "
              "Channels "
              "left out: N.");
    // A period of 0 drops the block without counting it as truncated, so the refusal is the
    // general one.
    PdsFile empty = f;
    empty.blocks = {{0, 0, 1, v, 0}};
    EXPECT_EQ(formats::pds::parse_pds(fmtb::make_pds(empty), "x").error(),
              "No usable logged channel in the PDS.");

    // Extra name-table slots: the largest usable one wins; 10 000 000 entries is never used.
    fmtb::Bytes b;
    b.b = fmtb::make_pds(f);
    // Writes one more directory entry at byte 208: the pair 1/3 that marks a name table, then its
    // entry count and its offset.
    b.u32(144 + 64, 1).u32(144 + 68, 3).u64(144 + 72, 10'000'000).u64(144 + 80, 10);
    auto r = formats::pds::parse_pds(b.b, "x");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->channels[0].name, "N");
    // Nine entries beat the single real one, so the table at offset 10 is used whatever its bytes
    // hold.
    b.u64(144 + 72, 9);  // 9 entries at offset 10: garbage names, but chosen
    r = formats::pds::parse_pds(b.b, "x");
    ASSERT_TRUE(r);
    EXPECT_NE(r->channels[0].name, "N");
}

TEST(PdsReader, HeaderClock) {
    PdsFile f;
    std::string b = fmtb::make_pds(f);
    EXPECT_EQ(formats::pds::header_clock_time(b), 1714558830.0);
    f.year = 1999;
    EXPECT_FALSE(formats::pds::header_clock_time(fmtb::make_pds(f)));
    f.year = 2024;
    f.month = 2;
    f.day = 31;
    EXPECT_FALSE(formats::pds::header_clock_time(fmtb::make_pds(f)));
    f.day = 1;
    f.second = 59;
    // Milliseconds above 999 are added, not refused: 1500 moves the clock on by 1.5 s. A year of
    // 1999 or a 31st of February does void it.
    f.ms = 1500;
    EXPECT_EQ(formats::pds::header_clock_time(fmtb::make_pds(f)), 1706782859.0 + 1.5);
    // The leading space is trimmed, the lone surrogate D800 becomes U+FFFD, and the zero unit ends
    // the text before C. The length is given because the bytes contain zeros, and the literal is
    // split so that B is not read as part of the hex escape.
    EXPECT_EQ(formats::pds::read_utf16_text(std::string("\x20\0A\0\x00\xD8"
                                                        "B\0\0\0C\0",
                                                        12)),
              "A\xEF\xBF\xBD"
              "B");
}

// A damaged file may be read or refused. What must hold is that parsing returns, and that each
// channel of an accepted file has one time per value.
TEST(PdsReader, SurvivesDamagedFiles) {
    PdsFile f;
    f.names = {{u"A", u"q", 2}, {u"B", u"", 6}};
    const auto v = add_u16(f, {1, 2, 3, 4});
    f.blocks = {{0, 100'000, 4, v, 0}, {0, 100'000, 2, v, 1}};
    f.tail += pcode("name=\"A\"", bin("plus", kInput, cnst("1")));
    const std::string seed = fmtb::make_pds(f);
    fmtb::for_each_damaged(seed, 5, 300, [](const std::string& s) {
        auto r = formats::pds::parse_pds(s, "f.pds");
        if (r) {
            for (const Channel& c : r->channels) EXPECT_EQ(c.values.size(), c.times->size());
        }
    });
}

}  // namespace
