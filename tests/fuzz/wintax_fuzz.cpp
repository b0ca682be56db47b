// The WinTAX readers on arbitrary bytes, taken as a single-segment file and as a run archive.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/wintax.hpp"

namespace {

void check(const ImportResult& r) {
    if (r) {
        for (const Channel& c : r->channels)
            if (!c.times || c.times->size() != c.values.size()) __builtin_trap();
    } else if (r.error().empty()) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check(wintax::parse_wintax_ztx(bytes, "fuzz.ztx"));
    if (wintax::zip_has_run_lap_header(bytes)) check(wintax::read_wintax_zip(bytes, "fuzz.zip"));
    (void)wintax::scan_lap_blocks(bytes);
    return 0;
}
