// The base-station catalogues' replies on arbitrary bytes: the EPN coordinate list, the NOAA
// CORS feature pages, the caster's source table and the NGS coordinate reply; then the nearest
// bases chosen from what they read.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "gnss/catalogues.hpp"
#include "gnss/fetch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz::HeapPeak heap;
    std::vector<gnss::rtk::BaseStation> all = gnss::rtk::parse_epn_ssc(text);
    auto table = gnss::rtk::parse_sourcetable(text);
    auto cors = gnss::rtk::parse_cors_page(std::span(data, size));
    auto coords = gnss::rtk::parse_ngs_coordinates(text);
    heap.stop();
    if (!cors && cors.error().empty()) __builtin_trap();
    if (!coords && coords.error().empty()) __builtin_trap();
    // A station takes a line or a JSON feature: tens of bytes at least.
    std::size_t count = all.size() + table.size() + (cors ? cors->bases.size() : 0);
    fuzz::check_budget(count * 8, size, 1, 0);
    fuzz::check_heap(heap, size, 96);
    all.insert(all.end(), table.begin(), table.end());
    if (cors) all.insert(all.end(), cors->bases.begin(), cors->bases.end());
    const auto near = gnss::rtk::select_bases(std::move(all), 45.0, 5.0);
    for (std::size_t i = 1; i < near.size(); ++i)
        if (near[i].distance_km < near[i - 1].distance_km) __builtin_trap();
    return 0;
}
