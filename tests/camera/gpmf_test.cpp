// GPMF: KLV walk, typed values with scale and units, devices and streams, compressed payloads,
// timed series, GPS fixes and the camera description.
#include "brimo-gpmf/gpmf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "camera_fixtures.hpp"
#include "format_builders.hpp"

using namespace camfx;
namespace g = brimo_gpmf;

namespace {

// Reads the first entry and dereferences it unchecked, so the bytes must begin with a whole entry.
// Where an item outlives one expression, the tests keep its bytes in a named string as well.
g::klv::KlvItem item(const std::string& bytes) {
    return *g::klv::KlvIter(bytes).next();
}

// Bits given as '0'/'1' text, packed most significant first into big-endian words.
std::string bits(std::string_view b) {
    // The length is rounded up to whole 16-bit words and the spare bits stay zero: the 19 bits of
    // a three-bit code and the end code take four bytes.
    std::string out((b.size() + 15) / 16 * 2, '\0');
    for (std::size_t i = 0; i < b.size(); ++i)
        if (b[i] == '1') out[i / 8] = static_cast<char>(out[i / 8] | (0x80 >> (i % 8)));
    return out;
}
// Sixteen bits long, so packed alone it fills exactly one word; after other codes it follows
// directly, without alignment.
constexpr std::string_view kEnd = "1110001111000101";

}  // namespace

TEST(GpmfKlv, PaddingTruncationAndDevcScan) {
    // Eight bytes of header and three of payload are padded to a multiple of four, hence 12. The
    // padding must be skipped to find the next entry.
    const std::string a = klv("ABCD", 'c', 3, 1, "xyz");
    ASSERT_EQ(a.size(), 12u);
    // The third entry is written by hand so that its header can lie: size 4 times repeat 100
    // promises 400 bytes, but four follow.
    const std::string bytes =
        a + klv("EFGH", 'B', 1, 1, "\x07") + u32(0x4B4C4D4E) + "B" + u8(4) + u16(100) + "tail";
    g::klv::KlvIter it(bytes);
    EXPECT_EQ(it.next()->key.text(), "ABCD");
    auto second = it.next();
    ASSERT_TRUE(second);
    // The payload is the one declared byte, without the three bytes of padding after it.
    EXPECT_EQ(second->payload, "\x07");
    EXPECT_FALSE(it.next());  // declares 400 bytes in a 12-byte rest
    EXPECT_FALSE(it.next());

    const std::string d = devc("Camera", "");
    const std::string scan = "junk!" + d + "DEVC\x01" + std::string(3, '\0') + d;
    // The first container starts after the five bytes of junk. The eight bytes that carry the DEVC
    // name but not a container's header are passed over, which puts the second at 5 + d.size() +
    // 8.
    EXPECT_EQ(g::klv::find_devc(scan), (std::vector<std::size_t>{5, 5 + d.size() + 8}));
}

