// The JSON reader on arbitrary bytes: a record or an error with its text, never a crash; what
// reads also writes and reads back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/json_value.hpp"
#include "recording/qrn_meta.hpp"
#include "recording/qrn_meta_json.hpp"
#include "records/lap_config.hpp"
#include "records/lap_config_json.hpp"
#include "records/prefs_enums.hpp"
#include "records/prefs_enums_json.hpp"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check<recording::qrn::Meta>(text);
    check<LapConfig>(text);
    check<YLayout>(text);
    check<std::vector<RefLine>>(text);
    check<json::Value>(text);
    return 0;
}
