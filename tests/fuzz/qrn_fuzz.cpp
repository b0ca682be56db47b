// The save-file reader on arbitrary bytes: a recording or an error text, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "recording/qrn.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto r = qrn::load_bytes(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.qrn");
    if (!r) {
        if (r.error().empty()) __builtin_trap();
        return 0;
    }
    for (const Channel& c : r->recording.channels)
        if (c.times && c.times->size() != c.values.size()) __builtin_trap();
    return 0;
}