TEST(GpmfValues, EveryTypeLetter) {
    // Lower-case integer letters are signed and their capitals unsigned. The fixed-point letters
    // divide by 2^16 and 2^32: 0x18000 / 65536 = 1.5 and 0x280000000 / 2^32 = 2.5. Letters for
    // text, identifiers and structures have no number, nor has an 'l' with two of its four bytes.
    struct Case {
        char type;
        std::string bytes;
        std::optional<double> v;
    } cases[] = {
        {'b', "\xFF", -1.0},
        {'B', "\xFF", 255.0},
        {'s', "\xFF\xFE", -2.0},
        {'S', "\xFF\xFE", 65534.0},
        {'l', u32(0xFFFFFFF0u), -16.0},
        {'L', u32(0xFFFFFFF0u), 4294967280.0},
        {'j', u64(0xFFFFFFFFFFFFFFFFull), -1.0},
        {'J', u64(1ull << 53), 9007199254740992.0},
        {'f', f32(1.5f), 1.5},
        {'d', u64(0x4004000000000000ull), 2.5},
        {'q', u32(0x00018000u), 1.5},
        {'Q', u64(0x0000000280000000ull), 2.5},
        {'F', "GPS5", std::nullopt},
        {'c', "a", std::nullopt},
        {'G', std::string(16, '\x01'), std::nullopt},
        {'U', std::string(16, '1'), std::nullopt},
        {'?', "1234", std::nullopt},
        {'l', "\x01\x02", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(g::value::scalar(static_cast<std::uint8_t>(c.type), c.bytes), c.v) << c.type;

    // An identifier's bytes become 32 lower-case hex digits without separators; a zero byte at the
    // start is data and does not end the text.
    EXPECT_EQ(g::value::text(item(
                  klv("GUID", 'G', 16, 1, std::string("\x00\x01\xab\xff", 4) + std::string(12, '\x10')))),
              "0001abff101010101010101010101010");
    // The byte 0xB5 is a Latin-1 micro sign and comes out as UTF-8, with the spaces and zero bytes
    // around the text removed.
    EXPECT_EQ(g::value::text(item(klv("STNM", 'c', 10, 1, std::string("  b\xB5n  \0\0\0", 10)))), "b\u00B5n");
    // The size cuts the payload into three strings of four bytes, each trimmed by itself, so a
    // zero byte inside the payload ends one unit and not the list.
    EXPECT_EQ(g::value::strings(item(klv("SIUN", 'c', 4, 3, std::string("m/s\0rad\0 g  ", 12)))),
              (std::vector<std::string>{"m/s", "rad", "g"}));
    EXPECT_EQ(g::value::values(item(longs("SCAL", 'l', {1, -2, 3}))), (std::vector<double>{1, -2, 3}));
}

TEST(GpmfValues, SamplesWithScaleAndStructures) {
    // GPS5, size 20, repeat 3: each element divided by its own scale.
    std::string p;
    // Five 32-bit integers make 20 bytes, one sample; the three samples differ only in the first
    // element, so a wrong stride shows up.
    for (int i = 0; i < 3; ++i) p += i32(480000000 + i) + i32(20000000) + i32(35000) + i32(12500) + i32(1300);
    const std::vector<double> scal = {1e7, 1e7, 1000, 1000, 100};
    auto s = g::value::decode_samples(item(klv("GPS5", 'l', 20, 3, p)), std::nullopt, scal);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->size(), 3u);
    // 480000002 / 1e7; the last index also proves that the third sample was read from its own
    // offset.
    EXPECT_DOUBLE_EQ((*s)[2][0], 48.0000002);
    EXPECT_DOUBLE_EQ((*s)[0][2], 35.0);
    EXPECT_DOUBLE_EQ((*s)[0][4], 13.0);

    const std::string three_bytes = klv("ACCL", 's', 6, 1, u16(100) + u16(200) + u16(300));
    const auto three = item(three_bytes);
    // A single scale serves all the elements: 100, 200 and 300 become 1, 2 and 3.
    EXPECT_EQ(g::value::decode_samples(three, std::nullopt, {100})->at(0), (std::vector<double>{1, 2, 3}));
    // A zero scale leaves the raw values instead of dividing by zero.
    EXPECT_EQ(g::value::decode_samples(three, std::nullopt, {0})->at(0),
              (std::vector<double>{100, 200, 300}));
    // Two scales for three elements: 100 / 10, 200 / 100, and the third, having no scale, stays
    // 300.
    EXPECT_EQ(g::value::decode_samples(three, std::nullopt, {10, 100})->at(0),
              (std::vector<double>{10, 2, 300}));

    // The fields f, f and B need 4 + 4 + 1 = 9 bytes; three more fill the 12-byte sample and must
    // not upset the offsets.
    const std::string ffb = f32(1.0f) + f32(2.0f) + "\x09" + std::string(3, '\0');
    auto layout = g::value::sample_layout(item(klv("XYZW", '?', 12, 1, ffb)), std::string("ffB"));
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->offsets, (std::vector<std::size_t>{0, 4, 8}));
    // Eight bytes cannot hold the nine that the type string asks for.
    EXPECT_FALSE(g::value::sample_layout(item(klv("XYZW", '?', 8, 1, ffb.substr(0, 8))), std::string("ffB")));
    // The letters f and c need only five of the eight bytes, so the size is no obstacle here; a
    // character has no numeric value and the decode gives nothing.
    EXPECT_FALSE(
        g::value::decode_samples(item(klv("XYZW", '?', 8, 1, ffb.substr(0, 8))), std::string("fc"), {}));
    // Five bytes are not a whole number of two-byte elements.
    EXPECT_FALSE(g::value::sample_layout(item(klv("ACCL", 's', 5, 1, "12345")), std::nullopt));
    // Samples claiming more bytes than the entry holds decode to nothing.
    EXPECT_FALSE(
        g::value::decode_samples(item(klv("XYZW", '?', 12, 1, ffb)), std::string("ffBBBBBBBBB"), {}));
}

