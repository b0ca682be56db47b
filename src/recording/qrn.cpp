#include "recording/qrn.hpp"

#include <fmt/format.h>
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "system/base.hpp"
#include "system/big_alloc.hpp"
#include "system/file_bytes.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "system/pool.hpp"
#include "system/refusal.hpp"

namespace recording::qrn {

namespace {

using sys::tr;

constexpr std::uint32_t format_version = 1;
constexpr std::size_t header_size = 16;
constexpr std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();
// Deflate cannot expand more than about 1032:1; a declared length beyond that is a lie.
constexpr std::uint64_t max_inflate_ratio = 1032;
constexpr std::uint32_t max_shown_metadata = 16u << 20;
// Expanded dataset segments beyond this need a channel at least as long to be believed.
constexpr std::uint64_t free_time_samples = std::uint64_t{1} << 24;

std::unexpected<std::string> err(const char* fr, const char* en) {
    return std::unexpected(std::string(tr(fr, en)));
}
template <class... A>
std::unexpected<std::string> errf(const char* fr, const char* en, A&&... args) {
    return std::unexpected(fmt::format(fmt::runtime(tr(fr, en)), std::forward<A>(args)...));
}

std::uint32_t get_u32(std::string_view b, std::size_t off) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + off);
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
void put_u32(std::string& out, std::uint64_t v) {
    const auto x = static_cast<std::uint32_t>(v);
    const char b[4] = {static_cast<char>(x), static_cast<char>(x >> 8), static_cast<char>(x >> 16),
                       static_cast<char>(x >> 24)};
    out.append(b, 4);
}

template <class T>
T load_le(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) {
        auto* b = reinterpret_cast<unsigned char*>(&v);
        std::reverse(b, b + sizeof v);
    }
    return v;
}
template <class T>
void store_le(char* p, T v) {
    if constexpr (std::endian::native == std::endian::big) {
        auto* b = reinterpret_cast<unsigned char*>(&v);
        std::reverse(b, b + sizeof v);
    }
    std::memcpy(p, &v, sizeof v);
}

struct Inflater {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Inflater() {
        if (d) libdeflate_free_decompressor(d);
    }
};

enum class InflateStatus { Ok, Bad, SizeMismatch };

// Inflates a zlib stream into exactly `raw_len` bytes; a stream that is longer or shorter is a
// size mismatch, and a length no stream of `z.size()` bytes can reach is refused before allocating.
InflateStatus inflate_exact(std::string_view z, std::uint32_t raw_len, std::string& out, std::string& diag) {
    if (raw_len > z.size() * max_inflate_ratio + 1024) return InflateStatus::SizeMismatch;
    thread_local Inflater inf;
    if (!inf.d) {
        diag = tr("mémoire insuffisante", "out of memory");
        return InflateStatus::Bad;
    }
    out.resize(raw_len);
    std::size_t actual = 0;
    const auto res = libdeflate_zlib_decompress(inf.d, z.data(), z.size(), out.data(), out.size(), &actual);
    if (res == LIBDEFLATE_INSUFFICIENT_SPACE) return InflateStatus::SizeMismatch;
    if (res != LIBDEFLATE_SUCCESS) {
        diag = tr("flux zlib invalide", "invalid zlib stream");
        return InflateStatus::Bad;
    }
    if (actual != raw_len) return InflateStatus::SizeMismatch;
    return InflateStatus::Ok;
}

// Inflates a zlib stream into exactly `out_len` bytes at `out`.
InflateStatus inflate_into(std::string_view z, char* out, std::size_t out_len, std::string& diag) {
    thread_local Inflater inf;
    if (!inf.d) {
        diag = tr("mémoire insuffisante", "out of memory");
        return InflateStatus::Bad;
    }
    std::size_t actual = 0;
    const auto res = libdeflate_zlib_decompress(inf.d, z.data(), z.size(), out, out_len, &actual);
    if (res == LIBDEFLATE_INSUFFICIENT_SPACE) return InflateStatus::SizeMismatch;
    if (res != LIBDEFLATE_SUCCESS) {
        diag = tr("flux zlib invalide", "invalid zlib stream");
        return InflateStatus::Bad;
    }
    return actual == out_len ? InflateStatus::Ok : InflateStatus::SizeMismatch;
}

// Open file read piece by piece by the streaming readers.
class FileReader {
  public:
    explicit FileReader(const std::string& path) : f_(std::fopen(path.c_str(), "rb")) {
        if (!f_) open_error_ = errno;
    }
    ~FileReader() {
        if (f_) std::fclose(f_);
    }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    bool ok() const { return f_ != nullptr; }
    int open_error() const { return open_error_; }
    std::uint64_t size() {
        if (std::fseek(f_, 0, SEEK_END) != 0) return 0;
        const long s = std::ftell(f_);
        std::fseek(f_, static_cast<long>(pos_), SEEK_SET);
        return s < 0 ? 0 : static_cast<std::uint64_t>(s);
    }
    // Appends up to n bytes; false with `error` on a read error.
    bool read_up_to(std::string& out, std::size_t n, std::string& error) {
        const std::size_t old = out.size();
        out.resize(old + n);
        const std::size_t got = std::fread(out.data() + old, 1, n, f_);
        out.resize(old + got);
        pos_ += got;
        if (got < n && std::ferror(f_)) {
            error = sys::base::errno_text(errno);
            return false;
        }
        return true;
    }

  private:
    std::FILE* f_;
    int open_error_ = 0;
    std::size_t pos_ = 0;
};

std::unexpected<std::string> open_failure(const std::string& detail) {
    return errf("Ouverture impossible : {}", "Cannot open file: {}", detail);
}
std::unexpected<std::string> read_failure(const std::string& detail) {
    return errf("Lecture impossible : {}", "Cannot read file: {}", detail);
}
std::unexpected<std::string> meta_failure(const std::string& detail) {
    return errf("Méta QRN : {}", "QRN metadata: {}", detail);
}
std::unexpected<std::string> truncated_file() {
    return err("Fichier QRN tronqué.", "Truncated QRN file.");
}

std::uint64_t segment_total(const std::vector<TimeSegment>& segs) {
    std::uint64_t total = 0;
    for (const auto& s : segs) total += s.count;
    return total;
}

// Samples of segments written into `out`, sized to their total.
void fill_segments(const std::vector<TimeSegment>& segments, double* out) {
    for (const auto& s : segments)
        for (std::uint32_t j = 0; j < s.count; ++j) *out++ = static_cast<double>(j) * s.step + s.start;
}

