// The zip reader on arbitrary bytes: entries and members or error texts, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/wintax.hpp"
#include "formats/zip.hpp"
#include "fuzz_support.hpp"

// Lists the central directory, then reads each entry's member from the same bytes, trapping on a
// failure without a text or on a member that is too large. The lookup by name comes last and its
// result is dropped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto dir = formats::zip::read_central_directory(bytes);
    if (!dir) {
        if (dir.error().empty()) __builtin_trap();
        return 0;
    }
    for (const formats::zip::ZipEntry& e : *dir) {
        auto m = formats::zip::read_member(bytes, e);
        // Method 8 is deflate: its output may not exceed the size the entry declares.
        if (m && e.method == 8 && m->size() > e.uncompressed_size) __builtin_trap();
        if (!m && m.error().empty()) __builtin_trap();
        // The budget holds for each member alone, not for their sum.
        if (m) fuzz::check_budget(m->size(), size, fuzz::kDeflateRatio);
    }
    (void)formats::wintax::read_member_any_separator(*dir, bytes, "runlapheader.xml");
    return 0;
}
