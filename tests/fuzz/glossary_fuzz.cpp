// The glossary file: a list of entries or an error text; what reads writes and reads back the
// same glossary.
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "records/layout_records.hpp"

namespace {

// Later entries replace earlier ones for the same channel, so the last duplicate wins. Comparing
// maps instead of lists leaves entry order and repeats out of the round trip below.
std::map<std::string, std::string> as_map(const std::vector<GlossaryEntry>& entries) {
    std::map<std::string, std::string> m;
    for (const GlossaryEntry& e : entries) m.insert_or_assign(e.channel, e.description);
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto r = glossary_from_json(std::span<const std::uint8_t>(data, size));
    if (!r) {
        if (r.error().empty()) __builtin_trap();
        return 0;
    }
    const std::map<std::string, std::string> m = as_map(*r);
    // Written from the map, so duplicates are already merged and the reread is compared with `m`,
    // not with the list `r`.
    const std::string text = glossary_file_text(m);
    auto again = glossary_from_json(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!again || as_map(*again) != m) __builtin_trap();
    // The layout entries may leave channels out but must not name one that `m` lacks.
    for (const GlossaryEntry& e : glossary_layout_entries(m))
        if (!m.contains(e.channel)) __builtin_trap();
    return 0;
}
