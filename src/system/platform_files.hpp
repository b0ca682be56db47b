#pragma once
// Files a job makes for itself: new names never taken from an existing file, whole writes, and
// writes to a pipe.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Writes all `size` bytes (interrupted writes are retried); the errno of a failure (EPIPE when
// the reader has gone).
std::expected<void, int> write_full(int fd, const char* src, std::size_t size);
// Creates a new, empty file named `prefix`, six random characters and `suffix` in `dir`, never
// taking an existing name (ordinary permissions, umask applied); its path, or the system's text.
std::expected<std::filesystem::path, std::string> create_unique_file(const std::filesystem::path& dir,
                                                                     std::string_view prefix,
                                                                     std::string_view suffix);
// Writes `bytes` to `path` in one go (created or truncated); the system's text on failure.
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace platform
