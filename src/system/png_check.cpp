#include "system/png_check.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace sys::png {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// The decoders' largest side.
constexpr std::uint64_t kMaxSide = std::uint64_t{1} << 24;

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

bool is_type(const std::uint8_t* p, const char (&name)[5]) {
    return std::memcmp(p, name, 4) == 0;
}

// Bytes of the filtered rows (a filter byte each) that the image data of this header inflates
// to, over the seven passes when interlaced; 0 for a header no decoder reads.
std::uint64_t filtered_bytes(const std::uint8_t* ihdr) {
    const std::uint64_t w = be32(ihdr), h = be32(ihdr + 4);
    const unsigned depth = ihdr[8], colour = ihdr[9], interlace = ihdr[12];
    unsigned samples = 0;
    switch (colour) {
        case 0:
        case 3:
            samples = 1;
            break;
        case 2:
            samples = 3;
            break;
        case 4:
            samples = 2;
            break;
        case 6:
            samples = 4;
            break;
        default:
            return 0;
    }
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || interlace > 1) return 0;
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return 0;
    const std::uint64_t bits = std::uint64_t{samples} * depth;
    const auto rows = [bits](std::uint64_t pw, std::uint64_t ph) {
        return pw == 0 ? 0 : ph * (1 + (pw * bits + 7) / 8);
    };
    if (interlace == 0) return rows(w, h);
    // Each pass: its first column and row, then its steps across and down.
    constexpr std::uint64_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::uint64_t total = 0;
    for (const auto& p : passes) {
        const std::uint64_t pw = w > p[0] ? (w - p[0] + p[2] - 1) / p[2] : 0;
        const std::uint64_t ph = h > p[1] ? (h - p[1] + p[3] - 1) / p[3] : 0;
        total += rows(pw, ph);
    }
    return total;
}

// Whether the deflate data of the image chunks (after a two-byte zlib header unless `raw`)
// inflates whole without error to at most `limit` bytes. The output is counted, not kept.
bool inflates_within(const std::vector<std::span<const std::uint8_t>>& parts, std::uint64_t limit, bool raw) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
    std::array<unsigned char, 32768> scratch;
    std::size_t header = raw ? 0 : 2;
    std::uint64_t out = 0;
    for (std::span<const std::uint8_t> part : parts) {
        const std::size_t skip = std::min(header, part.size());
        header -= skip;
        part = part.subspan(skip);
        z.next_in = const_cast<Bytef*>(part.data());
        z.avail_in = static_cast<uInt>(part.size());
        do {
            z.next_out = scratch.data();
            z.avail_out = static_cast<uInt>(scratch.size());
            const int r = inflate(&z, Z_NO_FLUSH);
            out += scratch.size() - z.avail_out;
            if (out > limit) return false;
            if (r == Z_STREAM_END) return true;
            if (r != Z_OK && r != Z_BUF_ERROR) return false;
        } while (z.avail_in > 0 || z.avail_out == 0);
    }
    return false;
}

}  // namespace

bool decodable(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kSignature.size() ||
        std::memcmp(bytes.data(), kSignature.data(), kSignature.size()) != 0)
        return true;
    const std::uint8_t* ihdr = nullptr;
    bool raw = false;  // Apple's variant: raw deflate data
    std::vector<std::span<const std::uint8_t>> image;
    for (std::size_t at = kSignature.size();;) {
        // Length, type, data, CRC.
        if (bytes.size() - at < 12) return false;
        const std::uint32_t length = be32(bytes.data() + at);
        if (length > 0x7fffffffu || length > bytes.size() - at - 12) return false;
        const std::uint8_t* type = bytes.data() + at + 4;
        const std::span<const std::uint8_t> data = bytes.subspan(at + 8, length);
        if (is_type(type, "IEND")) break;
        if (is_type(type, "IHDR")) {
            if (ihdr || length != 13) return false;
            ihdr = data.data();
        } else if (is_type(type, "CgBI")) {
            raw = true;
        } else if (is_type(type, "IDAT")) {
            // The decoder copies an empty first chunk of image data to a buffer it has not made.
            if (!ihdr || (image.empty() && length == 0)) return false;
            if (length > 0) image.push_back(data);
        }
        at += 12 + std::size_t{length};
    }
    if (!ihdr || image.empty()) return false;
    // Twice the rows: encoders may leave bytes after them, which decoders pass over.
    const std::uint64_t rows = filtered_bytes(ihdr);
    return rows > 0 && inflates_within(image, 2 * rows, raw);
}

}  // namespace sys::png
