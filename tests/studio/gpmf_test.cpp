// The telemetry track of an export: device blocks item by item, containers within their repeat,
// STMP rebasing, the one-track MP4 read back by our reader, ffprobe and exiftool.
#include "brimo-gpmf/gpmf.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>

#include "brimo-mp4/movie.hpp"
#include "format_builders.hpp"
#include "studio/gpmf.hpp"
#include "system/platform.hpp"

namespace {

using namespace studio::gpmf;

// One item as the bytes say, with its data and its nested items.
struct Item {
    std::string key;
    // Type 0 marks a container; its data are further items. The data length is size × repeat, and
    // a container uses size 4, so its repeat counts 4-byte words.
    std::uint8_t type = 0, size = 0;
    std::uint16_t repeat = 0;
    // Holds the size × repeat bytes without the zero padding that follows them in the stream.
    Bytes data;
    std::vector<Item> children;
};

// Big-endian read of n bytes from at. There is no bounds check, so the caller must have at + n
// bytes there; beyond n = 4 the first bytes are shifted out of the result.
std::uint32_t be(const Bytes& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}
std::uint64_t be64(const Bytes& b) {
    return (std::uint64_t{be(b, 0, 4)} << 32) | be(b, 4, 4);
}

// Parses a sequence of items; fails the test on a bad length or padding.
std::vector<Item> parse(const Bytes& b) {
    // Each item is an 8-byte header (key 4, type 1, size 1, repeat 2), its data, then zeros up to
    // a multiple of 4.
    std::vector<Item> out;
    std::size_t at = 0;
    while (at < b.size()) {
        EXPECT_LE(at + 8, b.size());
        // EXPECT_LE records the failure but carries on, so this break keeps the header reads below
        // inside the buffer.
        if (at + 8 > b.size()) break;
        Item it;
        it.key.assign(b.begin() + static_cast<std::ptrdiff_t>(at),
                      b.begin() + static_cast<std::ptrdiff_t>(at + 4));
        it.type = b[at + 4], it.size = b[at + 5];
        it.repeat = static_cast<std::uint16_t>(be(b, at + 6, 2));
        const std::size_t len = std::size_t{it.size} * it.repeat;
        EXPECT_LE(at + 8 + len, b.size()) << it.key;
        // The end is clamped to the buffer: a length running past it has been reported just above,
        // and the copy must still stay in range.
        it.data.assign(b.begin() + static_cast<std::ptrdiff_t>(at + 8),
                       b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + 8 + len)));
        if (it.type == 0) it.children = parse(it.data);
        // Rounds the data length up to a multiple of 4: a 13-byte name takes (13 + 3) / 4 * 4 = 16
        // bytes, so three zeros follow it.
        const std::size_t next = at + 8 + (len + 3) / 4 * 4;
        for (std::size_t k = at + 8 + len; k < next && k < b.size(); ++k)
            EXPECT_EQ(b[k], 0) << "padding of " << it.key;
        at = next;
        out.push_back(std::move(it));
    }
    return out;
}

// Looks at direct children and returns the first with this key, or nullptr. The pointer leads into
// parent, so a parent taken from a temporary parse() result must be copied first if the pointer is
// kept.
const Item* child(const Item& parent, const std::string& key) {
    for (const Item& c : parent.children)
        if (c.key == key) return &c;
    return nullptr;
}

std::string text(const Item& it) {
    return {it.data.begin(), it.data.end()};
}

GpmfChannel every_tenth(std::string name, std::string unit, int count) {
    GpmfChannel c{std::move(name), std::move(unit), {}, {}};
    for (int k = 0; k < count; ++k) {
        c.times.push_back(k * 0.1);
        c.values.push_back(static_cast<float>(k) * 1.5f);
    }
    return c;
}

