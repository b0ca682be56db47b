#pragma once
// A process-wide pool of parked threads lent to short parallel jobs, so that a job pays no thread
// start: the threads are started when first needed and kept for the next job.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "system/base.hpp"

namespace sys::base {

// Runs `job()` once on each of up to `n` parked threads; returns how many took it (fewer when
// the pool is at its bound or a thread cannot be started). `job` must not throw.
std::size_t lend_threads(std::size_t n, const std::function<void()>& job);

// Threads the pool holds at most.
std::size_t pool_bound();

// Destroys `value` on a lent thread, so that the caller does not wait while a big value's pages
// are given back; on the caller when no thread can be lent or memory is short.
template <class T>
void release_in_background(T value) noexcept {
    try {
        auto box = std::make_shared<std::optional<T>>(std::move(value));
        try {
            if (lend_threads(1, [box] { box->reset(); }) > 0) return;
        } catch (...) {
        }
        box->reset();
    } catch (...) {
    }
}

// A team of threads lent by the pool: `work(index, sync)` on up to `threads` threads, the
// calling one with index 0; `sync()` waits until every thread of the team has reached it (a
// thread that could not be lent is not waited for), so one team runs a job's phases in turn. Returns
// once every thread has finished `work`. `work` must not throw, and every thread must reach the
// same calls to `sync`.
template <class F>
void run_pooled_team(std::size_t threads, F&& work) {
    threads = std::max<std::size_t>(threads, 1);
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        std::size_t n = 0;
    };
    auto done = std::make_shared<Done>();
    std::barrier<> bar(static_cast<std::ptrdiff_t>(threads));
    const auto sync = [&bar] { bar.arrive_and_wait(); };
    std::atomic<std::size_t> next_index{1};
    const std::size_t lent = threads > 1 ? lend_threads(threads - 1,
                                                        [&work, &sync, &next_index, done] {
                                                            work(next_index.fetch_add(1), sync);
                                                            std::lock_guard lock(done->m);
                                                            ++done->n;
                                                            done->cv.notify_all();
                                                        })
                                         : 0;
    for (std::size_t k = lent + 1; k < threads; ++k) bar.arrive_and_drop();
    work(std::size_t{0}, sync);
    std::unique_lock lock(done->m);
    done->cv.wait(lock, [&] { return done->n == lent; });
}

// As `run_tasks`, on threads lent by the pool: `task(k)` for k = 0 … n − 1 on up to `threads`
// threads, each taking the next task left; false when one threw.
template <class F>
bool run_pooled_tasks(std::size_t n, std::size_t threads, F&& task) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> ok{true};
    run_pooled_team(std::min(threads, n), [&](std::size_t, const auto&) {
        if (!take_tasks(next, n, task)) ok = false;
    });
    return ok;
}

}  // namespace sys::base
