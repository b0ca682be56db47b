// The RINEX 2 and 3 observation reader on arbitrary text: epochs or an error text, in a heap
// that grows with the file's bytes.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "fuzz_support.hpp"
#include "gnss/rinex.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr double kAll = std::numeric_limits<double>::max();
    fuzz::HeapPeak heap;
    auto r = gnss::rinex::read_observations(text, -kAll, kAll);
    heap.stop();
    if (!r) {
        if (r.error().empty()) __builtin_trap();
        return 0;
    }
    // A satellite's observation takes a few bytes of its line at least.
    std::size_t sats = 0;
    for (const gnss::rinex::ObsEpoch& e : r->epochs) sats += e.sats.size();
    fuzz::check_budget(sats + r->epochs.size(), size, 1, 0);
    fuzz::check_heap(heap, size, 48);
    return 0;
}