TEST(GpmfDevices, StreamKeysUnitsAndDataEntry) {
    // The SI unit stands between two plain ones so that the result can depend neither on the first
    // nor on the last unit read. AAAA and BBBB compete to be the data entry, while the known keys
    // around them must only describe it.
    const std::string strm = nest(
        "STRM", cat({klv("UNIT", 'c', 1, 1, "x"), klv("SIUN", 'c', 4, 1, "m/s2"), klv("UNIT", 'c', 1, 1, "y"),
                     text("STNM", "Accelerometer"), klv("STMP", 'J', 8, 1, u64(1000000)),
                     klv("TSMP", 'L', 4, 1, u32(200)), klv("TMPC", 'f', 4, 1, f32(41.5f)),
                     klv("EMPT", 'L', 4, 1, u32(3)), text("ORIN", "ZXY"), klv("AAAA", 'B', 2, 1, "\x01\x02"),
                     klv("BBBB", 'B', 2, 1, "\x03\x04"), text("GPSA", "MSLV")}));
    const std::string d = nest("DEVC", klv("DVID", 'F', 4, 1, "GEOC") + text("DVNM", "Cam") + strm +
                                           klv("MINF", 'c', 5, 1, "HERO9") + klv("TICK", 'L', 4, 1, u32(7)));
    auto dev = g::klv::parse(item(d));
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->name, "Cam");
    EXPECT_EQ(dev->id_fourcc->text(), "GEOC");
    ASSERT_EQ(dev->streams.size(), 1u);
    const auto& c = dev->streams[0];
    EXPECT_EQ(c.key.text(), "AAAA");  // equal lengths: the first one
    EXPECT_EQ(c.units, (std::vector<std::string>{"m/s2"}));
    EXPECT_TRUE(c.si_units);
    EXPECT_EQ(c.stmp, 1000000u);
    EXPECT_EQ(c.tsmp, 200u);
    EXPECT_DOUBLE_EQ(*c.tmpc, 41.5);
    EXPECT_EQ(c.empt, 3u);
    EXPECT_EQ(c.orin, "ZXY");
    EXPECT_EQ(c.elements, 2u);
    ASSERT_EQ(c.text_keys.size(), 1u);
    // The name, the identifier and the stream have fields of their own, so only MINF and TICK
    // remain here, in file order, even though they follow the stream.
    ASSERT_EQ(dev->keys.size(), 2u);
    EXPECT_EQ(*dev->keys[0].text, "HERO9");
    EXPECT_EQ(dev->keys[1].values, (std::vector<double>{7}));
    // A FourCC DVID shorter than four bytes drops the device.
    EXPECT_FALSE(g::klv::parse(item(nest("DEVC", klv("DVID", 'F', 2, 1, "GE")))));
}

