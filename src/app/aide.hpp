#pragma once
// The embedded user guide, one self-contained HTML page per language.
#include <string_view>

namespace app {
std::string_view user_guide_page(bool english);
}
