/*
 * Checks the MoTeC .ld reader on files that make_ld builds from channel descriptions, so the
 * expected values follow from numbers written in the tests. Decoding covers scaling, units, sample
 * times, two record layouts, long or repeated names and the header date. For refusals, a valid
 * file is built first and one field is usually overwritten at its byte offset, so the error can be
 * traced to that field. Channel records start at byte 2000 and form a chain in which each points
 * to its neighbours. Error and note texts are compared in the language set by ScopedLanguage.
 */
#include "formats/motec.hpp"

#include <gtest/gtest.h>

#include "format_builders.hpp"
#include "support/texts_now.hpp"
#include "system/lang.hpp"

namespace {

using fmtb::LdChannel;
using fmtb::LdFile;
using fmtb::make_ld;
using sys::Lang;
using sys::ScopedLanguage;

std::string ld_of(std::vector<LdChannel> chans) {
    LdFile f;
    f.channels = std::move(chans);
    return make_ld(f);
}

// Raw integers are stored as given; a test sets the scaling fields on the returned channel, and
// those left alone keep the defaults of LdChannel.
LdChannel int_channel(std::string name, std::vector<std::int32_t> raw, std::uint16_t rate = 10) {
    LdChannel c;
    c.name = std::move(name);
    c.raw = std::move(raw);
    c.rate = rate;
    return c;
}

TEST(MotecReader, DecodesScalingTimesUnitsAndHint) {
    LdFile f;
    LdChannel speed = int_channel("Speed", {1234, -500, 0, 1, 2}, 10);
    // Two decimals divide the raw value by 100: 1234 becomes 12.34 and -500 becomes -5.
    speed.decimals = 2;
    speed.unit = "km/h";
    LdChannel i32 = int_channel("Counter", {100000, -7}, 1);
    i32.size = 4;
    i32.shift = 3;
    i32.mul = 2;
    i32.scale = 4;
    LdChannel flt;
    flt.name = "Temp";
    flt.type = 3;
    flt.size = 4;
    flt.floats = {1.5f, -2.25f};
    flt.rate = 2;
    // The literal is split because a hex escape takes as many hex digits as follow, and C is one:
    // joined, it would read as \xB0C.
    flt.unit =
        "\xB0"
        "C";  // ISO-8859-1 degree sign
    f.channels = {speed, i32, flt, int_channel("Empty", {})};
    f.date = "31/12/2023";
    f.time = "23:59:59";
    auto r = formats::motec::parse_motec_ld(make_ld(f), "run.ld");
    ASSERT_TRUE(r) << r.error();
    // Four channels go in and three come out: the one without samples is left out, and no note
    // mentions it.
    ASSERT_EQ(r->channels.size(), 3u);
    const Channel& s = r->channels[0];
    EXPECT_DOUBLE_EQ(s.values[0], 12.34);
    EXPECT_DOUBLE_EQ(s.values[1], -5.0);
    EXPECT_EQ(*s.times, (std::vector<double>{0, 0.1, 0.2, 0.3, 0.4}));
    ASSERT_TRUE(s.cal);
    EXPECT_EQ(s.cal->unit, "km/h");
    // The scaling is already applied to the values, so the calibration carries the unit with a
    // factor of 1.
    EXPECT_EQ(s.cal->scale, 1.0);
    // (raw / scale + shift) × multiplier
    EXPECT_DOUBLE_EQ(r->channels[1].values[0], (100000 / 4.0 + 3) * 2);
    // Worked through: -7 / 4 is -1.75, plus 3 is 1.25, times 2 is 2.5. An integer division would
    // lose the fraction.
    EXPECT_DOUBLE_EQ(r->channels[1].values[1], (-7 / 4.0 + 3) * 2);
    EXPECT_FALSE(r->channels[1].cal);
    EXPECT_EQ(r->channels[2].values, (std::vector<double>{1.5, -2.25}));
    EXPECT_EQ(r->channels[2].cal->unit, "°C");
    // The span ends at the latest sample of any channel: Speed stops at 0.4 s, Temp at 0.5 s and
    // Counter, with two samples at 1 Hz, at 1 s.
    EXPECT_EQ(r->time, (std::vector<double>{0.0, 1.0}));
    // One second before 2024 begins in UTC. The header date is only a hint, so epoch_utc stays
    // empty.
    EXPECT_EQ(r->epoch_hint_utc, 1704067199.0);
    EXPECT_FALSE(r->epoch_utc);
    EXPECT_TRUE(r->notes.empty());
    EXPECT_EQ(r->source, "run.ld");
}

TEST(MotecReader, PublicLayoutTypeAndUnit) {
    LdFile f;
    LdChannel a = int_channel("Throttle", {10, 20, 30});
    a.public_layout = true;
    a.public_type = 3;  // signed integer in that layout
    a.short_name = "Thr";
    a.unit = "%";
    LdChannel b;
    b.name = "Lambda";
    b.public_layout = true;
    b.public_type = 7;  // float
    b.size = 4;
    b.floats = {0.98f, 1.02f};
    b.short_name = "Lam";
    b.unit = "lambda";
    LdChannel c = int_channel("NoUnit", {5});
    c.public_layout = true;
    c.short_name = "Full8chr";  // the short name fills its field without a NUL: the unit is still at 72
    c.unit = "bar";
    f.channels = {a, b, c};
    auto r = formats::motec::parse_motec_ld(make_ld(f), "p.ld");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->channels[0].values, (std::vector<double>{10, 20, 30}));
    EXPECT_EQ(r->channels[0].cal->unit, "%");
    // The expected value is widened from the float, since 0.98f is not the double 0.98 and the
    // comparison would fail.
    EXPECT_DOUBLE_EQ(r->channels[1].values[0], static_cast<double>(0.98f));
    EXPECT_EQ(r->channels[1].cal->unit, "lambda");
    EXPECT_EQ(r->channels[2].cal->unit, "bar");
}

