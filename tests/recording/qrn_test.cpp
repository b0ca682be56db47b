/*
 * Checks the QRN save format from both ends: files assembled by hand test the reader against the
 * byte layout, and recordings sent through encode or save and then load_bytes or load_file test
 * the writer. Fixture keeps the metadata text and raw blobs, and its bytes() compresses and frames
 * them. Blobs must stand in the order the metadata implies: the dataset's times first if its axis
 * is Array, then one per channel, a channel's own Array times following its values. Tests that
 * compare messages set the language first, because the texts depend on it. Files go to one folder
 * per process.
 */
#include "recording/qrn.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "analysis/channel_samples.hpp"
#include "recording/logger_csv.hpp"
#include "recording/qrn_meta_json.hpp"
#include "recording/sparse_text.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"

namespace fs = std::filesystem;

namespace {

// Builds save files byte by byte, independently of the writer.
struct Fixture {
    // Header word checked by the reader before anything else is decoded; it is separate from the
    // format key inside the metadata.
    std::uint32_t version = 1;
    // Uncompressed JSON text; bytes() deflates it and records both sizes.
    std::string meta;
    // Uncompressed contents in file order. Nothing checks them against the metadata here, so a
    // test can make the two disagree on purpose.
    std::vector<std::string> blobs;
    std::string magic = "QRN1";

    // compressBound gives the worst-case length to allocate, compress2 overwrites n with the
    // length really used, and the resize cuts the unused tail, which would otherwise end up in the
    // file.
    static std::string z(const std::string& raw) {
        uLongf n = compressBound(static_cast<uLong>(raw.size()));
        std::string out(n, '\0');
        compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 6);
        out.resize(n);
        return out;
    }
    // Appends the low byte first whatever the host's byte order: 258 becomes 02 01 00 00.
    static void u32(std::string& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
    }
    // Lays out the magic at 0, the version at 4, the compressed metadata size at 8, its raw size
    // at 12 and the compressed metadata from 16. Then come the blob count and, per blob,
    // compressed size, raw size and zlib stream. Tests that patch or walk a file compute their
    // offsets from this layout.
    std::string bytes() const {
        std::string out = magic;
        const std::string mz = z(meta);
        u32(out, version);
        u32(out, static_cast<std::uint32_t>(mz.size()));
        u32(out, static_cast<std::uint32_t>(meta.size()));
        out += mz;
        u32(out, static_cast<std::uint32_t>(blobs.size()));
        for (const auto& b : blobs) {
            const std::string bz = z(b);
            u32(out, static_cast<std::uint32_t>(bz.size()));
            u32(out, static_cast<std::uint32_t>(b.size()));
            out += bz;
        }
        return out;
    }
};

// Copies the values as they lie in memory, so the bytes are little-endian on a little-endian host.
// The element type has to be spelled out where a literal's own type has another width, as for
// std::uint16_t codes.
template <class T>
std::string le(std::initializer_list<T> values) {
    std::string out;
    for (T v : values) {
        char b[sizeof(T)];
        std::memcpy(b, &v, sizeof v);
        out.append(b, sizeof b);
    }
    return out;
}

// The extra text lands after the channels array, so it must start with its own comma; time and
// channels are pasted in as finished JSON.
std::string meta_json(const std::string& time, const std::string& channels, const std::string& extra = "") {
    return R"({"format":1,"app_version":"0299","source":"src.csv","time":)" + time + R"(,"channels":[)" +
           channels + "]" + extra + "}";
}
// The name is pasted in without escaping, so it must not hold quotes or backslashes. The default
// axis makes the channel use the dataset's times.
std::string chan(const std::string& name, std::uint32_t n, const std::string& enc,
                 const std::string& time = "\"Shared\"") {
    return R"({"name":")" + name + R"(","filter":"None","n":)" + std::to_string(n) + R"(,"enc":)" + enc +
           R"(,"time":)" + time + "}";
}

// A small valid file: Segments dataset axis, a U8 channel and an F64 channel with own times.
Fixture sample_fixture() {
    Fixture f;
    f.meta = meta_json(
        R"({"Segments":[[0.0,0.5,3]]})",
        chan("u8", 3, R"({"U8":{"scale":0.5,"offset":10}})") + "," + chan("f64", 2, R"("F64")", R"("Array")"),
        R"(,"epoch_utc":1700000000.0)");
    // The length 3 is given because the text starts with a zero byte, which would end a plain C
    // string. Codes 0, 1 and 255 decode with scale 0.5 and offset 10 to 10, 10.5 and 137.5. The
    // second blob holds two values and then their two times; the dataset axis is made of segments
    // and needs no blob.
    f.blobs = {std::string("\x00\x01\xff", 3), le<double>({1.5, -2.25}) + le<double>({0.1, 0.2})};
    return f;
}

// The name passed here becomes the source of the loaded recording, while the source in the
// metadata is returned beside it.
std::expected<recording::qrn::LoadedSave, std::string> load(const Fixture& f) {
    return recording::qrn::load_bytes(f.bytes(), "in.qrn");
}

// The process id keeps test processes running at the same time out of each other's files. Creating
// a folder that already exists is no error, so every test may call this.
fs::path temp_dir() {
    auto d = fs::temp_directory_path() / ("velkor_qrn_test_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
}

void write_bytes(const fs::path& p, const std::string& bytes) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the caller opens it. Earlier contents are replaced.
    std::ofstream(p, std::ios::binary) << bytes;
}

// Stricter than ==: 0.0 and -0.0 differ, and a NaN equals itself when its bits are unchanged,
// which == would deny.
bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Fewest decimal places that print `x` so that it reads back as the same double.
int places_of(double x) {
    // The first hit is the shortest form: 0.25 fails at 0 and 1 places and returns 2. NaN, which
    // equals nothing, and tiny values such as 1e-30, which print as zero at 20 places, fall
    // through to -1.
    for (int d = 0; d <= 20; ++d)
        if (std::stod(fmt::format("{:.{}f}", x, d)) == x) return d;
    return -1;
}

// Whether `back` prints as `x` at the places `x` needs: nothing of `x` was lost.
bool same_as_printed(double back, double x) {
    // Lets through the rounding that scale and offset arithmetic leaves: 0.30000000000000004
    // passes for 0.3 because both print as 0.3 at one place. A value without a place count fails,
    // so NaN cannot pass.
    const int d = places_of(x);
    return d >= 0 && std::stod(fmt::format("{:.{}f}", back, d)) == x;
}

}  // namespace

TEST(Qrn, HeaderVersionsAndMagic) {
    sys::ScopedLanguage en(sys::Lang::En);
    Fixture f = sample_fixture();
    // Both versions are read; the limit is an upper one, as the refusal of 2 below shows.
    for (std::uint32_t v : {0u, 1u}) {
        f.version = v;
        EXPECT_TRUE(load(f)) << v;
    }
    f.version = 2;
    EXPECT_EQ(load(f).error(), "QRN file of format 2 — this version only reads ≤ 1.");
    f.version = 1;
    f.magic = "QRN2";
    EXPECT_EQ(load(f).error(), "Unrecognised QRN file (magic).");
    // Fifteen bytes are one short of the sixteen-byte header, and the right magic does not help.
    // The length is explicit because the literal contains zero bytes.
    EXPECT_EQ(recording::qrn::load_bytes(std::string("QRN1\x01\0\0\0\0\0\0\0\0\0\0", 15), "x").error(),
              "Unrecognised QRN file (magic).");
    const fs::path p = temp_dir() / "short.qrn";
    write_bytes(p, "QRN1");
    EXPECT_EQ(recording::qrn::read_stream(p.string()).error(), "Unrecognised QRN file (magic).");
    // Takes over from the English scope for the rest of the test; the same short file now answers
    // in French.
    sys::ScopedLanguage fr(sys::Lang::Fr);
    EXPECT_EQ(recording::qrn::read_stream(p.string()).error(), "Fichier QRN non reconnu (magic).");
    // Compared by prefix, as the system's own reason follows.
    EXPECT_TRUE(recording::qrn::read_stream((temp_dir() / "none.qrn").string())
                    .error()
                    .starts_with("Ouverture impossible : "));
}

