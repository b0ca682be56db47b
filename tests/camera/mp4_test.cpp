// MP4 structure: top-level walk errors, movie header, tracks, sample tables and user data.
#include <gtest/gtest.h>

#include <array>

#include "brimo-mp4/movie.hpp"
#include "camera_fixtures.hpp"

using namespace camfx;
namespace m4 = brimo_mp4;

namespace {

// Errors come back as a value in the Result, so a test must check it before touching the movie or
// calling error().
m4::Result<m4::Mp4Movie> read(std::string bytes) {
    return m4::read_movie(m4::memory_source(std::move(bytes)));
}

// Puts a valid mvhd ahead of the children, since a moov without one is reported as missing.
// Creation 3786912000 counts seconds from 1904; less 2082844800 it is 1704067200 in Unix time. The
// duration of 5000 at timescale 1000 is 5 seconds.
std::string moov_with(std::string children) {
    return box("moov", mvhd(3786912000u, 1000, 5000) + children);
}

}  // namespace

// Sizes count the 8-byte header, so 4 can never be valid, and 400 runs past the end of the data.
// An mdat of size 0 reaches to the end of the file and swallows the moov after it. A tail shorter
// than a header, like the 7 bytes ending in "mda", ends the walk without an error of its own.
// Offsets for boxes inside the moov count from the start of its payload, hence mvhd at 0 and not
// at 8. Unprintable type bytes are escaped in the message.
TEST(Mp4Boxes, TopLevelErrors) {
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {std::string(7, 'x'), "not an MP4/MOV file"},
        {box("free", ""), "no 'moov' box found"},
        {u32(4) + "free" + std::string(8, '\0'), "box 'free' at offset 0 declares invalid size 4"},
        {box("free", "") + u32(400) + "mdat" + std::string(8, '\0'),
         "box 'mdat' at offset 8 declares invalid size 400"},
        {u32(0) + "mdat" + std::string(20, '\0') + moov_with(""), "no 'moov' box found"},
        {box("free", "") + u32(1) + "mda", "no 'moov' box found"},
        {u32(1) + "mdat" + u64(0xFFFFFFFFFFull) + std::string(8, '\0'),
         "box 'mdat' at offset 0 declares invalid size 1099511627775"},
        {box("moov", box("trak", "")), "no 'moov' box found"},
        {box("moov", box("mvhd", "ab")), "box 'mvhd' at offset 0 is truncated"},
        {box("\xA9xy\x01", "") + box("free", ""), "no 'moov' box found"},
        {u32(3) + "\xA9xyz", "box '\\xa9xyz' at offset 0 declares invalid size 3"},
    };
    for (const auto& c : cases) {
        auto r = read(c.bytes);
        // The assertion must stop the test here, because reading error() needs a failed result.
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().text(), c.text);
    }
}

