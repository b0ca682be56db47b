/*
 * Converts the channel glossary between its in-memory map and the JSON entry list, in a full form
 * for the file and a reduced one for the layout.
 */
#include "records/layout_records.hpp"

#include "records/layout_records_json.hpp"
#include "system/base.hpp"

std::expected<std::vector<GlossaryEntry>, std::string> glossary_from_json(
    std::span<const std::uint8_t> bytes) {
    return json::from_bytes<std::vector<GlossaryEntry>>(bytes);
}

std::string glossary_file_text(const std::map<std::string, std::string>& glossary) {
    // std::map orders its keys byte by byte.
    std::vector<GlossaryEntry> entries;
    // The final size is known here because blank descriptions are kept too.
    entries.reserve(glossary.size());
    for (const auto& [channel, description] : glossary) entries.push_back({channel, description});
    return json::to_pretty(entries);
}

std::vector<GlossaryEntry> glossary_layout_entries(const std::map<std::string, std::string>& glossary) {
    // Trimming serves the test alone: a description of spaces is dropped, while " oil " is stored
    // with its spaces.
    std::vector<GlossaryEntry> out;
    for (const auto& [channel, description] : glossary)
        if (!sys::base::trim(description).empty()) out.push_back({channel, description});
    return out;
}
