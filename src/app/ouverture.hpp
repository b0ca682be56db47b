#pragma once
// Opening files.
#include <filesystem>
#include <string>

#include "lang.hpp"
#include "system/base.hpp"

namespace app {

// Whether two paths name the same file as far as their text shows (see base::same_path).
inline bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return base::same_path(a.string(), b.string());
}

// The text of a failed open: the file, then the reader's reason (the reason alone when it
// already names the file).
std::string open_failure_text(const std::filesystem::path& path, const std::string& reason);

// A reader's refusal, made in the language in force, in both languages: `again` reads the file
// again in the other one and gives its refusal, if any (else the first text stands for both).
template <class F>
tarsk::Bilingual refusal_in_both(std::string first, F&& again) {
    const tarsk::Lang made_in = tarsk::current_language();
    return tarsk::in_both([&]() -> std::string {
        if (tarsk::current_language() == made_in) return first;
        auto other = again();
        return other ? first : std::move(other.error());
    });
}

}  // namespace app