TEST(Mp4Boxes, MovieHeaderFieldsAndDefaults) {
    // Version 0 of 12 bytes: creation read, timescale 600, duration 0.
    auto short0 =
        read(box("moov", box("mvhd", u8(0) + std::string(3, '\0') + u32(2082844800u + 100) + u32(0))));
    ASSERT_TRUE(short0);
    // MP4 times count from 1904 and Unix times from 1970, 2082844800 seconds later, so only the
    // extra 100 remains.
    EXPECT_EQ(short0->creation_unix, 100);
    EXPECT_EQ(short0->timescale, 600u);
    EXPECT_EQ(short0->duration, 0u);
    auto v1 =
        read(box("moov", box("mvhd", u8(1) + std::string(3, '\0') + u64(2082844800u) + u64(0) + u32(90000))));
    // Version 1 widens both dates to 64 bits. This payload ends right after the timescale, so the
    // duration falls back to 0.
    ASSERT_TRUE(v1);
    EXPECT_EQ(v1->creation_unix, 0);
    EXPECT_EQ(v1->timescale, 90000u);
    EXPECT_EQ(v1->duration, 0u);
    // Byte 20 is the creation time: 8 bytes of moov header, 8 of mvhd header, 4 of version and
    // flags. A stored 0 means no date and must not turn into a date in 1904.
    auto none = read(moov_with("").replace(20, 4, u32(0)));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->creation_unix);
    // A moov of size 0 takes the rest of the file.
    auto open_ended =
        read(box("ftyp", "isom" + u32(0)) + u32(0) + "moov" + mvhd(2082844800u + 5, 1000, 2500));
    ASSERT_TRUE(open_ended);
    EXPECT_EQ(open_ended->creation_unix, 5);
    EXPECT_EQ(open_ended->major_brand, m4::FourCc("isom"));
    // 64-bit sizes at top level and inside payloads.
    auto big = read(box64(
        "moov", box64("mvhd", u8(0) + std::string(3, '\0') + u32(0) + u32(0) + u32(48000) + u32(96000))));
    // With size 1 in the normal field, the real size follows the type as 64 bits, so the payload
    // starts 16 bytes in, not 8. Both nested levels have to honour that for the timescale to be
    // read from the right place.
    ASSERT_TRUE(big);
    EXPECT_EQ(big->timescale, 48000u);
    EXPECT_EQ(big->duration, 96000u);
}

TEST(Mp4Boxes, TimesOfAMovieWithZeroTimescale) {
    auto src = m4::memory_source(box("moov", mvhd(0, 0, 100)));
    auto t = m4::movie_times(*src);
    ASSERT_TRUE(t);
    // 100 units at timescale 0 would be a division by zero; the duration is reported as 0 seconds
    // instead, and the call still succeeds.
    EXPECT_EQ(t->duration_s, 0.0);
    EXPECT_FALSE(t->creation_unix);
}

TEST(Mp4Tracks, TheLeadingEmptyEditsAddUpToTheTracksDelay) {
    // Entries of an edit list: (length on the movie's clock, media time, rate); −1 is no media.
    auto v0 = [](std::uint32_t length, std::int64_t media) {
        // The rate is 16.16 fixed point, so 0x10000 is normal speed.
        return u32(length) + i32(media) + u32(0x10000);
    };
    auto v1 = [](std::uint64_t length, std::int64_t media) {
        // The cast turns −1 into 64 one bits, the form an empty edit has in a version 1 list.
        return u64(length) + u64(static_cast<std::uint64_t>(media)) + u32(0x10000);
    };
    struct Case {
        const char* what;
        std::string extra_trak;
        // Expected delay in units of the movie's timescale, not the track's. Only empty edits
        // before the first media edit count: 300 + 178 = 478, while the 300 placed after media
        // adds nothing. A list that declares 9 entries but holds one still yields that one, 120.
        std::uint64_t delay;
    };
    const Case cases[] = {
        {"no edit list", "", 0},
        {"media from the start", box("edts", full("elst", 0, u32(1) + v0(5000, 1024))), 0},
        {"two empty edits, then media",
         box("edts", full("elst", 0, u32(3) + v0(300, -1) + v0(178, -1) + v0(5000, 0))), 478},
        {"an empty edit after the media counts not",
         box("edts", full("elst", 0, u32(2) + v0(5000, 0) + v0(300, -1))), 0},
        {"64-bit entries", box("edts", full("elst", 1, u32(2) + v1(250, -1) + v1(5000, 2048))), 250},
        {"a count beyond the entries", box("edts", full("elst", 0, u32(9) + v0(120, -1))), 120},
    };
    for (const Case& c : cases) {
        TrackSpec sound;
        sound.handler = "soun";
        sound.codec = "mp4a";
        sound.extra_trak = c.extra_trak;
        // The sound track carries one 4-byte sample, because a track without a sample table would
        // not be listed at all.
        auto m = read(movie({TrackSamples{sound, {"aaaa"}, 1024}}));
        ASSERT_TRUE(m) << c.what;
        ASSERT_EQ(m->tracks.size(), 1u) << c.what;
        EXPECT_EQ(m->tracks[0].edit_delay, c.delay) << c.what;
    }
}

