#pragma once
// Opening files.
#include <filesystem>
#include <string>

namespace app {

// Whether two paths name the same file as far as their text shows ('/' and '\' alike, ASCII case
// ignored); the file system is not consulted.
inline bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto norm = [](const std::filesystem::path& p) {
        std::string s = p.string();
        for (char& c : s) {
            if (c == '/') c = '\\';
            else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return s;
    };
    return norm(a) == norm(b);
}

// The text of a failed open: the file, then the reader's reason.
std::string open_failure_text(const std::filesystem::path& path, const std::string& reason);

}  // namespace app
