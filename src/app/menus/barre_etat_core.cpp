/*
 * Builds the texts of the status bar: small functions that turn a source path, a recording's
 * sizes, a time or the build number into a ready string, drawing nothing and keeping no state.
 */
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "app/menus/barre_etat.hpp"
#include "system/base.hpp"

namespace app {

std::string source_file_name(std::string_view source) {
    const std::string name = std::filesystem::path(std::string(source)).filename().string();
    if (name.empty() || !sys::base::valid_utf8(name)) return std::string(source);
    return name;
}

}  // namespace app

namespace app::barres {

std::string size_text(const Recording& rec, bool english) {
    std::size_t samples = 0;
    for (const Channel& c : rec.channels) samples = std::max(samples, c.values.size());
    if (rec.channels.empty()) samples = rec.time.size();
    return english ? fmt::format("· {} samples · {} channels", samples, rec.channels.size())
                   : fmt::format("· {} échantillons · {} canaux", samples, rec.channels.size());
}

std::string cursor_text(double t, bool english) {
    std::string s = sys::base::fixed(t, 3);
    if (!english)
        for (char& c : s)
            if (c == '.') c = ',';
    // Replaces the one leading byte, so the digits stay as they are: in French, -1.5 goes from
    // "-1.500" to "-1,500", then gets U+2212 in front of "1,500".
    if (!s.empty() && s.front() == '-') s = "\u2212" + s.substr(1);
    return "t = " + s + " s";
}

std::string identity_text() {
    return fmt::format("Velkor \u00b7 v{:04}", static_cast<std::uint32_t>(VELKOR_BUILD_NUMBER));
}

}  // namespace app::barres