TEST(StudioGpmf, OneWindowOfOneChannelItemByItem) {
    const std::vector<GpmfChannel> chans = {every_tenth("gps_speed_kmh", "km/h", 30)};
    // One running sample count per channel, which write_klv advances; the same vector has to go
    // into successive windows for TSMP to continue.
    std::vector<std::uint32_t> counters(1, 0);
    // The window includes its start and excludes its end: samples 0 to 9 fall in it, and the one
    // at 1.0 s belongs to the next. The 250000 is an offset in microseconds added to the STMP
    // times.
    const auto block = write_klv(chans, 0.0, 1.0, 250000, counters);
    ASSERT_TRUE(block);
    const auto top = parse(*block);
    ASSERT_EQ(top.size(), 1u);
    const Item& devc = top[0];
    EXPECT_EQ(devc.key, "DEVC");
    EXPECT_EQ(devc.type, 0);
    EXPECT_EQ(devc.size, 4);
    EXPECT_EQ(devc.repeat * 4u, devc.data.size());
    ASSERT_EQ(devc.children.size(), 3u);
    EXPECT_EQ(devc.children[0].key, "DVID");
    EXPECT_EQ(devc.children[0].type, 'L');
    EXPECT_EQ(devc.children[0].data, (Bytes{'Q', 'R', 'N', 0}));
    EXPECT_EQ(devc.children[1].key, "DVNM");
    EXPECT_EQ(text(devc.children[1]), "Quarn");
    const Item& strm = devc.children[2];
    EXPECT_EQ(strm.key, "STRM");
    std::vector<std::string> keys;
    for (const Item& c : strm.children) keys.push_back(c.key);
    // The order counts: in GPMF the items describing a stream come before its data, so the values
    // stand last.
    EXPECT_EQ(keys, (std::vector<std::string>{"STMP", "TSMP", "STNM", "SIUN", "QR00"}));
    EXPECT_EQ(be64(child(strm, "STMP")->data), 250000u);
    EXPECT_EQ(child(strm, "STMP")->type, 'J');
    // TSMP is the total including this block's own samples, hence 10 here and 20 after the second
    // window.
    EXPECT_EQ(be(child(strm, "TSMP")->data, 0, 4), 10u);
    EXPECT_EQ(child(strm, "STNM")->size, 13);
    EXPECT_EQ(text(*child(strm, "STNM")), "gps_speed_kmh");
    EXPECT_EQ(child(strm, "SIUN")->size, 4);
    const Item& q = *child(strm, "QR00");
    EXPECT_EQ(q.type, 'f');
    EXPECT_EQ(q.size, 4);
    EXPECT_EQ(q.repeat, 10);
    ASSERT_EQ(q.data.size(), 40u);
    // The tenth float starts at byte 9 × 4 = 36 and holds 9 × 1.5 = 13.5.
    EXPECT_EQ(std::bit_cast<float>(be(q.data, 36, 4)), 13.5f);
    EXPECT_EQ(counters[0], 10u);

    // The next window counts on, starting at its own first sample.
    const auto next = write_klv(chans, 1.0, 2.0, 250000, counters);
    ASSERT_TRUE(next);
    // Copied out, because the parsed tree is a temporary that is gone after this statement.
    const Item strm2 = parse(*next)[0].children[2];
    EXPECT_EQ(be(child(strm2, "TSMP")->data, 0, 4), 20u);
    // The first sample of this window is at 1.0 s: 1,000,000 µs plus the offset of 250,000.
    EXPECT_EQ(be64(child(strm2, "STMP")->data), 1250000u);
}

TEST(StudioGpmf, NamesUnitsAndValueKeys) {
    struct Case {
        std::string name, expected;
    } cases[] = {{"Régime", "R_gime"},
                 {std::string(300, 'a'), std::string(255, 'a')},
                 {"tab\there", "tab_here"},
                 {"a→b", "a_b"},
                 {"", ""}};
    // A character outside ASCII becomes one underscore however many UTF-8 bytes it has: two for é,
    // three for the arrow. The cut at 255 matches the item's one-byte size field.
    for (const Case& c : cases) EXPECT_EQ(sanitize_text(c.name), c.expected) << c.name;
    EXPECT_EQ(value_key(0), "QR00");
    EXPECT_EQ(value_key(7), "QR07");
    EXPECT_EQ(value_key(99), "QR99");
    EXPECT_EQ(value_key(100), "QR00");

    // 101 channels, one without a unit: the last one is QR00 again; no SIUN without a unit.
    std::vector<GpmfChannel> chans;
    for (int i = 0; i < 101; ++i)
        chans.push_back({"c" + std::to_string(i), i == 100 ? "" : "u", {0.5}, {1.0f}});
    // Left empty on purpose: write_klv grows it to one count per channel, as the last check of
    // this test shows.
    std::vector<std::uint32_t> counters;
    const auto block = write_klv(chans, 0.0, 1.0, 0, counters);
    ASSERT_TRUE(block);
    const auto devc = parse(*block);
    ASSERT_EQ(devc.size(), 1u);
    // DVID and DVNM come first, then one STRM per channel, so children[2] is the stream of channel
    // 0.
    ASSERT_EQ(devc[0].children.size(), 2u + 101u);
    const Item& last = devc[0].children.back();
    EXPECT_EQ(text(*child(last, "STNM")), "c100");
    EXPECT_TRUE(child(last, "QR00"));
    EXPECT_FALSE(child(last, "SIUN"));
    EXPECT_TRUE(child(devc[0].children[2], "SIUN"));
    EXPECT_EQ(counters.size(), 101u);
}

