/*
 * Opens a movie from a file or a memory buffer and builds an Mp4Movie from its 'moov' box.
 * ByteSource hides where the bytes come from: find_moov steps over the top-level boxes through it
 * and loads only the 'moov' payload, which parse_mvhd and the boxes functions then decode.
 * movie_times stops after the movie header, while read_movie goes on to tracks and user data and
 * keeps the source as the movie's reader. Errors travel as Mp4Error values. Colour and bit depth
 * are worked out on request from the codec configuration stored in each track.
 */
#include "brimo-mp4/movie.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace brimo_mp4 {

namespace {

// MP4 times count from 1904, 24,107 days of 86,400 seconds before the Unix epoch.
constexpr std::int64_t kMacToUnix = 2082844800;

std::uint64_t be(std::string_view s, std::size_t at, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

std::string hex2(unsigned char c) {
    static constexpr char digits[] = "0123456789abcdef";
    return {digits[c >> 4], digits[c & 15]};
}

// Owns the FILE and closes it. The stream uses buffer_ as its own buffer, so fclose has to run
// while that member still exists, as it does in the destructor body.
class FileSource final : public ByteSource {
  public:
    // setvbuf has to come before any other operation on the stream.
    explicit FileSource(std::FILE* f) : f_(f) { std::setvbuf(f_, buffer_, _IOFBF, sizeof buffer_); }
    ~FileSource() override { std::fclose(f_); }
    // Leaves the position at the end of the file, which does not matter to read_at because it
    // seeks before each read.
    Result<std::uint64_t> size() override {
        if (fseeko(f_, 0, SEEK_END) != 0) return std::unexpected(Mp4Error::io(std::strerror(errno)));
        const off_t end = ftello(f_);
        if (end < 0) return std::unexpected(Mp4Error::io(std::strerror(errno)));
        return static_cast<std::uint64_t>(end);
    }
    Result<std::size_t> read_at(std::uint64_t offset, char* out, std::size_t n) override {
        // An offset above INT64_MAX would turn negative in the cast, so it is refused before the
        // seek. EINVAL supplies a message when errno holds none.
        if (offset > static_cast<std::uint64_t>(INT64_MAX) ||
            fseeko(f_, static_cast<off_t>(offset), SEEK_SET) != 0)
            return std::unexpected(Mp4Error::io(std::strerror(errno ? errno : EINVAL)));
        const std::size_t got = std::fread(out, 1, n, f_);
        // A short count without a stream error is the end of the file and is returned as it is;
        // read_exact decides whether that is a failure.
        if (got < n && std::ferror(f_)) {
            // Saved first, since later library calls may change errno.
            const int e = errno;
            std::clearerr(f_);
            return std::unexpected(Mp4Error::io(std::strerror(e)));
        }
        std::clearerr(f_);
        return got;
    }

  private:
    std::FILE* f_;
    char buffer_[8192];
};

class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::string b) : bytes_(std::move(b)) {}
    Result<std::uint64_t> size() override { return bytes_.size(); }
    Result<std::size_t> read_at(std::uint64_t offset, char* out, std::size_t n) override {
        // Reading at or past the end gives 0 bytes, like a file. The test also keeps the
        // subtraction below from wrapping.
        if (offset >= bytes_.size()) return std::size_t{0};
        const std::size_t got = std::min<std::uint64_t>(n, bytes_.size() - offset);
        std::memcpy(out, bytes_.data() + offset, got);
        return got;
    }

  private:
    std::string bytes_;
};

std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    // Length of the valid sequence at i, 0 when it is not one.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    std::size_t n;
    // These limits apply to the second byte only. After E0 and F0 they exclude overlong forms,
    // after ED the surrogates D800 to DFFF, and after F4 whatever lies above U+10FFFF. C0, C1 and
    // F5 upwards are never valid lead bytes.
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if (i + k >= s.size()) return 0;
        const auto d = static_cast<unsigned char>(s[i + k]);
        if (d < (k == 1 ? lo : 0x80u) || d > (k == 1 ? hi : 0xBFu)) return 0;
    }
    return n;
}

}  // namespace