TEST(Qrn, DecodesEncodingsAndTimeAxes) {
    auto r = load(sample_fixture());
    ASSERT_TRUE(r) << r.error();
    const Recording& rec = r->recording;
    EXPECT_EQ(rec.source, "in.qrn");
    EXPECT_EQ(r->source, "src.csv");
    EXPECT_EQ(rec.time, (std::vector<double>{0.0, 0.5, 1.0}));
    ASSERT_EQ(rec.channels.size(), 2u);
    // Value = code * scale + offset, so 255 gives 255 * 0.5 + 10 = 137.5.
    EXPECT_EQ(rec.channels[0].values, (std::vector<double>{10.0, 10.5, 137.5}));  // 255 is a value, not a gap
    // A shared axis is shown by absent times rather than by a copy of the dataset's.
    EXPECT_FALSE(rec.channels[0].times);
    EXPECT_EQ(rec.channels[1].values, (std::vector<double>{1.5, -2.25}));
    EXPECT_EQ(rec.channels[1].times, (std::vector<double>{0.1, 0.2}));
    EXPECT_EQ(rec.epoch_utc, 1700000000.0);
    EXPECT_FALSE(r->laps);

    // U16, F32 with a NaN, a dataset time blob, segments with an empty run, a tail of 8n + 3 bytes.
    Fixture f;
    f.meta = meta_json(
        R"("Array")",
        chan("u16", 2, R"({"U16":[2,-1]})", R"({"Segments":[[10.0,0.5,1],[20.0,0.1,0],[30,1,1]]})") + "," +
            chan("f32", 2, R"({"F32":null})") + "," + chan("a", 1, "\"F64\"", "\"Array\""));
    // The dataset axis is Array, so its times take the first blob and the channels follow. The
    // "xyz" and "abc" tails are longer than the declared samples need and must be ignored without
    // shifting the times after the values.
    f.blobs = {le<double>({5.0, 6.0}), le<std::uint16_t>({3, 65535}),
               le<float>({0.1f, std::numeric_limits<float>::quiet_NaN()}) + "xyz",
               le<double>({7.0}) + le<double>({8.0}) + "abc"};
    r = load(f);
    ASSERT_TRUE(r) << r.error();
    const auto& ch = r->recording.channels;
    EXPECT_EQ(r->recording.time, (std::vector<double>{5.0, 6.0}));
    // Scale 2 and offset -1: code 3 gives 5 and the highest code, 65535, gives 131069.
    EXPECT_EQ(ch[0].values, (std::vector<double>{5.0, 131069.0}));
    // The middle run has a count of 0 and adds nothing; the other two give one time each, matching
    // the two values.
    EXPECT_EQ(ch[0].times, (std::vector<double>{10.0, 30.0}));
    // The expectation is the float widened to double, which is not the double 0.1.
    EXPECT_EQ(ch[1].values[0], static_cast<double>(0.1f));
    EXPECT_TRUE(std::isnan(ch[1].values[1]));
    EXPECT_EQ(ch[2].times, (std::vector<double>{8.0}));
    // Each run yields start + i * step for i below its count, and runs are joined in order without
    // filling the hole between them.
    EXPECT_EQ(recording::qrn::expand_segments({{10.0, 0.5, 3}, {20.0, 0.1, 0}, {30.0, 1.0, 2}}),
              (std::vector<double>{10.0, 10.5, 11.0, 30.0, 31.0}));
}

TEST(Qrn, ReaderFailures) {
    sys::ScopedLanguage en(sys::Lang::En);
    struct Case {
        const char* want;
        Fixture f;
    };
    std::vector<Case> cases;
    // Every case starts from a fresh good fixture and applies one change, so the message can be
    // put down to that change alone.
    auto add = [&](const char* want, auto&& change) {
        Fixture f = sample_fixture();
        change(f);
        cases.push_back({want, f});
    };
    // Shared points a channel at the dataset axis, so the dataset axis itself has nothing to point
    // at.
    add("Dataset time axis marked as “shared”.", [](Fixture& f) { f.meta = meta_json("\"Shared\"", ""); });
    // Two bytes for three U8 samples.
    add("Truncated value blob.", [](Fixture& f) { f.blobs[0] = "\x01\x02"; });
    // Sixteen bytes hold the two values, leaving eight for their times: one time for two values.
    add("Channel f64: time and values are misaligned.", [](Fixture& f) { f.blobs[1].resize(16 + 8); });
    // The segment declares four billion times against two values. The expected answer is the
    // mismatch, not a failure to allocate them.
    add("Channel s: time and values are misaligned.", [](Fixture& f) {
        f.meta =
            meta_json(R"({"Segments":[]})", chan("s", 2, "\"F64\"", R"({"Segments":[[0,1,4000000000]]})"));
        f.blobs = {le<double>({1, 2})};
    });
    // The metadata still names two channels, but the file ends after the first blob, with a blob
    // count of 1.
    add("Truncated blob.", [](Fixture& f) { f.blobs.pop_back(); });
    add("QRN metadata: missing field `channels` at line 1 column 75", [](Fixture& f) {
        f.meta = R"({"format":1,"app_version":"0299","source":"src.csv","time":{"Segments":[]}})";
    });
    // Inside a document the refusal carries a position: column 131 is the closing quote of "U8",
    // counted from the start of the metadata.
    add("QRN metadata: invalid type: unit variant, expected struct variant at line 1 column 131",
        [](Fixture& f) { f.meta = meta_json(R"({"Segments":[]})", chan("c", 0, "\"U8\"")); });
    add("QRN metadata: trailing characters at line 1 column 91",
        [](Fixture& f) { f.meta = meta_json(R"({"Segments":[]})", "") + " x"; });
    for (const auto& c : cases) EXPECT_EQ(load(c.f).error(), c.want) << c.f.meta;

    // Damaged framing, made on the bytes of a good file.
    const std::string good = sample_fixture().bytes();
    // Only the two low bytes of the size word are read, enough as this compressed metadata is far
    // shorter than 65536 bytes.
    const std::size_t meta_z = static_cast<unsigned char>(good[8]) | static_cast<unsigned char>(good[9]) << 8;
    // Overwrites one 32-bit word of a good file, low byte first, and loads the result from memory.
    auto patched = [&](std::size_t at, std::uint32_t v) {
        std::string b = good;
        for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
        return recording::qrn::load_bytes(b, "x");
    };
    // Start of the first blob's frame: past the header, the compressed metadata and the four-byte
    // blob count. Its compressed size is at +0, its raw size at +4 and its stream at +8.
    const std::size_t first_blob = 16 + meta_z + 4;
    EXPECT_EQ(patched(8, 1000000).error(), "Truncated QRN metadata.");
    // Raw sizes both too small and too large are inconsistent with what the stream inflates to.
    EXPECT_EQ(patched(12, 5).error(), "Inconsistent QRN metadata size.");
    EXPECT_EQ(patched(12, 0xFFFFFFF0u).error(), "Inconsistent QRN metadata size.");  // refused, not allocated
    EXPECT_EQ(patched(first_blob + 4, 0xFFFFFFF0u).error(), "Inconsistent QRN blob size.");
    EXPECT_EQ(patched(first_blob + 4, 2).error(), "Inconsistent QRN blob size.");
    EXPECT_EQ(patched(first_blob, 0xFFFFFFF0u).error(), "Truncated blob.");
    // Cut right after the metadata, where the blob count should start.
    EXPECT_EQ(recording::qrn::load_bytes(good.substr(0, 16 + meta_z), "x").error(), "Truncated QRN file.");
    std::string garbage = good;
    garbage[first_blob + 8] ^= 0x55;  // zlib header of the first blob
    EXPECT_TRUE(recording::qrn::load_bytes(garbage, "x").error().starts_with("QRN inflate failed: "));
    std::string bad_meta = good;
    // Byte 16 is the first byte of the metadata's zlib stream, so inflating fails before any JSON
    // is parsed.
    bad_meta[16] ^= 0x55;
    EXPECT_TRUE(recording::qrn::load_bytes(bad_meta, "x").error().starts_with("Unreadable QRN metadata: "));
    // A blob count that disagrees and bytes after the last blob are ignored.
    std::string extra = good + "trailing";
    // Changes the low byte of the blob count from 2 to 99; the channels in the metadata decide how
    // many blobs are read.
    extra[16 + meta_z] = 99;
    EXPECT_TRUE(recording::qrn::load_bytes(extra, "x"));
    // Nothing but the blob count: an empty recording.
    Fixture empty;
    empty.meta = meta_json(R"({"Segments":[]})", "");
    auto e = load(empty);
    ASSERT_TRUE(e) << e.error();
    EXPECT_TRUE(e->recording.channels.empty());
}

