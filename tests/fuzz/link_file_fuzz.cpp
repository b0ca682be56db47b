// The folder analysis's link file on arbitrary bytes: the strict record reader, and the file read
// from a folder keeping bare file names only; what reads writes and reads back the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "folder/analyse_dossier.hpp"
#include "fuzz_support.hpp"

namespace ad = folder::analyse_dossier;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto r = ad::correspondances_from_json(bytes)) {
        const std::string text = ad::to_link_json(*r);
        auto again = ad::correspondances_from_json(text);
        if (!again || ad::to_link_json(*again) != text) __builtin_trap();
    } else if (r.error().empty()) {
        __builtin_trap();
    }
    const auto dir = fuzz::fresh_folder("links");
    fuzz::write_file(dir / std::string(ad::kLinkFileName), bytes);
    auto file = ad::read_link_file(dir);
    if (!file) {
        if (file.error().empty()) __builtin_trap();
        return 0;
    }
    const ad::Correspondances& c = file->record;
    for (const auto* list : {&c.qrn, &c.videos})
        for (const ad::Element& e : *list)
            if (!ad::is_bare_name(e.fichier)) __builtin_trap();
    for (const ad::Lien& l : c.liens)
        if (!ad::is_bare_name(l.qrn) || !ad::is_bare_name(l.video)) __builtin_trap();
    for (const sys::Bilingual& n : file->notes)
        if (n.fr.empty() || n.en.empty()) __builtin_trap();
    return 0;
}