TEST(Mp4Tracks, DescriptionHandlerEditListAndUdta) {
    TrackSpec video;
    video.handler = "vide";
    video.codec = "avc1";
    video.width = 1920, video.height = 1080;
    // A media time of −2 is not the −1 that marks an empty edit, so it has to come through
    // unchanged as the edit's media time.
    video.extra_trak = box("edts", full("elst", 0, u32(1) + u32(5000) + i32(-2) + u32(0x10000)));
    TrackSamples v{video, {"aaaa", "bbbbbb"}, 1001};
    TrackSpec meta;
    TrackSamples g{meta, {"GPMF"}, 1001};
    // FIRM appears twice: the later one is kept, with its surrounding spaces stripped. The
    // location text follows 4 bytes of length and language, which are not part of the value. Of
    // the boxes without a field of their own, free is dropped and MUID goes into the list of
    // others.
    const std::string udta =
        box("udta", box("FIRM", "H22.01 \0junk") + box("FIRM", "  HD9.01 ") + box("LENS", "LAJ8") +
                        box("\xA9xyz", std::string(4, '\0') + "+48.8+002.3/") + box("free", "x") +
                        box("GPMF", "DEVC") + box("MUID", "1234"));
    auto base = read(movie({v, g}));
    ASSERT_TRUE(base);
    ASSERT_EQ(base->tracks.size(), 2u);
    const auto& t = base->tracks[0];
    EXPECT_EQ(t.handler, m4::HandlerKind::Video);
    EXPECT_EQ(t.handler_name, "VideoHandler");
    EXPECT_EQ(t.codec.text(), "avc1");
    EXPECT_EQ(t.width, 1920u);
    EXPECT_EQ(t.height, 1080u);
    EXPECT_FALSE(t.codec_config);  // a 36-byte… entry without children
    EXPECT_EQ(t.edit_media_time, -2);
    ASSERT_EQ(t.samples.size(), 2u);
    // The samples lie back to back, so the second starts after the 4 bytes of "aaaa".
    EXPECT_EQ(t.samples[1].offset, t.samples[0].offset + 4);
    EXPECT_EQ(base->tracks[1].handler, m4::HandlerKind::Meta);
    EXPECT_EQ(base->tracks[1].handler_name, "GoPro MET");

    // parse_udta takes the payload alone, so the 8-byte box header is cut off first.
    const auto u = m4::boxes::parse_udta(udta.substr(8));
    EXPECT_EQ(u.firmware, "HD9.01");
    EXPECT_EQ(u.lens, "LAJ8");
    EXPECT_EQ(u.location, "+48.8+002.3/");
    EXPECT_EQ(u.gpmf, "DEVC");
    ASSERT_EQ(u.other.size(), 1u);
    EXPECT_EQ(u.other[0].first.text(), "MUID");
}

TEST(Mp4Tracks, HandlerNameForms) {
    const auto name_of = [](std::string name_bytes) {
        const std::string neu = full("hdlr", 0, u32(0) + "meta" + std::string(12, '\0') + name_bytes);
        TrackSpec spec;
        spec.sizes = {4}, spec.offsets = {0}, spec.durations = {1};
        const std::string mdia = box("mdia", mdhd(1000, 1) + neu + box("minf", stbl(spec)));
        auto parsed = m4::boxes::parse_trak(tkhd(1) + mdia, UINT64_MAX);
        return parsed ? parsed->handler_name : std::string("<none>");
    };
    // QuickTime stores the name with a leading length byte. Here 5 matches the 5 bytes that
    // follow, so it is dropped.
    EXPECT_EQ(name_of("\x05"
                      "Hello"),
              "Hello");
    // The explicit length of 12 keeps the zero byte and the "x" in the input; the name must end at
    // the zero.
    EXPECT_EQ(name_of(std::string("Core Media\0x", 12)), "Core Media");
    // Here 6 bytes follow the leading 5 and one of them is a control character, so the first byte
    // is not taken as a length and the name stays whole.
    EXPECT_EQ(name_of(std::string("\x05He\x01lo!", 7)), "\x05He\x01lo!");
}