TEST(StudioGpmf, LargeWindowsSplitIntoContainersWithinTheirRepeat) {
    // 70,000 samples in one window, and three such channels: every sample is written, in streams
    // and device blocks whose data fits the 16-bit repeat.
    std::vector<GpmfChannel> chans;
    // A 16-bit repeat of 4-byte units ends at 65535 × 4 = 262,140 bytes. One channel here has
    // 70,000 × 4 = 280,000 bytes of values, so even a single stream has to be split. The last time
    // is 0.69999 s, which keeps all samples in the window.
    for (int c = 0; c < 3; ++c) {
        GpmfChannel ch{"ch" + std::to_string(c), "m", {}, {}};
        for (int k = 0; k < 70000; ++k)
            ch.times.push_back(k * 1e-5), ch.values.push_back(static_cast<float>(k));
        chans.push_back(std::move(ch));
    }
    std::vector<std::uint32_t> counters(3, 0);
    const auto block = write_klv(chans, 0.0, 1.0, 0, counters);
    ASSERT_TRUE(block);
    EXPECT_EQ(counters, (std::vector<std::uint32_t>{70000, 70000, 70000}));
    const auto devcs = parse(*block);
    EXPECT_GT(devcs.size(), 1u);
    // Keyed by stream name, so the parts of a channel are joined again in the order they were
    // written, whichever device block holds them.
    std::map<std::string, std::vector<float>> values;
    std::map<std::string, std::vector<std::uint32_t>> tsmp;
    for (const Item& d : devcs) {
        EXPECT_EQ(d.key, "DEVC");
        // parse() takes size × repeat bytes and stops at the buffer's end, so this equality needs
        // a unit size of 4 and data that lie wholly in the buffer.
        EXPECT_EQ(d.repeat * 4u, d.data.size());
        ASSERT_GE(d.children.size(), 3u);
        for (const Item& s : d.children) {
            if (s.key != "STRM") continue;
            EXPECT_EQ(s.repeat * 4u, s.data.size());
            const std::string name = text(*child(s, "STNM"));
            tsmp[name].push_back(be(child(s, "TSMP")->data, 0, 4));
            for (const Item& v : s.children)
                if (v.type == 'f')
                    for (std::size_t k = 0; k < v.data.size(); k += 4)
                        values[name].push_back(std::bit_cast<float>(be(v.data, k, 4)));
        }
    }
    for (int c = 0; c < 3; ++c) {
        const std::string name = "ch" + std::to_string(c);
        ASSERT_EQ(values[name].size(), 70000u);
        // Checks eight positions, 0 to 69993. Whole numbers this small are exact in a float, so
        // plain equality holds.
        for (int k = 0; k < 70000; k += 9999)
            EXPECT_EQ(values[name][static_cast<std::size_t>(k)], static_cast<float>(k));
        // The last part's TSMP is the channel's total, and the rising order shows that the parts
        // follow each other in time.
        EXPECT_EQ(tsmp[name].back(), 70000u);
        EXPECT_TRUE(std::is_sorted(tsmp[name].begin(), tsmp[name].end()));
    }

    // The camera's reader sees the same streams.
    std::size_t read = 0;
    // The view does not own the bytes: block has to outlive the iterator.
    const std::string_view view(reinterpret_cast<const char*>(block->data()), block->size());
    brimo_gpmf::klv::KlvIter it(view);
    while (auto item = it.next()) {
        const auto dev = brimo_gpmf::klv::parse(*item);
        ASSERT_TRUE(dev);
        EXPECT_EQ(dev->name, "Quarn");
        for (const auto& s : dev->streams) read += s.samples.size();
    }
    EXPECT_EQ(read, 3u * 70000u);
}