// Bytes outside printable ASCII are written as hexadecimal escapes so that the code can go into a
// message: A9 followed by xyz becomes \xa9xyz.
std::string FourCc::text() const {
    std::string out;
    for (char ch : b) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 32 && c <= 126)
            out += ch;
        else
            out += "\\x" + hex2(c);
    }
    return out;
}

// The kind decides which fields matter: detail for I/O and sample table errors, type and offset
// for box errors, and size only for an invalid size.
std::string Mp4Error::text() const {
    switch (kind) {
        case Kind::Io:
            return "I/O error: " + detail;
        case Kind::NotMp4:
            return "not an MP4/MOV file";
        case Kind::NoMoov:
            return "no 'moov' box found";
        case Kind::InvalidBoxSize:
            return "box '" + type.text() + "' at offset " + std::to_string(offset) +
                   " declares invalid size " + std::to_string(size);
        case Kind::TruncatedBox:
            return "box '" + type.text() + "' at offset " + std::to_string(offset) + " is truncated";
        case Kind::InconsistentSampleTable:
            return "inconsistent sample table: " + detail;
    }
    return {};
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (const std::size_t n = utf8_sequence(s, i)) {
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        out += "\xEF\xBF\xBD";
        // A maximal subpart of a valid sequence counts as one replacement.
        const auto c = static_cast<unsigned char>(s[i]);
        // The length that the lead byte announces limits how many following bytes share this
        // replacement. E2 82 41 gives one replacement and then A; E0 80 gives two, because 80
        // cannot follow E0 and is judged again by itself.
        std::size_t want = c >= 0xF0 && c <= 0xF4   ? 4
                           : c >= 0xE0 && c <= 0xEF ? 3
                           : c >= 0xC2 && c <= 0xDF ? 2
                                                    : 1;
        ++i;
        for (std::size_t k = 1; k < want && i < s.size(); ++k) {
            const auto d = static_cast<unsigned char>(s[i]);
            if (d < 0x80 || d > 0xBF) break;
            if (k == 1 && ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) ||
                           (c == 0xF4 && d > 0x8F)))
                break;
            ++i;
        }
    }
    return out;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence(s, i);
        if (!n) return false;
        i += n;
    }
    return true;
}

// Repeats read_at until n bytes are in, since one call may return fewer. A read of 0 bytes before
// that is an error here. The whole result is allocated up front, so the caller has to limit n, as
// find_moov does.
Result<std::string> ByteSource::read_exact(std::uint64_t offset, std::size_t n) {
    std::string out(n, '\0');
    std::size_t have = 0;
    while (have < n) {
        auto got = read_at(offset + have, out.data() + have, n - have);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return std::unexpected(Mp4Error::io("unexpected end of file"));
        have += *got;
    }
    return out;
}

// Refuses directories and special files such as pipes before fopen, which could succeed on the
// former and block on the latter. A path that does not exist passes both tests, and fopen's errno
// then explains the failure. The returned source owns the open file.
Result<std::unique_ptr<ByteSource>> open_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return std::unexpected(Mp4Error::io(std::strerror(EISDIR)));
    const auto st = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st))
        return std::unexpected(Mp4Error::io("not a regular file"));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::unexpected(Mp4Error::io(std::strerror(errno)));
    return std::unique_ptr<ByteSource>(new FileSource(f));
}

std::unique_ptr<ByteSource> memory_source(std::string bytes) {
    return std::make_unique<MemorySource>(std::move(bytes));
}