// An avcC record: one sequence parameter set (NAL header, profile, constraints, level, then the
// given bits), one picture parameter set, and the high-profile fields when `ext` is given.
std::string avcc(unsigned char profile, std::string sps_tail,
                 std::optional<std::array<unsigned char, 3>> ext) {
    // The explicit lengths are needed because the literals contain zero bytes, at which a plain C
    // string would end. 0x67 is the header of a sequence parameter set and 0x28 is level 4.0.
    const std::string sps =
        std::string("\x67", 1) + static_cast<char>(profile) + std::string("\x00\x28", 2) + sps_tail;
    // 0xFF holds six reserved ones and the NAL length size minus one (3, so 4 bytes); 0xE1 holds
    // three reserved ones and the count of one parameter set.
    std::string c = std::string("\x01", 1) + static_cast<char>(profile) + std::string("\x00\x28\xFF\xE1", 4);
    // The parameter set's length is 16 bits, high byte first.
    c += static_cast<char>(sps.size() >> 8);
    c += static_cast<char>(sps.size() & 0xFF);
    c += sps + std::string("\x01\x00\x02\x68\xCE", 5);
    if (ext) {
        // Reserved ones fill the upper bits of each byte. The values are the chroma format, then
        // luma and chroma depth minus 8, so {2, 2, 2} means 4:2:2 at 10 bits. The closing zero
        // says that no extension sets follow.
        c += static_cast<char>(0xFC | (*ext)[0]);
        c += static_cast<char>(0xF8 | (*ext)[1]);
        c += static_cast<char>(0xF8 | (*ext)[2]);
        c += '\0';
    }
    return c;
}

TEST(Mp4Tracks, BitDepthTable) {
    // SPS bits after the level: id ue(0) "1", chroma_format_idc ue(2) "011", luma ue(0) "1" or
    // ue(2) "011", chroma ue(0) "1".
    const std::string sps_8bit("\xBC", 1), sps_10bit("\xB6", 1);
    struct Case {
        const char* codec;
        std::string config;
        // Empty when the record gives no depth: too short, a zero depth, or an audio codec. For
        // hvc1 the depth minus 8 is in byte 17, so 17 bytes are one too few. For av01, bit 0x40 of
        // byte 2 means more than 8 bits and 0x20 raises that to 12. For vp09 the upper half of
        // byte 6 is the depth itself, 0xA0 giving 10.
        std::optional<int> depth;
    } cases[] = {
        // 8-bit 4:2:2 and 4:4:4 are 8-bit (their profile alone said 10).
        {"avc1", avcc(122, sps_8bit, std::array<unsigned char, 3>{2, 0, 0}), 8},
        {"avc1", avcc(244, sps_8bit, std::array<unsigned char, 3>{3, 0, 0}), 8},
        {"avc1", avcc(122, sps_10bit, std::array<unsigned char, 3>{2, 2, 2}), 10},
        // Without the high-profile fields: the parameter set's own depth.
        {"avc1", avcc(122, sps_8bit, std::nullopt), 8},
        {"avc3", avcc(100, sps_10bit, std::nullopt), 10},
        {"avc1", avcc(66, "", std::nullopt), 8},                   // baseline: always 8
        {"avc1", std::string("\x01\x6E\x00\x28\xFF\xE0", 6), 10},  // High 10 with no parameter set
        {"avc1", std::string("\x01\x64", 2), std::nullopt},        // cut short
        {"hvc1", std::string(17, '\0') + "\x02", 10},
        {"av01", std::string("\x81\x00\x60", 3), 12},
        {"av01", std::string("\x81\x00\x40", 3), 10},
        {"av01", std::string("\x81\x00\x00", 3), 8},
        {"vp09", std::string(6, '\0') + "\xA0", 10},
        {"vp09", std::string(7, '\0'), std::nullopt},
        {"mp4a", std::string(20, '\0'), std::nullopt},
        {"hvc1", std::string(17, '\0'), std::nullopt},
    };
    for (const auto& c : cases) {
        auto d = m4::bit_depth_from_config(m4::FourCc(c.codec), c.config);
        EXPECT_EQ(d ? std::optional<int>(*d) : std::nullopt, c.depth) << c.codec;
    }
}