TEST(GpmfCompressed, DecodesDeltaCodes) {
    // Two 16-bit channels of 3 samples: channel 0 codes +1 then end, channel 1 codes end.
    const std::string ch0 = u16(1) + bits(std::string("100") + std::string(kEnd));
    // Each channel's bits begin with its quantiser and fill whole words, so channel 1 starts on a
    // word boundary after channel 0.
    const std::string ch1 = u16(1) + bits(kEnd);
    // The header gives the type, four bytes per sample (two channels of two bytes), three samples
    // and then the first sample uncompressed.
    auto d = g::compressed::decompress("s" + u8(4) + u16(3) + u16(100) + u16(200) + ch0 + ch1);
    ASSERT_TRUE(d);
    // After its end code a channel repeats its last value: channel 0 gives 100, 101, 101 and
    // channel 1 stays at 200. The output interleaves the channels again, sample by sample.
    EXPECT_EQ(d->bytes, u16(100) + u16(200) + u16(101) + u16(200) + u16(101) + u16(200));

    // 8-bit: a zero delta then +5 inside one window; escape 0xFF subtracts one step (quantiser 2).
    auto z = g::compressed::decompress("B" + u8(1) + u16(4) + u8(10) + u8(1) +
                                       bits(std::string("0") + "1101000" + std::string(kEnd)));
    ASSERT_TRUE(z);
    // 10 + 0 = 10, then 10 + 5 = 15, and the end code holds 15 for the fourth sample.
    EXPECT_EQ(z->bytes, u8(10) + u8(10) + u8(15) + u8(15));
    auto esc =
        g::compressed::decompress("B" + u8(1) + u16(2) + u8(10) + u8(2) +
                                  bits(std::string("1110001111000100") + "11111111" + std::string(kEnd)));
    ASSERT_TRUE(esc);
    // The byte after the escape is signed, so 0xFF is -1, and 10 + (-1 × 2) = 8.
    EXPECT_EQ(esc->bytes, u8(10) + u8(8));

    // A 16-zero run filling a channel exactly, then the end code.
    auto run = g::compressed::decompress("B" + u8(1) + u16(17) + u8(3) + u8(1) +
                                         bits(std::string("1111110") + std::string(kEnd)));
    ASSERT_TRUE(run);
    // The first sample comes from the header and the run supplies the other 16, so the end code
    // must be accepted when no sample is left to fill.
    EXPECT_EQ(run->bytes, std::string(17, '\x03'));

    // No end code, a float type, a too-short header, and a tiny payload claiming 16 MB.
    EXPECT_FALSE(g::compressed::decompress("B" + u8(1) + u16(4) + u8(10) + u8(1) + bits("0")));
    EXPECT_FALSE(g::compressed::decompress("f" + u8(4) + u16(1) + f32(1) + u16(1) + bits(kEnd)));
    // The header promises a sample, but the data ends before the first value.
    EXPECT_FALSE(g::compressed::decompress("B" + u8(1) + u16(1)));
    EXPECT_FALSE(
        g::compressed::decompress("B" + u8(255) + u16(65535) + std::string(255, '\0') + u8(1) + bits(kEnd)));
}