TEST(Qrn, EpochRuleAndStreamedSpan) {
    recording::qrn::Meta m;
    m.epoch_utc = 1.7e9;
    // With this app_version the second argument is subtracted from the stored epoch, giving
    // 1699999987.5, and an epoch of 5.0e8 yields none. With "0299" further down, the stored epoch
    // is returned as it is, even at 5.0e8.
    m.app_version = "quarn-fw";
    EXPECT_EQ(recording::qrn::recording_epoch(m, 12.5), 1.7e9 - 12.5);
    m.epoch_utc = 5.0e8;
    EXPECT_FALSE(recording::qrn::recording_epoch(m, 12.5));
    m.app_version = "0299";
    EXPECT_EQ(recording::qrn::recording_epoch(m, 12.5), 5.0e8);

    const fs::path dir = temp_dir();
    // The channel blob is garbage: the span never reads it.
    Fixture f = sample_fixture();
    // Inserts before the last character, the closing brace, so the video key becomes the last one
    // of the object.
    f.meta.insert(f.meta.size() - 1, R"(,"video":{"source":"velkor","file":"run1.mp4","rec_time_s":2.5})");
    std::string bytes = f.bytes();
    // Drops the end of the last blob's stream. The header and metadata stay whole, which is enough
    // for read_stream, while load_file below must fail.
    bytes.resize(bytes.size() - 5);
    write_bytes(dir / "span.qrn", bytes);
    auto s = recording::qrn::read_stream((dir / "span.qrn").string());
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->start_utc, 1700000000.0);
    // The last dataset time is 2 * 0.5 = 1.0, added to the epoch.
    EXPECT_EQ(s->end_utc, 1700000001.0);
    ASSERT_TRUE(s->video);
    EXPECT_EQ(s->video->file, "run1.mp4");
    EXPECT_FALSE(recording::qrn::load_file((dir / "span.qrn").string()));
    auto text = recording::qrn::read_metadata_text((dir / "span.qrn").string());
    ASSERT_TRUE(text);
    // The inflated metadata is returned byte for byte, not parsed and written again.
    EXPECT_EQ(*text, f.meta);

    // Explicit dataset times; then empty segments give no span.
    Fixture a;
    a.meta = meta_json(R"("Array")", "", R"(,"epoch_utc":100.0)");
    // With an Array axis the span needs the time blob: 100 plus the first time, 1.0, and 100 plus
    // the last, 4.5.
    a.blobs = {le<double>({1.0, 2.0, 4.5})};
    write_bytes(dir / "array.qrn", a.bytes());
    s = recording::qrn::read_stream((dir / "array.qrn").string());
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->start_utc, 101.0);
    EXPECT_EQ(s->end_utc, 104.5);
    // A run of zero samples has neither a first nor a last time, so the epoch alone gives no span,
    // yet the file still reads.
    a.meta = meta_json(R"({"Segments":[[5,1,0]]})", "", R"(,"epoch_utc":100.0)");
    a.blobs.clear();
    write_bytes(dir / "empty.qrn", a.bytes());
    s = recording::qrn::read_stream((dir / "empty.qrn").string());
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->start_utc);
    EXPECT_FALSE(s->end_utc);
}

TEST(Qrn, UtcText) {
    // Fractions are cut toward zero and not rounded: .9 stays in the same second, and -0.5 becomes
    // 0, not -1.
    EXPECT_EQ(recording::qrn::utc_text(1710000000.9), "2024-03-09 16:00:00 UTC");
    EXPECT_EQ(recording::qrn::utc_text(0.0), "1970-01-01 00:00:00 UTC");
    EXPECT_EQ(recording::qrn::utc_text(-0.5), "1970-01-01 00:00:00 UTC");
    EXPECT_EQ(recording::qrn::utc_text(-1.0), "1969-12-31 23:59:59 UTC");
    // A time beyond the calendar range is printed as a plain number; the last second of the year
    // 9999 is still a date.
    EXPECT_EQ(recording::qrn::utc_text(1e20), "100000000000000000000");
    EXPECT_EQ(recording::qrn::utc_text(253402300799.0), "9999-12-31 23:59:59 UTC");
}

TEST(QrnWriter, ChooseEncodingTable) {
    using K = recording::qrn::ValEnc::Kind;
    std::vector<double> quarters, ints, consts(10, 5.0), with_nan_f32{0.5, NAN, 2.0}, with_nan_f64{0.1, NAN},
        wide{0.0, 0.001, 1e9}, inf{1.0, INFINITY};
    // 256 quarter steps need the codes 0 to 255, which exactly fills U8.
    for (int i = 0; i < 256; ++i) quarters.push_back(i * 0.25);
    // The values 0 to 1000 exceed 255 codes, so the next width is expected.
    for (int i = 0; i <= 1000; ++i) ints.push_back(i);
    std::vector<double> mixed(8192);
    // Even positions hold multiples of 0.5 and odd ones 0.25, 0.75 and so on up to 2.25. A step
    // judged from the even positions alone would not fit the rest; F32 is expected and holds all
    // of these exactly.
    for (std::size_t i = 0; i < mixed.size(); ++i)
        mixed[i] = i % 2 == 0 ? 0.5 * (i % 7) : 0.25 * (2 * (i % 5) + 1);
    // Parsed from five decimals, but every sampled (even) value is a multiple of 3e-5; signed
    // values with an offset and values next to zero.
    std::vector<double> decimals(8192), signed_decimals(8192);
    for (std::size_t i = 0; i < decimals.size(); ++i) {
        // k runs from 0 to 49, so the largest value is (3 * 49 + 1) / 1e5 = 0.00148: code 148 at a
        // step of 1e-5, still within U8.
        const double k = static_cast<double>(i % 50);
        decimals[i] = (i % 2 == 0 ? 3 * k : 3 * k + 1) / 1e5;
        // The multiplier scatters j over 0 to 6000000, spreading the values over about 18 million
        // steps of 1e-5, far beyond 16 bits.
        const double j = static_cast<double>(i * 1231 % 6000001);
        signed_decimals[i] = (i % 2 == 0 ? 3 * j - 9e6 : 3 * j - 9e6 + 1) / 1e5;  // ±90.00000
    }
    // Set after the loop so that the pattern does not overwrite them: the smallest steps on both
    // sides of zero and zero itself.
    signed_decimals[1] = 1e-5;
    signed_decimals[2] = 0.0;
    signed_decimals[3] = -2e-5;
    // The expected offset is the lowest value itself, so that code 0 stands for it.
    const double signed_lo = *std::min_element(signed_decimals.begin(), signed_decimals.end());
    // Steps of 0.1 as products rather than parsed texts: a decimal grid does not give them back.
    std::vector<double> products;
    for (int i = 70; i < 370; ++i) products.push_back(i * 0.1);
    // One value with more places than the others: stored so that it comes back whole.
    std::vector<double> finer;
    // 37 and 1000 share no factor, so i * 37 % 1000 visits every residue once and the values cover
    // -5.00 to 4.99 in steps of 0.01, out of order.
    for (int i = 0; i < 1000; ++i) finer.push_back((i * 37 % 1000 - 500) / 100.0);
    finer[999] = 0.0100000001;
    struct Case {
        std::vector<double>* x;
        recording::qrn::ValEnc want;
    };
    // Constants get code 0 with the value as offset. Gaps and infinities rule out integer codes:
    // F32 is taken if every finite value survives it, as 0.5 and 2.0 do, else F64, as for 0.1. The
    // wide case would need 1e12 codes at a step of 0.001, more than 32 bits hold.
    Case cases[] = {
        {&quarters, {K::U8, 0.25, 0.0}},
        {&ints, {K::U16, 1.0, 0.0}},
        {&consts, {K::U8, 1.0, 5.0}},
        {&with_nan_f32, {K::F32}},
        {&with_nan_f64, {K::F64}},
        {&wide, {K::F64}},
        {&inf, {K::F32}},
        {&mixed, {K::F32}},
        {&decimals, {K::U8, 1e-5, 0.0}},
        {&signed_decimals, {K::U32, 1e-5, signed_lo}},
        {&products, {K::F64}},
        {&finer, {K::F64}},
    };
    for (const auto& c : cases) EXPECT_EQ(recording::qrn::choose_encoding(*c.x), c.want) << c.x->size();
    // No samples at all still needs an encoding; F32 is the fixed answer.
    EXPECT_EQ(recording::qrn::choose_encoding({}).kind, K::F32);
    // 70000 is above 65535, so U16 no longer fits although the steps are whole.
    std::vector<double> big{0.0, 1.0, 70000.0};
    EXPECT_EQ(recording::qrn::choose_encoding(big).kind, K::U32);
}