// Codes of type U from `p` as raw × scale + offset into `out`, a block at a time: every code of a
// block is read before any of its values is written, so `out` may hold the codes at its end.
template <class U>
void decode_block_codes(const char* p, std::size_t n, double scale, double offset, double* out) {
    constexpr std::size_t block = 16;
    std::size_t i = 0;
    for (; i + block <= n; i += block) {
        U codes[block];
        std::memcpy(codes, p + sizeof(U) * i, sizeof codes);
        if constexpr (std::endian::native == std::endian::big)
            for (U& c : codes) c = load_le<U>(reinterpret_cast<const char*>(&c));
        double values[block];
        for (std::size_t j = 0; j < block; ++j) values[j] = static_cast<double>(codes[j]) * scale + offset;
        std::memcpy(out + i, values, sizeof values);
    }
    for (; i < n; ++i) out[i] = static_cast<double>(load_le<U>(p + sizeof(U) * i)) * scale + offset;
}

// The n codes at `p` as values into `out`. `out` may hold the codes itself (at its end): value i
// is then written over bytes that hold no code past i.
void decode_codes(const ValEnc& enc, const char* p, std::size_t n, double* out) {
    const double scale = enc.scale, offset = enc.offset;
    switch (enc.kind) {
        case ValEnc::Kind::U8:
            return decode_block_codes<std::uint8_t>(p, n, scale, offset, out);
        case ValEnc::Kind::U16:
            return decode_block_codes<std::uint16_t>(p, n, scale, offset, out);
        case ValEnc::Kind::U32:
            return decode_block_codes<std::uint32_t>(p, n, scale, offset, out);
        case ValEnc::Kind::F32:
            for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(load_le<float>(p + 4 * i));
            break;
        case ValEnc::Kind::F64:
            if constexpr (std::endian::native == std::endian::little) {
                if (n && static_cast<const void*>(p) != static_cast<const void*>(out))
                    std::memmove(out, p, 8 * n);
            } else {
                for (std::size_t i = 0; i < n; ++i) out[i] = load_le<double>(p + 8 * i);
            }
            break;
    }
}

