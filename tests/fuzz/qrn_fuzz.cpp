// The save-file reader on arbitrary bytes: a recording or an error text, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "recording/qrn.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto r = qrn::load_bytes(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.qrn");
    if (!r) {
        if (r.error().empty()) __builtin_trap();
        return 0;
    }
    for (const Channel& c : r->recording.channels)
        if (c.times && c.times->size() != c.values.size()) __builtin_trap();
    // Blobs are deflated: a one-byte code per sample inflates at most deflate's ratio.
    fuzz::check_budget(fuzz::decoded_values(r->recording), size, 2 * fuzz::kDeflateRatio);
    return 0;
}