// A logger file as printed: signed channels through zero at 5 and 7 places, 1/16 steps, two
// places, gaps, 1e39, a constant, a large value with a finer one among them. Every cell read back
// from the save prints as the CSV held it, and the decimal channels are stored as codes.
TEST(QrnWriter, LoggerValuesReadBackAsPrinted) {
    constexpr int rows = 9000;
    const char* names[] = {"angle", "quat", "gyro", "throttle", "gap", "huge", "const", "lat", "fine"};
    constexpr std::size_t cols = std::size(names);
    // Keeps every cell as the text written to the CSV, which is what the loaded values are judged
    // against.
    std::vector<std::vector<std::string>> cells(cols);
    std::mt19937 rng(16);
    std::normal_distribution<double> noise;
    std::string csv = "time";
    for (const char* n : names) csv += fmt::format(",{}", n);
    csv += "\n";
    for (int i = 0; i < rows; ++i) {
        // Stays within ±1.3, so the scaled columns below have known ranges; the angle, for one,
        // stays near ±117.
        const double w = std::sin(i * 0.002) + 0.3 * std::sin(i * 0.05);
        // One cell per name, in the order of names. The gap column is empty for the first five
        // rows of every 97. Row 4321 holds 1e39, above the largest float, and row 777 holds the
        // one value with nine places.
        const std::string row[cols] = {
            fmt::format("{:.5f}", w * 90 + 0.2 * noise(rng)),
            fmt::format("{:.7f}", w * 0.7 + 0.0005 * noise(rng)),
            fmt::format("{:.4f}", std::round((w * 200 + 1.5 * noise(rng)) * 16) / 16),
            fmt::format("{:.2f}", 50 + 60 * w),
            i % 97 < 5 ? "" : fmt::format("{:.3f}", w * 12),
            i == 4321 ? "1e39" : fmt::format("{:.1f}", w * 5),
            "5.5",
            fmt::format("{:.7f}", 45.5 + 0.004 * w + 2e-7 * noise(rng)),
            i == 777 ? "12345.678900001" : fmt::format("{:.3f}", 12345 + w),
        };
        // Rows are 10 ms apart: row 4321 falls 43 seconds after the start, with the fraction .210.
        csv += sys::base::format_utc(1714557600 + i / 100) + fmt::format(".{:03}", i % 100 * 10);
        for (std::size_t c = 0; c < cols; ++c) {
            csv += "," + row[c];
            cells[c].push_back(row[c]);
        }
        csv += "\n";
    }
    auto rec = recording::data::parse_logger_csv(csv, "log.csv");
    ASSERT_TRUE(rec) << rec.error();
    ASSERT_EQ(rec->channels.size(), cols);
    auto back = recording::qrn::load_bytes(
        recording::qrn::encode(*rec, LapConfig{}, {}, std::nullopt).value(), "log.qrn");
    ASSERT_TRUE(back) << back.error();
    for (std::size_t c = 0; c < cols; ++c) {
        SCOPED_TRACE(names[c]);
        const auto& got = back->recording.channels[c].values;
        ASSERT_EQ(got.size(), static_cast<std::size_t>(rows));
        for (int i = 0; i < rows; ++i) {
            const std::string& text = cells[c][i];
            // An empty cell must come back as NaN, not as zero or a held value; there is no text
            // to compare it with.
            if (text.empty()) {
                EXPECT_TRUE(std::isnan(got[i])) << i;
                continue;
            }
            // Counts the digits after the point in the original text, so the loaded value is
            // printed with the same precision. A text with an exponent has no such count and is
            // printed in exponent form instead.
            const std::size_t dot = text.find('.');
            const int places = text.find('e') != std::string::npos || dot == std::string::npos
                                   ? 0
                                   : static_cast<int>(text.size() - dot - 1);
            const std::string printed = text.find('e') != std::string::npos
                                            ? fmt::format("{:.0e}", got[i])
                                            : fmt::format("{:.{}f}", got[i], places);
            ASSERT_EQ(std::stod(printed), std::stod(text))
                << "row " << i << ": " << text << " read back " << got[i];
        }
    }
    using K = recording::qrn::ValEnc::Kind;
    // Asks the encoder directly about the parsed values, since the loaded recording no longer
    // tells how they were stored.
    auto kind = [&](std::size_t c) { return recording::qrn::choose_encoding(rec->channels[c].values).kind; };
    // At 5 and 7 places these ranges need more than 65536 steps: lat moves only about ±0.005, but
    // that is some 100,000 steps of 1e-7.
    for (std::size_t c : {0, 1, 7}) EXPECT_EQ(kind(c), K::U32) << names[c];
    // The 1/16 grid has to be recognised: about 520 units make some 8,300 steps of 1/16, but
    // millions of steps of the four printed places.
    EXPECT_EQ(kind(2), K::U16);
    EXPECT_EQ(kind(3), K::U16);
    EXPECT_EQ(kind(6), K::U8);
    EXPECT_EQ(kind(4), K::F64);  // gaps
    EXPECT_EQ(kind(5), K::F64);  // 1e39
    EXPECT_EQ(kind(8), K::F64);  // the finer value stays whole
}

TEST(QrnWriter, DetectSegmentsTable) {
    using K = recording::qrn::TimeAxis::Kind;
    // Regular times 0, 0.5, 1.0 and so on; 0.5 is exact in binary, so there is no rounding in
    // them.
    auto grid = [](int n) {
        std::vector<double> t;
        for (int i = 0; i < n; ++i) t.push_back(i * 0.5);
        return t;
    };
    auto five = recording::qrn::detect_segments(grid(5));
    ASSERT_EQ(five.kind, K::Segments);
    EXPECT_EQ(five.segments, (std::vector<recording::qrn::TimeSegment>{{0.0, 0.5, 5}}));
    // Four regular times are kept as an array, five make a run.
    EXPECT_EQ(recording::qrn::detect_segments(grid(4)).kind, K::Array);
    EXPECT_EQ(recording::qrn::detect_segments(grid(1)).kind, K::Array);
    // No times at all counts as Segments with an empty list, which needs no time blob.
    auto none = recording::qrn::detect_segments({});
    EXPECT_EQ(none.kind, K::Segments);
    EXPECT_TRUE(none.segments.empty());
    std::vector<double> wobble;
    for (int i = 0; i < 1000; ++i) wobble.push_back(i * 0.01);  // steps wobble in the last bits
    auto w = recording::qrn::detect_segments(wobble);
    ASSERT_EQ(w.kind, K::Segments);
    ASSERT_EQ(w.segments.size(), 1u);
    // The step is the first difference as it stands, not a mean over the run.
    EXPECT_EQ(w.segments[0].step, wobble[1] - wobble[0]);
    // A time that is not finite cannot be a segment's start or step.
    std::vector<double> bad = grid(100);
    bad[50] = NAN;
    EXPECT_EQ(recording::qrn::detect_segments(bad).kind, K::Array);
    bad[50] = INFINITY;
    EXPECT_EQ(recording::qrn::detect_segments(bad).kind, K::Array);
}