// Returns the 'moov' payload without its header, with the major brand of an 'ftyp' box met on the
// way; the brand keeps its default when 'ftyp' is absent or comes later. At the top of the loop o
// is at most len - 8, so len - o does not wrap.
Result<std::pair<std::string, FourCc>> find_moov(ByteSource& src) {
    auto length = src.size();
    if (!length) return std::unexpected(length.error());
    const std::uint64_t len = *length;
    if (len < 8) return std::unexpected(Mp4Error{Mp4Error::Kind::NotMp4});
    FourCc brand;
    std::uint64_t o = 0;
    // Set once a box has been stepped over. It decides whether an incomplete header means that
    // this is no MP4 at all or an MP4 without 'moov'.
    bool passed = false;
    for (;;) {
        char h[16];
        std::size_t got = 0;
        // Asks for 16 bytes to cover the long header too, but accepts fewer: 8 are enough for a
        // short header close to the end of the file.
        while (got < 16) {
            auto r = src.read_at(o + got, h + got, 16 - got);
            if (!r) return std::unexpected(r.error());
            if (*r == 0) break;
            got += *r;
        }
        const auto no_box = [&] {
            return Mp4Error{passed ? Mp4Error::Kind::NoMoov : Mp4Error::Kind::NotMp4};
        };
        if (got < 8) return std::unexpected(no_box());
        const std::string_view hv(h, got);
        std::uint64_t size = be(hv, 0, 4);
        std::uint64_t header = 8;
        const FourCc type(hv.substr(4, 4));
        if (size == 1) {
            if (got < 16) return std::unexpected(no_box());
            size = be(hv, 8, 8);
            header = 16;
        } else if (size == 0) {
            size = len - o;
        }
        if (size < header || size > len - o)
            return std::unexpected(Mp4Error{Mp4Error::Kind::InvalidBoxSize, type, o, size});
        if (type == FourCc("ftyp") && size >= header + 4) {
            char b[4];
            auto r = src.read_at(o + header, b, 4);
            if (!r) return std::unexpected(r.error());
            if (*r == 4) brand = FourCc(std::string_view(b, 4));
        }
        if (type == FourCc("moov")) {
            const std::uint64_t body = size - header;
            // The limit is tested before the payload is allocated, so a huge declared size costs
            // no memory.
            if (body > kMaxMoovBytes)
                return std::unexpected(Mp4Error{Mp4Error::Kind::InvalidBoxSize, type, o, size});
            if (body == 0) return std::pair{std::string(), brand};
            auto bytes = src.read_exact(o + header, static_cast<std::size_t>(body));
            if (!bytes) return std::unexpected(bytes.error());
            return std::pair{std::move(*bytes), brand};
        }
        passed = true;
        // With fewer than 8 bytes after this box no further header fits, so the search is over.
        // Otherwise the step keeps o within the file.
        if (size > len - o || len - o - size < 8) return std::unexpected(Mp4Error{Mp4Error::Kind::NoMoov});
        o += size;
    }
}

// Lenient about length: past the first 4 bytes, a field that the payload is too short to hold
// keeps its MvhdFields default. Version 1 has 8-byte creation and modification times, which puts
// the timescale at 4 + 8 + 8 = 20 instead of 4 + 4 + 4 = 12.
Result<MvhdFields> parse_mvhd(std::string_view moov) {
    auto body = boxes::find_child(moov, "mvhd");
    if (!body) return std::unexpected(Mp4Error{Mp4Error::Kind::NoMoov});
    const std::string_view p = *body;
    if (p.size() < 4) return std::unexpected(Mp4Error{Mp4Error::Kind::TruncatedBox, FourCc("mvhd"), 0, 0});
    MvhdFields f;
    if (static_cast<unsigned char>(p[0]) == 1) {
        if (p.size() >= 12) f.creation = be(p, 4, 8);
        if (p.size() >= 24) f.timescale = static_cast<std::uint32_t>(be(p, 20, 4));
        if (p.size() >= 32) f.duration = be(p, 24, 8);
    } else {
        if (p.size() >= 8) f.creation = be(p, 4, 4);
        if (p.size() >= 16) f.timescale = static_cast<std::uint32_t>(be(p, 12, 4));
        if (p.size() >= 20) f.duration = be(p, 16, 4);
    }
    return f;
}

