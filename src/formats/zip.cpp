/*
 * Parses the zip format over an Archive, which serves byte ranges from a caller's buffer or from
 * an open file. Two walks produce ZipEntry values: one finds the end record and follows the
 * central directory, the other steps through local headers when that directory is gone. An entry
 * from either walk can go to member_view, which locates the data through the local header and
 * copies or inflates it under a size limit. Sizes read from the archive are checked against its
 * real length, and failures travel back as texts in the user's language. Inflation goes through
 * libdeflate for whole buffers and zlib for streams whose end is unknown.
 */
#include "formats/zip.hpp"

#include <fmt/format.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "system/base.hpp"
#include "system/binio.hpp"
#include "system/file_bytes.hpp"
#include "system/lang.hpp"

namespace formats::zip {

namespace {

using sys::binio::fits;
using sys::binio::le16;
using sys::binio::le32;

// Signatures are compared as little-endian numbers, so 0x04034B50 is the byte sequence 50 4B 03
// 04, "PK" and two digits.
constexpr std::uint32_t kEocdSig = 0x06054B50;
constexpr std::uint32_t kCentralSig = 0x02014B50;
constexpr std::uint32_t kLocalSig = 0x04034B50;
// Deflate cannot expand beyond about 1032:1; a declared size above that is not believed.
constexpr std::uint64_t kMaxRatio = 1032;

// Upper limit on what `compressed` bytes may inflate to, used to size buffers before any data is
// seen. 100 bytes give 100 * 1032 + 1024 = 104224; large inputs stop at kMaxInflated. The added
// 1024 leaves room for tiny inputs.
std::uint64_t bound_for(std::size_t compressed) {
    return std::min<std::uint64_t>(kMaxInflated, static_cast<std::uint64_t>(compressed) * kMaxRatio + 1024);
}

std::string exceeds_text(std::uint64_t limit) {
    return sys::is_english() ? fmt::format("inflated data exceeds {} bytes", limit)
                             : fmt::format("données décompressées au-delà de {} octets", limit);
}

struct Decompressor {
    // Null when the allocation fails, so users test `d` first. Kept as a thread_local by its
    // users: one decompressor per thread is reused from call to call and freed when the thread
    // ends.
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() {
        if (d) libdeflate_free_decompressor(d);
    }
};

}  // namespace

// Inflates in one call into a buffer sized from the smaller of the declared size and what `in`
// could expand to. Returns nullopt on success. A stream shorter than declared is accepted, with
// `out` trimmed to what was produced; after a failed decompression `out` is left empty.
std::optional<std::string> inflate_raw(std::string_view in, std::uint64_t declared, std::string& out) {
    if (declared > kMaxInflated) return exceeds_text(kMaxInflated);
    // An entry claiming 1 GiB for 100 packed bytes gets a buffer of about 100 KiB, not 1 GiB.
    const std::uint64_t cap = std::min(declared, bound_for(in.size()));
    thread_local Decompressor dec;
    if (!dec.d) return std::string(sys::tr("mémoire insuffisante", "out of memory"));
    // One spare byte tells a stream longer than declared from one of exactly that size.
    out.resize_and_overwrite(static_cast<std::size_t>(cap) + 1, [](char*, std::size_t n) { return n; });
    std::size_t got = 0;
    const libdeflate_result r =
        libdeflate_deflate_decompress(dec.d, in.data(), in.size(), out.data(), out.size(), &got);
    // With a cap of 10 the buffer holds 11 bytes: a stream of 11 succeeds with got = 11 and is
    // refused here, while one of 12 or more reports insufficient space. Both mean the same to the
    // caller.
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE || (r == LIBDEFLATE_SUCCESS && got > cap)) {
        out.clear();
        return exceeds_text(cap);
    }
    if (r != LIBDEFLATE_SUCCESS) {
        out.clear();
        return std::string(sys::tr("données compressées invalides", "invalid compressed data"));
    }
    out.resize(got);
    return std::nullopt;
}

