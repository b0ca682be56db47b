#include "system/lang.hpp"

namespace tarsk::detail {
std::atomic<std::uint8_t> g_language{0};
}
