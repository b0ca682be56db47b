#pragma once
// MP4 / QuickTime structure: top-level boxes, the movie header, tracks with their sample
// description and sample table, and the user data. Media bytes stay in the file and are read
// on demand through the movie's source.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brimo_mp4 {

// Four type bytes as they stand in the file; four spaces stand for none.
struct FourCc {
    std::array<char, 4> b{' ', ' ', ' ', ' '};
    constexpr FourCc() = default;
    constexpr explicit FourCc(std::string_view s) {
        for (std::size_t i = 0; i < 4 && i < s.size(); ++i) b[i] = s[i];
    }
    std::string_view view() const { return {b.data(), 4}; }
    bool is_none() const { return view() == "    "; }
    // Printable ASCII as is, any other byte as \xNN.
    std::string text() const;
    friend bool operator==(const FourCc&, const FourCc&) = default;
};

struct Mp4Error {
    enum class Kind : std::uint8_t {
        Io,
        NotMp4,
        NoMoov,
        InvalidBoxSize,
        TruncatedBox,
        InconsistentSampleTable
    };
    Kind kind = Kind::NotMp4;
    FourCc type;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::string detail;  // the system's text (Io) or the sample-table detail
    Mp4Error() = default;
    Mp4Error(Kind k, FourCc t = {}, std::uint64_t off = 0, std::uint64_t sz = 0, std::string d = {})
        : kind(k), type(t), offset(off), size(sz), detail(std::move(d)) {}
    std::string text() const;
    static Mp4Error io(std::string what) { return {Kind::Io, {}, 0, 0, std::move(what)}; }
    static Mp4Error table(std::string what) {
        return {Kind::InconsistentSampleTable, {}, 0, 0, std::move(what)};
    }
};

template <class T>
using Result = std::expected<T, Mp4Error>;

// Random-access bytes behind a movie: a file or a buffer.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual Result<std::uint64_t> size() = 0;
    // Reads up to `n` bytes at `offset` into `out`; gives how many were read (fewer at the end).
    virtual Result<std::size_t> read_at(std::uint64_t offset, char* out, std::size_t n) = 0;
    // Exactly `n` bytes at `offset`, else an Io error.
    Result<std::string> read_exact(std::uint64_t offset, std::size_t n);
};
// The file behind an 8 KiB buffer; a seek discards the buffer.
Result<std::unique_ptr<ByteSource>> open_file(const std::filesystem::path& path);
std::unique_ptr<ByteSource> memory_source(std::string bytes);

struct Mp4Sample {
    std::uint64_t offset = 0;
    std::uint64_t time = 0;  // decode time in track units
    std::uint32_t index = 0;
    std::uint32_t size = 0;
    std::uint32_t duration = 0;
    bool sync = true;
    std::int32_t composition = 0;  // presentation time minus decode time, in track units
    friend bool operator==(const Mp4Sample&, const Mp4Sample&) = default;
};

enum class HandlerKind : std::uint8_t { Video, Sound, Timecode, Meta, Other };

// How a video's samples say their colours are coded: the code points of ISO/IEC 23091-2 (2 for
// unspecified) and the range, from the sample entry's 'colr' box or the coded stream's own
// description.
struct ColourTags {
    std::uint8_t primaries = 2, transfer = 2, matrix = 2;
    std::optional<bool> full_range;
    friend bool operator==(const ColourTags&, const ColourTags&) = default;
};

struct Mp4Track {
    std::uint32_t track_id = 0;
    HandlerKind handler = HandlerKind::Other;
    FourCc handler_type;
    std::string handler_name;
    std::uint32_t timescale = 0;
    std::uint64_t duration = 0;
    FourCc codec;
    std::uint32_t width = 0, height = 0;
    std::optional<std::string> codec_config;
    std::optional<ColourTags> colour_box;  // the sample entry's 'colr' box of type nclx/nclc
    std::int64_t edit_media_time = 0;
    std::uint64_t edit_delay = 0;  // the leading empty edits' length, in the movie's timescale
    std::vector<Mp4Sample> samples;
    bool samples_cut = false;  // the list stopped where the movie's samples would outgrow the file
    // Bits per sample of the coded pictures, from the codec configuration.
    std::optional<std::uint8_t> bit_depth() const;
    // The colour box, else the H.264 sequence parameter set's video signal description.
    std::optional<ColourTags> colour() const;
};