std::optional<std::string> inflate_zlib_prefix(std::string_view in, std::size_t want, std::string& out) {
    // Deflate cannot expand beyond its ratio: a larger request is cut before allocating.
    want = static_cast<std::size_t>(std::min<std::uint64_t>(want, bound_for(in.size())));
    // A stream that ends within `want` bytes is inflated whole at once; any other (longer, cut
    // short or damaged) goes through zlib, which stops at the prefix and keeps what came out.
    if (want >= 4096) {
        // A failure here, of the allocation or of the stream, is not reported: control falls
        // through to zlib, which starts again from the first byte of `in`.
        thread_local Decompressor dec;
        out.resize_and_overwrite(want, [](char*, std::size_t n) { return n; });
        std::size_t got = 0;
        if (dec.d && libdeflate_zlib_decompress(dec.d, in.data(), in.size(), out.data(), want, &got) ==
                         LIBDEFLATE_SUCCESS) {
            out.resize(got);
            return std::nullopt;
        }
    }
    // zlib takes its allocator from this struct, so it must be zeroed before inflateInit for the
    // default one to be used.
    z_stream z{};
    out.clear();
    if (inflateInit(&z) != Z_OK) return std::string(sys::tr("mémoire insuffisante", "out of memory"));
    // Releases zlib's state on every return below. It is created only after inflateInit has
    // succeeded.
    std::unique_ptr<z_stream, void (*)(z_stream*)> guard(&z, [](z_stream* s) { inflateEnd(s); });
    out.resize_and_overwrite(want, [](char*, std::size_t n) { return n; });
    std::size_t used = 0;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    std::size_t in_left = in.size();
    // Each turn offers zlib what is left of the input and of the wanted output. When `want` is 0
    // the loop does not run and the result is empty.
    while (used < want) {
        // zlib counts available bytes in a uInt, which may be narrower than size_t, so both sides
        // are offered at most 1 GiB at a time.
        const uInt in_chunk = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
        const uInt out_chunk = static_cast<uInt>(std::min<std::size_t>(want - used, 1u << 30));
        z.avail_in = in_chunk;
        z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        z.avail_out = out_chunk;
        const int r = inflate(&z, Z_NO_FLUSH);
        // inflate lowers the avail fields by what it used, so the differences are the bytes
        // consumed and produced. next_in is advanced by zlib itself, which is why it is set once
        // before the loop while next_out is set again each turn.
        in_left -= in_chunk - z.avail_in;
        used += out_chunk - z.avail_out;
        if (r == Z_STREAM_END) break;
        // Also taken when the input has just run out: the next turn then makes no progress, gets
        // Z_BUF_ERROR with in_left at 0 and ends the loop as truncated.
        if (r == Z_OK) continue;
        if (r == Z_BUF_ERROR && in_left == 0) break;  // truncated: what came out is kept
        if (r == Z_BUF_ERROR && z.avail_out == 0) continue;
        // Damaged data gives no partial result, unlike a truncated stream. A stream asking for a
        // preset dictionary ends here too.
        out.clear();
        return std::string(z.msg ? z.msg
                                 : sys::tr("données compressées invalides", "invalid compressed data"));
    }
    out.resize(used);
    return std::nullopt;
}

// Opens the file without reading or checking any zip structure. EINVAL from the platform layer is
// reported as "not a regular file".
std::expected<Archive, std::string> Archive::open(const std::string& path) {
    auto file = sys::platform::OpenFile::open(path);
    if (!file)
        return std::unexpected(
            sys::binio::open_failure(file.error() == EINVAL ? sys::binio::kNotRegular : file.error()));
    Archive a;
    // Shared ownership lets copies of the Archive use the same open file, which closes with the
    // last of them.
    a.file_ = std::make_shared<const sys::platform::OpenFile>(std::move(*file));
    return a;
}

std::uint64_t Archive::size() const {
    return file_ ? file_->size() : held_.size();
}

