// The RINEX 3 navigation reader on arbitrary text: GPS ephemerides or an error text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "gnss/rinex.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz::HeapPeak heap;
    auto r = gnss::rinex::read_navigation(text);
    heap.stop();
    if (!r) {
        if (r.error().empty()) __builtin_trap();
        return 0;
    }
    // An ephemeris is eight lines of four fields: far more than 16 bytes.
    std::size_t count = 0;
    for (auto& [prn, list] : *r) {
        count += list.size();
        gnss::rinex::sort_by_toe(list);
    }
    fuzz::check_budget(count * 16, size, 1, 0);
    fuzz::check_heap(heap, size, 48);
    return 0;
}