TEST(QrnWriter, VideoLinkForSave) {
    // 1000 - 990 - 2 = 8: the distance from the last argument to the third, less the second.
    // Without the third argument the result is just -2, as below. The file name is cut after the
    // last separator, backslash or slash.
    auto v = recording::qrn::video_link_for_save("D:\\clips\\run1.mp4", 2.0, 1000.0, true, 990.0);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->file, "run1.mp4");
    EXPECT_EQ(v->rec_time_s, 8.0);
    EXPECT_EQ(v->source, "velkor");
    EXPECT_EQ(v->spherical, true);
    EXPECT_EQ(recording::qrn::video_link_for_save("/a/run1.mp4", 2.0, std::nullopt, false, 990.0)->rec_time_s,
              -2.0);
    // A path ending in a separator has no file name, and the next one has a name that is not valid
    // UTF-8 and could not be written as JSON text. Neither gives a link.
    EXPECT_FALSE(recording::qrn::video_link_for_save("/a/", 0, std::nullopt, false, std::nullopt));
    EXPECT_FALSE(recording::qrn::video_link_for_save("/a/\xff.mp4", 0, std::nullopt, false, std::nullopt));
    recording::qrn::Meta m;
    m.video = v;
    EXPECT_NE(json::to_compact(m).find(
                  R"("video":{"source":"velkor","file":"run1.mp4","rec_time_s":8.0,"spherical":true})"),
              std::string::npos);
}

namespace {

// Gathers in one recording the things a save must keep: values suited to different encodings,
// calibration, filters, a formula, own times, a name with accents and quotes, and a channel with
// no samples.
Recording rich_recording() {
    Recording rec;
    rec.source = "/data/run.csv";
    for (int i = 0; i < 500; ++i) rec.time.push_back(1000.0 + i * 0.01);
    rec.epoch_utc = 1714557600.25;
    rec.epoch_hint_utc = 1714550000.0;
    // The returned pointer refers into rec.channels and holds only until the next add, whose
    // push_back may move the channels. Callers finish with it before adding another.
    auto add = [&](std::string name, std::vector<double> v) {
        Channel c;
        c.name = std::move(name);
        c.values = std::move(v);
        rec.channels.push_back(std::move(c));
        return &rec.channels.back();
    };
    std::vector<double> speed, temp, noisy, gear;
    std::mt19937 rng(7);
    for (int i = 0; i < 500; ++i) {
        speed.push_back(std::round(std::sin(i * 0.01) * 20000) / 100);  // 0.01 grid → integer codes
        temp.push_back(static_cast<float>(20 + i * 0.1f));              // exact in f32
        noisy.push_back(std::uniform_real_distribution<double>(-1, 1)(rng));
        gear.push_back(i / 100);
    }
    // One gap in the noise, so the round trip must bring back a NaN.
    noisy[3] = NAN;
    add("speed", speed)->cal = ChannelCal{3.6, 0.5, "km/h"};
    add("temp", temp)->filter = dsp::Filter::low_pass(2.5);
    add("noisy", noisy)->is_virtual = true;
    Channel* g = add("gear", gear);
    g->formula = "round(rpm / 1000)";
    g->filter = dsp::Filter::moving_average(200);
    Channel* own = add("gps:lat", {45.1, 45.2, 45.3, 45.4, 45.5, 45.6});
    // Six regular times for six values, enough to be stored as a run; the three times of the next
    // channel are too few and also contain a NaN.
    own->times = std::vector<double>{0, 0.1, 0.2, 0.3, 0.4, 0.5};
    Channel* odd = add("événement \"x\"", {1, 2, 3});
    odd->times = std::vector<double>{0.5, 7.25, NAN};
    add("empty", {});
    return rec;
}

}  // namespace

TEST(QrnWriter, RoundTripKeepsEverything) {
    const Recording rec = rich_recording();
    LapConfig laps;
    // Deliberately not in ascending order, so a sort on the way would show.
    laps.manual = {12.5, 3.0};
    laps.trigger = TriggerConfig{"rpm", 5000, TriggerEdge::Both};
    laps.lap0 = Lap0Config{2, 10};
    const std::vector<AliasConfig> aliases{{"speed", {{"GPS_Speed", 3.6, 0}}}, {"acc_x", {}}};
    const auto video =
        recording::qrn::video_link_for_save("C:\\v\\clip.MP4", 1.5, std::nullopt, false, rec.epoch_utc);

    const fs::path path = temp_dir() / "round.qrn";
    // An earlier file at the target, which a successful save has to replace.
    write_bytes(path, "previous");
    ASSERT_TRUE(recording::qrn::save(path.string(), rec, laps, aliases, video));
    auto r = recording::qrn::load_file(path.string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->laps, laps);
    EXPECT_EQ(r->aliases, aliases);
    EXPECT_EQ(r->video, video);
    // The original source travels in the metadata, while the recording's own source becomes the
    // path it was loaded from.
    EXPECT_EQ(r->source, rec.source);
    const Recording& back = r->recording;
    EXPECT_EQ(back.source, path.string());
    EXPECT_EQ(back.epoch_utc, rec.epoch_utc);
    EXPECT_EQ(back.epoch_hint_utc, rec.epoch_hint_utc);
    ASSERT_EQ(back.time.size(), rec.time.size());
    // The times are rebuilt as start + i * step from a stored run, so they may differ from the
    // originals in the last bits.
    for (std::size_t i = 0; i < rec.time.size(); ++i) EXPECT_NEAR(back.time[i], rec.time[i], 1e-9);
    ASSERT_EQ(back.channels.size(), rec.channels.size());
    for (std::size_t c = 0; c < rec.channels.size(); ++c) {
        const Channel &a = rec.channels[c], &b = back.channels[c];
        SCOPED_TRACE(a.name);
        EXPECT_EQ(b.name, a.name);
        EXPECT_EQ(b.cal, a.cal);
        EXPECT_EQ(b.filter, a.filter);
        EXPECT_EQ(b.formula, a.formula);
        EXPECT_EQ(b.is_virtual, a.is_virtual);
        ASSERT_EQ(b.values.size(), a.values.size());
        // Running the choice again on the original values tells how the writer stored them, and so
        // whether to expect equal print or equal bits.
        const auto enc = recording::qrn::choose_encoding(a.values);
        for (std::size_t i = 0; i < a.values.size(); ++i) {
            if (enc.is_integer())
                EXPECT_TRUE(same_as_printed(b.values[i], a.values[i])) << i << ": " << b.values[i];
            else
                EXPECT_TRUE(same_bits(b.values[i], a.values[i])) << i;
        }
        ASSERT_EQ(b.times.has_value(), a.times.has_value());
        // Regular times may drift by rounding, and the bit comparison covers the NaN, for which
        // the difference test is false.
        if (a.times) {
            for (std::size_t i = 0; i < a.times->size(); ++i)
                EXPECT_TRUE(std::abs((*b.times)[i] - (*a.times)[i]) < 1e-12 ||
                            same_bits((*b.times)[i], (*a.times)[i]));
        }
    }
    // Same bytes whatever the thread count.
    const auto one = recording::qrn::encode(rec, laps, aliases, video, 1);
    const auto eight = recording::qrn::encode(rec, laps, aliases, video, 8);
    ASSERT_TRUE(one && eight);
    EXPECT_EQ(*one, *eight);
    // Shared-axis channel of another length than the base: loads, and the paired walk is bounded.
    Recording odd = rec;
    // Now 600 values stand against 500 dataset times. Only 500 can be paired, so index 500 is the
    // first without a sample.
    odd.channels[0].values.resize(600, 1.0);
    auto o = recording::qrn::load_bytes(recording::qrn::encode(odd, laps, {}, std::nullopt).value(), "o");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->recording.channels[0].values.size(), 600u);
    EXPECT_EQ(analysis::data::paired_count(o->recording, o->recording.channels[0]), 500u);
    EXPECT_FALSE(analysis::data::sample_at(o->recording, o->recording.channels[0], 500));
}