void decode_values(const ValEnc& enc, const char* p, std::size_t n, std::vector<double>& out) {
    out.resize(n);
    decode_codes(enc, p, n, out.data());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading

std::expected<std::uint32_t, std::string> check_header(std::string_view leading) {
    if (leading.size() < header_size || leading.substr(0, 4) != "QRN1")
        return err("Fichier QRN non reconnu (magic).", "Unrecognised QRN file (magic).");
    const std::uint32_t version = get_u32(leading, 4);
    if (version > format_version)
        return errf("Fichier QRN de format {} — cette version ne lit que ≤ {}.",
                    "QRN file of format {} — this version only reads ≤ {}.", version, format_version);
    return get_u32(leading, 8);
}

std::uint64_t metadata_allowance(std::uint64_t file_size, std::uint64_t blobs) {
    // Every blob takes at least its 8-byte frame; JSON deflates far less than 64 to 1.
    constexpr std::uint64_t fixed = std::uint64_t{16} << 20, per_channel = std::uint64_t{64} << 10;
    file_size = std::min<std::uint64_t>(file_size, std::uint64_t{1} << 56);
    return fixed + 64 * file_size + per_channel * std::min(blobs, file_size / 8);
}

std::expected<MetadataBytes, std::string> read_metadata(std::string_view leading,
                                                        std::uint64_t most_inflated) {
    auto meta_len = check_header(leading);
    if (!meta_len) return std::unexpected(meta_len.error());
    const std::uint64_t end = header_size + std::uint64_t{*meta_len};
    if (end > leading.size()) return err("Méta QRN tronquée.", "Truncated QRN metadata.");
    // A length deflate cannot reach from these bytes is the size mismatch inflate_exact tells.
    const std::uint32_t raw_len = get_u32(leading, 12);
    if (raw_len > most_inflated && raw_len <= std::uint64_t{*meta_len} * max_inflate_ratio + 1024)
        return errf("Méta QRN trop grande pour ce fichier ({} octets annoncés).",
                    "QRN metadata too large for this file ({} bytes declared).", raw_len);
    MetadataBytes out;
    std::string diag;
    switch (inflate_exact(leading.substr(header_size, *meta_len), get_u32(leading, 12), out.json, diag)) {
        case InflateStatus::Bad:
            return errf("Méta QRN illisible : {}", "Unreadable QRN metadata: {}", diag);
        case InflateStatus::SizeMismatch:
            return err("Taille de méta QRN incohérente.", "Inconsistent QRN metadata size.");
        case InflateStatus::Ok:
            break;
    }
    out.end = static_cast<std::size_t>(end);
    return out;
}

std::expected<std::string, std::string> read_blob(std::string_view file, std::size_t& cursor) {
    const std::uint64_t p = cursor;
    if (p + 8 > file.size()) return err("Blob tronqué.", "Truncated blob.");
    const std::uint32_t z_len = get_u32(file, static_cast<std::size_t>(p));
    const std::uint32_t raw_len = get_u32(file, static_cast<std::size_t>(p + 4));
    if (p + 8 + z_len > file.size()) return err("Blob tronqué.", "Truncated blob.");
    cursor = static_cast<std::size_t>(p + 8 + z_len);
    std::string raw;
    std::string diag;
    switch (inflate_exact(file.substr(static_cast<std::size_t>(p + 8), z_len), raw_len, raw, diag)) {
        case InflateStatus::Bad:
            return errf("Décompression QRN échouée : {}", "QRN inflate failed: {}", diag);
        case InflateStatus::SizeMismatch:
            return err("Taille de blob QRN incohérente.", "Inconsistent QRN blob size.");
        case InflateStatus::Ok:
            break;
    }
    return raw;
}

std::vector<double> expand_segments(const std::vector<TimeSegment>& segments) {
    std::vector<double> t(static_cast<std::size_t>(segment_total(segments)));
    fill_segments(segments, t.data());
    return t;
}

std::optional<double> recording_epoch(const Meta& meta, std::optional<double> first_time) {
    if (!meta.epoch_utc) return std::nullopt;
    const double e = *meta.epoch_utc;
    if (meta.app_version == "quarn-fw") {
        if (std::isnan(e) || e <= 1e9) return std::nullopt;
        return e - first_time.value_or(0.0);
    }
    return e;
}

std::vector<double> f64_from_le_bytes(std::string_view bytes) {
    std::vector<double> v(bytes.size() / 8);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = load_le<double>(bytes.data() + 8 * i);
    return v;
}

namespace {

// Decoded samples allowed beyond 64 per byte of file: what a recording of constant channels
// (which deflate squeezes about 1000:1) needs, without letting a small file claim gigabytes.
constexpr std::uint64_t free_decoded_samples = std::uint64_t{1} << 24;
constexpr std::uint64_t decoded_samples_per_byte = 64;

// Where one channel's blob lies and what it declares.
struct BlobAt {
    std::size_t z_at = 0;  // first byte of the zlib stream
    std::uint32_t z_len = 0;
    std::uint32_t raw_len = 0;
};

// The bytes of a save: held in memory, or read from its file where they are needed (each
// channel's blob by the thread that decodes it, into that channel's own buffer where it fits), so
// that a large file is never first copied whole into fresh memory.
class SaveBytes {
  public:
    explicit SaveBytes(std::string_view held) : held_(held), size_(held.size()) {}
    explicit SaveBytes(const sys::platform::OpenFile& file) : file_(&file), size_(file.size()) {}
    std::uint64_t size() const { return size_; }
    bool held() const { return file_ == nullptr; }
    // The `n` bytes at `at` (within size()): a view of the held bytes, else read into `room`, which
    // has space for them; an error when the file ends first (shortened since) or cannot be read.
    std::expected<std::string_view, std::string> get(std::uint64_t at, std::size_t n, char* room) const {
        if (held()) return held_.substr(static_cast<std::size_t>(at), n);
        const auto got = file_->read_at(at, room, n);
        if (!got) return read_failure(sys::base::errno_text(got.error()));
        if (*got < n) return truncated_file();
        return std::string_view(room, n);
    }
    // The same, read into `scratch` when it must be.
    std::expected<std::string_view, std::string> get(std::uint64_t at, std::size_t n,
                                                     std::string& scratch) const {
        if (!held()) scratch.resize(n);
        return get(at, n, scratch.data());
    }

  private:
    std::string_view held_;
    const sys::platform::OpenFile* file_ = nullptr;
    std::uint64_t size_ = 0;
};

std::unexpected<std::string> blob_inflate_error(InflateStatus st, const std::string& diag) {
    if (st == InflateStatus::Bad)
        return errf("Décompression QRN échouée : {}", "QRN inflate failed: {}", diag);
    return err("Taille de blob QRN incohérente.", "Inconsistent QRN blob size.");
}

// What the blob of `cm` must hold, checked before anything is allocated for it.
std::expected<void, std::string> check_channel(const ChanMeta& cm, const BlobAt& b) {
    if (b.raw_len > std::uint64_t{b.z_len} * max_inflate_ratio + 1024)
        return err("Taille de blob QRN incohérente.", "Inconsistent QRN blob size.");
    if (cm.time.kind == TimeAxis::Kind::Segments && segment_total(cm.time.segments) != cm.n)
        return errf("Canal {} : temps/valeurs désalignés.", "Channel {}: time and values are misaligned.",
                    cm.name);
    return {};
}

// Codes of width w at the end of the `cap` doubles of `out` become its first n values, front to
// back (cap ≥ n).
void expand_in_place(const ValEnc& enc, double* out, std::size_t n, std::size_t cap) {
    decode_codes(enc, reinterpret_cast<const char*>(out) + 8 * cap - enc.width() * n, n, out);
}

// Whether the blob of `cm` holds its values alone, so it inflates straight into their buffer.
bool values_alone(const ChanMeta& cm, const BlobAt& b) {
    return cm.time.kind != TimeAxis::Kind::Array && b.raw_len == std::size_t{cm.n} * cm.enc.width();
}

// The doubles a channel's value buffer is given when its blob holds the values alone: n, or, when
// the blob is read from the file, enough to hold the compressed bytes at its front and the codes
// behind them (a stored blob is a few bytes longer than its codes); 0 when that would take more
// than a sixty-fourth beyond n, and the blob is then read on its own.
std::size_t value_capacity(const ChanMeta& cm, const BlobAt& b, bool held) {
    const std::size_t n = cm.n;
    if (held) return n;
    const std::size_t both = (std::size_t{b.z_len} + n * cm.enc.width() + 7) / 8;
    if (both <= n) return n;
    return both - n <= n / 64 + 8 ? both : 0;
}

// One channel from its checked blob into `ch`, whose buffers were reserved (the values' to
// value_capacity when the blob holds them alone): inflated straight into its value buffer then,
// else through one buffer for values and times.
std::expected<void, std::string> decode_channel(const SaveBytes& src, const BlobAt& b, const ChanMeta& cm,
                                                Channel& ch) {
    const std::size_t value_bytes = std::size_t{cm.n} * cm.enc.width();
    std::string diag, scratch;
    if (values_alone(cm, b)) {
        const std::size_t cap = value_capacity(cm, b, src.held());
        sys::platform::resize_populated(ch.values, std::max<std::size_t>(cap, cm.n));
        const auto z = cap ? src.get(b.z_at, b.z_len, reinterpret_cast<char*>(ch.values.data()))
                           : src.get(b.z_at, b.z_len, scratch);
        if (!z) return std::unexpected(z.error());
        const std::size_t room = std::max<std::size_t>(cap, cm.n);
        char* dest = reinterpret_cast<char*>(ch.values.data()) + 8 * room - value_bytes;
        if (const auto st = inflate_into(*z, dest, value_bytes, diag); st != InflateStatus::Ok)
            return blob_inflate_error(st, diag);
        expand_in_place(cm.enc, ch.values.data(), cm.n, room);
        ch.values.resize(cm.n);
    } else {
        const auto z = src.get(b.z_at, b.z_len, scratch);
        if (!z) return std::unexpected(z.error());
        std::string raw;
        if (const auto st = inflate_exact(*z, b.raw_len, raw, diag); st != InflateStatus::Ok)
            return blob_inflate_error(st, diag);
        if (raw.size() < value_bytes) return err("Blob de valeurs tronqué.", "Truncated value blob.");
        if (cm.time.kind == TimeAxis::Kind::Array && (raw.size() - value_bytes) / 8 != cm.n)
            return errf("Canal {} : temps/valeurs désalignés.", "Channel {}: time and values are misaligned.",
                        cm.name);
        decode_values(cm.enc, raw.data(), cm.n, ch.values);
        if (cm.time.kind == TimeAxis::Kind::Array)
            ch.times = f64_from_le_bytes(std::string_view(raw).substr(value_bytes));
    }
    if (cm.time.kind == TimeAxis::Kind::Segments) {
        sys::platform::resize_populated(ch.times.value(), cm.n);
        fill_segments(cm.time.segments, ch.times->data());
    }
    ch.name = cm.name;
    ch.is_virtual = cm.is_virtual;
    ch.cal = cm.cal;
    ch.filter = cm.filter;
    ch.formula = cm.formula;
    return {};
}

// The header and the metadata of the save, as read_metadata gives them.
// The blob count that follows metadata ending at `end`, when the bytes hold it.
std::uint64_t blob_count(std::string_view bytes, std::uint64_t end) {
    return end + 4 <= bytes.size() ? get_u32(bytes, static_cast<std::size_t>(end)) : 0;
}

// The header and the metadata of the save, as read_metadata gives them, bounded by the file.
std::expected<MetadataBytes, std::string> leading_metadata(const SaveBytes& src) {
    auto bounded = [&](std::string_view bytes) {
        auto meta_len = check_header(bytes);
        if (!meta_len) return read_metadata(bytes);
        const std::uint64_t end = header_size + std::uint64_t{*meta_len};
        return read_metadata(bytes, metadata_allowance(src.size(), blob_count(bytes, end)));
    };
    if (src.held()) return bounded(src.get(0, static_cast<std::size_t>(src.size()), nullptr).value());
    std::string lead;
    auto head = src.get(0, static_cast<std::size_t>(std::min<std::uint64_t>(src.size(), header_size)), lead);
    if (!head) return std::unexpected(head.error());
    auto meta_len = check_header(*head);
    if (!meta_len) return std::unexpected(meta_len.error());
    const std::uint64_t want =
        std::min<std::uint64_t>(src.size(), header_size + std::uint64_t{*meta_len} + 4);
    auto all = src.get(0, static_cast<std::size_t>(want), lead);
    if (!all) return std::unexpected(all.error());
    return bounded(*all);
}

// The blobs after the metadata, framed one after the other.
struct BlobCursor {
    const SaveBytes& src;
    std::size_t cursor;
    std::uint64_t file_size;
    std::optional<std::string> read_error;

    // A blob's frame at the cursor, which moves past the blob; false when the file ends first, or
    // with `read_error` when it cannot be read.
    bool frame(BlobAt& b) {
        if (std::uint64_t{cursor} + 8 > file_size) return false;
        char bytes[8];
        const auto at = src.get(cursor, 8, bytes);
        if (!at) {
            read_error = at.error();
            return false;
        }
        if (std::uint64_t{cursor} + 8 + get_u32(*at, 0) > file_size) return false;
        b = {cursor + 8, get_u32(*at, 0), get_u32(*at, 4)};
        cursor += 8 + b.z_len;
        return true;
    }
};

// The time base's own blob, when the metadata says it has one.
std::expected<std::optional<BlobAt>, std::string> frame_time_blob(BlobCursor& blobs, const Meta& meta) {
    std::optional<BlobAt> time_blob;
    switch (meta.time.kind) {
        case TimeAxis::Kind::Shared:
            return err("Axe de temps du dataset marqué « partagé ».",
                       "Dataset time axis marked as “shared”.");
        case TimeAxis::Kind::Segments:
            break;  // expanded once n is known
        case TimeAxis::Kind::Array:
            if (!blobs.frame(time_blob.emplace())) {
                if (blobs.read_error) return std::unexpected(std::move(*blobs.read_error));
                return err("Blob tronqué.", "Truncated blob.");
            }
            if (time_blob->raw_len > std::uint64_t{time_blob->z_len} * max_inflate_ratio + 1024)
                return err("Taille de blob QRN incohérente.", "Inconsistent QRN blob size.");
            break;
    }
    return time_blob;
}

// The channels' blobs as framed, and the framing's error, reported once the blobs before it are
// decoded; the time base's length.
struct FramedChannels {
    std::vector<BlobAt> blobs;
    std::optional<std::string> framing_error;
    bool time_from_segments = false;
    std::size_t time_samples = 0;
};

// Blob framing and every declared count first (cheap), then what all of it decodes to against
// the file's size, before anything is allocated. Errors are reported for the first failing
// channel in file order.
std::expected<FramedChannels, std::string> frame_channels(BlobCursor& cursor, const Meta& meta,
                                                          const std::optional<BlobAt>& time_blob) {
    FramedChannels f;
    const std::size_t nch = meta.channels.size();
    f.blobs.reserve(nch);
    std::uint64_t samples = time_blob ? time_blob->raw_len / 8 : 0;
    std::uint64_t longest = 0;
    for (std::size_t k = 0; k < nch; ++k) {
        BlobAt b;
        if (!cursor.frame(b)) {
            f.framing_error = cursor.read_error ? std::move(*cursor.read_error)
                                                : std::string(tr("Blob tronqué.", "Truncated blob."));
            break;
        }
        const ChanMeta& cm = meta.channels[k];
        if (auto ok = check_channel(cm, b); !ok) return std::unexpected(std::move(ok.error()));
        samples += std::uint64_t{cm.n} * (cm.time.kind == TimeAxis::Kind::Shared ? 1 : 2);
        longest = std::max<std::uint64_t>(longest, cm.n);
        f.blobs.push_back(b);
    }
    if (f.framing_error && f.blobs.size() == nch) f.framing_error.reset();
    f.time_from_segments = meta.time.kind == TimeAxis::Kind::Segments;
    if (f.time_from_segments) {
        const std::uint64_t total = segment_total(meta.time.segments);
        if (!f.framing_error && total > std::max(free_time_samples, longest))
            return err("Taille de méta QRN incohérente.", "Inconsistent QRN metadata size.");
        samples += std::min(total, std::max(free_time_samples, longest));
    }
    if (samples > free_decoded_samples + decoded_samples_per_byte * cursor.file_size)
        return errf("Fichier QRN trop grand une fois décodé : {} échantillons pour {} octets.",
                    "QRN file too large once decoded: {} samples for {} bytes.", samples, cursor.file_size);

    if (time_blob && time_blob->raw_len % 8 != 0)
        return err("Taille de blob QRN incohérente.", "Inconsistent QRN blob size.");
    f.time_samples = time_blob ? time_blob->raw_len / 8
                               : (f.time_from_segments && !f.framing_error
                                      ? static_cast<std::size_t>(segment_total(meta.time.segments))
                                      : 0);
    return f;
}

// Every final buffer allocated here, in a row, and huge pages asked for over them once,
// before any thread starts; their pages are mapped on the worker threads, each by the thread
// that fills it.
void allocate_buffers(Recording& rec, const Meta& meta, const FramedChannels& f, bool held) {
    const sys::platform::OwnMappings own_mappings;
    rec.channels.resize(f.blobs.size());
    std::vector<std::pair<const void*, std::size_t>> buffers;
    for (std::size_t k = 0; k < f.blobs.size(); ++k) {
        const ChanMeta& cm = meta.channels[k];
        Channel& ch = rec.channels[k];
        if (values_alone(cm, f.blobs[k])) {
            const std::size_t cap = std::max<std::size_t>(value_capacity(cm, f.blobs[k], held), cm.n);
            ch.values.reserve(cap);
            buffers.emplace_back(ch.values.data(), cap * sizeof(double));
        }
        if (cm.time.kind == TimeAxis::Kind::Segments) {
            ch.times.emplace().reserve(cm.n);
            buffers.emplace_back(ch.times->data(), std::size_t{cm.n} * sizeof(double));
        }
    }
    rec.time.reserve(f.time_samples);
    buffers.emplace_back(rec.time.data(), f.time_samples * sizeof(double));
    sys::platform::advise_huge_pages(std::move(buffers));
}

// The time base, then the channels, inflated and decoded on worker threads. A task that does
// not end (out of memory) keeps its empty error. The time blob's error first, then the first
// failing channel's in file order.
std::expected<void, std::string> decode_blobs(const SaveBytes& src, const Meta& meta,
                                              const std::optional<BlobAt>& time_blob, const FramedChannels& f,
                                              Recording& rec) {
    const std::vector<BlobAt>& blobs = f.blobs;
    std::vector<std::expected<void, std::string>> decoded(blobs.size() + 1, std::unexpected(std::string()));
    auto time_task = [&]() -> std::expected<void, std::string> {
        sys::platform::resize_populated(rec.time, f.time_samples);
        if (f.time_from_segments) {
            // Not expanded (nor sized) when the channels' framing already failed.
            if (!f.framing_error) fill_segments(meta.time.segments, rec.time.data());
            return {};
        }
        if (!time_blob) return {};
        std::string diag, scratch;
        const auto z = src.get(time_blob->z_at, time_blob->z_len, scratch);
        if (!z) return std::unexpected(z.error());
        if (const auto st =
                inflate_into(*z, reinterpret_cast<char*>(rec.time.data()), time_blob->raw_len, diag);
            st != InflateStatus::Ok)
            return blob_inflate_error(st, diag);
        if constexpr (std::endian::native == std::endian::big)
            for (double& v : rec.time) v = load_le<double>(reinterpret_cast<const char*>(&v));
        return {};
    };
    // The time base first, then the largest blobs, so that no long one is left for the end.
    std::vector<std::size_t> order(decoded.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin() + 1, order.end(),
                     [&](std::size_t a, std::size_t b) { return blobs[a - 1].z_len > blobs[b - 1].z_len; });
    auto task = [&](std::size_t j) {
        const std::size_t k = order[j];
        decoded[k] = k == 0 ? time_task()
                            : decode_channel(src, blobs[k - 1], meta.channels[k - 1], rec.channels[k - 1]);
    };
    std::uint64_t raw_total = f.time_samples * 8;
    for (const BlobAt& b : blobs) raw_total += b.raw_len;
    std::size_t threads =
        std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), decoded.size());
    if (raw_total < (std::uint64_t{1} << 20)) threads = 1;
    sys::base::run_pooled_tasks(decoded.size(), threads, task);
    for (auto& d : decoded) {
        if (!d) {
            if (d.error().empty())
                return errf("Décompression QRN échouée : {}", "QRN inflate failed: {}",
                            tr("mémoire insuffisante", "out of memory"));
            return std::unexpected(std::move(d.error()));
        }
    }
    return {};
}