TEST(StudioGpmf, EmptyWindowsAndSyntheticSamples) {
    const std::vector<GpmfChannel> chans = {{"a", "", {0.2, 2.5, 2.6}, {1, 2, 3}}};
    std::vector<std::uint32_t> counters(1, 0);
    // No sample lies between 1 s and 2 s, so there is no block at all, rather than one with empty
    // streams.
    EXPECT_FALSE(write_klv(chans, 1.0, 2.0, 0, counters));
    EXPECT_FALSE(write_klv({}, 0.0, 10.0, 0, counters));
    const auto samples = synthetic_samples(chans, 3, counters);
    ASSERT_EQ(samples.size(), 3u);
    for (const auto& s : samples) EXPECT_EQ(s.duration, 1000u);
    // The empty middle second still gets a sample, a bare DEVC header with repeat 0, so the third
    // second keeps its place in the track.
    EXPECT_EQ(samples[1].payload, (Bytes{'D', 'E', 'V', 'C', 0, 4, 0, 0}));
    const Item strm = parse(samples[2].payload)[0].children[2];
    // One sample in the first second and two in the third: 1 + 2 = 3.
    EXPECT_EQ(be(child(strm, "TSMP")->data, 0, 4), 3u);
    EXPECT_EQ(child(strm, "QR00")->repeat, 2);
    // A time before 0 is written as STMP 0.
    const std::vector<GpmfChannel> early = {{"a", "", {0.25}, {1}}};
    const auto b = write_klv(early, 0.0, 1.0, -1000000, counters);
    // 250,000 − 1,000,000 µs is below zero, which the unsigned 64-bit STMP cannot hold.
    EXPECT_EQ(be64(child(parse(*b)[0].children[2], "STMP")->data), 0u);
}

Bytes stmp_payload(std::uint64_t first, std::uint64_t second) {
    // A camera-like payload: DEVC{ DVNM, STRM{STMP, ...}, STRM{STMP} }.
    Bytes s1, s2, dev, out;
    Bytes v;
    // Eight bytes, highest first, as be64 reads them back.
    for (int k = 7; k >= 0; --k) v.push_back(static_cast<std::uint8_t>(first >> (8 * k)));
    klv_item(s1, "STMP", 'J', 8, 1, v);
    klv_item(s1, "ACCL", 's', 6, 1, Bytes{0, 1, 0, 2, 0, 3});
    v.clear();
    for (int k = 7; k >= 0; --k) v.push_back(static_cast<std::uint8_t>(second >> (8 * k)));
    klv_item(s2, "STMP", 'J', 8, 1, v);
    klv_item(dev, "DVNM", 'c', 4, 1, Bytes{'C', 'a', 'm', '!'});
    // The repeat is in 4-byte words, which works because items are padded: STMP takes 16 bytes and
    // the 6-byte ACCL 8 + 8, so s1 has 32 bytes and repeat 8.
    klv_item(dev, "STRM", 0, 4, static_cast<std::uint16_t>(s1.size() / 4), s1);
    klv_item(dev, "STRM", 0, 4, static_cast<std::uint16_t>(s2.size() / 4), s2);
    klv_item(out, "DEVC", 0, 4, static_cast<std::uint16_t>(dev.size() / 4), dev);
    return out;
}

