#pragma once
// Writing a file whole: a temporary file in the same folder, renamed over the target.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace atomic_write {

// On failure the previous file is left as it was and the error is the system's text.
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace atomic_write