std::expected<LoadedSave, std::string> load_checked(const SaveBytes& src, const std::string& path) {
    auto md = leading_metadata(src);
    if (!md) return std::unexpected(md.error());
    auto meta = meta_from_json(md->json);
    if (!meta) return meta_failure(meta.error());
    md->json = std::string();
    const std::uint64_t file_size = src.size();
    if (std::uint64_t{md->end} + 4 > file_size) return truncated_file();
    BlobCursor cursor{src, md->end + 4, file_size, std::nullopt};

    LoadedSave out;
    Recording& rec = out.recording;
    rec.source = path;
    auto time_blob = frame_time_blob(cursor, *meta);
    if (!time_blob) return std::unexpected(std::move(time_blob.error()));
    auto framed = frame_channels(cursor, *meta, *time_blob);
    if (!framed) return std::unexpected(std::move(framed.error()));
    allocate_buffers(rec, *meta, *framed, src.held());
    if (auto decoded = decode_blobs(src, *meta, *time_blob, *framed, rec); !decoded)
        return std::unexpected(std::move(decoded.error()));
    if (framed->framing_error) return std::unexpected(std::move(*framed->framing_error));
    rec.epoch_utc =
        recording_epoch(*meta, rec.time.empty() ? std::nullopt : std::optional<double>(rec.time.front()));
    rec.epoch_hint_utc = meta->epoch_hint_utc;
    out.laps = std::move(meta->laps);
    out.video = std::move(meta->video);
    out.aliases = std::move(meta->aliases);
    out.source = std::move(meta->source);
    return out;
}

}  // namespace