// A blob deflate shrinks by less than a fifth is written as stored blocks, which inflate at copy
// speed; every blob stays a zlib stream that any inflater reads.
TEST(QrnWriter, BlobsDeflateBarelyShrinksAreStored) {
    Recording rec;
    rec.source = "s.csv";
    const std::size_t n = 50'000;
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    Channel flat{.name = "flat"}, smooth{.name = "smooth"}, raw{.name = "noise"};
    // Three kinds of content: a constant, whole numbers from -100 to 100 that change slowly, and
    // random doubles with almost nothing for deflate to find.
    for (std::size_t i = 0; i < n; ++i) {
        rec.time.push_back(0.01 * static_cast<double>(i));
        flat.values.push_back(3.0);
        smooth.values.push_back(std::round(100.0 * std::sin(1e-3 * static_cast<double>(i))));
        raw.values.push_back(noise(rng));
    }
    rec.channels = {flat, smooth, raw};
    const auto file = recording::qrn::encode(rec, LapConfig{}, {}, std::nullopt);
    ASSERT_TRUE(file);
    // Reads a little-endian word of the finished file, the counterpart of Fixture::u32.
    auto u32_at = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t{static_cast<unsigned char>((*file)[at + i])} << (8 * i);
        return v;
    };
    // Skips the header and the compressed metadata, whose size is the word at 8.
    std::size_t at = 16 + u32_at(8);
    ASSERT_EQ(u32_at(at), 3u);  // no time blob: the base is one segment
    at += 4;
    std::vector<bool> stored;
    for (int k = 0; k < 3; ++k) {
        const std::uint32_t z_len = u32_at(at), raw_len = u32_at(at + 4);
        const std::string z = file->substr(at + 8, z_len);
        at += 8 + z_len;
        std::string back(raw_len, '\0');
        // Passed in as the room available and set by uncompress to the bytes produced, so the
        // check after it proves the declared raw size.
        uLongf got = raw_len;
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &got,
                             reinterpret_cast<const Bytef*>(z.data()), z_len),
                  Z_OK);
        EXPECT_EQ(got, raw_len);
        // The first block's type (bits 1–2 after the two-byte zlib header): 0 is stored.
        stored.push_back(((static_cast<unsigned char>(z[2]) >> 1) & 3) == 0);
        // Judges the writer's choice by deflating the same bytes here. For the noise, 50,000
        // doubles are 400,000 bytes, so it is stored if deflate leaves more than 320,000.
        EXPECT_EQ(stored.back(), Fixture::z(back).size() > raw_len / 5 * 4) << k;
    }
    EXPECT_EQ(stored, (std::vector<bool>{false, false, true}));
    // The walk over three frames ends exactly at the end of the file, so nothing follows the last
    // blob.
    EXPECT_EQ(at, file->size());
    auto r = recording::qrn::load_bytes(*file, "s.qrn");
    ASSERT_TRUE(r) << r.error();
    // Exact equality holds for the coded channels too, because whole numbers come through a whole
    // step and offset unchanged.
    for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(r->recording.channels[c].values, rec.channels[c].values);
}

TEST(QrnWriter, FailedSaveLeavesPreviousFile) {
    sys::ScopedLanguage en(sys::Lang::En);
    const fs::path dir = temp_dir() / "fail";
    fs::create_directories(dir);
    const fs::path target = dir / "keep.qrn";
    write_bytes(target, "previous");
    Recording rec = rich_recording();
    // A calibration that has no number text: refused before anything is written.
    rec.channels[0].cal->scale = NAN;
    auto r = recording::qrn::save(target.string(), rec, {}, {}, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().now(), "QRN metadata: non-finite number `NaN` in field `scale`");
    // A target that cannot be replaced (a folder) fails with the system's text.
    fs::create_directories(dir / "folder.qrn");
    // Makes the recording valid again, so the next two failures come from the target and not from
    // its contents.
    rec.channels[0].cal->scale = 1.0;
    r = recording::qrn::save((dir / "folder.qrn").string(), rec, {}, {}, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().now().starts_with("Cannot write file: ")) << r.error();
    r = recording::qrn::save((dir / "missing" / "x.qrn").string(), rec, {}, {}, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().now().starts_with("Cannot write file: ")) << r.error();
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "previous");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
    // The two entries are keep.qrn and folder.qrn.
    EXPECT_EQ(entries, 2u);  // no temporary file left behind
}

TEST(QrnReader, MutatedFilesNeverCrash) {
    // Two seeds with different shapes: segments with U8 and F64 here, and an Array dataset axis
    // with laps and aliases in the other, so mutations reach more of the reader.
    std::vector<std::string> seeds = {sample_fixture().bytes()};
    Fixture f;
    f.meta = meta_json(R"("Array")",
                       chan("u16", 2, R"({"U16":[2,-1]})", R"({"Segments":[[10.0,0.5,2]]})") + "," +
                           chan("a", 1, "\"F32\"", "\"Array\""),
                       R"(,"laps":{"manual":[1],"trigger":["c",1]},"aliases":[{"target":"x"}])");
    f.blobs = {le<double>({5.0, 6.0}), le<std::uint16_t>({3, 65535}), le<float>({1.0f}) + le<double>({2.0})};
    seeds.push_back(f.bytes());
    // A fixed seed keeps the sequence of mutations the same from run to run, so a failing one can
    // be found again.
    std::mt19937 rng(12345);
    int loaded = 0;
    for (int run = 0; run < 4000; ++run) {
        std::string b = seeds[rng() % seeds.size()];
        // One of five kinds of damage: a cut, one to six flipped bits, an overwritten word, pure
        // noise of under 512 bytes, or up to 15 equal bytes inserted.
        switch (rng() % 5) {
            case 0:
                b.resize(rng() % b.size());
                break;
            case 1:
                for (int k = 0, n = 1 + static_cast<int>(rng() % 6); k < n; ++k)
                    b[rng() % b.size()] ^= static_cast<char>(1u << (rng() % 8));
                break;
            case 2: {  // a length or count word replaced by an extreme value
                // The offset stays at least five bytes before the end, so the four-byte copy fits
                // inside the string.
                const std::size_t at = rng() % (b.size() - 4);
                const std::uint32_t v = rng() % 2 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(rng());
                std::memcpy(b.data() + at, &v, 4);
                break;
            }
            case 3:
                b.resize(rng() % 512);
                for (auto& c : b) c = static_cast<char>(rng());
                break;
            default:
                b.insert(rng() % b.size(), std::string(rng() % 16, static_cast<char>(rng())));
        }
        auto r = recording::qrn::load_bytes(b, "m");
        // A refusal is a fine outcome, provided it says something.
        if (!r) {
            EXPECT_FALSE(r.error().empty());
            continue;
        }
        ++loaded;
        // What does load must keep the rule other code relies on: a channel's own times are as
        // many as its values.
        for (const Channel& c : r->recording.channels)
            if (c.times) {
                EXPECT_EQ(c.times->size(), c.values.size());
            }
    }
    // Without this, a reader that refused everything would pass the test.
    EXPECT_GT(loaded, 0);
}

namespace {

// zlib stream of `n` zero bytes, deflated piece by piece.
std::string zeros_z(std::size_t n) {
    z_stream s{};
    deflateInit(&s, 9);
    const std::string zeros(1 << 20, '\0');
    std::string out;
    char buf[1 << 16];
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        const std::size_t take = std::min(n, zeros.size());
        n -= take;
        // The last piece has to be announced with Z_FINISH, or the stream would lack its end. For
        // n = 0 this happens in the first round, giving a valid empty stream.
        flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        s.avail_in = static_cast<uInt>(take);
        // A full output buffer means deflate may have more to give, so it is called again until it
        // leaves room.
        do {
            s.next_out = reinterpret_cast<Bytef*>(buf);
            s.avail_out = sizeof buf;
            deflate(&s, flush);
            out.append(buf, sizeof buf - s.avail_out);
        } while (s.avail_out == 0);
    }
    deflateEnd(&s);
    return out;
}

// A file whose channels are all constant U8 of `n` samples each, their times as given.
std::string constant_file(std::uint32_t n, int channels, const std::string& time) {
    const std::string z = zeros_z(n);
    std::string list;
    for (int c = 0; c < channels; ++c)
        list += (c ? "," : "") + chan("c" + std::to_string(c), n, R"({"U8":{"scale":1,"offset":4}})", time);
    // The dataset axis is a single run of n times, which costs a few characters however large n
    // is.
    const std::string meta = meta_json(R"({"Segments":[[0,0.01,)" + std::to_string(n) + "]]}", list);
    std::string out = "QRN1";
    const std::string mz = Fixture::z(meta);
    Fixture::u32(out, 1);
    Fixture::u32(out, static_cast<std::uint32_t>(mz.size()));
    Fixture::u32(out, static_cast<std::uint32_t>(meta.size()));
    out += mz;
    Fixture::u32(out, static_cast<std::uint32_t>(channels));
    // Every channel repeats the same compressed bytes, and its raw size is n because a U8 code
    // takes one byte.
    for (int c = 0; c < channels; ++c) {
        Fixture::u32(out, static_cast<std::uint32_t>(z.size()));
        Fixture::u32(out, n);
        out += z;
    }
    return out;
}

