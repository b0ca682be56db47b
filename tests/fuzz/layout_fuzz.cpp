// The layout records on arbitrary bytes: a record or an error with its text, never a crash; what
// reads and can be written reads back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/layout_records.hpp"
#include "records/prefs.hpp"

namespace {

template <class T>
void check(std::string_view text) {
    auto r = json::from_json<T>(text);
    if (!r) {
        if (r.error().empty()) __builtin_trap();
        return;
    }
    // A number too large for an f32 field reads as infinity, which the checked writer refuses.
    auto compact = json::to_compact_checked(*r);
    if (!compact) return;
    auto again = json::from_json<T>(*compact);
    if (!again || !(*again == *r)) __builtin_trap();
    auto pretty = json::from_json<T>(json::to_pretty(*r));
    if (!pretty || !(*pretty == *r)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check<WindowConfig>(text);
    check<TabConfig>(text);
    check<std::vector<CurveConfig>>(text);
    check<VideoConfig>(text);
    check<AnalyseurConfig>(text);
    check<MinimapConfig>(text);
    check<std::vector<GlossaryEntry>>(text);
    // The whole file: read or refused, and what reads can be written.
    if (auto l = layout_config_from_json(text)) {
        std::string out;
        (void)l->serialize_compact(out);
        if (out.empty()) __builtin_trap();
    }
    return 0;
}
