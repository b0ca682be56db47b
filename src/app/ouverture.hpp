#pragma once
// Opening files.
#include <filesystem>
#include <string>

#include "system/base.hpp"

namespace app {

// Whether two paths name the same file as far as their text shows (see sys::base::same_path).
inline bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return sys::base::same_path(a.string(), b.string());
}

// The text of a failed open: the file, then the reader's reason (the reason alone when it
// already names the file).
std::string open_failure_text(const std::filesystem::path& path, const std::string& reason);

}  // namespace app
