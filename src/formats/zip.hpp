#pragma once
// Reader of zip archives held whole in memory: central directory, local headers, stored and
// deflated members.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zip {

struct ZipEntry {
    std::string name;  // raw name bytes as UTF-8, invalid sequences replaced
    std::uint32_t uncompressed_size = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t local_header_offset = 0;
    std::uint16_t method = 0;
};

// Largest output of one inflation.
inline constexpr std::uint64_t kMaxInflated = std::uint64_t{2} << 30;

std::expected<std::vector<ZipEntry>, std::string> read_central_directory(std::string_view archive);

// The member's bytes; nullopt when no entry has exactly that name; or an error text.
std::expected<std::optional<std::string>, std::string> open_member(std::string_view archive,
                                                                   std::string_view name);

// A deflated member whose declared size exceeds `limit` fails before anything is inflated.
std::expected<std::string, std::string> read_member(std::string_view archive, const ZipEntry& entry,
                                                    std::uint64_t limit = kMaxInflated);

// As read_member, without copying a stored member: the view points into `archive` for a stored
// member and into `scratch` for an inflated one.
std::expected<std::string_view, std::string> member_view(std::string_view archive, const ZipEntry& entry,
                                                         std::string& scratch,
                                                         std::uint64_t limit = kMaxInflated);

// Raw deflate into `out`, producing at most `declared` bytes (and never more than kMaxInflated);
// the error is a description of the failure.
std::optional<std::string> inflate_raw(std::string_view in, std::uint64_t declared, std::string& out);
// The first `want` inflated bytes of a zlib stream (fewer when the stream ends or is cut short
// first, or when deflate could not expand `in` that far), in one allocation of at most `want`
// bytes; the rest of the stream is not inflated. The error describes invalid data.
std::optional<std::string> inflate_zlib_prefix(std::string_view in, std::size_t want, std::string& out);

}  // namespace zip