TEST(GpmfCompressed, DispPayloadsAndTheirTimes) {
    // The pieces add up to the eight declared bytes: one for the type, one for the size, two for
    // the count, one value, one quantiser and the two-byte end code.
    const std::string disp =
        klv("DISP", '#', 1, 8, "B" + u8(1) + u16(2) + u8(7) + u8(1) + bits(kEnd).substr(0, 2));
    const std::string d = nest("DEVC", nest("STRM", disp + disp));
    std::vector<g::TimedPayload> out;
    g::collect_disp(item(d), 10.0, 1.0, out);
    ASSERT_EQ(out.size(), 2u);
    // Two payloads share one second starting at 10.0, so the second begins at 10.0 + 1 × 1.0 / 2.
    EXPECT_EQ(out[1].time_s, 10.5);
    // Kept compressed, decoded when asked for.
    const auto decoded = g::compressed::decompress(out[0].bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->bytes, u8(7) + u8(7));
    // A header declaring a thousand times its size, or an unknown type, is not kept.
    const std::string bomb =
        klv("DISP", '#', 1, 8, "B" + u8(1) + u16(65535) + u8(7) + u8(1) + bits(kEnd).substr(0, 2));
    const std::string floats =
        klv("DISP", '#', 1, 8, "f" + u8(4) + u16(2) + u8(7) + u8(1) + bits(kEnd).substr(0, 2));
    std::vector<g::TimedPayload> none;
    g::collect_disp(item(nest("DEVC", nest("STRM", bomb + floats))), 0.0, 1.0, none);
    EXPECT_TRUE(none.empty());

    std::vector<g::TimedPayload> list = {{"a", 1}, {"b", 2}, {"c", 3}};
    // The payload in force is the last one that started at or before the time. Before the first
    // start the first is used, and an empty list gives a null pointer.
    EXPECT_EQ(*g::payload_at_time(list, 2.5), "b");
    EXPECT_EQ(*g::payload_at_time(list, 0.5), "a");
    EXPECT_EQ(*g::payload_at_time(list, 9), "c");
    EXPECT_EQ(g::payload_at_time({}, 1), nullptr);
}

namespace {

// Builds a payload directly from chunks, without file bytes, so the timing rules can be tested
// apart from parsing.
g::GpmfPayload payload(std::vector<g::StreamChunk> chunks, double start, double duration) {
    g::GpmfPayload p;
    p.device.streams = std::move(chunks);
    p.start_s = start;
    p.duration_s = duration;
    return p;
}
g::StreamChunk chunk(std::string key, std::size_t n, std::size_t elements,
                     std::optional<std::uint64_t> stmp) {
    g::StreamChunk c;
    c.key = g::Key(key);
    for (std::size_t i = 0; i < n; ++i) c.samples.push(std::vector<double>(elements, 1.0));
    // A chunk without samples has no width either, which is how the DISP chunk below appears.
    c.elements = n ? elements : 0;
    c.stmp = stmp;
    return c;
}

}  // namespace

TEST(GpmfSeries, TimingRules) {
    auto s = g::series::streams_to_series(
        {payload({chunk("ACCL", 200, 3, 1000000)}, 0, 1), payload({chunk("ACCL", 200, 3, 2000000)}, 1, 1)});
    ASSERT_EQ(s.size(), 1u);
    // The payloads start at 0 and 1, but the microsecond stamps say 1.0 and 2.0, and the stamps
    // win. The step is (2.0 - 1.0) / 200 = 0.005; the last chunk has no successor and reuses it.
    EXPECT_TRUE(s[0].times_from_stmp);
    EXPECT_DOUBLE_EQ(s[0].times[0], 1.0);
    EXPECT_DOUBLE_EQ(s[0].times[1], 1.005);
    EXPECT_DOUBLE_EQ(s[0].times[399], 2.0 + 199 * 0.005);

    auto mixed = g::series::streams_to_series({payload({chunk("ACCL", 2, 3, 1000000)}, 0.5, 1),
                                               payload({chunk("ACCL", 2, 3, std::nullopt)}, 1.5, 1)});
    // One chunk without a stamp sends the whole stream back to payload times, so the two clocks
    // are never mixed: sample 1 of 2 lies at 0.5 + 1 / 2 = 1.0.
    EXPECT_FALSE(mixed[0].times_from_stmp);
    EXPECT_DOUBLE_EQ(mixed[0].times[1], 1.0);

    auto single = g::series::streams_to_series({payload({chunk("GPS5", 18, 5, std::nullopt)}, 0, 1.001)});
    EXPECT_DOUBLE_EQ(single[0].times[17], 17 * 1.001 / 18);
    auto still = g::series::streams_to_series({payload({chunk("GPS5", 3, 5, std::nullopt)}, 4, 0)});
    // With no duration there is nothing to spread, so the samples all take the payload's start.
    EXPECT_EQ(still[0].times, (std::vector<double>{4, 4, 4}));

    // A chunk of 3 values beside one of 4: NaN fills; a key without samples gives no series; keys
    // come out in the order first met.
    auto shapes = g::series::streams_to_series(
        {payload({chunk("CORI", 1, 3, std::nullopt), chunk("DISP", 0, 0, std::nullopt)}, 0, 1),
         payload({chunk("CORI", 1, 4, std::nullopt), chunk("GPS5", 1, 5, std::nullopt)}, 1, 1)});
    ASSERT_EQ(shapes.size(), 2u);
    // The widest chunk sets the row width for the series, so the row of three values keeps its
    // place and has NaN in its fourth cell.
    EXPECT_EQ(shapes[0].elements, 4u);
    EXPECT_TRUE(std::isnan(shapes[0].values[3]));
    EXPECT_EQ(shapes[1].key.text(), "GPS5");
}

