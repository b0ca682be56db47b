#include "formats/zip.hpp"

#include <fmt/format.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "lang.hpp"
#include "system/binio.hpp"

namespace zip {

namespace {

using binio::fits;
using binio::le16;
using binio::le32;

constexpr std::uint32_t kEocdSig = 0x06054B50;
constexpr std::uint32_t kCentralSig = 0x02014B50;
constexpr std::uint32_t kLocalSig = 0x04034B50;
// Deflate cannot expand beyond about 1032:1; a declared size above that is not believed.
constexpr std::uint64_t kMaxRatio = 1032;

std::uint64_t bound_for(std::size_t compressed) {
    return std::min<std::uint64_t>(kMaxInflated, static_cast<std::uint64_t>(compressed) * kMaxRatio + 1024);
}

std::string exceeds_text(std::uint64_t limit) {
    return tarsk::is_english() ? fmt::format("inflated data exceeds {} bytes", limit)
                               : fmt::format("données décompressées au-delà de {} octets", limit);
}

struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() {
        if (d) libdeflate_free_decompressor(d);
    }
};

}  // namespace

std::optional<std::string> inflate_raw(std::string_view in, std::uint64_t declared, std::string& out) {
    if (declared > kMaxInflated) return exceeds_text(kMaxInflated);
    const std::uint64_t cap = std::min(declared, bound_for(in.size()));
    thread_local Decompressor dec;
    if (!dec.d) return std::string(tarsk::tr("mémoire insuffisante", "out of memory"));
    // One spare byte tells a stream longer than declared from one of exactly that size.
    out.resize_and_overwrite(static_cast<std::size_t>(cap) + 1, [](char*, std::size_t n) { return n; });
    std::size_t got = 0;
    const libdeflate_result r =
        libdeflate_deflate_decompress(dec.d, in.data(), in.size(), out.data(), out.size(), &got);
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE || (r == LIBDEFLATE_SUCCESS && got > cap)) {
        out.clear();
        return exceeds_text(cap);
    }
    if (r != LIBDEFLATE_SUCCESS) {
        out.clear();
        return std::string(tarsk::tr("données compressées invalides", "invalid compressed data"));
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
        thread_local Decompressor dec;
        out.resize_and_overwrite(want, [](char*, std::size_t n) { return n; });
        std::size_t got = 0;
        if (dec.d && libdeflate_zlib_decompress(dec.d, in.data(), in.size(), out.data(), want, &got) ==
                         LIBDEFLATE_SUCCESS) {
            out.resize(got);
            return std::nullopt;
        }
    }
    z_stream z{};
    out.clear();
    if (inflateInit(&z) != Z_OK) return std::string(tarsk::tr("mémoire insuffisante", "out of memory"));
    std::unique_ptr<z_stream, void (*)(z_stream*)> guard(&z, [](z_stream* s) { inflateEnd(s); });
    out.resize_and_overwrite(want, [](char*, std::size_t n) { return n; });
    std::size_t used = 0;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    std::size_t in_left = in.size();
    while (used < want) {
        const uInt in_chunk = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
        const uInt out_chunk = static_cast<uInt>(std::min<std::size_t>(want - used, 1u << 30));
        z.avail_in = in_chunk;
        z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        z.avail_out = out_chunk;
        const int r = inflate(&z, Z_NO_FLUSH);
        in_left -= in_chunk - z.avail_in;
        used += out_chunk - z.avail_out;
        if (r == Z_STREAM_END) break;
        if (r == Z_OK) continue;
        if (r == Z_BUF_ERROR && in_left == 0) break;  // truncated: what came out is kept
        if (r == Z_BUF_ERROR && z.avail_out == 0) continue;
        out.clear();
        return std::string(z.msg ? z.msg
                                 : tarsk::tr("données compressées invalides", "invalid compressed data"));
    }
    out.resize(used);
    return std::nullopt;
}

