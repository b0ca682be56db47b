/*
 * Handles the glossary's data without any drawing: the sorted and filtered list of names, the edit
 * of one description, and the export to and import from JSON. The functions work on the map that
 * the caller passes and keep no state of their own. File failures come back as text in both
 * languages.
 */
#include <fmt/format.h>

#include <algorithm>

#include "app/channels/alias_glossaire.hpp"
#include "records/layout_records.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "system/refusal.hpp"

namespace app::glossaire {

// Merges two sorted lists, so the result needs no sort of its own. Channels b, a, b become a, b;
// with the glossary keys b and c the outcome is a, b, c.
std::vector<std::string> glossary_names(const Recording* rec,
                                        const std::map<std::string, std::string>& glossary,
                                        std::string_view search) {
    std::vector<std::string> own;
    if (rec) {
        own.reserve(rec->channels.size());
        for (const Channel& c : rec->channels) own.push_back(c.name);
        // The sort serves twice: unique drops only neighbouring duplicates, and the merge below
        // needs ascending names.
        std::sort(own.begin(), own.end());
        own.erase(std::unique(own.begin(), own.end()), own.end());
    }
    std::vector<std::string> names;
    names.reserve(own.size() + glossary.size());
    // The glossary's keys are already in byte order.
    auto g = glossary.begin();
    for (std::string& n : own) {
        while (g != glossary.end() && g->first < n) names.push_back((g++)->first);
        // A name found on both sides is taken from the channels, and the glossary's copy is
        // skipped.
        if (g != glossary.end() && g->first == n) ++g;
        names.push_back(std::move(n));
    }
    for (; g != glossary.end(); ++g) names.push_back(g->first);
    // A blank search leaves the list whole.
    const std::string needle = sys::base::lower(sys::base::trim(search));
    if (!needle.empty())
        std::erase_if(names, [&](const std::string& n) {
            return sys::base::lower(n).find(needle) == std::string::npos;
        });
    return names;
}

void set_description(std::map<std::string, std::string>& glossary, const std::string& name,
                     std::string text) {
    // Erasing a name that has no entry does nothing, so no lookup is needed first.
    if (sys::base::trim(text).empty())
        glossary.erase(name);
    else
        glossary[name] = std::move(text);
}

std::expected<void, sys::Bilingual> export_glossary(const std::filesystem::path& target,
                                                    const std::map<std::string, std::string>& glossary) {
    if (auto w = sys::platform::write_file_atomic(target, glossary_file_text(glossary)); !w) {
        // The sentence and its cause are both read inside the lambda, so they come out in the same
        // language.
        return std::unexpected(sys::in_both([&] {
            return fmt::format(
                fmt::runtime(sys::tr("Glossaire non exporté : {}", "Glossary not exported: {}")),
                w.error().now());
        }));
    }
    return {};
}

std::expected<std::size_t, sys::Bilingual> import_glossary(const std::filesystem::path& source,
                                                           std::map<std::string, std::string>& glossary) {
    // The target map is a parameter, so the same steps can run again on a scratch map for the
    // second language.
    const auto import_into =
        [&](std::map<std::string, std::string>& into) -> std::expected<std::size_t, std::string> {
        auto fail = [](const std::string& why) {
            return std::unexpected(fmt::format(
                fmt::runtime(sys::tr("Glossaire non importé : {}", "Glossary not imported: {}")), why));
        };
        auto text = sys::platform::read_file(source, max_glossary_bytes);
        if (!text) return fail(text.error());
        auto entries =
            glossary_from_json(std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
        if (!entries) return fail(entries.error());
        // Reached only once the whole file has parsed, so a failure leaves the map untouched. For
        // one name given "a" and then "b", "b" stays, and the count returned is still 2.
        for (GlossaryEntry& e : *entries) into[e.channel] = std::move(e.description);
        return entries->size();
    };
    auto done = import_into(glossary);
    if (done) return *done;
    // The file read again in the other language, into a glossary of its own, for its words there.
    return std::unexpected(sys::base::refusal_in_both(std::move(done.error()), [&] {
        std::map<std::string, std::string> scratch;
        return import_into(scratch);
    }));
}

}  // namespace app::glossaire