TEST(GpmfGps, FixesFromGps9AndGps5) {
    g::GpmfStream s9;
    s9.key = g::Key("GPS9");
    s9.elements = 9;
    s9.times = {0.5};
    s9.values = {48, 2, 35, 10, 11, 9131, 43200.5, 1.5, 300};
    auto f = g::gps_fixes_from_stream(s9);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_TRUE(f[0].utc_valid);
    // Elements 5 and 6 are days since 2000-01-01 and seconds of the day: 9131 × 86400 + 946684800
    // + 43200.5.
    EXPECT_DOUBLE_EQ(f[0].utc, 1735646400.5);
    // The fix is held to what one byte can carry: 300 becomes 255 and does not wrap to 44.
    EXPECT_EQ(f[0].fix, 255);
    EXPECT_DOUBLE_EQ(f[0].dop, 1.5);
    s9.elements = 5;
    s9.values.resize(5);
    // Five elements leave no day or second to build a time from.
    EXPECT_FALSE(g::gps_fixes_from_stream(s9)[0].utc_valid);

    // GPS5: the chunk's GPSF and GPSU (time of its first sample).
    g::GpmfStream s5;
    s5.key = g::Key("GPS5");
    s5.elements = 5;
    s5.times = {10.0, 10.5, 11.0};
    s5.values.assign(15, 1.0);
    // Each chunk starts at a sample index and lasts until the next: samples 0 and 1 take the first
    // chunk's fix and time, sample 2 the second's, which has no time.
    s5.gps_chunks = {{0, 3.0, 1700000000.0}, {2, 0.0, std::nullopt}};
    auto f5 = g::gps_fixes_from_stream(s5);
    EXPECT_EQ(f5[1].fix, 3);
    // The chunk's time belongs to its first sample, and sample 1 comes 10.5 - 10.0 seconds later.
    EXPECT_DOUBLE_EQ(f5[1].utc, 1700000000.5);
    EXPECT_EQ(f5[2].fix, 0);
    EXPECT_FALSE(f5[2].utc_valid);
    // Two digits each for year, month, day, hour, minute and second, then the fraction; the text
    // that stops before the seconds is refused.
    EXPECT_EQ(g::gopro::gpsu_unix("240315101530.250"), 1710497730.25);
    EXPECT_FALSE(g::gopro::gpsu_unix("2403151015"));
}