TEST(MotecReader, DuplicatesCountsAndLongNames) {
    ScopedLanguage en(Lang::En);
    LdFile f;
    const std::string long32(32, 'L');
    LdChannel lng = int_channel(long32, {1});
    // The name fills 32 characters, and the bytes after the data repeat it with a longer ending.
    // The reader must find that copy and take the name from there up to the NUL.
    lng.tail_after = std::string("pad") + long32 + "_and_more" + std::string(1, '\0');
    f.channels = {int_channel("Speed", {1}), int_channel("Speed", {2}), int_channel("Speed", {3}), lng};
    f.declared = 10;
    auto r = formats::motec::parse_motec_ld(make_ld(f), "d.ld");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->channels[0].name, "Speed");
    EXPECT_EQ(r->channels[1].name, "Speed (2)");
    EXPECT_EQ(r->channels[2].name, "Speed (3)");
    EXPECT_EQ(r->channels[3].name, long32 + "_and_more");
    // The count mismatch comes first, then one note for each renamed channel in file order.
    EXPECT_EQ(test_support::texts_now(r->notes),
              (std::vector<std::string>{"Header declares 10 channels, 4 read — the file may be damaged.",
                                        "Two channels named “Speed”: the duplicate becomes “Speed (2)”.",
                                        "Two channels named “Speed”: the duplicate becomes “Speed (3)”."}));
    // Each channel has a single sample at 0 s; the end is set to 1e-6 so that the span is not
    // empty.
    EXPECT_EQ(r->time, (std::vector<double>{0.0, 1e-6}));
    EXPECT_FALSE(r->epoch_hint_utc);
}

TEST(MotecReader, HeaderDates) {
    EXPECT_EQ(formats::motec::header_time_utc("31/12/2023", "23:59:59"), 1704067199.0);
    // 31 cannot be a month, so the date is read month first; when both readings are possible, as
    // in 02/03/2024, the day comes first.
    EXPECT_EQ(formats::motec::header_time_utc("12/31/2023", "23:59:59"), 1704067199.0);
    EXPECT_EQ(formats::motec::header_time_utc("02/03/2024", "00:00:00"), 1709337600.0);  // 2 March, day first
    EXPECT_FALSE(formats::motec::header_time_utc("2023-12-31", "10:00:00"));
    EXPECT_FALSE(formats::motec::header_time_utc("31/12/2023", "25:00:00"));
    // Neither reading gives a real date: February has no 30th and there is no month 30.
    EXPECT_FALSE(formats::motec::header_time_utc("30/02/2023", "10:00:00"));
    EXPECT_FALSE(formats::motec::header_time_utc("31/12/2023 ", "10:00:00"));
}

