#pragma once
// Whole-file reading, bounded little/big-endian field access and byte-to-text decoding shared by
// the file readers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sys::binio {

// The failure of a path that is not a regular file (a FIFO, a device, a socket).
inline constexpr int kNotRegular = -1;

// The whole file, or the errno of the failure: a folder gives EISDIR, any other file that is not
// a regular file kNotRegular, without waiting on it.
std::expected<std::string, int> read_file(const std::filesystem::path& path);
// At most `limit` first bytes of the file; nothing when it cannot be opened or read.
std::optional<std::string> read_head(const std::filesystem::path& path, std::size_t limit);

// `n` zero samples, the pages of a large vector mapped at once rather than fault by fault: the
// final vectors a reader decodes into.
std::vector<double> zeroed_samples(std::size_t n);
// Appends `more` zero samples to `v`, the new pages mapped at once; when it must grow, its
// capacity becomes at least `capacity` (and twice its size, so that appending stays linear).
void append_zeroed(std::vector<double>& v, std::size_t more, std::size_t capacity = 0);

// "Ouverture impossible : {}" / "Cannot open file: {}" with the system's text for `err`.
std::string open_failure(int err);
// "Mémoire insuffisante pour lire « {} »." / "Not enough memory to read “{}”." with the file name.
std::string memory_failure(const std::filesystem::path& path);

// Samples a reader may decode from a file of `file_bytes` bytes whose data may be compressed:
// 8 per byte (beyond what real recordings compress to), plus a fixed allowance for small files.
constexpr std::uint64_t sample_budget(std::uint64_t file_bytes) {
    constexpr std::uint64_t per_byte = 8, allowance = std::uint64_t{1} << 20;
    return file_bytes > (UINT64_MAX - allowance) / per_byte ? UINT64_MAX : file_bytes * per_byte + allowance;
}
// Bytes that may hold `samples` f64 values and `extra` bytes more, saturating.
constexpr std::uint64_t bytes_for_samples(std::uint64_t samples, std::uint64_t extra) {
    return samples > (UINT64_MAX - extra) / 8 ? UINT64_MAX : samples * 8 + extra;
}

// Whether [off, off + len) lies inside a buffer of `size` bytes (no overflow).
constexpr bool fits(std::size_t size, std::uint64_t off, std::uint64_t len) {
    return off <= size && len <= size - off;
}

template <class T>
inline T load(std::string_view b, std::size_t off) {
    T v;
    std::memcpy(&v, b.data() + off, sizeof v);
    return v;
}
// Little-endian reads; the caller has checked the bounds.
inline std::uint16_t le16(std::string_view b, std::size_t off) {
    return load<std::uint16_t>(b, off);
}
inline std::uint32_t le32(std::string_view b, std::size_t off) {
    return load<std::uint32_t>(b, off);
}
inline std::uint64_t le64(std::string_view b, std::size_t off) {
    return load<std::uint64_t>(b, off);
}
inline std::uint16_t be16(std::string_view b, std::size_t off) {
    return __builtin_bswap16(le16(b, off));
}
inline std::uint32_t be32(std::string_view b, std::size_t off) {
    return __builtin_bswap32(le32(b, off));
}

// Little-endian reads that give 0 when the field does not lie wholly inside the buffer.
inline std::uint16_t le16_or0(std::string_view b, std::uint64_t off) {
    return fits(b.size(), off, 2) ? le16(b, static_cast<std::size_t>(off)) : 0;
}
inline std::uint32_t le32_or0(std::string_view b, std::uint64_t off) {
    return fits(b.size(), off, 4) ? le32(b, static_cast<std::size_t>(off)) : 0;
}
inline std::uint64_t le64_or0(std::string_view b, std::uint64_t off) {
    return fits(b.size(), off, 8) ? le64(b, static_cast<std::size_t>(off)) : 0;
}

// UTF-8 with every invalid sequence (maximal subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Each byte is one ISO-8859-1 character.
std::string latin1_to_utf8(std::string_view bytes);
// The bytes up to the first NUL.
inline std::string_view until_nul(std::string_view bytes) {
    const std::size_t z = bytes.find('\0');
    return z == std::string_view::npos ? bytes : bytes.substr(0, z);
}

// ASCII letters only.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool ascii_iends_with(std::string_view text, std::string_view suffix);

}  // namespace sys::binio