TEST(GpmfCamera, DescriptionKeys) {
    const std::string udta =
        devc("Global", cat({text("MINF", "HERO MAX"), longs("FMWR", 'l', {1, 2}),
                            klv("CASN", 'L', 4, 1, u32(5)), text("A360", "Y"), text("PRJT", "EAC"),
                            longs("PMOD", 'L', {100, 400}), longs("VFPS", 'L', {60})})) +
        nest("DEVC", klv("DVID", 'F', 4, 1, "FRNT") + text("DVNM", "Front")) +
        nest("DEVC", klv("DVID", 'F', 4, 1, "BACK") + text("DVNM", "Back") + longs("KLNS", 'l', {1, 2, 3}));
    const auto c = g::gopro::camera_info(udta);
    EXPECT_EQ(c.model, "HERO MAX");
    EXPECT_EQ(c.firmware, "[1.0, 2.0]");
    EXPECT_EQ(c.serial, "5");
    EXPECT_TRUE(c.a360);
    ASSERT_TRUE(c.video);
    // A projection is kept as a four-character code, so three letters come back with a space.
    EXPECT_EQ(c.video->prjt, "EAC ");
    EXPECT_EQ(c.video->projection, g::ProjectionKind::Eac);
    EXPECT_EQ(c.video->pmod[1], 400u);
    EXPECT_EQ(c.video->vfps[0], 60u);
    // Only the numerator was written, so the denominator is 1; a resolution that is absent stays
    // 0.
    EXPECT_EQ(c.video->vfps[1], 1u);
    EXPECT_EQ(c.video->vres[0], 0u);
    ASSERT_EQ(c.lenses.size(), 2u);
    EXPECT_EQ(c.lenses[0].name, "Front");
    EXPECT_EQ(c.lenses[1].klns, (std::vector<double>{1, 2, 3}));
    // A lens without this key gets the neutral factor 1.
    EXPECT_EQ(c.lenses[1].sftr, 1.0);
    EXPECT_FALSE(c.geoc);
    // VRES holding text instead of numbers is not enough to create a video description.
    EXPECT_FALSE(g::gopro::camera_info(devc("G", text("VRES", "x"))).video);
}

// Enough samples to be read by several workers: every payload in file order, the series of each
// stream continuous; a copy cut inside its media keeps the payloads before the cut.
TEST(GpmfTrack, ManyPayloadsKeepTheirOrderAndACutCopyKeepsItsStart) {
    TrackSamples t{TrackSpec{}, {}, 1001};
    for (int s = 0; s < 300; ++s) t.samples.push_back(gps9_second(s));
    const std::string whole = movie({t}, std::nullopt, 3786912000u, true);
    fmtb::TempDir dir;
    auto tel = g::open(dir.write("long.mp4", whole));
    ASSERT_TRUE(tel) << tel.error().text();
    EXPECT_EQ(tel->payload_count, 300u);
    EXPECT_FALSE(tel->truncated);
    EXPECT_EQ(tel->device_name, "Camera");
    const g::GpmfStream* acc = tel->stream("ACCL");
    ASSERT_TRUE(acc);
    ASSERT_EQ(acc->times.size(), 300u * 200u);
    EXPECT_TRUE(std::is_sorted(acc->times.begin(), acc->times.end()));
    auto fixes = tel->gps_fixes();
    ASSERT_TRUE(fixes);
    ASSERT_EQ(fixes->size(), 3000u);
    // A step of 97 over ten fixes per payload touches changing positions inside the payloads, so
    // swapped payloads or a slip within one would show.
    for (std::size_t k = 0; k < fixes->size(); k += 97)
        EXPECT_NEAR((*fixes)[k].utc - (*fixes)[0].utc, static_cast<double>(k) / 10.0, 1e-6) << k;

    // The index comes first, so a copy cut at two thirds still describes every sample.
    std::size_t media = 0, before = 0;
    const std::size_t kept = 200;
    for (std::size_t i = 0; i < t.samples.size(); ++i) {
        media += t.samples[i].size();
        if (i < kept) before += t.samples[i].size();
    }
    // The media fills the end of the file, so whole.size() - media is where it starts. Adding 200
    // whole samples and half of the next puts the cut inside sample 200, which must be dropped
    // entirely.
    const std::size_t cut_at = whole.size() - media + before + t.samples[kept].size() / 2;
    auto cut = g::open(dir.write("cut.mp4", whole.substr(0, cut_at)));
    ASSERT_TRUE(cut) << cut.error().text();
    EXPECT_TRUE(cut->truncated);
    EXPECT_EQ(cut->payload_count, kept);
    ASSERT_TRUE(cut->gps_fixes());
    EXPECT_EQ(cut->gps_fixes()->size(), kept * 10);
}
