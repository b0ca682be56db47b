#pragma once
// Reader of zip archives (zip64 too), held in memory or read from their file where each piece
// is needed: central directory, local headers, stored and deflated members.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sys::platform {
class OpenFile;
}

namespace formats::zip {

struct ZipEntry {
    std::string name;  // raw name bytes as UTF-8, invalid sequences replaced
    std::uint64_t uncompressed_size = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t local_header_offset = 0;
    std::uint16_t method = 0;
};

// An archive's bytes: a buffer held by the caller, or a file kept open and read by offset, so
// that only its directory and the members asked for are ever read.
class Archive {
  public:
    Archive(std::string_view bytes) : held_(bytes) {}
    Archive(const std::string& bytes) : held_(bytes) {}
    Archive(const char* bytes) : held_(bytes) {}
    // The regular file at `path`; the error is sys::binio::open_failure's text.
    static std::expected<Archive, std::string> open(const std::string& path);
    std::uint64_t size() const;
    bool held() const { return !file_; }
    // The `len` bytes at `at`: a view into the held buffer, or into `scratch` read from the file;
    // fewer where the archive ends; an error text when the file cannot be read.
    std::expected<std::string_view, std::string> bytes(std::uint64_t at, std::uint64_t len,
                                                       std::string& scratch) const;

  private:
    Archive() = default;
    std::string_view held_;
    std::shared_ptr<const sys::platform::OpenFile> file_;
};

// Largest output of one inflation.
inline constexpr std::uint64_t kMaxInflated = std::uint64_t{2} << 30;

// Each entry of the central directory in order, read a window at a time, until `visit` returns
// false; a directory cut short ends the walk with an error text.
std::expected<void, std::string> for_each_entry(const Archive& archive,
                                                const std::function<bool(ZipEntry&&)>& visit);
std::expected<std::vector<ZipEntry>, std::string> read_central_directory(const Archive& archive);
// The archive begins as a zip does, with a member's local header: a directory that does not read
// is then that of an archive cut short or damaged, not of a file of another kind.
bool begins_as_zip(const Archive& archive);

// How a walk of the local headers ended: at the central directory (every member whole), or where
// the copy is cut, inside the member named when its header reads.
struct LocalWalkEnd {
    bool cut = false;
    std::optional<std::string> cut_member;
};

// For a copy cut before its central directory: the members whose header and data it holds whole,
// read from their local headers in order (each with its sizes or, where its data descriptor holds
// them, with the length of its data found by reading it), until `visit` returns false, the
// directory begins or the copy ends. Every size is bounded by the archive's bytes.
std::expected<LocalWalkEnd, std::string> for_each_local_entry(const Archive& archive,
                                                              const std::function<bool(ZipEntry&&)>& visit);

// The member's bytes; nullopt when no entry has exactly that name; or an error text.
std::expected<std::optional<std::string>, std::string> open_member(const Archive& archive,
                                                                   std::string_view name);

// A member whose declared size exceeds `limit` fails before anything is inflated (or, from a
// file, read).
std::expected<std::string, std::string> read_member(const Archive& archive, const ZipEntry& entry,
                                                    std::uint64_t limit = kMaxInflated);

// As read_member, without copying a stored member of a held archive: the view points into the
// archive's buffer for such a member and into `scratch` for any other.
std::expected<std::string_view, std::string> member_view(const Archive& archive, const ZipEntry& entry,
                                                         std::string& scratch,
                                                         std::uint64_t limit = kMaxInflated);

// Raw deflate into `out`, producing at most `declared` bytes (and never more than kMaxInflated);
// the error is a description of the failure.
std::optional<std::string> inflate_raw(std::string_view in, std::uint64_t declared, std::string& out);
// The first `want` inflated bytes of a zlib stream (fewer when the stream ends or is cut short
// first, or when deflate could not expand `in` that far), in one allocation of at most `want`
// bytes; the rest of the stream is not inflated. The error describes invalid data.
std::optional<std::string> inflate_zlib_prefix(std::string_view in, std::size_t want, std::string& out);

}  // namespace formats::zip