namespace {

// Joins the boxes without an stbl header, since sample_table::read expects the payload only.
std::string table(std::initializer_list<std::string> boxes) {
    std::string s;
    for (const auto& b : boxes) s += b;
    return s;
}
// A nonzero size applies to every sample and no size list follows, so a huge count costs only a
// few bytes of input.
std::string stsz_uniform(std::uint32_t size, std::uint32_t n) {
    return full("stsz", 0, u32(size) + u32(n));
}
// Each pair is a number of samples and the duration they share.
std::string stts(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> e) {
    std::string p = u32(e.size());
    for (auto [n, d] : e) p += u32(n) + u32(d);
    return full("stts", 0, p);
}
// Each pair is a first chunk, counted from 1, and the samples per chunk from there until the next
// pair's first chunk. The trailing 1 is the sample description index.
std::string stsc(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> e) {
    std::string p = u32(e.size());
    for (auto [c, n] : e) p += u32(c) + u32(n) + u32(1);
    return full("stsc", 0, p);
}
std::string stco(std::initializer_list<std::uint32_t> o) {
    std::string p = u32(o.size());
    for (auto x : o) p += u32(x);
    return full("stco", 0, p);
}

}  // namespace

TEST(Mp4SampleTable, ListsSamplesByChunks) {
    auto s = m4::sample_table::read(
        table({stsz_uniform(1000, 3), stco({5000}), stsc({{1, 3}}), stts({{3, 512}})}));
    ASSERT_TRUE(s);
    ASSERT_EQ(s->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*s)[i].offset, 5000 + 1000 * i);
        EXPECT_EQ((*s)[i].time, 512 * i);
        EXPECT_EQ((*s)[i].duration, 512u);
        // Without an stss box every sample is a sync sample.
        EXPECT_TRUE((*s)[i].sync);
    }
    auto last = m4::sample_table::read(
        table({stsz_uniform(1000, 3), stco({5000}), stsc({{1, 3}}), stts({{2, 512}})}));
    // The stts covers two samples out of three; the third takes over the last known duration.
    EXPECT_EQ(last->at(2).duration, 512u);
    auto none =
        m4::sample_table::read(table({stsz_uniform(1000, 3), stco({5000}), stsc({{1, 3}}), stts({})}));
    // With no stts entry there is no duration to carry on, so it stays 0.
    EXPECT_EQ(none->at(2).duration, 0u);

    // Runs (1, 4) and (3, 2) over five chunks; a first run starting at chunk 2 skips chunk 1.
    auto runs = m4::sample_table::read(table(
        {stsz_uniform(10, 100), stco({0, 100, 200, 300, 400}), stsc({{1, 4}, {3, 2}}), stts({{100, 1}})}));
    // Chunks 1 and 2 hold 4 samples each and chunks 3 to 5 hold 2 each: 8 + 6 = 14. The chunks
    // limit the list, although stsz declares 100.
    ASSERT_EQ(runs->size(), 14u);
    EXPECT_EQ(runs->at(8).offset, 200u);
    // Sample 13 is the second one in chunk 5: 400 + 10.
    EXPECT_EQ(runs->at(13).offset, 410u);
    auto late =
        m4::sample_table::read(table({stsz_uniform(10, 4), stco({0, 100}), stsc({{2, 4}}), stts({{4, 1}})}));
    ASSERT_EQ(late->size(), 4u);
    EXPECT_EQ(late->at(0).offset, 100u);

    // Sync samples: 0 and numbers above N are ignored.
    auto sync = m4::sample_table::read(table({stsz_uniform(10, 3), stco({0}), stsc({{1, 3}}), stts({{3, 1}}),
                                              full("stss", 0, u32(3) + u32(1) + u32(0) + u32(8))}));
    // The numbers in stss count from 1, so entry 1 marks index 0.
    EXPECT_TRUE(sync->at(0).sync);
    EXPECT_FALSE(sync->at(1).sync);
    EXPECT_FALSE(sync->at(2).sync);

    // co64 above 4 GiB, stz2 with 8-bit fields.
    auto big = m4::sample_table::read(
        table({full("stz2", 0, std::string(3, '\0') + u8(8) + u32(3) + u8(10) + u8(20) + u8(30)),
               full("co64", 0, u32(1) + u64(0x1'2345'6789ull)), stsc({{1, 3}}), stts({{3, 1}})}));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->at(0).offset, 0x1'2345'6789ull);
    EXPECT_EQ(big->at(1).size, 20u);
    // The third sample starts after the first two, 10 + 20 bytes into the chunk.
    EXPECT_EQ(big->at(2).offset, 0x1'2345'6789ull + 30);
}

