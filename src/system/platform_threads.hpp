#pragma once
// What the operating system tells of threads and processor time (implemented in platform.cpp).
#include <functional>
#include <string_view>
#include <thread>

namespace platform {

// Names a thread as the system shows it (cut to Linux's 15 bytes); failures are ignored.
void name_thread(std::thread& thread, std::string_view name);
// Ticks per second of the processor times the kernel reports for processes.
long clock_ticks_per_second();
// Logical processors of the machine, 0 when the system does not tell.
unsigned logical_processors();

// SIGTERM, SIGINT and SIGHUP taken from now on by a thread of their own (blocked in the calling
// thread and the threads it starts later): the first one calls `on_end` there, to end the
// program as its own Quit does; a second one removes the output road's private folders and ends
// the program at once.
void take_end_signals(std::function<void()> on_end);

}  // namespace platform