namespace {

std::expected<LoadedSave, std::string> load_from(const SaveBytes& src, const std::string& path) {
    try {
        return load_checked(src, path);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return errf("Décompression QRN échouée : {}", "QRN inflate failed: {}",
                tr("mémoire insuffisante", "out of memory"));
}

}  // namespace

std::expected<LoadedSave, std::string> load_bytes(std::string_view file, const std::string& path) {
    return load_from(SaveBytes(file), path);
}

std::expected<LoadedSave, std::string> load_file(const std::string& path) {
    auto file = sys::platform::OpenFile::open(path);
    if (file) return load_from(SaveBytes(*file), path);
    if (file.error() == EINVAL) return open_failure(tr("pas un fichier ordinaire", "not a regular file"));
    return open_failure(sys::base::errno_text(file.error()));
}

std::expected<SaveSpan, std::string> read_stream(const std::string& path) {
    FileReader f(path);
    if (!f.ok()) return open_failure(sys::base::errno_text(f.open_error()));
    const std::uint64_t file_size = f.size();
    std::string buf;
    std::string error;
    if (!f.read_up_to(buf, header_size, error)) return read_failure(error);
    auto meta_len = check_header(buf);
    if (!meta_len) return std::unexpected(meta_len.error());
    // Never ask for more than the file holds.
    const std::uint64_t want = std::uint64_t{*meta_len} + 12;
    const std::uint64_t left = file_size > header_size ? file_size - header_size : 0;
    if (!f.read_up_to(buf, static_cast<std::size_t>(std::min(want, left)), error)) return read_failure(error);
    auto md = read_metadata(
        buf, metadata_allowance(file_size, blob_count(buf, header_size + std::uint64_t{*meta_len})));
    if (!md) return std::unexpected(md.error());
    auto meta = meta_from_json(md->json);
    if (!meta) return meta_failure(meta.error());

    std::optional<double> first, last;
    switch (meta->time.kind) {
        case TimeAxis::Kind::Shared:
            break;
        case TimeAxis::Kind::Segments:
            for (const auto& s : meta->time.segments)
                if (s.count != 0) {
                    if (!first) first = s.start;
                    last = s.start + static_cast<double>(s.count - 1) * s.step;
                }
            break;
        case TimeAxis::Kind::Array: {
            if (std::uint64_t{md->end} + 8 > buf.size()) return truncated_file();
            const std::uint32_t z_len = get_u32(buf, md->end + 4);
            const std::uint64_t have = buf.size();
            const std::uint64_t more =
                std::min<std::uint64_t>(z_len, file_size > have ? file_size - have : 0);
            if (!f.read_up_to(buf, static_cast<std::size_t>(more), error)) return read_failure(error);
            std::size_t cursor = md->end + 4;
            auto blob = read_blob(buf, cursor);
            if (!blob) return std::unexpected(blob.error());
            const std::size_t n = blob->size() / 8;
            if (n > 0) {
                first = load_le<double>(blob->data());
                last = load_le<double>(blob->data() + 8 * (n - 1));
            }
            break;
        }
    }
    SaveSpan span;
    if (first) {
        if (const auto e = recording_epoch(*meta, first)) {
            span.start_utc = *first + *e;
            span.end_utc = *last + *e;
        }
    }
    span.video = std::move(meta->video);
    return span;
}

std::expected<std::string, std::string> read_metadata_text(const std::string& path) {
    std::string buf;
    {
        FileReader f(path);
        if (!f.ok()) return open_failure(sys::base::errno_text(f.open_error()));
        const std::uint64_t file_size = f.size();
        std::string error;
        if (!f.read_up_to(buf, header_size, error)) return read_failure(error);
        auto meta_len = check_header(buf);
        if (!meta_len) return std::unexpected(meta_len.error());
        // Shown as a whole in a window: metadata past 16 MiB is refused before it is inflated.
        if (get_u32(buf, 12) > max_shown_metadata)
            return err("Méta QRN trop grande (plus de 16 Mio).", "QRN metadata too large (over 16 MiB).");
        const std::uint64_t left = file_size > header_size ? file_size - header_size : 0;
        if (!f.read_up_to(buf, static_cast<std::size_t>(std::min<std::uint64_t>(*meta_len, left)), error))
            return read_failure(error);
    }
    auto md = read_metadata(buf);
    if (!md) return std::unexpected(md.error());
    std::size_t bad = 0;
    if (!sys::base::valid_utf8(md->json, &bad))
        return meta_failure(
            fmt::format(fmt::runtime(tr("UTF-8 invalide à l'octet {}", "invalid UTF-8 at byte {}")), bad));
    return std::move(md->json);
}

std::string utc_text(double x) {
    const std::int64_t s = sys::base::saturating_cast<std::int64_t>(x);
    const std::int64_t day = s >= 0 ? s / 86400 : -((-(s + 1)) / 86400) - 1;
    const std::int64_t sod = s - day * 86400;
    if (day < sys::base::days_from_civil(1, 1, 1) || day > sys::base::days_from_civil(9999, 12, 31))
        return sys::base::plain_number(x);
    const auto c = sys::base::civil_from_days(day);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", c.year, c.month, c.day, sod / 3600,
                       sod / 60 % 60, sod % 60);
}