TEST(MotecReader, RejectsBadHeadersAndChains) {
    ScopedLanguage en(Lang::En);
    const std::string bad = "Not a MoTeC .ld file (bad marker or pointers).";
    const std::string good = ld_of({int_channel("A", {1, 2}), int_channel("B", {3})});
    EXPECT_EQ(formats::motec::parse_motec_ld(good.substr(0, 15), "x").error(), bad);
    std::string m = good;
    m[0] = 65;
    EXPECT_EQ(formats::motec::parse_motec_ld(m, "x").error(), bad);
    std::string low = good;
    fmtb::Bytes lb;
    lb.b = low;
    lb.u32(8, 100);
    EXPECT_EQ(formats::motec::parse_motec_ld(lb.b, "x").error(), bad);

    // The first record's next pointer aimed at itself (records at 2000 = 0x7d0).
    fmtb::Bytes self;
    self.b = good;
    // A record holds its back-pointer at +0 and its next pointer at +4. Following a record that
    // names itself would never end.
    self.u32(2000 + 4, 2000);
    EXPECT_EQ(formats::motec::parse_motec_ld(self.b, "x").error(),
              "Channel chain does not advance at 0x7d0 (next 0x7d0).");
    fmtb::Bytes back;
    back.b = good;
    // The second record lies at 2124 (0x84c), and its back-pointer must name the first, at 2000
    // (0x7d0).
    back.u32(2124, 0xabc);
    EXPECT_EQ(formats::motec::parse_motec_ld(back.b, "x").error(),
              "Inconsistent channel chain at 0x84c (back-pointer 0xabc, expected 0x7d0).");
    fmtb::Bytes out;
    out.b = good;
    out.u32(2000 + 4, 0xfffff0);
    out.u32(12, static_cast<std::uint32_t>(good.size()));
    EXPECT_EQ(formats::motec::parse_motec_ld(out.b, "x").error(),
              "Channel record lies outside the file (offset 0xfffff0).");

    LdChannel z = int_channel("Z", {1});
    z.rate = 0;
    EXPECT_EQ(formats::motec::parse_motec_ld(ld_of({z}), "x").error(), "Channel “Z”: zero sample rate.");
    LdChannel s = int_channel("S", {1});
    s.scale = 0;
    EXPECT_EQ(formats::motec::parse_motec_ld(ld_of({s}), "x").error(), "Channel “S”: zero scale factor.");
    LdChannel t = int_channel("T", {1});
    t.type = 2;
    fmtb::Bytes tb;
    tb.b = ld_of({t});
    // Writes the type straight into the record, at +18, so the reader meets 2 whatever make_ld
    // stored there.
    tb.u16(2000 + 18, 2);
    EXPECT_EQ(formats::motec::parse_motec_ld(tb.b, "x").error(),
              "Channel “T”: unknown sample type (size 2, type 2).");
    fmtb::Bytes past;
    past.b = ld_of({int_channel("P", {1, 2})});
    // The sample count at +12 now claims 1000 samples where two were written.
    past.u32(2000 + 12, 1000);
    // Its data runs past the end: the file is cut short, and nothing else is there to load.
    EXPECT_EQ(formats::motec::parse_motec_ld(past.b, "x").error(),
              "Truncated MoTeC file: the data of 1 channel(s) runs past the end of the file; left out: P.");
    // An empty channel is left out quietly beside others, but alone it leaves nothing to load.
    EXPECT_EQ(formats::motec::parse_motec_ld(ld_of({int_channel("E", {})}), "x").error(),
              "No usable channel in this MoTeC file.");
    {
        // The block limits French to this one check; the message after it is expected in English
        // again.
        ScopedLanguage fr(Lang::Fr);
        EXPECT_EQ(formats::motec::parse_motec_ld(m, "x").error(),
                  "Pas un fichier MoTeC .ld (marqueur ou pointeurs invalides).");
    }
    EXPECT_TRUE(
        formats::motec::read_motec_ld("/nonexistent/run.ld").error().starts_with("Cannot open file: "));
}

// Two rates and a date bring more of the reader into play. Damage may be refused, but then with a
// text, or loaded with a time for each value.
TEST(MotecReader, SurvivesDamagedFiles) {
    LdFile f;
    f.channels = {int_channel("A", {1, 2, 3, 4}), int_channel("B", {5, 6}, 5)};
    f.date = "01/02/2024";
    f.time = "10:00:00";
    fmtb::for_each_damaged(make_ld(f), 11, 400, [](const std::string& s) {
        auto r = formats::motec::parse_motec_ld(s, "f.ld");
        if (r) {
            for (const Channel& c : r->channels) EXPECT_EQ(c.values.size(), c.times->size());
        } else {
            EXPECT_FALSE(r.error().empty());
        }
    });
}

}  // namespace