TEST(StudioGpmf, StmpRebasedInPlaceAndFirstFound) {
    Bytes p = stmp_payload(5000000, 9000000);
    EXPECT_EQ(first_stmp(p), 5000000u);
    // Subtracts the base from both STMP values, stopping at 0: 5,000,000 − 6,000,000 gives 0 and
    // 9,000,000 − 6,000,000 gives 3,000,000.
    rebase_stmp(p, 6000000);
    EXPECT_EQ(first_stmp(p), 0u);
    const auto strm2 = parse(p)[0].children[2];
    EXPECT_EQ(be64(child(strm2, "STMP")->data), 3000000u);
    EXPECT_EQ(parse(p)[0].children[1].children[1].data, (Bytes{0, 1, 0, 2, 0, 3})) << "untouched";

    // A zero key ends the walk of its container; a truncated payload is left as it is.
    Bytes z;
    // The explicit length 4 is needed: built from the literal alone, the string would end at the
    // first zero byte and be empty.
    klv_item(z, std::string("\0\0\0\0", 4), 'J', 8, 1, Bytes(8, 0));
    Bytes tail = stmp_payload(7, 8);
    z.insert(z.end(), tail.begin(), tail.end());
    // A complete device block with two STMP items follows the zero key, yet nothing is found,
    // because the walk does not resume after it.
    EXPECT_FALSE(first_stmp(z));
    // 20 bytes are the DEVC header (8) and the DVNM item (12). The header still announces 19 × 4 =
    // 76 bytes of data, of which 12 are left.
    Bytes cut(p.begin(), p.begin() + 20);
    const Bytes before = cut;
    rebase_stmp(cut, 1);
    EXPECT_EQ(cut, before);
    EXPECT_FALSE(first_stmp(Bytes{}));
}

TEST(StudioGpmf, Mp4BoxesAndTablesReadBack) {
    // The length field counts its own 8-byte header: 8 + 2 = 10. A full box adds four bytes of
    // version and flags, hence 12 with an empty body.
    EXPECT_EQ(mp4_box("free", Bytes{1, 2}), (Bytes{0, 0, 0, 10, 'f', 'r', 'e', 'e', 1, 2}));
    EXPECT_EQ(mp4_full_box("url ", 1, {}), (Bytes{0, 0, 0, 12, 'u', 'r', 'l', ' ', 0, 0, 0, 1}));

    std::vector<GpmfSample> samples = {
        {Bytes(100, 1), 1001}, {Bytes(200, 2), 1001}, {Bytes(50, 3), 1001}, {Bytes(4, 4), 1002}};
    const auto bytes = mp4_bytes(samples, 30000);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(Bytes(bytes->begin(), bytes->begin() + 8), (Bytes{0, 0, 0, 24, 'f', 't', 'y', 'p'}));
    auto movie = brimo_mp4::read_movie(brimo_mp4::memory_source(std::string(bytes->begin(), bytes->end())));
    ASSERT_TRUE(movie) << movie.error().text();
    ASSERT_EQ(movie->tracks.size(), 1u);
    const auto& t = movie->tracks[0];
    EXPECT_EQ(t.codec.view(), "gpmd");
    EXPECT_EQ(t.handler, brimo_mp4::HandlerKind::Meta);
    EXPECT_EQ(t.handler_name, "GoPro MET");
    EXPECT_EQ(t.timescale, 30000u);
    ASSERT_EQ(t.samples.size(), 4u);
    // The first payload follows the 24-byte ftyp box and one 8-byte box header: 24 + 8 = 32. The
    // others follow without gaps: 32 + 100, + 200, + 50.
    const std::uint64_t offsets[] = {32, 132, 332, 382};
    const std::uint32_t durations[] = {1001, 1001, 1001, 1002};
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(t.samples[k].offset, offsets[k]);
        EXPECT_EQ(t.samples[k].duration, durations[k]);
        EXPECT_EQ(t.samples[k].size, samples[k].payload.size());
    }
    EXPECT_EQ(movie->timescale, 30000u);
    // The sum of the durations, 3 × 1001 + 1002.
    EXPECT_EQ(movie->duration, 4005u);
    // The 'stts' holds two runs.
    const std::string s(bytes->begin(), bytes->end());
    const auto at = s.find("stts");
    ASSERT_NE(at, std::string::npos);
    // find() gives the position of the box type. Four bytes of type and four of version and flags
    // precede the run count at + 8; then come pairs of sample count and duration, here 3 × 1001
    // and 1 × 1002.
    EXPECT_EQ(be(*bytes, at + 8, 4), 2u);
    EXPECT_EQ(be(*bytes, at + 12, 4), 3u);
    EXPECT_EQ(be(*bytes, at + 16, 4), 1001u);
    EXPECT_EQ(be(*bytes, at + 20, 4), 1u);
    EXPECT_EQ(be(*bytes, at + 24, 4), 1002u);
}

