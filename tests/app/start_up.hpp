#pragma once
// Frames an application until the file it started reading at start-up is in (or refused).
#include <chrono>
#include <thread>

#include "app/mod.hpp"
#include "tarsk/harness.hpp"

namespace app_test {

// False when the read takes over 20 s. Frames are drawn in `h`, the caller's toolkit context.
inline bool finish_start_up_open(app::App& a, tarsk_test::Harness& h) {
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (a.pending_open) {
        if (std::chrono::steady_clock::now() > until) return false;
        h.frame([&] { a.update(h.ctx()); });
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

inline bool finish_start_up_open(app::App& a) {
    tarsk_test::Harness h;
    return finish_start_up_open(a, h);
}

}  // namespace app_test
