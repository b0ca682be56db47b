// The layout records on arbitrary bytes: a record or an error with its text, never a crash; what
// reads is written, and what is written reads back the same (no number is written that the reader
// refuses).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/layout_records.hpp"
#include "records/layout_records_json.hpp"
#include "records/prefs.hpp"
#include "records/prefs_json.hpp"

namespace {

template <class T>
void check(std::string_view text) {
    auto r = json::from_json<T>(text);
    if (!r) {
        if (r.error().empty()) __builtin_trap();
        return;
    }
    auto compact = json::to_compact_checked(*r);
    if (!compact) __builtin_trap();
    auto again = json::from_json<T>(*compact);
    if (!again || !(*again == *r)) __builtin_trap();
    auto pretty = json::from_json<T>(json::to_pretty(*r));
    if (!pretty || !(*pretty == *r)) __builtin_trap();
}

// Records without an equality: the written text of the record read back is the same text.
template <class T, class Read>
void check_by_text(std::string_view text, Read read) {
    auto r = read(text);
    if (!r) {
        if (r.error().empty()) __builtin_trap();
        return;
    }
    const std::string first = json::to_compact(*r);
    auto again = read(first);
    if (!again || json::to_compact(*again) != first) __builtin_trap();
    auto pretty = read(json::to_pretty(*r));
    if (!pretty || json::to_compact(*pretty) != first) __builtin_trap();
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
    // The whole files.
    check_by_text<LayoutConfig>(text, layout_config_from_json);
    check_by_text<Prefs>(text, prefs_from_json);
    return 0;
}