TEST(StudioGpmf, Mp4BeyondFourGibibytesFailsWithAText) {
    // 4097 samples of 1 MiB would pass 4 GiB: refused before anything is assembled.
    std::vector<GpmfSample> samples(4097);
    // 4097 × 1,048,576 = 4,296,015,872 bytes, just over 2^32 = 4,294,967,296. The payloads are
    // really allocated, so this test needs more than 4 GiB of memory.
    for (auto& s : samples) s.payload.resize(std::size_t{1} << 20), s.duration = 1;
    const auto r = mp4_bytes(samples, 1000);
    ASSERT_FALSE(r);
    // Looks for the figure alone, which leaves the wording of the message free.
    EXPECT_NE(r.error().find("4"), std::string::npos);
    fmtb::TempDir dir;
    EXPECT_FALSE(write_mp4(dir.path / "big.mp4", samples, 1000));
    // The refusal must come before the file is created, so that no partial file stays behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path / "big.mp4"));
    // A folder where the file should be: the system's text.
    std::filesystem::create_directories(dir.path / "folder.mp4");
    const auto w = write_mp4(dir.path / "folder.mp4", std::vector<GpmfSample>{{Bytes(8, 0), 1}}, 1000);
    ASSERT_FALSE(w);
    EXPECT_FALSE(w.error().empty());
}

// Returns the program's output, or a text starting with "failed: " and the reason. The searches in
// the caller then miss, and their messages print that reason.
std::string run(std::vector<std::string> argv) {
    auto r = sys::platform::run_program(argv);
    return r && r->exit_code == 0 ? r->out : std::string("failed: ") + (r ? r->err : r.error());
}

TEST(StudioGpmf, FfprobeSeesOneGpmdStreamAndExiftoolReadsTheValues) {
    if (!sys::platform::program_on_path("ffprobe") || !sys::platform::program_on_path("exiftool"))
        GTEST_SKIP() << "ffprobe or exiftool missing";
    std::vector<GpmfChannel> chans = {every_tenth("gps_speed_kmh", "km/h", 30), {"Régime", "", {}, {}}};
    // Times 0.5, 1.5 and 2.5 s put one value in each one-second window: 4000, 4250 and 4500.
    for (int k = 0; k < 3; ++k)
        chans[1].times.push_back(k * 1.0 + 0.5), chans[1].values.push_back(4000.0f + 250.0f * k);
    std::vector<std::uint32_t> counters;
    const auto samples = synthetic_samples(chans, 3, counters);
    fmtb::TempDir dir;
    const auto path = dir.path / "track.mp4";
    ASSERT_TRUE(write_mp4(path, samples, 1000));

    // The "file:" prefix stops ffprobe from taking a colon in the path for a protocol name.
    const std::string streams =
        run({"ffprobe", "-v", "error", "-show_streams", "file:" + std::filesystem::absolute(path).string()});
    EXPECT_EQ(std::count(streams.begin(), streams.end(), '\n') > 0, true) << streams;
    std::size_t n = 0;
    // The step past each match makes the search go on; the closing "[/STREAM]" does not match.
    for (std::size_t at = 0; (at = streams.find("[STREAM]", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(n, 1u) << streams;
    EXPECT_NE(streams.find("codec_type=data"), std::string::npos) << streams;
    EXPECT_NE(streams.find("codec_tag_string=gpmd"), std::string::npos) << streams;

    // -ee reads the timed samples inside the track, -u shows tags exiftool does not know, such as
    // the QR keys, and -a keeps repeated tags, which each second brings again.
    const std::string exif = run({"exiftool", "-ee", "-u", "-G3", "-a", path.string()});
    // Every second's device, the stream names and units, and the values as written.
    EXPECT_NE(exif.find("Quarn"), std::string::npos) << exif;
    EXPECT_NE(exif.find("gps_speed_kmh"), std::string::npos) << exif;
    EXPECT_NE(exif.find("R_gime"), std::string::npos) << exif;
    EXPECT_NE(exif.find("km/h"), std::string::npos) << exif;
    EXPECT_NE(exif.find("4250"), std::string::npos) << exif;
    EXPECT_NE(exif.find("43.5"), std::string::npos) << exif;  // sample 29 of the speed
}

}  // namespace
