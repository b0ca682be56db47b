/*
 * Holds the process-wide language flag, which starts out as French.
 */
#include "system/lang.hpp"

namespace sys::detail {
std::atomic<std::uint8_t> g_language{0};
}