// Peak memory of the process, in kilobytes on Linux. It does not fall when memory is released, so
// a difference of two readings shows growth beyond the earlier peak.
long max_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

// A file built byte by byte as the format has always been written, large enough to be decoded on
// several threads with codes expanded in place: every encoding and time axis reads as before, from
// bytes in memory and from the file read blob by blob (noisy codes stored a few bytes longer than
// they are, doubles, values beside their own times).
TEST(QrnReader, LargeFileOfTheFormatDecodesOnThreads) {
    constexpr std::uint32_t n = 100'003;  // not a multiple of any block
    std::string u8, u16, u32, f32, f64, times, own_times;
    std::vector<double> want_u8, want_u16, want_u32, want_f32, want_f64, want_times, want_own;
    auto put = [](std::string& out, auto v) {
        char b[sizeof v];
        std::memcpy(b, &v, sizeof v);
        out.append(b, sizeof b);
    };
    for (std::uint32_t i = 0; i < n; ++i) {
        // The cast wraps at 256: i = 37 gives 259, stored as 3, which decodes to 3 * 0.5 - 3 =
        // -1.5.
        put(u8, static_cast<std::uint8_t>(i * 7));
        want_u8.push_back(static_cast<std::uint8_t>(i * 7) * 0.5 + -3.0);
        put(u16, static_cast<std::uint16_t>(i * 13));
        want_u16.push_back(static_cast<std::uint16_t>(i * 13) * 0.0625 + -264.375);
        // The unsigned product wraps at 2^32 and scatters the codes over the full range, which
        // leaves deflate little to shrink.
        put(u32, i * 2654435761u);
        want_u32.push_back(static_cast<double>(i * 2654435761u) * 1e-5 + -117.04983);
        put(f32, static_cast<float>(i) / 3.0f);
        want_f32.push_back(static_cast<double>(static_cast<float>(i) / 3.0f));
        // Reaches beyond the range of a float, so a detour through F32 would show.
        put(f64, std::sin(i * 0.001) * 1e39);
        want_f64.push_back(std::sin(i * 0.001) * 1e39);
        put(times, 1000.0 + i * 0.01);
        want_times.push_back(1000.0 + i * 0.01);
        put(own_times, i * 0.02 + 0.5);
        want_own.push_back(i * 0.02 + 0.5);
    }
    // Two runs of n - 3 and 3 times add up to n, one per value. The doubled braces are fmt's way
    // of printing a single one.
    const std::string segments = fmt::format(R"({{"Segments":[[5.0,0.25,{}],[900.0,1.0,3]]}})", n - 3);
    Fixture f;
    f.meta = meta_json(R"("Array")",
                       chan("u8", n, R"({"U8":{"scale":0.5,"offset":-3}})") + "," +
                           chan("u16", n, R"({"U16":{"scale":0.0625,"offset":-264.375}})", segments) + "," +
                           chan("u32", n, R"({"U32":{"scale":1e-05,"offset":-117.04983}})") + "," +
                           chan("f32", n, R"("F32")") + "," + chan("f64", n, R"("F64")", R"("Array")"));
    f.blobs = {times, u8, u16, u32, f32, f64 + own_times};
    const std::string bytes = f.bytes();
    // The noisy codes deflate cannot shrink are kept in stored blocks, longer than the codes.
    ASSERT_GT(Fixture::z(u32).size(), u32.size());
    const fs::path path = temp_dir() / "large.qrn";
    write_bytes(path, bytes);
    for (const bool from_file : {false, true}) {
        SCOPED_TRACE(from_file ? "from the file" : "from memory");
        auto r = from_file ? recording::qrn::load_file(path.string())
                           : recording::qrn::load_bytes(bytes, "in.qrn");
        ASSERT_TRUE(r) << r.error();
        const Recording& rec = r->recording;
        EXPECT_EQ(rec.time, want_times);
        ASSERT_EQ(rec.channels.size(), 5u);
        EXPECT_EQ(rec.channels[0].values, want_u8);
        EXPECT_EQ(rec.channels[1].values, want_u16);
        EXPECT_EQ(rec.channels[2].values, want_u32);
        EXPECT_EQ(rec.channels[3].values, want_f32);
        EXPECT_EQ(rec.channels[4].values, want_f64);
        EXPECT_EQ(rec.channels[4].times, want_own);
        ASSERT_TRUE(rec.channels[1].times);
        const auto& seg = *rec.channels[1].times;
        ASSERT_EQ(seg.size(), n);
        EXPECT_EQ(seg[0], 5.0);
        // Last time of the first run, index n - 4; the three left over belong to the second run
        // and end at 900 + 2 * 1.0 = 902.
        EXPECT_EQ(seg[n - 4], static_cast<double>(n - 4) * 0.25 + 5.0);
        EXPECT_EQ(seg[n - 1], 902.0);
        EXPECT_FALSE(rec.channels[0].times);
    }
    fs::remove(path);
}

// A save cut anywhere (in its header, metadata, a blob's frame or its bytes) fails from its file
// as from its bytes in memory, with the same message; whole, both read the same recording.
TEST(QrnReader, FileCutAnywhereFailsAsItsBytes) {
    sys::ScopedLanguage en(sys::Lang::En);
    const std::string whole = sample_fixture().bytes();
    const fs::path path = temp_dir() / "cut.qrn";
    // Starts from an empty file and goes up to the whole length inclusive, so the final round is
    // the one that loads.
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        const std::string bytes = whole.substr(0, cut);
        write_bytes(path, bytes);
        auto from_file = recording::qrn::load_file(path.string());
        // The path is passed as the name, so that sources compare equal on success.
        auto held = recording::qrn::load_bytes(bytes, path.string());
        ASSERT_EQ(from_file.has_value(), held.has_value()) << cut;
        if (!held) {
            EXPECT_EQ(from_file.error(), held.error()) << cut;
            continue;
        }
        // Reached only after a successful load, which must not happen for anything shorter than
        // the whole file.
        ASSERT_EQ(cut, whole.size());
        const Recording &a = from_file->recording, &b = held->recording;
        EXPECT_EQ(a.source, b.source);
        EXPECT_EQ(a.time, b.time);
        ASSERT_EQ(a.channels.size(), 2u);
        ASSERT_EQ(b.channels.size(), 2u);
        for (std::size_t c = 0; c < 2; ++c) {
            EXPECT_EQ(a.channels[c].values, b.channels[c].values) << c;
            EXPECT_EQ(a.channels[c].times, b.channels[c].times) << c;
        }
    }
    fs::remove(path);
}

using test_support::sparse_text;

