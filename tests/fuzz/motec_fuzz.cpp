// The MoTeC reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/motec.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto r = formats::motec::parse_motec_ld(std::string_view(reinterpret_cast<const char*>(data), size),
                                            "fuzz.ld");
    if (r) {
        for (const Channel& c : r->channels)
            if (!c.times || c.times->size() != c.values.size()) __builtin_trap();
    }
    // Samples are stored whole, one to four bytes each, with their own times.
    fuzz::check_import(r, size, 8);
    return 0;
}
