#include <fmt/format.h>

#include <algorithm>

#include "app/regles.hpp"
#include "system/lang.hpp"

namespace app::canaux_calcules {

std::optional<std::size_t> delta_reference_lap(const std::vector<Lap>& laps, std::optional<std::size_t> designated) {
    if (designated && *designated < laps.size()) return designated;
    auto shortest = [&](auto&& keep) -> std::optional<std::size_t> {
        std::optional<std::size_t> best;
        for (std::size_t i = 0; i < laps.size(); ++i) {
            if (!keep(laps[i])) continue;
            const double d = laps[i].end - laps[i].start;
            if (!best || d < laps[*best].end - laps[*best].start) best = i;
        }
        return best;
    };
    const std::uint64_t n = laps.size();
    if (auto complete = shortest([&](const Lap& l) { return l.number > 1 && l.number < n; })) return complete;
    return shortest([](const Lap&) { return true; });
}

}  // namespace app::canaux_calcules

namespace app {

bool computed_channel_hidden(const Recording& rec, std::string_view name) {
    return std::any_of(rec.channels.begin(), rec.channels.end(),
                       [&](const Channel& c) { return !c.is_virtual && c.name == name; });
}

std::string already_in_file_text(std::string_view name) {
    return fmt::format(fmt::runtime(tarsk::tr("Le fichier a déjà un canal « {} » : le canal calculé n'est pas ajouté.",
                                              "The file already has a channel \u201c{}\u201d: the computed channel is "
                                              "not added.")),
                       name);
}

}  // namespace app