std::expected<std::vector<ZipEntry>, std::string> read_central_directory(std::string_view a) {
    using tarsk::tr;
    const std::size_t n = a.size();
    if (n < 22)
        return std::unexpected(
            std::string(tr("Fichier trop court pour un zip.", "File too short to be a zip.")));
    const std::size_t high = n - 22;
    const std::size_t low = high > 65536 ? high - 65536 : 0;
    std::optional<std::size_t> eocd;
    for (std::size_t p = high + 1; p-- > low;) {
        if (le32(a, p) == kEocdSig) {
            eocd = p;
            break;
        }
    }
    if (!eocd)
        return std::unexpected(std::string(tr("Zip invalide (fin de répertoire central introuvable).",
                                              "Invalid zip (end of central directory not found).")));
    if (!fits(n, *eocd, 20))
        return std::unexpected(std::string(tr("Zip tronqué (EOCD).", "Truncated zip (EOCD).")));
    const std::uint16_t total = le16(a, *eocd + 10);
    std::uint64_t off = le32(a, *eocd + 16);
    std::vector<ZipEntry> entries;
    // Every header takes at least 46 bytes: never reserve more than the archive can hold.
    entries.reserve(std::min<std::uint64_t>(total, off < n ? (n - off) / 46 : 0));
    while (entries.size() < total) {
        if (!fits(n, off, 4) || le32(a, static_cast<std::size_t>(off)) != kCentralSig) break;
        const auto p = static_cast<std::size_t>(off);
        if (!fits(n, off, 46))
            return std::unexpected(
                std::string(tr("Zip tronqué (répertoire central).", "Truncated zip (central directory).")));
        const std::uint16_t name_len = le16(a, p + 28);
        if (!fits(n, off + 46, name_len))
            return std::unexpected(
                std::string(tr("Zip tronqué (répertoire central).", "Truncated zip (central directory).")));
        ZipEntry e;
        e.method = le16(a, p + 10);
        e.compressed_size = le32(a, p + 20);
        e.uncompressed_size = le32(a, p + 24);
        e.local_header_offset = le32(a, p + 42);
        e.name = binio::utf8_lossy(a.substr(p + 46, name_len));
        entries.push_back(std::move(e));
        off += 46ull + name_len + le16(a, p + 30) + le16(a, p + 32);
    }
    return entries;
}

std::expected<std::string_view, std::string> member_view(std::string_view a, const ZipEntry& e,
                                                         std::string& scratch, std::uint64_t limit) {
    const std::size_t n = a.size();
    const std::uint64_t off = e.local_header_offset;
    if (!fits(n, off, 4) || le32(a, static_cast<std::size_t>(off)) != kLocalSig)
        return std::unexpected(tarsk::is_english()
                                   ? fmt::format("Corrupt zip (local header of “{}”).", e.name)
                                   : fmt::format("Zip corrompu (en-tête local de « {} »).", e.name));
    auto truncated = [&] {
        return std::unexpected(tarsk::is_english() ? fmt::format("Truncated zip (“{}”).", e.name)
                                                   : fmt::format("Zip tronqué (« {} »).", e.name));
    };
    if (!fits(n, off, 30)) return truncated();
    const auto p = static_cast<std::size_t>(off);
    const std::uint64_t start = off + 30 + le16(a, p + 26) + le16(a, p + 28);
    if (!fits(n, start, e.compressed_size)) return truncated();
    const std::string_view data = a.substr(static_cast<std::size_t>(start), e.compressed_size);
    if (e.method == 0) return data;
    if (e.method == 8) {
        if (e.uncompressed_size > limit)
            return std::unexpected(
                tarsk::is_english()
                    ? fmt::format("Failed to inflate “{}”: {}", e.name, exceeds_text(limit))
                    : fmt::format("Décompression de « {} » échouée : {}", e.name, exceeds_text(limit)));
        if (auto err = inflate_raw(data, e.uncompressed_size, scratch))
            return std::unexpected(tarsk::is_english()
                                       ? fmt::format("Failed to inflate “{}”: {}", e.name, *err)
                                       : fmt::format("Décompression de « {} » échouée : {}", e.name, *err));
        return std::string_view(scratch);
    }
    return std::unexpected(tarsk::is_english()
                               ? fmt::format("Unsupported zip compression method ({}).", e.method)
                               : fmt::format("Méthode de compression zip non gérée ({}).", e.method));
}

std::expected<std::string, std::string> read_member(std::string_view a, const ZipEntry& e,
                                                    std::uint64_t limit) {
    std::string scratch;
    auto v = member_view(a, e, scratch, limit);
    if (!v) return std::unexpected(std::move(v.error()));
    if (v->data() == scratch.data()) return scratch;
    return std::string(*v);
}

std::expected<std::optional<std::string>, std::string> open_member(std::string_view a,
                                                                   std::string_view name) {
    auto dir = read_central_directory(a);
    if (!dir) return std::unexpected(std::move(dir.error()));
    for (const ZipEntry& e : *dir) {
        if (e.name != name) continue;
        auto m = read_member(a, e);
        if (!m) return std::unexpected(std::move(m.error()));
        return std::optional<std::string>(std::move(*m));
    }
    return std::optional<std::string>();
}

}  // namespace zip
