// The PDS reader and its scaling-record scan on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/pds.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto r = formats::pds::parse_pds(bytes, "fuzz.pds");
    if (r) {
        for (const Channel& c : r->channels)
            if (!c.times || c.times->size() != c.values.size()) __builtin_trap();
    }
    // Samples are stored whole; the times are derived from them.
    fuzz::check_import(r, size, 8);
    (void)formats::pds::read_scaling_records(bytes);
    return 0;
}
