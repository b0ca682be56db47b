/*
 * Lends detached threads that sleep between jobs. lend_threads takes the last one parked, or
 * starts another below the bound, copies the job into its Parked slot and wakes it; loop runs the
 * job unlocked, then parks the thread again. One mutex guards the idle list, the count and the
 * slots.
 */
#include "system/pool.hpp"

#include <thread>
#include <vector>

#include "system/lang.hpp"

namespace sys::base {

namespace {

struct Parked {
    std::function<void()> job;
    sys::Lang lang = sys::Lang::Fr;  // the lender's, for the job's texts
    std::condition_variable cv;
};

struct Pool {
    std::mutex m;
    std::vector<Parked*> idle;
    std::size_t started = 0;

    void loop(Parked* p) {
        std::unique_lock lock(m);
        for (;;) {
            // The test also catches a job stored before this thread first waits, when the notify
            // found nobody.
            p->cv.wait(lock, [&] { return static_cast<bool>(p->job); });
            std::function<void()> job = std::move(p->job);
            const sys::Lang lang = p->lang;
            p->job = nullptr;
            lock.unlock();
            {
                sys::ThreadLanguage keep(lang);
                job();
            }
            // Destroys the job's captures outside the lock, before the thread is offered again.
            job = nullptr;
            lock.lock();
            idle.push_back(p);
        }
    }
};

// Never destroyed: its threads stay parked until the process ends.
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

}  // namespace

std::size_t pool_bound() {
    // An unknown count of 0 gives 8, 12 gives 24, 40 gives 64.
    return std::clamp<std::size_t>(2 * std::size_t{std::thread::hardware_concurrency()}, 8, 64);
}

std::size_t lend_threads(std::size_t n, const std::function<void()>& job) {
    Pool& pl = pool();
    std::lock_guard lock(pl.m);
    std::size_t given = 0;
    for (; given < n; ++given) {
        Parked* p = nullptr;
        if (!pl.idle.empty()) {
            p = pl.idle.back();
            pl.idle.pop_back();
        } else if (pl.started < pool_bound()) {
            try {
                auto fresh = std::make_unique<Parked>();
                std::thread([&pl, q = fresh.get()] { pl.loop(q); }).detach();
                p = fresh.release();
                ++pl.started;
            } catch (...) {
                break;
            }
        } else {
            break;
        }
        try {
            p->job = job;
            p->lang = sys::current_language();
        } catch (...) {
            // A failed copy leaves the slot's job empty, so the thread sleeps on and stays
            // lendable.
            pl.idle.push_back(p);
            break;
        }
        p->cv.notify_one();
    }
    return given;
}

}  // namespace sys::base