// ---------------------------------------------------------------------------------------------
// Writing

TimeAxis detect_segments(std::span<const double> t) {
    const std::size_t n = t.size();
    if (n == 0) return TimeAxis::of_segments({});
    std::vector<TimeSegment> segs;
    TimeSegment cur{t[0], 0.0, 1};
    for (std::size_t i = 1; i < n; ++i) {
        const double d = t[i] - t[i - 1];
        if (cur.count == 1) {
            cur.step = d;
            cur.count = 2;
        } else if (std::abs(d - cur.step) <= std::abs(cur.step) * 1e-9 + 1e-12 && cur.count < u32_max) {
            ++cur.count;
        } else {
            segs.push_back(cur);
            cur = {t[i], 0.0, 1};
        }
    }
    segs.push_back(cur);
    // A time that is not finite has no number text: such a list is stored explicitly.
    for (const auto& s : segs)
        if (!std::isfinite(s.start) || !std::isfinite(s.step)) return TimeAxis::array();
    if (20 * static_cast<std::uint64_t>(segs.size()) <= 4 * static_cast<std::uint64_t>(n))
        return TimeAxis::of_segments(std::move(segs));
    return TimeAxis::array();
}

namespace {

ValEnc float_rule(std::span<const double> x) {
    for (double v : x) {
        if (!std::isfinite(v)) continue;
        if (std::abs(v) > static_cast<double>(std::numeric_limits<float>::max()) ||
            static_cast<double>(static_cast<float>(v)) != v)
            return {ValEnc::Kind::F64, 1.0, 0.0};
    }
    return {ValEnc::Kind::F32, 1.0, 0.0};
}

constexpr int max_decimals = static_cast<int>(std::size(sys::base::kExactPow10)) - 1;

// A grid lo + q × step; `decimals` ≥ 0 when step and lo are numbers of that many decimal places.
struct Grid {
    double step = 0.0;
    int decimals = -1;
};

// Whether the code decoded as `y` gives back `x`: the same double, or, on a decimal grid, the same
// number of `p` = 10^decimals places — `x` is then the double nearest a number of that many
// decimals (as a parsed text is), and `y` rounds to it, so printing either at that precision (or
// any coarser one it was written with) gives the same text.
bool reads_back(double y, double x, double p) {
    if (y == x) return true;
    if (p == 0.0) return false;
    const double scaled = std::round(x * p);
    if (!(std::abs(scaled) < 0x1p52) || scaled / p != x) return false;
    return std::abs(y - x) <= 0.25 / p;
}

// Integer codes on `g` from `lo` when every value reads back, else nothing.
std::optional<ValEnc> grid_encoding(std::span<const double> x, double lo, double hi, const Grid& g) {
    const double range = (hi - lo) / g.step;
    if (!std::isfinite(range) || range > 4e9) return std::nullopt;
    const double p = g.decimals >= 0 ? sys::base::kExactPow10[g.decimals] : 0.0;
    std::uint64_t qmax = 0;
    for (double v : x) {
        const double q = std::round((v - lo) / g.step);
        if (q < -0.5 || !reads_back(g.step * q + lo, v, p)) return std::nullopt;
        qmax = std::max(qmax, sys::base::saturating_cast<std::uint64_t>(q));
    }
    if (qmax < 256) return ValEnc{ValEnc::Kind::U8, g.step, lo};
    if (qmax < 65536) return ValEnc{ValEnc::Kind::U16, g.step, lo};
    if (qmax < 4294967296ull) return ValEnc{ValEnc::Kind::U32, g.step, lo};
    return std::nullopt;
}

// The shortest decimal (at most six significant digits) within `slack` of `step`: the step the
// values were printed with, which a difference of two parsed values only approximates.
std::optional<Grid> decimal_step(double step, double slack) {
    const int top = static_cast<int>(std::floor(std::log10(step)));
    for (int digits = 1; digits <= 6; ++digits) {
        const int e = top - digits + 1;  // the step is m × 10^e
        if (e < -max_decimals || e > max_decimals) return std::nullopt;
        const double m = e < 0 ? std::round(step * sys::base::kExactPow10[-e])
                               : std::round(step / sys::base::kExactPow10[e]);
        const double d = e < 0 ? m / sys::base::kExactPow10[-e] : m * sys::base::kExactPow10[e];
        if (m > 0 && std::abs(d - step) <= slack) return Grid{d, std::max(0, -e)};
    }
    return std::nullopt;
}

// The grid of 10^-d where d is the most decimal places a sampled value needs (each the double
// nearest a number of d places), none above `max_decimals`: the printed resolution when the sample
// holds no two values one step apart.
std::optional<Grid> sampled_places(std::span<const double> sample) {
    int d = 0;
    for (double v : sample)
        while (std::round(v * sys::base::kExactPow10[d]) / sys::base::kExactPow10[d] != v)
            if (++d > max_decimals || !(std::abs(v) * sys::base::kExactPow10[d] < 0x1p52))
                return std::nullopt;
    return Grid{1.0 / sys::base::kExactPow10[d], d};
}

}  // namespace