// The single way archive bytes are reached, for both kinds of archive. For a file the view lasts
// only until `scratch` is changed or destroyed, so two ranges needed together need two scratch
// strings.
std::expected<std::string_view, std::string> Archive::bytes(std::uint64_t at, std::uint64_t len,
                                                            std::string& scratch) const {
    const std::uint64_t n = size();
    // Clamping `at` first keeps n - at from wrapping. With n = 100, a request for 30 bytes at 90
    // yields 10, and one at 150 yields an empty view, not an error.
    if (at > n) at = n;
    len = std::min(len, n - at);
    if (!file_) return held_.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(len));
    // The size given back is `len` itself: the library may hand the operation its new capacity.
    const auto want = static_cast<std::size_t>(len);
    scratch.resize_and_overwrite(want, [want](char*, std::size_t) { return want; });
    auto got = file_->read_at(at, scratch.data(), scratch.size());
    if (!got) {
        scratch.clear();
        return std::unexpected(fmt::format("{}{}", sys::tr("Lecture impossible : ", "Cannot read file: "),
                                           sys::base::errno_text(got.error())));
    }
    // The read may return fewer bytes than asked, so callers compare the size of the view with
    // what they need.
    scratch.resize(*got);
    return std::string_view(scratch);
}

namespace {

constexpr std::uint32_t kEocd64Sig = 0x06064B50;
constexpr std::uint32_t kLocator64Sig = 0x07064B50;
constexpr std::uint32_t kAll32 = 0xFFFFFFFF;
// The directory is read through a window of this many bytes (an entry takes at most 192 KiB).
constexpr std::uint64_t kWindow = std::uint64_t{1} << 20;

std::string truncated_directory() {
    return std::string(sys::tr("Zip tronqué (répertoire central).", "Truncated zip (central directory)."));
}

// The 64-bit sizes and offset of a zip64 extra field, for those the 32-bit fields mark as absent.
void read_zip64_extra(std::string_view extra, ZipEntry& e, bool u, bool c, bool o) {
    for (std::size_t p = 0; fits(extra.size(), p, 4);) {
        const std::uint16_t id = le16(extra, p), len = le16(extra, p + 2);
        // A field whose length runs past the extra data is cut to what is there; 4 is its id and
        // length.
        const std::string_view data = extra.substr(p + 4, std::min<std::size_t>(len, extra.size() - p - 4));
        p += 4ull + len;
        // Id 1 is the zip64 field; others are skipped by their length.
        if (id != 1) continue;
        std::size_t k = 0;
        // Values are packed with no gaps for the absent ones, so the order of the calls below is
        // the format's order. If only the offset is marked, it is the first 8 bytes; if all three
        // are, it is at byte 16. A value missing from a short field leaves its 32-bit marker in
        // place.
        auto next = [&](std::uint64_t& field) {
            if (!fits(data.size(), k, 8)) return;
            field = sys::binio::le64(data, k);
            k += 8;
        };
        if (u) next(e.uncompressed_size);
        if (c) next(e.compressed_size);
        if (o) next(e.local_header_offset);
        return;
    }
}

}  // namespace

namespace {

struct Directory {
    std::uint64_t total = 0, offset = 0;
};

// The directory an end record at `eocd_at` describes (its true count and offset read from the
// zip64 record a locator just before it names), when its first entry is where it says; none when
// it is not, as for the end record of a zip stored inside the archive.
std::expected<std::optional<Directory>, std::string> directory_of(const Archive& a, std::string_view eocd,
                                                                  std::uint64_t eocd_at) {
    Directory d{le16(eocd, 10), le32(eocd, 16)};
    // All bits set in a 16-bit or 32-bit field says that the real value is in the zip64 record.
    // The directory size at 12 is looked at only for this mark. If no valid locator and record are
    // found, the 32-bit values stand and must pass the checks below.
    if (d.total == 0xFFFF || d.offset == kAll32 || le32(eocd, 12) == kAll32) {
        std::string loc_bytes, rec_bytes;
        // The locator takes 20 bytes directly before the end record; the test keeps the
        // subtraction from wrapping.
        if (eocd_at >= 20) {
            auto loc = a.bytes(eocd_at - 20, 20, loc_bytes);
            if (!loc) return std::unexpected(std::move(loc.error()));
            if (loc->size() == 20 && le32(*loc, 0) == kLocator64Sig) {
                auto rec = a.bytes(sys::binio::le64(*loc, 8), 56, rec_bytes);
                if (!rec) return std::unexpected(std::move(rec.error()));
                if (rec->size() == 56 && le32(*rec, 0) == kEocd64Sig) {
                    d.total = sys::binio::le64(*rec, 32);
                    d.offset = sys::binio::le64(*rec, 48);
                }
            }
        }
    }
    // An empty archive has no first entry whose signature could be checked, so its end record is
    // accepted as it is.
    if (d.total == 0) return d;
    // An archive's directory lies before its end record.
    if (d.offset >= eocd_at) return std::nullopt;
    std::string sig_bytes;
    auto sig = a.bytes(d.offset, 4, sig_bytes);
    if (!sig) return std::unexpected(std::move(sig.error()));
    if (sig->size() == 4 && le32(*sig, 0) == kCentralSig) return d;
    return std::nullopt;
}

}  // namespace

