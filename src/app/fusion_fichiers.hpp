#pragma once
// Merging channels of other files into the current recording.
#include <string>
#include <string_view>

#include "system/base.hpp"

namespace app::fusion_fichiers {

// Prefix of a secondary source's channels ("GoPro" in "GoPro:speed"): trimmed, without ':'.
inline std::string source_prefix(std::string_view label) {
    std::string p(base::trim(label));
    for (char& c : p)
        if (c == ':') c = '_';
    return p.empty() ? std::string("source") : p;
}

}  // namespace app::fusion_fichiers
