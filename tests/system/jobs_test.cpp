#include "system/jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "system/base.hpp"
#include "system/lang.hpp"
#include "system/pool.hpp"

namespace {

template <class T>
sys::jobs::Polled<T> wait_for_message(sys::jobs::Receiver<T>& rx) {
    for (int i = 0; i < 500; ++i) {
        auto p = rx.try_recv();
        if (!std::holds_alternative<sys::jobs::Empty>(p)) return p;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return sys::jobs::Empty{};
}

}  // namespace

TEST(Jobs, MessagesThenDisconnected) {
    auto [tx, rx] = sys::jobs::channel<int>();
    EXPECT_TRUE(std::holds_alternative<sys::jobs::Empty>(rx.try_recv()));
    {
        auto copy = tx;
        copy.send(1);
        tx.send(2);
        auto gone = std::move(tx);
    }
    EXPECT_EQ(std::get<int>(rx.try_recv()), 1);
    EXPECT_EQ(std::get<int>(rx.try_recv()), 2);
    EXPECT_TRUE(std::holds_alternative<sys::jobs::Disconnected>(rx.try_recv()));
}

TEST(Jobs, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = sys::jobs::channel<int>();
    { auto drop = std::move(rx); }
    EXPECT_FALSE(tx.send(3));
}

TEST(Jobs, WorkerExceptionBecomesAMessage) {
    auto rx = sys::jobs::spawn<std::string>(
        [](const sys::jobs::Sender<std::string>&) { throw std::runtime_error("boom"); },
        [](const sys::Bilingual& e) { return "error: " + e.now(); });
    auto p = wait_for_message(rx);
    ASSERT_TRUE(std::holds_alternative<std::string>(p));
    EXPECT_EQ(std::get<std::string>(p), "error: boom");

    // Allocation failures end the job with the memory text instead of the program, in both
    // languages whichever the job ran in.
    sys::ScopedLanguage en(sys::Lang::En);
    const sys::Bilingual memory{"Mémoire insuffisante.", "Not enough memory."};
    auto huge = sys::jobs::spawn<sys::Bilingual>(
        [](const sys::jobs::Sender<sys::Bilingual>&) { throw std::bad_alloc(); },
        [](sys::Bilingual e) { return e; });
    EXPECT_EQ(std::get<sys::Bilingual>(wait_for_message(huge)), memory);
    auto grown = sys::jobs::spawn<sys::Bilingual>(
        [](const sys::jobs::Sender<sys::Bilingual>&) { std::string(std::string().max_size() + 1, 'x'); },
        [](sys::Bilingual e) { return e; });
    EXPECT_EQ(std::get<sys::Bilingual>(wait_for_message(grown)), memory);

    auto ok = sys::jobs::spawn<int>([](const sys::jobs::Sender<int>& tx) { tx.send(42); },
                                    [](const sys::Bilingual&) { return -1; });
    EXPECT_EQ(std::get<int>(wait_for_message(ok)), 42);
    EXPECT_TRUE(std::holds_alternative<sys::jobs::Disconnected>(wait_for_message(ok)));
}

TEST(Jobs, BoundedChannelHoldsItsCapacityAndWakesBothEnds) {
    auto [tx, rx] = sys::jobs::bounded_channel<int>(2);
    std::atomic<int> sent{0};
    std::thread producer([&, tx = std::move(tx)]() mutable {
        for (int i = 0; i < 5; ++i) {
            if (!tx.send(i)) return;
            ++sent;
        }
    });
    // The producer stops two ahead of the consumer.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sent.load(), 2);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(std::get<int>(rx.recv_for(std::chrono::seconds(5))), i);
    producer.join();
    EXPECT_TRUE(std::holds_alternative<sys::jobs::Disconnected>(rx.try_recv()));
    EXPECT_TRUE(std::holds_alternative<sys::jobs::Disconnected>(rx.recv_for(std::chrono::seconds(5))));

    // A time-out without a message is Empty; capacity 0 is 1.
    auto [tx1, rx1] = sys::jobs::bounded_channel<int>(0);
    EXPECT_TRUE(std::holds_alternative<sys::jobs::Empty>(rx1.recv_for(std::chrono::milliseconds(10))));
    std::atomic<bool> second{false};
    std::thread blocked([&, tx1 = std::move(tx1)]() mutable {
        tx1.send(1);
        second = tx1.send(2);  // waits for room, then fails when the receiver goes
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rx1.close();
    blocked.join();
    EXPECT_FALSE(second.load());
}

namespace {
std::atomic<int> g_wakes{0};
void count_wake() {
    ++g_wakes;
}
}  // namespace

// A worker's message and its end each wake the UI's loop, so a failed request that returns at
// once is shown without waiting for the mouse; a sender that was moved from wakes nothing.
TEST(Jobs, EveryMessageAndTheJobsEndWakeTheLoop) {
    g_wakes = 0;
    sys::jobs::set_wake(count_wake);
    {
        auto [tx, rx] = sys::jobs::channel<int>();
        tx.send(1);
        EXPECT_EQ(g_wakes.load(), 1);
        auto moved = std::move(tx);
        EXPECT_EQ(g_wakes.load(), 1);
    }
    EXPECT_EQ(g_wakes.load(), 2) << "the last sender's end";
    g_wakes = 0;
    auto rx = sys::jobs::spawn<std::string>(
        [](const sys::jobs::Sender<std::string>& tx) { tx.send("failed at once"); },
        [](const sys::Bilingual& e) { return e.now(); });
    for (int i = 0; i < 2000 && g_wakes.load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(g_wakes.load(), 2) << "the message, then the job's end";
    EXPECT_EQ(std::get<std::string>(wait_for_message(rx)), "failed at once");
    // The bounded channel of a decoder wakes it for each picture and at its end.
    g_wakes = 0;
    {
        auto [btx, brx] = sys::jobs::bounded_channel<int>(2);
        btx.send(1);
        EXPECT_EQ(g_wakes.load(), 1);
        btx.close();
        EXPECT_EQ(g_wakes.load(), 2);
    }
    sys::jobs::set_wake(nullptr);
}

// A worker's texts come out in the language its job started in, however the process-wide one
// changes while it runs; the thread that switched sees its own switch at once.
TEST(Jobs, WorkersKeepTheLanguageTheirJobStartedIn) {
    using sys::Lang;
    const auto text = [] { return std::string(sys::tr("français", "English")); };
    for (Lang start : {Lang::Fr, Lang::En}) {
        const Lang later = start == Lang::En ? Lang::Fr : Lang::En;
        const std::string want = start == Lang::En ? "English" : "français";
        sys::ScopedLanguage at_start(start);

        std::latch go(1);
        auto rx = sys::jobs::spawn<std::string>(
            [&](const sys::jobs::Sender<std::string>& tx) {
                go.wait();
                tx.send(text());
            },
            [](const sys::Bilingual& e) { return e.now(); });
        std::string raw;
        std::thread own(sys::in_current_language([&] {
            go.wait();
            raw = text();
        }));
        sys::set_language(later);
        go.count_down();
        EXPECT_EQ(std::get<std::string>(wait_for_message(rx)), want) << "jobs::spawn";
        own.join();
        EXPECT_EQ(raw, want) << "a thread of its own";
        EXPECT_EQ(text(), later == Lang::En ? "English" : "français") << "the switching thread";

        // Threads a caller runs beside itself, switching the language once they have started.
        sys::set_language(start);
        const auto main_id = std::this_thread::get_id();
        std::mutex m;
        std::vector<std::string> seen;
        std::latch switched(1);
        sys::base::run_on_threads(3, [&] {
            if (std::this_thread::get_id() == main_id) {
                sys::set_language(later);
                switched.count_down();
                return;
            }
            switched.wait();
            std::lock_guard lock(m);
            seen.push_back(text());
        });
        sys::set_language(start);
        sys::base::run_pooled_team(3, [&](std::size_t index, const auto& sync) {
            if (index == 0) sys::set_language(later);
            sync();
            if (index == 0) return;
            std::lock_guard lock(m);
            seen.push_back(text());
        });
        EXPECT_FALSE(seen.empty());
        for (const std::string& s : seen) EXPECT_EQ(s, want) << "threads beside the caller";
    }
}