// A read failure gives false, the same as a different signature or fewer than 4 bytes.
bool begins_as_zip(const Archive& a) {
    std::string scratch;
    const auto head = a.bytes(0, 4, scratch);
    return head && head->size() == 4 && le32(*head, 0) == kLocalSig;
}

// Works in two stages: it searches backwards for an end record that directory_of accepts, then
// walks the entries from the offset it gives. Entries already visited stay visited if a later one
// ends the walk with an error.
std::expected<void, std::string> for_each_entry(const Archive& a,
                                                const std::function<bool(ZipEntry&&)>& visit) {
    using sys::tr;
    const std::uint64_t n = a.size();
    // 22 bytes is an end record with no comment, hence the smallest possible zip.
    if (n < 22)
        return std::unexpected(
            std::string(tr("Fichier trop court pour un zip.", "File too short to be a zip.")));
    std::string tail_bytes;
    // The end record may be followed by a comment whose length is a 16-bit field, so it starts
    // within the last 65536 + 22 bytes or not at all.
    const std::uint64_t tail_at = n - std::min<std::uint64_t>(n, 65536 + 22);
    auto tail = a.bytes(tail_at, n - tail_at, tail_bytes);
    if (!tail) return std::unexpected(std::move(tail.error()));
    // Possible even after the size test above, since a read can return less than the size
    // promised.
    if (tail->size() < 22) return std::unexpected(truncated_directory());
    // The end record nearest the end whose directory starts where it says: a member that is itself
    // a zip, stored, holds end records of its own, which a copy cut short leaves last.
    std::optional<Directory> dir;
    // The first position tried is size - 22, the last where a whole record fits: for a tail of
    // exactly 22 bytes p starts at 1 and is lowered to 0 before the body runs.
    for (std::size_t p = tail->size() - 22 + 1; p-- > 0 && !dir;)
        if (le32(*tail, p) == kEocdSig) {
            auto at = directory_of(a, tail->substr(p), tail_at + p);
            // A read error ends the search, whereas an empty result only moves it on to an earlier
            // signature.
            if (!at) return std::unexpected(std::move(at.error()));
            dir = *at;
        }
    if (!dir && begins_as_zip(a))
        return std::unexpected(std::string(tr("Zip tronqué : sa fin, le répertoire central, manque.",
                                              "Truncated zip: its end, the central directory, is missing.")));
    if (!dir)
        return std::unexpected(std::string(tr("Zip invalide (fin de répertoire central introuvable).",
                                              "Invalid zip (end of central directory not found).")));
    const std::uint64_t total = dir->total;
    std::uint64_t off = dir->offset;
    std::string window_bytes;
    std::string_view window;
    std::uint64_t window_at = 0;
    // [at, at + len) when it lies inside the archive, the window moved over it when it must.
    auto span = [&](std::uint64_t at,
                    std::uint64_t len) -> std::expected<std::optional<std::string_view>, std::string> {
        if (!fits(n, at, len)) return std::nullopt;
        // The first test must come before the subtraction, which would wrap for a position before
        // the window. The window starts empty, so the first call always loads it. For a file,
        // loading overwrites window_bytes: views returned by earlier calls are then invalid.
        if (at < window_at || at - window_at + len > window.size()) {
            // Reads at least a whole window from `at` onward, so that many small entries cost one
            // read. An entry longer than the window would still be read whole.
            auto got = a.bytes(at, std::max(len, kWindow), window_bytes);
            if (!got) return std::unexpected(std::move(got.error()));
            window = *got;
            window_at = at;
            if (window.size() < len) return std::nullopt;
        }
        return window.substr(static_cast<std::size_t>(at - window_at), static_cast<std::size_t>(len));
    };
    // The declared count is only an upper limit: the walk also ends, without an error, at the
    // first place that has no entry signature.
    for (std::uint64_t count = 0; count < total; ++count) {
        auto head = span(off, 46);
        if (!head) return std::unexpected(std::move(head.error()));
        // Fewer than 46 bytes remain. If they start with an entry signature the directory is cut
        // inside an entry, which is an error; otherwise the entries have simply ended.
        if (!*head) {
            auto sig = span(off, 4);
            if (!sig) return std::unexpected(std::move(sig.error()));
            if (!*sig || le32(**sig, 0) != kCentralSig) break;
            return std::unexpected(truncated_directory());
        }
        if (le32(**head, 0) != kCentralSig) break;
        // The lengths are copied out now because the next span call may move the window and
        // invalidate `head`.
        const std::uint16_t name_len = le16(**head, 28), extra_len = le16(**head, 30);
        const std::uint16_t comment_len = le16(**head, 32);
        // The extra field counts only where it lies wholly inside the archive.
        auto full = span(off, 46ull + name_len + extra_len);
        if (!full) return std::unexpected(std::move(full.error()));
        std::string_view extra;
        if (*full) {
            extra = (*full)->substr(46 + name_len);
        } else {
            // Second try without the extra field: the entry is still delivered, with its 32-bit
            // values. Only a name that does not fit makes the directory truncated.
            full = span(off, 46ull + name_len);
            if (!full) return std::unexpected(std::move(full.error()));
            if (!*full) return std::unexpected(truncated_directory());
        }
        const std::string_view h = **full;
        ZipEntry e;
        e.method = le16(h, 10);
        e.compressed_size = le32(h, 20);
        e.uncompressed_size = le32(h, 24);
        e.local_header_offset = le32(h, 42);
        // The three marks are evaluated before the call, so they reflect the 32-bit fields even
        // though the function overwrites them in `e`.
        read_zip64_extra(extra, e, e.uncompressed_size == kAll32, e.compressed_size == kAll32,
                         e.local_header_offset == kAll32);
        e.name = sys::binio::utf8_lossy(h.substr(46, name_len));
        if (!visit(std::move(e))) return {};
        // The entry's comment is skipped by its length without being read, so one that runs past
        // the end does not spoil its own entry.
        off += 46ull + name_len + extra_len + comment_len;
    }
    return {};
}