// Metadata that would inflate to 64 MiB from a file of some 300 KB, two blobs after it: refused
// from its declared size alone, by every reader of the header.
TEST(QrnReader, MetadataBoundedByTheFileBeforeInflating) {
    Fixture f = sample_fixture();
    const std::size_t at = f.meta.find("src.csv");
    ASSERT_NE(at, std::string::npos);
    // Replaces the seven characters of src.csv by a text of 64 MiB, leaving the JSON around it
    // intact.
    f.meta.replace(at, 7, sparse_text(std::size_t{64} << 20));
    const std::string bytes = f.bytes();
    // Keeps the premise honest: the file has to be small next to the size it declares.
    ASSERT_LT(bytes.size(), 600'000u);
    const fs::path path = temp_dir() / "inflated_meta.qrn";
    write_bytes(path, bytes);
    // Turns a wrongly accepted file into a readable mismatch, whatever the type of the result.
    auto refusal = [](const auto& r) { return r ? std::string("(read)") : r.error(); };
    {
        sys::ScopedLanguage en(sys::Lang::En);
        const std::string text =
            fmt::format("QRN metadata too large for this file ({} bytes declared).", f.meta.size());
        EXPECT_EQ(refusal(recording::qrn::load_bytes(bytes, "in.qrn")), text);
        EXPECT_EQ(refusal(recording::qrn::load_file(path.string())), text);
        EXPECT_EQ(refusal(recording::qrn::read_stream(path.string())), text);
    }
    sys::ScopedLanguage fr(sys::Lang::Fr);
    EXPECT_EQ(refusal(recording::qrn::load_file(path.string())),
              fmt::format("Méta QRN trop grande pour ce fichier ({} octets annoncés).", f.meta.size()));
    fs::remove(path);
    // The same metadata at an ordinary size still reads.
    EXPECT_TRUE(load(sample_fixture()));
}

TEST(QrnReader, DecodedSamplesAreBoundedByTheFileSize) {
    sys::ScopedLanguage en(sys::Lang::En);
    // 130 KB claiming 2^27 constant samples on their own 2^27 times and on the dataset axis of
    // 2^27: 402 M samples, 3 GB.
    const std::string big = constant_file(1u << 27, 1, R"({"Segments":[[0,0.01,134217728]]})");
    ASSERT_LT(big.size(), 200'000u);
    // Taken after the file is built, so the growth measured below belongs to the load. At 8 bytes
    // a sample the full result would need about 3.2 GB, against the 64 MiB allowed.
    const long before = max_rss_kb();
    const auto t0 = std::chrono::steady_clock::now();
    auto r = recording::qrn::load_bytes(big, "big.qrn");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_LT(max_rss_kb() - before, 64 * 1024);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              fmt::format("QRN file too large once decoded: 402653184 samples for {} bytes.", big.size()));
    {
        sys::ScopedLanguage fr(sys::Lang::Fr);
        EXPECT_EQ(
            recording::qrn::load_bytes(big, "big.qrn").error(),
            fmt::format("Fichier QRN trop grand une fois décodé : 402653184 échantillons pour {} octets.",
                        big.size()));
    }
    // Many channels sharing one huge declared time base.
    const std::string wide = constant_file(1u << 22, 64, "\"Shared\"");
    EXPECT_TRUE(
        recording::qrn::load_bytes(wide, "w.qrn").error().starts_with("QRN file too large once decoded: "));

    // What real recordings hold still loads: an hour of 40 constant channels at 100 Hz (a logger
    // with its sensors unplugged) is a few kilobytes.
    const std::string idle = constant_file(360'000, 40, "\"Shared\"");
    ASSERT_LT(idle.size(), 50'000u);
    auto ok = recording::qrn::load_bytes(idle, "idle.qrn");
    ASSERT_TRUE(ok) << ok.error();
    ASSERT_EQ(ok->recording.channels.size(), 40u);
    EXPECT_EQ(ok->recording.time.size(), 360'000u);
    EXPECT_EQ(ok->recording.channels[39].values, std::vector<double>(360'000, 4.0));
}

TEST(QrnReader, RefusesWhatIsNotARegularFile) {
    sys::ScopedLanguage en(sys::Lang::En);
    const fs::path dir = temp_dir() / "kinds";
    fs::create_directories(dir / "folder.qrn");
    auto folder = recording::qrn::load_file((dir / "folder.qrn").string());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Cannot open file: " + sys::base::errno_text(EISDIR));
    const fs::path fifo = dir / "pipe.qrn";
    // Clears a pipe left at this path, because mkfifo fails if the name exists.
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto pipe = recording::qrn::load_file(fifo.string());  // returns at once, no writer needed
    ASSERT_FALSE(pipe);
    EXPECT_EQ(pipe.error(), "Cannot open file: not a regular file");
    auto missing = recording::qrn::load_file((dir / "none.qrn").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Cannot open file: " + sys::base::errno_text(ENOENT));
    fs::remove_all(dir);
}

TEST(QrnWriter, MixedRateLogRoundTripsOnItsOwnTimes) {
    // A 1 kHz log whose slow columns the CSV reader puts on their own times: saved and loaded, every
    // channel comes back with the same samples, regular ones stored as runs of times.
    std::string text = "time,fast,mid,slow,empty,single\n";
    for (int i = 0; i < 20000; ++i) {
        const double t = i * 1e-3;
        // Stops the slow column for about three seconds, so its times form two regular stretches
        // and not one.
        const bool gap = i > 9000 && i < 12000;
        // Seconds are padded to two digits before the point, as in 00.001. The mid column is
        // filled on every tenth row and slow on every hundredth; empty has no cell at all and
        // single has one, holding inf.
        text += fmt::format("2024-05-01 10:00:{:06.3f},{:.5f},{},{},,{}\n", t, std::sin(t) * 10,
                            i % 10 == 0 ? fmt::format("{:.4f}", std::cos(t)) : "",
                            i % 100 == 0 && !gap ? fmt::format("{:.3f}", t * 2) : "", i == 777 ? "inf" : "");
    }
    auto csv = recording::data::parse_logger_csv(text, "mixed.csv");
    ASSERT_TRUE(csv) << csv.error();
    const Recording& rec = *csv;
    // Checks first that the reader did give these columns their own times; otherwise the rest
    // would not test what it claims.
    for (const char* own : {"mid", "slow", "empty", "single"})
        ASSERT_TRUE(rec.channels[*recording::data::channel_index(rec, own)].times) << own;

    const auto bytes = recording::qrn::encode(rec, LapConfig{}, {}, std::nullopt);
    ASSERT_TRUE(bytes) << bytes.error();
    auto md = recording::qrn::read_metadata(*bytes);
    ASSERT_TRUE(md);
    auto meta = recording::qrn::meta_from_json(md->json);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->channels[1].time.kind, recording::qrn::TimeAxis::Kind::Segments);
    // 20000 rows with a value on every tenth.
    EXPECT_EQ(meta->channels[1].n, 2000u);
    EXPECT_TRUE(meta->channels[1].enc.is_integer());  // printed decimals, no NaN: codes
    auto r = recording::qrn::load_bytes(*bytes, "mixed.qrn");
    ASSERT_TRUE(r) << r.error();
    const Recording& back = r->recording;
    ASSERT_EQ(back.channels.size(), rec.channels.size());
    for (std::size_t c = 0; c < rec.channels.size(); ++c) {
        const Channel &a = rec.channels[c], &b = back.channels[c];
        SCOPED_TRACE(a.name);
        ASSERT_EQ(b.times.has_value(), a.times.has_value());
        ASSERT_EQ(b.values.size(), a.values.size());
        // Decides which comparison applies: integer codes must print like the original, floating
        // forms must return the same bits.
        const bool codes = recording::qrn::choose_encoding(a.values).is_integer();
        for (std::size_t i = 0; i < a.values.size(); ++i)
            EXPECT_TRUE(codes ? same_as_printed(b.values[i], a.values[i])
                              : same_bits(b.values[i], a.values[i]))
                << i;
        if (a.times) {
            for (std::size_t i = 0; i < a.times->size(); ++i)
                EXPECT_NEAR((*b.times)[i], (*a.times)[i], 1e-9) << i;
        }
    }
}

TEST(QrnReader, SaveOfRowPaddedColumnsStillLoads) {
    // Saves written before slow columns had their own times hold them on the time base, NaN
    // between samples: they load as they were stored.
    Fixture f;
    f.meta = meta_json(
        R"({"Segments":[[0.0,0.001,6]]})",
        chan("fast", 6, R"({"U16":{"scale":0.01,"offset":-1}})") + "," + chan("slow", 6, R"("F64")"));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    f.blobs = {le<std::uint16_t>({0, 100, 200, 300, 400, 500}), le<double>({2.5, nan, nan, 3.25, nan, nan})};
    auto r = load(f);
    ASSERT_TRUE(r) << r.error();
    const Channel& slow = r->recording.channels[1];
    // Having as many values as the time base, the column stays on the shared axis, gaps included,
    // and is not moved to times of its own.
    EXPECT_FALSE(slow.times);
    ASSERT_EQ(slow.values.size(), 6u);
    EXPECT_EQ(slow.values[0], 2.5);
    EXPECT_EQ(slow.values[3], 3.25);
    EXPECT_TRUE(std::isnan(slow.values[1]) && std::isnan(slow.values[5]));
    // Code 500 at scale 0.01 and offset -1 is 4, up to rounding.
    EXPECT_NEAR(r->recording.channels[0].values[5], 4.0, 1e-12);
    // Pairs are counted by position, so the four NaN samples count as well.
    EXPECT_EQ(analysis::data::paired_count(r->recording, slow), 6u);
}
