// The preference record: read from text and from the preference file at start-up, never a
// crash; what reads writes and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "records/prefs.hpp"

namespace {

bool same(const Prefs& a, const Prefs& b) {
    return records::prefs::prefs_text(a) == records::prefs::prefs_text(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool home_set = [] {
        const std::filesystem::path home = fuzz::fresh_folder("home");
        setenv("HOME", home.c_str(), 1);
        unsetenv("USERPROFILE");
        return true;
    }();
    (void)home_set;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto p = prefs_from_json(text);
    if (p) {
        auto again = prefs_from_json(records::prefs::prefs_text(*p));
        if (!again || !same(*again, *p)) __builtin_trap();
    } else if (p.error().empty()) {
        __builtin_trap();
    }
    // The same bytes as the preference file, and as the layout file the language falls back to.
    const std::filesystem::path prefs_file = records::prefs::prefs_path();
    const std::filesystem::path layout_file = records::prefs::layout_path();
    std::error_code ec;
    std::filesystem::create_directories(prefs_file.parent_path(), ec);
    std::filesystem::create_directories(layout_file.parent_path(), ec);
    const bool as_layout = size > 0 && data[0] == '{' && size % 2 == 1;
    std::filesystem::remove(prefs_file, ec);
    std::filesystem::remove(layout_file, ec);
    fuzz::write_file(as_layout ? layout_file : prefs_file, text);
    const Prefs loaded = records::prefs::load_settings();
    auto reread = prefs_from_json(records::prefs::prefs_text(loaded));
    if (!reread) __builtin_trap();
    return 0;
}