namespace {

// Zero means that no time was recorded. A stored 2082844801 gives 1, and times before 1970 come
// out negative.
std::optional<std::int64_t> unix_creation(std::uint64_t stored) {
    if (stored == 0) return std::nullopt;
    // Subtracts while still unsigned. For 2^63, converting first would give INT64_MIN and the
    // subtraction would overflow, whereas 2^63 − 2082844800 fits the signed type.
    if (stored > static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(stored - kMacToUnix);
    return static_cast<std::int64_t>(stored) - kMacToUnix;
}

}  // namespace

// The quick way to the times, with no track parsed. A timescale of 0 gives a duration of 0 instead
// of a division by zero; 450000 units at 90000 per second give 5 seconds.
Result<MovieTimes> movie_times(ByteSource& source) {
    auto moov = find_moov(source);
    if (!moov) return std::unexpected(moov.error());
    auto f = parse_mvhd(moov->first);
    if (!f) return std::unexpected(f.error());
    MovieTimes t;
    t.creation_unix = unix_creation(f->creation);
    t.duration_s =
        f->timescale == 0 ? 0.0 : static_cast<double>(f->duration) / static_cast<double>(f->timescale);
    return t;
}

// Takes ownership of the source, so an early error return also destroys it.
Result<Mp4Movie> read_movie(std::unique_ptr<ByteSource> source) {
    auto length = source->size();
    if (!length) return std::unexpected(length.error());
    auto moov = find_moov(*source);
    if (!moov) return std::unexpected(moov.error());
    auto f = parse_mvhd(moov->first);
    if (!f) return std::unexpected(f.error());
    Mp4Movie m;
    m.creation_unix = unix_creation(f->creation);
    m.timescale = f->timescale;
    m.duration = f->duration;
    m.major_brand = moov->second;
    m.file_size = *length;
    // No file holds more sample bytes than its size, whatever the number of its tracks: the
    // budget is the movie's, each track listing its samples in what the previous ones left.
    // Only the samples inside the file are listed, so that a copy cut short spends on each track
    // no more than the bytes it still holds of it.
    std::uint64_t left = *length;
    // The boxes are views into moov->first, which has to stay unchanged until the parsing below is
    // done. A track that parse_trak refuses is left out and uses none of the budget; the others
    // still load.
    boxes::BoxIter it(moov->first);
    while (auto b = it.next()) {
        if (b->type == FourCc("trak"))
            if (auto t = boxes::parse_trak(b->payload, left, *length)) {
                // Limited to what is left, because an unsigned value would wrap: with 1000 left
                // and a cost of 1200 the budget becomes 0.
                left -= std::min(left, sample_table::cost(t->samples));
                m.tracks.push_back(std::move(*t));
            }
    }
    if (auto u = boxes::find_child(moov->first, "udta")) m.udta = boxes::parse_udta(*u);
    // Moved only now, once nothing here reads from it any more.
    m.reader = std::move(source);
    return m;
}

Result<Mp4Movie> open(const std::filesystem::path& path) {
    auto src = open_file(path);
    if (!src) return std::unexpected(src.error());
    return read_movie(std::move(*src));
}

namespace {

// Exp-Golomb reading of an H.264 parameter set, emulation-prevention bytes skipped.
class RbspBits {
  public:
    explicit RbspBits(std::string_view nal) {
        for (std::size_t i = 0; i < nal.size(); ++i) {
            // An encoder inserts 03 after two zero bytes so that the data cannot imitate a start
            // code: 00 00 03 01 stands for 00 00 01. The test looks at the input, not at the bytes
            // already kept.
            if (i >= 2 && nal[i] == '\x03' && nal[i - 1] == '\0' && nal[i - 2] == '\0') continue;
            bytes_.push_back(static_cast<unsigned char>(nal[i]));
        }
    }
    // Takes the most significant bit first and returns nothing at the end of the data. Callers
    // that write !b.bit() therefore test for missing data, not for a zero bit.
    std::optional<unsigned> bit() {
        if (pos_ >= bytes_.size() * 8) return std::nullopt;
        const unsigned b = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
        ++pos_;
        return b;
    }
    // Holds at most 32 bits; n = 0 gives 0 and reads nothing, which ue relies on for the code "1".
    std::optional<std::uint32_t> bits(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            auto b = bit();
            if (!b) return std::nullopt;
            v = (v << 1) | *b;
        }
        return v;
    }
    // Counts the zeros before the first 1, then reads as many bits again: 00101 has two zeros and
    // the rest 01, so the value is 4 − 1 + 1 = 4.
    std::optional<std::uint32_t> ue() {
        int zeros = 0;
        for (;;) {
            auto b = bit();
            // 31 zeros are the most allowed. The largest value is then 2^32 − 2, which still fits
            // the return type.
            if (!b || zeros > 31) return std::nullopt;
            if (*b) break;
            ++zeros;
        }
        auto rest = bits(zeros);
        if (!rest) return std::nullopt;
        return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + *rest);
    }

