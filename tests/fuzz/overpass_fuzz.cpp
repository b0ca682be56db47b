// The Overpass reply of the 3D view's buildings on arbitrary bytes: footprints of three points at
// least and heights in their range, or an error text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.hpp"
#include "scene3d/view3d_buildings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::HeapPeak heap;
    auto r = scene3d::parse_buildings(std::span(data, size), 45.0, 5.0);
    heap.stop();
    fuzz::check_heap(heap, size, 128);
    if (!r) {
        if (r.error().fr.empty() || r.error().en.empty()) __builtin_trap();
        return 0;
    }
    std::size_t points = 0;
    for (const scene3d::Building& b : r->buildings) {
        if (b.footprint.size() < 3 || !(b.height >= 2.0 && b.height <= 400.0)) __builtin_trap();
        points += b.footprint.size();
    }
    // A point is a JSON object of two numbers.
    fuzz::check_budget(points * 8, size, 1, 0);
    return 0;
}