// Collects the whole walk. On an error the entries gathered so far are dropped; a caller that
// wants them uses for_each_entry.
std::expected<std::vector<ZipEntry>, std::string> read_central_directory(const Archive& a) {
    std::vector<ZipEntry> entries;
    auto walked = for_each_entry(a, [&](ZipEntry&& e) {
        entries.push_back(std::move(e));
        return true;
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
    return entries;
}

// Checks the local header, then the data range, then the size limit, and only then reads the data.
// Method 0 returns the bytes as they lie, method 8 inflates them into `scratch`, and other methods
// are refused.
std::expected<std::string_view, std::string> member_view(const Archive& a, const ZipEntry& e,
                                                         std::string& scratch, std::uint64_t limit) {
    const std::uint64_t n = a.size();
    const std::uint64_t off = e.local_header_offset;
    std::string local;
    auto head = a.bytes(off, 30, local);
    if (!head) return std::unexpected(std::move(head.error()));
    if (head->size() < 4 || le32(*head, 0) != kLocalSig)
        return std::unexpected(sys::is_english()
                                   ? fmt::format("Corrupt zip (local header of “{}”).", e.name)
                                   : fmt::format("Zip corrompu (en-tête local de « {} »).", e.name));
    auto truncated = [&] {
        return std::unexpected(sys::is_english() ? fmt::format("Truncated zip (“{}”).", e.name)
                                                 : fmt::format("Zip tronqué (« {} »).", e.name));
    };
    if (head->size() < 30) return truncated();
    // The name and extra lengths come from the local header, since its extra field may differ in
    // length from the directory's. With a header at 0, a name of 8 and an extra of 20, the data
    // starts at 58.
    const std::uint64_t start = off + 30 + le16(*head, 26) + le16(*head, 28);
    if (!fits(n, start, e.compressed_size)) return truncated();
    auto too_large = [&](std::uint64_t cap) {
        return std::unexpected(
            sys::is_english()
                ? fmt::format("Failed to inflate “{}”: {}", e.name, exceeds_text(cap))
                : fmt::format("Décompression de « {} » échouée : {}", e.name, exceeds_text(cap)));
    };
    if (e.method == 0) {
        // A stored member of a file is read into memory: it is bounded as an inflated one.
        if (!a.held() && e.compressed_size > limit) return too_large(limit);
        auto data = a.bytes(start, e.compressed_size, scratch);
        if (!data) return std::unexpected(std::move(data.error()));
        if (data->size() < e.compressed_size) return truncated();
        return *data;
    }
    if (e.method == 8) {
        if (e.uncompressed_size > limit) return too_large(limit);
        // The packed bytes need their own buffer because `scratch` receives the inflated output.
        std::string packed;
        auto data = a.bytes(start, e.compressed_size, packed);
        if (!data) return std::unexpected(std::move(data.error()));
        if (data->size() < e.compressed_size) return truncated();
        if (auto err = inflate_raw(*data, e.uncompressed_size, scratch))
            return std::unexpected(sys::is_english()
                                       ? fmt::format("Failed to inflate “{}”: {}", e.name, *err)
                                       : fmt::format("Décompression de « {} » échouée : {}", e.name, *err));
        return std::string_view(scratch);
    }
    return std::unexpected(sys::is_english()
                               ? fmt::format("Unsupported zip compression method ({}).", e.method)
                               : fmt::format("Méthode de compression zip non gérée ({}).", e.method));
}

std::expected<std::string, std::string> read_member(const Archive& a, const ZipEntry& e,
                                                    std::uint64_t limit) {
    std::string scratch;
    auto v = member_view(a, e, scratch, limit);
    if (!v) return std::unexpected(std::move(v.error()));
    // Equal pointers mean the bytes are already in `scratch`, which is returned itself. Otherwise
    // the view points into the held buffer and must be copied.
    if (v->data() == scratch.data()) return scratch;
    return std::string(*v);
}

namespace {

constexpr std::uint32_t kDescriptorSig = 0x08074B50;
constexpr std::uint16_t kHasDescriptor = 1u << 3;

// Length of the raw deflate stream at `at`, found by inflating it through a small buffer: none
// when the archive ends before the stream does, or its data is invalid.
std::expected<std::optional<std::uint64_t>, std::string> deflated_length(const Archive& a, std::uint64_t at) {
    z_stream z{};
    // Negative window bits select raw deflate with no zlib header or checksum, as zip stores it;
    // 15 allows the full 32 KiB window.
    if (inflateInit2(&z, -15) != Z_OK)
        return std::unexpected(std::string(sys::tr("mémoire insuffisante", "out of memory")));
    std::unique_ptr<z_stream, void (*)(z_stream*)> guard(&z, [](z_stream* s) { inflateEnd(s); });
    // The output is overwritten at each call, since only its length matters here.
    std::string in_bytes, out(std::size_t{1} << 16, '\0');
    std::uint64_t produced = 0;
    for (std::uint64_t pos = at;;) {
        auto in = a.bytes(pos, kWindow, in_bytes);
        if (!in) return std::unexpected(std::move(in.error()));
        if (in->empty()) return std::nullopt;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in->data()));
        z.avail_in = static_cast<uInt>(in->size());
        while (z.avail_in > 0) {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            const int r = inflate(&z, Z_NO_FLUSH);
            produced += out.size() - z.avail_out;
            // zlib stops at the stream's last byte, so the unread rest of the window is taken off:
            // with pos = at, a window of 1000 bytes and 400 left over, the length is 600.
            if (r == Z_STREAM_END) return pos + (in->size() - z.avail_in) - at;
            // Output past kMaxInflated is treated like invalid data, which bounds the work spent
            // on one stream.
            if (r != Z_OK || produced > kMaxInflated) return std::nullopt;
        }
        pos += in->size();
    }
}

// Length of the stored data at `at` that a descriptor (with its signature) follows: the first
// signature whose descriptor gives its own distance from `at` as the size. None when the
// archive ends first.
std::expected<std::optional<std::uint64_t>, std::string> stored_length(const Archive& a, std::uint64_t at,
                                                                       bool zip64) {
    // A descriptor with its signature: 4 bytes of signature, 4 of crc, then two sizes of 4 bytes
    // each, or 8 in zip64.
    const std::size_t tail = zip64 ? 24 : 16;
    std::string bytes;
    for (std::uint64_t pos = at;; pos += kWindow) {
        // Each window reads `tail` bytes beyond its step, so a descriptor lying across the
        // boundary is seen whole; p stays below kWindow, so no position is tested twice.
        auto w = a.bytes(pos, kWindow + tail, bytes);
        if (!w) return std::unexpected(std::move(w.error()));
        for (std::size_t p = 0; p < kWindow && fits(w->size(), p, tail); ++p) {
            if (le32(*w, p) != kDescriptorSig) continue;
            const std::uint64_t size = zip64 ? sys::binio::le64(*w, p + 8) : le32(*w, p + 8);
            // Stored data may contain the signature by chance, so the size must agree too: with
            // data at 1000 and a signature at 1500, only a size field of 500 is accepted.
            if (size == pos + p - at) return size;
        }
        // A window shorter than requested means that the archive's end has been reached.
        if (w->size() < kWindow + tail) return std::nullopt;
    }
}

// The member whose local header is at `off`, its data and descriptor whole in the archive, with
// the offset just after it; none when the copy is cut inside it (`cut_name` then holds its name
// when its header reads).
std::expected<std::optional<std::pair<ZipEntry, std::uint64_t>>, std::string> whole_local_member(
    const Archive& a, std::uint64_t off, std::string_view head, std::optional<std::string>& cut_name) {
    const std::uint64_t n = a.size();
    const std::uint16_t flags = le16(head, 6), name_len = le16(head, 26), extra_len = le16(head, 28);
    std::string scratch;
    auto named = a.bytes(off + 30, std::uint64_t{name_len} + extra_len, scratch);
    if (!named) return std::unexpected(std::move(named.error()));
    if (named->size() < name_len) return std::nullopt;
    ZipEntry e;
    e.name = sys::binio::utf8_lossy(named->substr(0, name_len));
    // Set as soon as the name is known, so that every later return of none names the member;
    // cleared at the end once the member is whole.
    cut_name = e.name;
    if (named->size() < std::size_t{name_len} + extra_len) return std::nullopt;
    e.method = le16(head, 8);
    e.compressed_size = le32(head, 18);
    e.uncompressed_size = le32(head, 22);
    e.local_header_offset = off;
    // Decides whether the descriptor's sizes take 4 or 8 bytes. Either a marked size or the mere
    // presence of a zip64 field makes them 8, so this must be worked out before read_zip64_extra
    // replaces the marked sizes.
    bool zip64 = e.compressed_size == kAll32 || e.uncompressed_size == kAll32;
    const std::string_view extra = named->substr(name_len);
    for (std::size_t p = 0; fits(extra.size(), p, 4); p += 4ull + le16(extra, p + 2))
        zip64 |= le16(extra, p) == 1;
    read_zip64_extra(extra, e, e.uncompressed_size == kAll32, e.compressed_size == kAll32, false);
    const std::uint64_t start = off + 30 + name_len + extra_len;
    std::uint64_t end = start + e.compressed_size;
    // With this flag the sizes follow the data, so the header's compressed size is replaced by a
    // length measured from the data.
    if (flags & kHasDescriptor) {
        // Starts as "no length", which is what a method other than 0 or 8 keeps: its end cannot be
        // found, so the member counts as cut.
        std::expected<std::optional<std::uint64_t>, std::string> length = std::optional<std::uint64_t>();
        if (e.method == 8) length = deflated_length(a, start);
        if (e.method == 0) length = stored_length(a, start, zip64);
        if (!length) return std::unexpected(std::move(length.error()));
        if (!*length) return std::nullopt;
        e.compressed_size = **length;
        // crc, then both sizes; the signature before them may be left out.
        end = start + e.compressed_size;
        auto d = a.bytes(end, 4, scratch);
        if (!d) return std::unexpected(std::move(d.error()));
        if (d->size() == 4 && le32(*d, 0) == kDescriptorSig) end += 4;
        const std::uint64_t size_bytes = zip64 ? 8 : 4;
        // Skips the crc and the compressed size to reach the uncompressed one. As this is the
        // descriptor's last field, reading it in full also shows that the whole descriptor is
        // present.
        auto sizes = a.bytes(end + 4 + size_bytes, size_bytes, scratch);
        if (!sizes) return std::unexpected(std::move(sizes.error()));
        if (sizes->size() < size_bytes) return std::nullopt;
        e.uncompressed_size = zip64 ? sys::binio::le64(*sizes, 0) : le32(*sizes, 0);
        // The crc and both sizes: 12 bytes, or 20 in zip64.
        end += 4 + 2 * size_bytes;
    }
    if (!fits(n, start, e.compressed_size) || end > n) return std::nullopt;
    cut_name.reset();
    return std::pair{std::move(e), end};
}

}  // namespace