  private:
    std::vector<unsigned char> bytes_;
    std::size_t pos_ = 0;
};

// The profile_idc values whose parameter sets carry the chroma format, bit depth and scaling
// matrix fields. Both SPS readers depend on it, since a wrong answer shifts every later field.
bool high_profile(unsigned p) {
    return p == 100 || p == 110 || p == 122 || p == 244 || p == 44 || p == 83 || p == 86 || p == 118 ||
           p == 128 || p == 138 || p == 139 || p == 134 || p == 135 || p == 144;
}

// An avcC record's luma depth: its high-profile fields after the parameter sets when present,
// else the first sequence parameter set's bit_depth_luma_minus8; 8 for the profiles below High.
std::optional<std::uint8_t> avc_bit_depth(std::string_view c) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(c[i]); };
    if (c.size() < 6) return std::nullopt;
    const unsigned profile = at(1);
    if (!high_profile(profile)) return std::uint8_t{8};
    // The low 5 bits of byte 5 count the sequence parameter sets, which start at byte 6, each
    // after a 2-byte length.
    std::size_t o = 6;
    std::optional<std::string_view> sps;
    for (unsigned n = at(5) & 0x1Fu, k = 0; k < n; ++k) {
        if (o + 2 > c.size()) return std::nullopt;
        const std::size_t len = (std::size_t{at(o)} << 8) | at(o + 1);
        if (len > c.size() - o - 2) return std::nullopt;
        if (!sps) sps = c.substr(o + 2, len);
        o += 2 + len;
    }
    // Steps over the picture parameter sets to reach the fields after them. If these sets are cut
    // short, whole turns false and the depth is sought in the sequence parameter set instead.
    if (o < c.size()) {
        std::size_t p = o + 1;
        bool whole = true;
        for (unsigned n = at(o), k = 0; k < n && whole; ++k) {
            if (p + 2 > c.size())
                whole = false;
            else {
                const std::size_t len = (std::size_t{at(p)} << 8) | at(p + 1);
                if (len > c.size() - p - 2) whole = false;
                p += 2 + len;
            }
        }
        // chroma_format, bit_depth_luma_minus8, bit_depth_chroma_minus8 (ISO/IEC 14496-15).
        if (whole && p + 2 < c.size()) return static_cast<std::uint8_t>(8 + (at(p + 1) & 7));
    }
    // Without a usable parameter set only profile 110, High 10, still gives an answer.
    if (!sps || sps->size() < 4) return profile == 110 ? std::optional<std::uint8_t>(10) : std::nullopt;
    RbspBits b(sps->substr(4));        // after the NAL header, profile, constraints and level
    if (!b.ue()) return std::nullopt;  // seq_parameter_set_id
    const auto chroma = b.ue();
    if (!chroma) return std::nullopt;
    // The flag exists only for chroma format 3 and has to be consumed there, or the luma depth
    // would be read one bit early.
    if (*chroma == 3 && !b.bit()) return std::nullopt;  // separate_colour_plane_flag
    const auto luma = b.ue();
    if (!luma || *luma > 6) return std::nullopt;
    return static_cast<std::uint8_t>(8 + *luma);
}