struct UdtaInfo {
    std::optional<std::string> firmware, lens, location;
    std::optional<std::string> gpmf;
    std::vector<std::pair<FourCc, std::string>> other;
};

struct Mp4Movie {
    std::optional<std::int64_t> creation_unix;
    std::uint32_t timescale = 600;
    std::uint64_t duration = 0;
    FourCc major_brand;
    std::vector<Mp4Track> tracks;
    UdtaInfo udta;
    std::uint64_t file_size = 0;
    std::unique_ptr<ByteSource> reader;
};

struct MovieTimes {
    std::optional<std::int64_t> creation_unix;
    double duration_s = 0.0;
};

struct MvhdFields {
    std::uint64_t creation = 0;
    std::uint32_t timescale = 600;
    std::uint64_t duration = 0;
};

// The largest 'moov' payload read into memory; a larger one is refused as an invalid size.
inline constexpr std::uint64_t kMaxMoovBytes = std::uint64_t{512} << 20;

Result<Mp4Movie> open(const std::filesystem::path& path);
Result<Mp4Movie> read_movie(std::unique_ptr<ByteSource> source);
// The 'moov' payload and the major brand, reading nothing but box headers on the way.
Result<std::pair<std::string, FourCc>> find_moov(ByteSource& source);
Result<MvhdFields> parse_mvhd(std::string_view moov);
Result<MovieTimes> movie_times(ByteSource& source);

std::optional<std::uint8_t> bit_depth_from_config(const FourCc& codec, std::string_view config);

namespace boxes {

struct Box {
    FourCc type;
    std::string_view payload;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// Box after box over a payload; ends at its end or at the first box breaking the header rule.
class BoxIter {
  public:
    explicit BoxIter(std::string_view area) : area_(area) {}
    std::optional<Box> next();

  private:
    std::string_view area_;
    std::uint64_t at_ = 0;
    bool done_ = false;
};

std::optional<std::string_view> find_child(std::string_view payload, std::string_view type);
std::optional<std::string_view> find_path(std::string_view payload,
                                          std::initializer_list<std::string_view> types);
// The track of a 'trak' payload; none when a required box is missing or unreadable. Its samples
// cost at most `byte_limit` and end before the first one past `file_end` (see sample_table::read).
std::optional<Mp4Track> parse_trak(std::string_view trak, std::uint64_t byte_limit,
                                   std::uint64_t file_end = UINT64_MAX);
UdtaInfo parse_udta(std::string_view udta);
std::string udta_text(std::string_view bytes);
HandlerKind handler_kind(const FourCc& type);

}  // namespace boxes

namespace sample_table {

// What a sample counts against the byte limit: its bytes, and at least this many, so that the list
// (32 bytes a sample) never outgrows eight times the file, however small its samples.
inline constexpr std::uint64_t kSampleCost = 4;
// What a list of samples counts against the byte limit.
std::uint64_t cost(const std::vector<Mp4Sample>& samples);

// The samples of an 'stbl' payload in decode order. Listing stops before the sample whose cost
// would bring the total past `byte_limit` (no file holds more sample bytes than its size), and
// before the first sample whose bytes run past `file_end` (a file cut short holds no more).
// `cut` (when given) tells whether either stopped the list.
Result<std::vector<Mp4Sample>> read(std::string_view stbl, std::uint64_t byte_limit = UINT64_MAX,
                                    bool* cut = nullptr, std::uint64_t file_end = UINT64_MAX);

}  // namespace sample_table

// UTF-8 with each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool valid_utf8(std::string_view bytes);

}  // namespace brimo_mp4
