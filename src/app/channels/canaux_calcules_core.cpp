/*
 * Chooses the lap used as delta reference, and tells whether a computed channel gives way to one
 * of the same name.
 */
#include <fmt/format.h>

#include <algorithm>

#include "app/regles.hpp"
#include "system/lang.hpp"

namespace app::canaux_calcules {

std::optional<std::size_t> delta_reference_lap(const std::vector<Lap>& laps,
                                               std::optional<std::size_t> designated) {
    // An index past the end falls back to the fastest lap: with three laps, 2 is kept and 3 is
    // not.
    if (designated && *designated < laps.size()) return designated;
    return analysis::laps::fastest_lap(laps);
}

}  // namespace app::canaux_calcules

namespace app {

// Channels flagged virtual do not count here.
bool computed_channel_hidden(const Recording& rec, std::string_view name) {
    return std::any_of(rec.channels.begin(), rec.channels.end(),
                       [&](const Channel& c) { return !c.is_virtual && c.name == name; });
}

std::string already_in_file_text(std::string_view name) {
    return fmt::format(
        fmt::runtime(sys::tr("Le fichier a déjà un canal « {} » : le canal calculé n'est pas ajouté.",
                             "The file already has a channel \u201c{}\u201d: the computed channel is "
                             "not added.")),
        name);
}

}  // namespace app
