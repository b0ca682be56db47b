#pragma once
// How far a long read on a worker has come, and whether the user asked it to stop. The UI holds
// one beside the job's receiver; the worker makes it the thread's own while it reads, so the
// readers it calls, however deep, report the bytes they handled and give up once it is cancelled.
#include <algorithm>
#include <atomic>
#include <cstdint>

namespace sys::jobs {

struct Progress {
    std::atomic<std::uint64_t> done{0};   // bytes handled so far
    std::atomic<std::uint64_t> total{0};  // bytes the reader expects to handle, 0 while unknown
    std::atomic<bool> cancelled{false};
    std::atomic<bool> ended{false};  // the worker is done with it

    // The part done, in [0, 1]; 0 while the total is unknown.
    double share() const {
        const std::uint64_t t = total.load(std::memory_order_relaxed);
        if (t == 0) return 0.0;
        return std::min(1.0,
                        static_cast<double>(done.load(std::memory_order_relaxed)) / static_cast<double>(t));
    }
};

namespace detail {
inline thread_local Progress* thread_progress = nullptr;
}

// The progress of the read running on this thread; null when none is watched.
inline Progress* current_progress() {
    return detail::thread_progress;
}

// Makes `p` this thread's progress for its lifetime (the previous one back after).
class ProgressScope {
  public:
    explicit ProgressScope(Progress* p) : previous_(detail::thread_progress) { detail::thread_progress = p; }
    ~ProgressScope() { detail::thread_progress = previous_; }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

  private:
    Progress* previous_;
};

// A reader's reports into `p` (the thread's progress when not given; nothing when there is none).
inline void expect_bytes(std::uint64_t n, Progress* p = current_progress()) {
    if (p) p->total.fetch_add(n, std::memory_order_relaxed);
}
inline void add_bytes(std::uint64_t n, Progress* p = current_progress()) {
    if (p) p->done.fetch_add(n, std::memory_order_relaxed);
}
inline bool cancel_asked(const Progress* p = current_progress()) {
    return p && p->cancelled.load(std::memory_order_relaxed);
}

}  // namespace sys::jobs
