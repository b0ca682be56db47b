#include "app/comparaison.hpp"

#include <algorithm>

#include "app/mod.hpp"

namespace app::comparaison {

void toggle_compared(std::vector<CompareEntry>& list, std::size_t& next_colour,
                     std::optional<std::size_t> file, std::optional<std::size_t> lap) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const CompareEntry& e) { return e.file == file && e.lap == lap; });
    if (it != list.end()) {
        list.erase(it);
        return;
    }
    CompareEntry e;
    e.file = file;
    e.lap = lap;
    e.colour = tarsk::theme::current_palette().colours[next_colour % 8];
    ++next_colour;
    list.push_back(e);
}

const CompareEntry* compared_lap(const std::vector<CompareEntry>& list, std::size_t lap) {
    for (const CompareEntry& e : list)
        if (!e.file && e.lap == lap) return &e;
    return nullptr;
}

}  // namespace app::comparaison

namespace app {

// No other file is loaded for comparison yet.
std::vector<std::string> App::compared_file_names() const {
    return {};
}

// The whole of a file (none: the current one) in or out of the compare list.
void App::toggle_compared(std::optional<std::size_t> compared_file) {
    comparaison::toggle_compared(compare_list, compare_colour_next, compared_file, std::nullopt);
}

}  // namespace app
