// Compact RINEX 1 and 3 on arbitrary text, restored and then read as observations: RINEX text
// or an error text. The restored text grows with the input as blank fields do, no faster.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "fuzz_support.hpp"
#include "gnss/rinex.hpp"

namespace {

// A blank field (no byte) restores as 16 spaces; a satellite line of one byte may stand for the
// largest number of types a header can announce on its own bytes.
void check(const std::expected<std::string, std::string>& r, std::size_t size) {
    if (!r) {
        if (r.error().empty()) __builtin_trap();
        return;
    }
    fuzz::check_budget(r->size(), size, 16 * 1024, 1 << 20);
    constexpr double kAll = std::numeric_limits<double>::max();
    auto obs = gnss::rinex::read_observations(*r, -kAll, kAll);
    if (!obs && obs.error().empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(gnss::rinex::crx1_to_rinex2(text), size);
    check(gnss::rinex::crx3_to_rinex3(text), size);
    return 0;
}