TEST(Mp4SampleTable, InconsistenciesAndHostileCounts) {
    // A consistent set of boxes; each case below removes or damages one of them, so the detail in
    // the error can only come from that one.
    const std::string ok_sizes = stsz_uniform(10, 3), ok_co = stco({0}), ok_sc = stsc({{1, 3}}),
                      ok_ts = stts({{3, 1}});
    // Counts must be checked against the bytes present before anything is read or reserved. The
    // stco count 0x40000000 times 4 bytes is 2^32, which would wrap to 0 in 32-bit arithmetic and
    // pass a careless check. The second stsc entry has only its first chunk and lacks the sample
    // count, which is an error.
    struct Case {
        std::string stbl;
        const char* detail;
    } cases[] = {
        {table({ok_sizes, ok_sc, ok_ts}), "no stco or co64"},
        {table({ok_co, ok_sc, ok_ts}), "no stsz"},
        {table({ok_sizes, ok_co, ok_sc}), "no stts"},
        {table({full("stsz", 0, u32(0) + u32(4) + u32(1) + u32(2) + u32(3)), ok_co, ok_sc, ok_ts}),
         "stsz entry"},
        {table({full("stsz", 0, u32(0)), ok_co, ok_sc, ok_ts}), "stsz count"},
        {table({ok_sizes, full("stco", 0, u32(0x40000000)), ok_sc, ok_ts}), "stco entry"},
        {table({ok_sizes, full("co64", 0, u32(2) + u64(1)), ok_sc, ok_ts}), "co64 entry"},
        {table({ok_sizes, ok_co, full("stsc", 0, u32(2) + u32(1) + u32(1) + u32(1) + u32(2)), ok_ts}),
         "stsc entry"},
        {table({ok_sizes, ok_co, ok_sc, full("stts", 0, u32(1000000))}), "stts entry"},
        {table({ok_sizes, ok_co, ok_sc, ok_ts, full("stss", 0, "")}), "stss count"},
    };
    for (const auto& c : cases) {
        auto r = m4::sample_table::read(c.stbl);
        ASSERT_FALSE(r) << c.detail;
        EXPECT_EQ(r.error().text(), std::string("inconsistent sample table: ") + c.detail);
    }
    // The last run without its third field still reads.
    EXPECT_TRUE(
        m4::sample_table::read(table({ok_sizes, ok_co, full("stsc", 0, u32(1) + u32(1) + u32(3)), ok_ts})));

    // A uniform size with a count of four billion and a run of four billion samples: listing
    // stops where the samples would hold more bytes than the file, each costing at least 4.
    bool cut = false;
    auto huge = m4::sample_table::read(
        table({stsz_uniform(1, 0xFFFFFFFFu), ok_co, stsc({{1, 0xFFFFFFFFu}}), ok_ts}), 5000, &cut);
    ASSERT_TRUE(huge);
    // 5000 / 4 = 1250: a 1-byte sample is charged the minimum of 4.
    EXPECT_EQ(huge->size(), 1250u);
    EXPECT_TRUE(cut);
    auto whole = m4::sample_table::read(table({stsz_uniform(1000, 5), ok_co, stsc({{1, 5}}), stts({{5, 1}})}),
                                        5000, &cut);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 5u);
    // Five samples of 1000 bytes use up the 5000 exactly, which is not a cut. The flag was still
    // true from the call before, so it must be reset as well as set.
    EXPECT_FALSE(cut);
}

