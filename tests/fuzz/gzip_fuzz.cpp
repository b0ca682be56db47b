// The gzip inflater of the station archives on arbitrary bytes: every member's bytes, within the
// cap and deflate's largest ratio, or an error text.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.hpp"
#include "gnss/rinex.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    fuzz::HeapPeak heap;
    auto r = gnss::rinex::gunzip(bytes);
    heap.stop();
    if (!r) {
        if (r.error().empty()) __builtin_trap();
    } else {
        fuzz::check_budget(r->size(), size, fuzz::kDeflateRatio, 0);
    }
    fuzz::check_heap(heap, size, 2 * fuzz::kDeflateRatio);
    // A small cap refuses what passes it and keeps what does not.
    const std::size_t cap = size / 2;
    auto capped = gnss::rinex::gunzip(bytes, cap);
    if (capped && capped->size() > cap) __builtin_trap();
    if (r && r->size() <= cap && (!capped || *capped != *r)) __builtin_trap();
    if (!capped && capped.error().empty()) __builtin_trap();
    return 0;
}
