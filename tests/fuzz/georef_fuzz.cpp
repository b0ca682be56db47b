// The model placement file (.georef.json) on arbitrary bytes: a record that writes back to a
// text reading as the same record, or an error text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "scene3d/georef.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto g = scene3d::splat_window::georef_from_json(text);
    if (!g) {
        if (g.error().empty()) __builtin_trap();
        return 0;
    }
    auto written = scene3d::splat_window::georef_json(*g);
    if (!written) {
        if (written.error().empty()) __builtin_trap();
        return 0;
    }
    auto again = scene3d::splat_window::georef_from_json(*written);
    if (!again || scene3d::splat_window::georef_differs(*g, *again)) __builtin_trap();
    (void)scene3d::splat_window::georef_transform(*g);
    return 0;
}