// The first sequence parameter set of an avcC record, after its NAL header, profile,
// constraints and level.
std::optional<std::string_view> first_avc_sps(std::string_view c) {
    // The view returned begins at the NAL header, so the profile is its byte 1 and the coded
    // fields start at byte 4. Refusing lengths below 4 keeps both within range.
    if (c.size() < 8 || (static_cast<unsigned char>(c[5]) & 0x1Fu) == 0) return std::nullopt;
    const std::size_t len =
        (std::size_t{static_cast<unsigned char>(c[6])} << 8) | static_cast<unsigned char>(c[7]);
    if (len < 4 || len > c.size() - 8) return std::nullopt;
    return c.substr(8, len);
}

// The video signal description of an H.264 sequence parameter set's VUI (ITU-T H.264 7.3.2.1.1
// and E.1.1); none when the set stops before it or has none.
std::optional<ColourTags> avc_colour(std::string_view c) {
    // Fields have variable lengths, so everything before the VUI must be read in order, even when
    // its value is not used. Running out of data at any step gives no result.
    const auto sps = first_avc_sps(c);
    if (!sps) return std::nullopt;
    const unsigned profile = static_cast<unsigned char>((*sps)[1]);
    RbspBits b(sps->substr(4));
    // A signed code has the same length as an unsigned one, so ue is enough to skip it.
    const auto se = [&]() -> bool { return b.ue().has_value(); };
    const auto skip_ue = [&](int n) {
        for (int i = 0; i < n; ++i)
            if (!b.ue()) return false;
        return true;
    };
    if (!b.ue()) return std::nullopt;
    if (high_profile(profile)) {
        const auto chroma = b.ue();
        // After the chroma format come both bit depths and the transform bypass flag.
        if (!chroma || (*chroma == 3 && !b.bit()) || !skip_ue(2) || !b.bit()) return std::nullopt;
        const auto matrices = b.bit();
        if (!matrices) return std::nullopt;
        // The scaling lists are decoded only to learn where they end. There are 8, or 12 with
        // chroma format 3; the first six have 16 entries and the others 64.
        if (*matrices)
            for (int i = 0; i < (*chroma == 3 ? 12 : 8); ++i) {
                const auto present = b.bit();
                if (!present) return std::nullopt;
                if (!*present) continue;
                int last = 8, next = 8;
                for (int j = 0; j < (i < 6 ? 16 : 64) && next != 0; ++j) {
                    const auto code = b.ue();
                    if (!code) return std::nullopt;
                    // Maps the unsigned code to a signed one: 1, 2, 3, 4 become 1, −1, 2, −2.
                    const int delta =
                        *code % 2 ? static_cast<int>((*code + 1) / 2) : -static_cast<int>(*code / 2);
                    // A result of 0 ends the list early, so no more codes are read: from last = 8,
                    // code 16 gives delta −8 and next = 0.
                    next = (last + delta + 256) % 256;
                    last = next == 0 ? last : next;
                }
            }
    }
    if (!skip_ue(1)) return std::nullopt;  // log2_max_frame_num_minus4
    const auto poc = b.ue();
    if (!poc) return std::nullopt;
    if (*poc == 0 && !skip_ue(1)) return std::nullopt;
    if (*poc == 1) {
        if (!b.bit() || !se() || !se()) return std::nullopt;
        const auto cycle = b.ue();
        // 255 is the most that the standard allows, and the check also bounds the loop.
        if (!cycle || *cycle > 255) return std::nullopt;
        for (std::uint32_t i = 0; i < *cycle; ++i)
            if (!se()) return std::nullopt;
    }
    if (!skip_ue(1) || !b.bit() || !skip_ue(2)) return std::nullopt;
    const auto frames_only = b.bit();
    // The extra flag for field coding is present only when frames_only is 0; the last bit read is
    // there in both cases.
    if (!frames_only || (!*frames_only && !b.bit()) || !b.bit()) return std::nullopt;
    const auto cropping = b.bit();
    if (!cropping || (*cropping && !skip_ue(4))) return std::nullopt;
    const auto vui = b.bit();
    if (!vui || !*vui) return std::nullopt;
    const auto aspect = b.bit();
    if (!aspect) return std::nullopt;
    if (*aspect) {
        const auto idc = b.bits(8);
        // Value 255 means that the aspect ratio is written out, as two 16-bit numbers.
        if (!idc || (*idc == 255 && !b.bits(32))) return std::nullopt;
    }
    const auto overscan = b.bit();
    if (!overscan || (*overscan && !b.bit())) return std::nullopt;
    const auto signal = b.bit();
    if (!signal || !*signal || !b.bits(3)) return std::nullopt;
    const auto full = b.bit();
    const auto described = b.bit();
    if (!full || !described) return std::nullopt;
    ColourTags t;
    t.full_range = *full != 0;
    // Without a colour description only the range is set, and the other tags keep their defaults.
    if (*described) {
        const auto p = b.bits(8), tr = b.bits(8), m = b.bits(8);
        if (!p || !tr || !m) return std::nullopt;
        t.primaries = static_cast<std::uint8_t>(*p), t.transfer = static_cast<std::uint8_t>(*tr);
        t.matrix = static_cast<std::uint8_t>(*m);
    }
    return t;
}

}  // namespace

