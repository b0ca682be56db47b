#pragma once
// What the operating system tells of threads and processor time (implemented in platform.cpp).
#include <string_view>
#include <thread>

namespace platform {

// Names a thread as the system shows it (cut to Linux's 15 bytes); failures are ignored.
void name_thread(std::thread& thread, std::string_view name);
// Ticks per second of the processor times the kernel reports for processes.
long clock_ticks_per_second();
// Logical processors of the machine, 0 when the system does not tell.
unsigned logical_processors();

}  // namespace platform
