// The pool of parked threads: teams that sync their phases, more threads asked for than it
// holds, a team inside a team's task, and a task that throws.
#include "system/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(Pool, TeamsRunTheirPhasesInTurnWhateverTheThreadsAskedFor) {
    for (std::size_t threads : {std::size_t{1}, std::size_t{4}, sys::base::pool_bound() + 5}) {
        // Each job twice: the second finds the threads parked by the first.
        for (int round = 0; round < 2; ++round) {
            std::atomic<std::size_t> first{0}, seen_after{0}, members{0};
            std::mutex m;
            std::set<std::size_t> indices;
            sys::base::run_pooled_team(threads, [&](std::size_t index, const auto& sync) {
                ++members;
                {
                    std::lock_guard lock(m);
                    indices.insert(index);
                }
                ++first;
                sync();
                seen_after += first.load() == members.load();
            });
            EXPECT_GE(members.load(), 1u);
            EXPECT_LE(members.load(), threads);
            EXPECT_EQ(seen_after.load(), members.load())
                << "a thread passed the sync before the others' first phase";
            EXPECT_EQ(indices.size(), members.load()) << "indices are distinct";
            EXPECT_TRUE(indices.count(0)) << "the calling thread is index 0";
            EXPECT_EQ(*indices.rbegin(), members.load() - 1);
        }
    }
}

TEST(Pool, TasksCoverEveryIndexOnceNestedTeamsEndAndAThrowIsReported) {
    std::vector<std::atomic<int>> hits(1000);
    EXPECT_TRUE(sys::base::run_pooled_tasks(hits.size(), 8, [&](std::size_t k) {
        // A team inside a task: it gets the threads left, or none, and still ends.
        if (k % 100 == 0) {
            std::atomic<int> inner{0};
            EXPECT_TRUE(sys::base::run_pooled_tasks(50, 8, [&](std::size_t) { ++inner; }));
            EXPECT_EQ(inner.load(), 50);
        }
        ++hits[k];
    }));
    for (const auto& h : hits) EXPECT_EQ(h.load(), 1);
    EXPECT_FALSE(sys::base::run_pooled_tasks(100, 4, [](std::size_t k) {
        if (k == 37) throw std::runtime_error("no");
    }));
}

// A value handed over is destroyed once, off the calling thread.
TEST(Pool, AReleasedValueIsDestroyedOnceOnAnotherThread) {
    struct Probe {
        std::atomic<int>* destroyed;
        std::atomic<std::thread::id>* where;
        bool live = true;
        Probe(std::atomic<int>* d, std::atomic<std::thread::id>* w) : destroyed(d), where(w) {}
        Probe(Probe&& o) noexcept : destroyed(o.destroyed), where(o.where) { o.live = false; }
        ~Probe() {
            if (!live) return;
            where->store(std::this_thread::get_id());
            ++*destroyed;
        }
    };
    std::atomic<int> destroyed{0};
    std::atomic<std::thread::id> where{};
    sys::base::release_in_background(Probe(&destroyed, &where));
    for (int i = 0; i < 2000 && destroyed.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_NE(where.load(), std::this_thread::get_id());
}