// Each codec keeps the depth elsewhere in its configuration record, c being the payload without
// box header. A record too short for its field, or another codec, gives nothing.
std::optional<std::uint8_t> bit_depth_from_config(const FourCc& codec, std::string_view c) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(c[i]); };
    if (codec == FourCc("vp09")) {
        if (c.size() < 7) return std::nullopt;
        // The upper 4 bits hold the depth itself: A2 gives 10. Values below 8 are refused.
        const unsigned v = at(6) >> 4;
        if (v >= 8) return static_cast<std::uint8_t>(v);
        return std::nullopt;
    }
    if (codec == FourCc("hvc1") || codec == FourCc("hev1")) {
        if (c.size() < 18) return std::nullopt;
        // The low 3 bits hold the luma depth minus 8.
        return static_cast<std::uint8_t>(8 + (at(17) & 7));
    }
    if (codec == FourCc("avc1") || codec == FourCc("avc3")) return avc_bit_depth(c);
    if (codec == FourCc("av01")) {
        if (c.size() < 3) return std::nullopt;
        // Bit 40 marks a high depth and bit 20 then chooses 12 over 10: 00 gives 8, 40 gives 10
        // and 60 gives 12.
        if (!(at(2) & 0x40)) return std::uint8_t{8};
        return static_cast<std::uint8_t>(at(2) & 0x20 ? 12 : 10);
    }
    return std::nullopt;
}

// The container's 'colr' box takes precedence over the H.264 stream. The stream is used alone when
// there is no box, and otherwise only fills in a range the box did not state, as with nclc.
std::optional<ColourTags> Mp4Track::colour() const {
    std::optional<ColourTags> stream;
    if (codec_config && (codec == FourCc("avc1") || codec == FourCc("avc3")))
        stream = avc_colour(*codec_config);
    if (!colour_box) return stream;
    ColourTags c = *colour_box;
    if (!c.full_range && stream) c.full_range = stream->full_range;
    return c;
}

std::optional<std::uint8_t> Mp4Track::bit_depth() const {
    if (!codec_config) return std::nullopt;
    return bit_depth_from_config(codec, *codec_config);
}

}  // namespace brimo_mp4