ValEnc choose_encoding(std::span<const double> x) {
    const std::size_t n = x.size();
    for (double v : x)
        if (!std::isfinite(v)) return float_rule(x);
    if (n == 0) return {ValEnc::Kind::F32, 1.0, 0.0};
    const auto [lo_it, hi_it] = std::minmax_element(x.begin(), x.end());
    const double lo = *lo_it, hi = *hi_it;
    if (lo == hi) return {ValEnc::Kind::U8, 1.0, lo};
    const std::size_t s = std::max<std::size_t>(1, n / 4096);
    std::vector<double> sample;
    sample.reserve(n / s + 1);
    for (std::size_t i = 0; i < n; i += s) sample.push_back(x[i]);
    std::sort(sample.begin(), sample.end());
    double step = 0.0;
    for (std::size_t i = 1; i < sample.size(); ++i) {
        const double d = sample[i] - sample[i - 1];
        if (d > 0 && (step == 0.0 || d < step)) step = d;
    }
    if (step == 0.0) return float_rule(x);
    // Sampled values differ by the printed step up to the rounding of each: a few units in the
    // last place of the largest magnitude.
    const double slack = 4 * std::numeric_limits<double>::epsilon() * std::max(std::abs(lo), std::abs(hi));
    const auto decimal = std::isfinite(step) ? decimal_step(step, slack) : std::nullopt;
    if (decimal)
        if (auto enc = grid_encoding(x, lo, hi, *decimal)) return *enc;
    if (const auto places = sampled_places(sample); places && (!decimal || places->step < decimal->step))
        if (auto enc = grid_encoding(x, lo, hi, *places)) return *enc;
    // A grid that is not decimal (binary fractions, scaled raw codes) must give back every double.
    if (!decimal || decimal->step != step)
        if (auto enc = grid_encoding(x, lo, hi, Grid{step, -1})) return *enc;
    return float_rule(x);
}

namespace {

template <class U>
void encode_codes(std::span<const double> x, const ValEnc& enc, char* out) {
    constexpr double top = static_cast<double>(std::numeric_limits<U>::max());
    for (std::size_t i = 0; i < x.size(); ++i) {
        double code = enc.scale > 0 ? std::round((x[i] - enc.offset) / enc.scale) : 0.0;
        if (std::isnan(code)) code = 0.0;
        code = std::clamp(code, 0.0, top);
        store_le<U>(out + sizeof(U) * i, static_cast<U>(code));
    }
}

void encode_values(std::span<const double> x, const ValEnc& enc, char* out) {
    switch (enc.kind) {
        case ValEnc::Kind::U8:
            return encode_codes<std::uint8_t>(x, enc, out);
        case ValEnc::Kind::U16:
            return encode_codes<std::uint16_t>(x, enc, out);
        case ValEnc::Kind::U32:
            return encode_codes<std::uint32_t>(x, enc, out);
        case ValEnc::Kind::F32:
            for (std::size_t i = 0; i < x.size(); ++i) store_le<float>(out + 4 * i, static_cast<float>(x[i]));
            return;
        case ValEnc::Kind::F64:
            for (std::size_t i = 0; i < x.size(); ++i) store_le<double>(out + 8 * i, x[i]);
            return;
    }
}

std::string le_f64s(std::span<const double> t) {
    std::string out(t.size() * 8, '\0');
    for (std::size_t i = 0; i < t.size(); ++i) store_le<double>(out.data() + 8 * i, t[i]);
    return out;
}

std::unexpected<std::string> too_large(const std::string& what) {
    return errf("Écriture impossible : {}", "Cannot write file: {}",
                fmt::format(fmt::runtime(tr("{} dépasse la limite de 4 Gio du format.",
                                            "{} exceeds the format's 4 GiB limit.")),
                            what));
}

struct BuiltChannel {
    ChanMeta meta;
    std::string blob;
};

std::expected<BuiltChannel, std::string> build_channel(const Channel& ch) {
    const auto channel_name = [&] {
        return fmt::format(fmt::runtime(tr("Le canal « {} »", "Channel “{}”")), ch.name);
    };
    if (ch.values.size() > u32_max) return too_large(channel_name());
    ChanMeta cm{ch.name,
                ch.is_virtual,
                ch.cal,
                ch.filter,
                ch.formula,
                static_cast<std::uint32_t>(ch.values.size()),
                choose_encoding(ch.values),
                ch.times ? detect_segments(*ch.times) : TimeAxis::shared()};
    const std::uint64_t value_bytes = std::uint64_t{cm.n} * cm.enc.width();
    const std::uint64_t time_bytes = cm.time.kind == TimeAxis::Kind::Array ? ch.times->size() * 8 : 0;
    if (value_bytes + time_bytes > u32_max) return too_large(channel_name());
    std::string blob(static_cast<std::size_t>(value_bytes + time_bytes), '\0');
    encode_values(ch.values, cm.enc, blob.data());
    if (time_bytes) {
        for (std::size_t i = 0; i < ch.times->size(); ++i)
            store_le<double>(blob.data() + value_bytes + 8 * i, (*ch.times)[i]);
    }
    return BuiltChannel{std::move(cm), std::move(blob)};
}

struct Compressor {
    libdeflate_compressor* c;
    explicit Compressor(int level) : c(libdeflate_alloc_compressor(level)) {}
    ~Compressor() {
        if (c) libdeflate_free_compressor(c);
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    bool compress(const std::string& raw, std::string& z) const {
        z.resize(libdeflate_zlib_compress_bound(c, raw.size()));
        const std::size_t n = libdeflate_zlib_compress(c, raw.data(), raw.size(), z.data(), z.size());
        z.resize(n);
        return n != 0;
    }
};

}  // namespace

bool compress_chunk(std::span<const std::string> raw, std::span<std::string> out) {
    const Compressor deflate(6), store(0);
    if (!deflate.c || !store.c) return false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (!deflate.compress(raw[i], out[i])) return false;
        // Inflating costs far more than copying: a blob deflate barely shrinks is kept stored.
        if (out[i].size() > raw[i].size() / 5 * 4 && !store.compress(raw[i], out[i])) return false;
    }
    return true;
}