TEST(Mp4Tracks, TrackWithoutSampleTableIsLeftOut) {
    auto r = read(moov_with(box("trak", tkhd(1) + box("mdia", mdhd(1000, 1) + hdlr("vide", "x")))));
    ASSERT_TRUE(r);
    // Only the track is dropped; the movie itself still reads without an error.
    EXPECT_TRUE(r->tracks.empty());
}

TEST(Mp4Tracks, TracksShareOneBudgetOfTheFilesBytes) {
    // Three tracks of 2 000 samples of 100 bytes in a file of about 300 KB: all listed. Then
    // forty tracks each claiming four billion one-byte samples: together they list no more than
    // the file's size allows (each sample costing at least 4 bytes), not that much each.
    TrackSpec spec;
    spec.uniform_size = 100;
    std::vector<TrackSamples> three(
        3, TrackSamples{spec, std::vector<std::string>(2000, std::string(100, 'x')), 1001});
    const std::string fair = movie(three);
    auto ok = read(fair);
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->tracks.size(), 3u);
    for (const auto& t : ok->tracks) {
        EXPECT_EQ(t.samples.size(), 2000u);
        // The samples' bytes are really in the file, so even their sum over three tracks stays
        // within its size.
        EXPECT_FALSE(t.samples_cut);
    }

    std::string traks;
    for (std::uint32_t id = 1; id <= 40; ++id) {
        const std::uint32_t n = 0xFFFFFFFFu;
        traks +=
            box("trak",
                tkhd(id) +
                    box("mdia", mdhd(1000, 1000) + hdlr("meta", "GoPro MET") +
                                    box("minf", box("stbl", table({full("stsd", 0, u32(1) + stsd_entry(spec)),
                                                                   stts({{n, 1}}), stsc({{1, n}}),
                                                                   stsz_uniform(1, n), stco({16})})))));
    }
    // The mdat gives the file some real size, so that the shared budget allows a good number of
    // samples before it runs out.
    const std::string hostile =
        box("ftyp", "mp41" + u32(0) + "mp41") + box("mdat", std::string(100000, '\0')) + moov_with(traks);
    auto many = read(hostile);
    ASSERT_TRUE(many);
    ASSERT_EQ(many->tracks.size(), 40u);
    std::uint64_t listed = 0;
    for (const auto& t : many->tracks) listed += t.samples.size();
    // The total over all forty tracks equals the budget of a single file, rounded down by the
    // integer division.
    EXPECT_EQ(listed, hostile.size() / m4::sample_table::kSampleCost);
    EXPECT_TRUE(many->tracks[0].samples_cut);
    // The budget is spent in track order, so nothing is left for the last track. It stays in the
    // list with no samples, unlike a track that has no sample table.
    EXPECT_TRUE(many->tracks[39].samples.empty());
}
