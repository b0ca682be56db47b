#pragma once
// What the operating system tells of threads and processor time (implemented in platform.cpp).
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace sys::platform {

// Names the calling thread as the system shows it (cut to Linux's 15 bytes); failures are ignored.
void name_this_thread(std::string_view name);

// A thread that takes its name before it runs `f(args...)`, so that it never runs, however
// briefly, under the name of the thread that started it. Throws what std::thread throws.
template <class F, class... A>
std::thread named_thread(std::string_view name, F&& f, A&&... args) {
    return std::thread(
        [n = std::string(name)]<class G, class... B>(G g, B... b) {
            name_this_thread(n);
            std::invoke(std::move(g), std::move(b)...);
        },
        std::forward<F>(f), std::forward<A>(args)...);
}
// Ticks per second of the processor times the kernel reports for processes.
long clock_ticks_per_second();
// Logical processors of the machine, 0 when the system does not tell.
unsigned logical_processors();

// SIGTERM, SIGINT and SIGHUP taken from now on by a thread of their own (blocked in the calling
// thread and the threads it starts later): the first one calls `on_end` there, to end the
// program as its own Quit does; a second one removes the output road's private folders and ends
// the program at once.
void take_end_signals(std::function<void()> on_end);

}  // namespace sys::platform