std::expected<LocalWalkEnd, std::string> for_each_local_entry(const Archive& a,
                                                              const std::function<bool(ZipEntry&&)>& visit) {
    LocalWalkEnd end;
    std::string scratch;
    for (std::uint64_t off = 0;;) {
        auto head = a.bytes(off, 30, scratch);
        if (!head) return std::unexpected(std::move(head.error()));
        // An archive that stops exactly after a member is also cut, since the directory should
        // follow; cut_member then stays empty.
        if (head->size() < 4) {
            end.cut = true;
            return end;
        }
        if (le32(*head, 0) != kLocalSig) {
            // The directory, or bytes that are no member: nothing after them is read as one.
            end.cut = le32(*head, 0) != kCentralSig && le32(*head, 0) != kEocdSig;
            return end;
        }
        if (head->size() < 30) {
            end.cut = true;
            return end;
        }
        auto member = whole_local_member(a, off, *head, end.cut_member);
        if (!member) return std::unexpected(std::move(member.error()));
        if (!*member) {
            end.cut = true;
            return end;
        }
        // The next header is expected right after this member's data and descriptor. The offset
        // always grows, so the walk ends.
        off = (*member)->second;
        // A walk stopped by the visitor reports cut = false, although nothing is known of what
        // follows.
        if (!visit(std::move((*member)->first))) return end;
    }
}

// Stops at the first entry with that name, so a later duplicate is not seen. The comparison uses
// the name after its conversion to UTF-8, with invalid sequences already replaced. A directory
// error counts only if it comes before the match.
std::expected<std::optional<std::string>, std::string> open_member(const Archive& a, std::string_view name) {
    std::optional<ZipEntry> found;
    auto walked = for_each_entry(a, [&](ZipEntry&& e) {
        if (e.name != name) return true;
        found = std::move(e);
        return false;
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
    if (!found) return std::optional<std::string>();
    auto m = read_member(a, *found);
    if (!m) return std::unexpected(std::move(m.error()));
    return std::optional<std::string>(std::move(*m));
}

}  // namespace formats::zip
