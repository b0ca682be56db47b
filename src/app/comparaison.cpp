// Compare mode's file list: entry points the palette calls. The compare list comes later.
#include "app/mod.hpp"

namespace app {

std::vector<std::string> App::compared_file_names() const {
    return {};
}

void App::toggle_compared(std::optional<std::size_t> compared_file) {
    (void)compared_file;
}

}  // namespace app
