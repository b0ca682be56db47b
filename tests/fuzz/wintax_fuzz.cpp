// The WinTAX readers on arbitrary bytes, taken as a single-segment file and as a run archive.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/wintax.hpp"
#include "fuzz_support.hpp"

namespace {

void check(const ImportResult& r, std::size_t size) {
    if (r)
        for (const Channel& c : r->channels)
            if (!c.times) __builtin_trap();
    fuzz::check_import(r, size, fuzz::kDeflateRatio);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check(formats::wintax::parse_wintax_ztx(bytes, "fuzz.ztx"), size);
    if (formats::wintax::zip_has_run_lap_header(bytes))
        check(formats::wintax::read_wintax_zip(bytes, "fuzz.zip"), size);
    (void)formats::wintax::scan_lap_blocks(bytes);
    return 0;
}