std::optional<std::vector<std::string>> save_threads(const std::vector<std::string>& raw,
                                                     unsigned max_threads) {
    const std::size_t blobs = raw.size();
    std::vector<std::string> out(blobs);
    if (blobs == 0) return out;
    std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
    if (max_threads > 0) threads = std::min<std::size_t>(threads, max_threads);
    threads = std::min(threads, blobs);
    const std::size_t chunk = (blobs + threads - 1) / threads;
    const std::size_t count = (blobs + chunk - 1) / chunk;
    std::vector<char> ok(count, 0);
    auto work = [&](std::size_t k) {
        const std::size_t from = k * chunk, len = std::min(chunk, blobs - from);
        try {
            ok[k] = compress_chunk(std::span(raw).subspan(from, len), std::span(out).subspan(from, len));
        } catch (...) {
            ok[k] = 0;
        }
    };
    {
        std::vector<std::jthread> pool;
        pool.reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
            try {
                pool.emplace_back(work, k);
            } catch (...) {
                work(k);  // no thread to be had: this one does the chunk
            }
        }
    }
    if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return std::nullopt;
    return out;
}

std::expected<std::string, std::string> encode(const Recording& rec, const LapConfig& laps,
                                               const std::vector<AliasConfig>& aliases,
                                               const std::optional<VideoLien>& video, unsigned max_threads) {
    Meta meta;
    meta.format = 1;
    meta.app_version = fmt::format("{:04}", VELKOR_BUILD_NUMBER);
    meta.source = rec.source;
    std::vector<std::string> raw;
    raw.reserve(rec.channels.size() + 1);

    meta.time = detect_segments(rec.time);
    if (meta.time.kind == TimeAxis::Kind::Array) {
        if (rec.time.size() * 8 > u32_max) return too_large(tr("La base de temps", "The time base"));
        raw.push_back(le_f64s(rec.time));
    }

    // Encoding choice and raw blobs, channel by channel on worker threads.
    const std::size_t nch = rec.channels.size();
    std::vector<std::expected<BuiltChannel, std::string>> built(nch, std::unexpected(std::string()));
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        try {
            for (std::size_t k; (k = next.fetch_add(1)) < nch;) built[k] = build_channel(rec.channels[k]);
        } catch (...) {
        }
    };
    std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
    if (max_threads > 0) threads = std::min<std::size_t>(threads, max_threads);
    threads = std::min(threads, nch);
    sys::base::run_on_threads(threads, work);
    meta.channels.reserve(nch);
    for (auto& b : built) {
        if (!b) {
            if (b.error().empty())
                return errf("Écriture impossible : {}", "Cannot write file: {}",
                            tr("mémoire insuffisante", "out of memory"));
            return std::unexpected(std::move(b.error()));
        }
        raw.push_back(std::move(b->blob));
        meta.channels.push_back(std::move(b->meta));
    }
    meta.laps = laps;
    meta.aliases = aliases;
    meta.epoch_utc = rec.epoch_utc;
    meta.epoch_hint_utc = rec.epoch_hint_utc;
    meta.video = video;

    auto text = meta_to_json(meta);
    if (!text) return meta_failure(text.error());
    if (text->size() > u32_max) return too_large(tr("La méta", "The metadata"));
    std::vector<std::string> meta_raw{std::move(*text)};
    std::vector<std::string> meta_z(1);
    if (!compress_chunk(meta_raw, meta_z) || meta_z[0].size() > u32_max)
        return errf("Écriture impossible : {}", "Cannot write file: {}",
                    tr("compression échouée", "compression failed"));

    auto blobs = save_threads(raw, max_threads);
    if (!blobs)
        return errf("Écriture impossible : {}", "Cannot write file: {}",
                    tr("compression échouée", "compression failed"));
    std::uint64_t total = 20 + meta_z[0].size();
    for (const auto& z : *blobs) {
        if (z.size() > u32_max) return too_large(tr("Un bloc", "A block"));
        total += z.size() + 8;
    }
    if (raw.size() > u32_max) return too_large(tr("Le nombre de blocs", "The block count"));

    std::string file;
    file.reserve(static_cast<std::size_t>(total));
    file += "QRN1";
    put_u32(file, format_version);
    put_u32(file, meta_z[0].size());
    put_u32(file, meta_raw[0].size());
    file += meta_z[0];
    put_u32(file, blobs->size());
    for (std::size_t i = 0; i < blobs->size(); ++i) {
        put_u32(file, (*blobs)[i].size());
        put_u32(file, raw[i].size());
        file += (*blobs)[i];
    }
    return file;
}

std::expected<void, sys::Bilingual> save(const std::string& path, const Recording& rec, const LapConfig& laps,
                                         const std::vector<AliasConfig>& aliases,
                                         const std::optional<VideoLien>& video, unsigned max_threads) {
    auto bytes = encode(rec, laps, aliases, video, max_threads);
    if (!bytes) {
        return std::unexpected(sys::base::refusal_in_both(
            std::move(bytes.error()), [&] { return encode(rec, laps, aliases, video, max_threads); }));
    }
    auto written = sys::platform::write_file_atomic(path, *bytes);
    if (!written) {
        return std::unexpected(sys::in_both([&] {
            return fmt::format(fmt::runtime(sys::tr("Écriture impossible : {}", "Cannot write file: {}")),
                               written.error().now());
        }));
    }
    return {};
}

std::optional<VideoLien> video_link_for_save(std::string_view video_path, double offset_s,
                                             std::optional<double> video_epoch_utc, bool spherical,
                                             std::optional<double> recording_epoch_utc) {
    const std::size_t cut = video_path.find_last_of("/\\");
    const std::string_view file = cut == std::string_view::npos ? video_path : video_path.substr(cut + 1);
    if (file.empty() || file == "." || file == ".." || !sys::base::valid_utf8(file)) return std::nullopt;
    double rec_time = 0.0 - offset_s;
    if (video_epoch_utc && recording_epoch_utc) rec_time = rec_time + *video_epoch_utc - *recording_epoch_utc;
    VideoLien v;
    v.source = "velkor";
    v.file = std::string(file);
    v.rec_time_s = rec_time;
    v.spherical = spherical;
    return v;
}

}  // namespace recording::qrn
