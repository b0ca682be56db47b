#pragma once
// Background jobs: a worker sends messages, the UI thread polls without blocking, and is woken
// when one arrives or a job ends.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "system/lang.hpp"

namespace sys::jobs {

// The UI's event loop installs a wake-up that any thread may call (the loop then draws a frame,
// whose polls take the message); none is installed without a window.
using WakeFn = void (*)();
inline std::atomic<WakeFn> wake_hook{nullptr};
inline void set_wake(WakeFn f) {
    wake_hook.store(f);
}
inline void wake() {
    if (WakeFn f = wake_hook.load()) f();
}

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {
template <class T>
struct Shared {
    std::mutex m;
    std::deque<T> queue;
    int senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

struct Empty {};
struct Disconnected {};
template <class T>
using Polled = std::variant<T, Empty, Disconnected>;

template <class T>
class Sender {
  public:
    Sender(const Sender& o) : s_(o.s_) { add(); }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) {
        std::swap(s_, o.s_);
        return *this;
    }
    ~Sender() {
        if (!s_) return;
        {
            std::lock_guard lock(s_->m);
            --s_->senders;
        }
        wake();  // a job that ends without a message is seen too
    }
    // False when the receiver is gone (the job may stop early).
    bool send(T value) const {
        {
            std::lock_guard lock(s_->m);
            if (!s_->receiver_alive) return false;
            s_->queue.push_back(std::move(value));
        }
        wake();
        return true;
    }
    // The same without waking the UI's loop: for messages it reads at its next timed frame.
    bool send_unwoken(T value) const {
        std::lock_guard lock(s_->m);
        if (!s_->receiver_alive) return false;
        s_->queue.push_back(std::move(value));
        return true;
    }

  private:
    friend class Receiver<T>;
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Sender(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) { add(); }
    void add() {
        if (!s_) return;
        std::lock_guard lock(s_->m);
        ++s_->senders;
    }
    std::shared_ptr<detail::Shared<T>> s_;
};

template <class T>
class Receiver {
  public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
        if (!s_) return;
        std::lock_guard lock(s_->m);
        s_->receiver_alive = false;
        s_->queue.clear();
    }
    // A message when one is waiting; Empty while a sender lives; Disconnected after the last
    // sender is gone and every message was taken.
    // (GCC 12 takes the move of a message that holds an empty optional for a read of unset bytes.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
    Polled<T> try_recv() {
        std::lock_guard lock(s_->m);
        if (!s_->queue.empty()) {
            T v = std::move(s_->queue.front());
            s_->queue.pop_front();
            return v;
        }
        if (s_->senders == 0) return Disconnected{};
        return Empty{};
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Receiver(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) {}
    std::shared_ptr<detail::Shared<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto s = std::make_shared<detail::Shared<T>>();
    return {Sender<T>(s), Receiver<T>(s)};
}

// A channel that holds at most `capacity` messages: the sender waits while it is full, so a
// producer never runs more than that far ahead of its consumer. One sender, one receiver; either
// going away wakes the other.
template <class T>
class BoundedSender;
template <class T>
class BoundedReceiver;
namespace detail {
template <class T>
struct Bounded {
    std::mutex m;
    std::condition_variable changed;
    std::deque<T> queue;
    std::size_t capacity = 1;
    bool sender_alive = true;
    bool receiver_alive = true;
    bool wakes_ui = true;
};
}  // namespace detail

template <class T>
class BoundedSender {
  public:
    BoundedSender(BoundedSender&&) noexcept = default;
    BoundedSender& operator=(BoundedSender&& o) noexcept {
        close();
        s_ = std::move(o.s_);
        return *this;
    }
    ~BoundedSender() { close(); }
    // Waits for room; false (the value dropped) once the receiver is gone.
    bool send(T value) {
        std::unique_lock lock(s_->m);
        s_->changed.wait(lock, [&] { return !s_->receiver_alive || s_->queue.size() < s_->capacity; });
        if (!s_->receiver_alive) return false;
        s_->queue.push_back(std::move(value));
        s_->changed.notify_all();
        const bool wakes = s_->wakes_ui;
        lock.unlock();
        if (wakes) wake();
        return true;
    }
    // Never waits. The value is taken only when sent: on Full or Gone it stays with the caller.
    enum class Tried { Sent, Full, Gone };
    Tried try_send(T& value) {
        if (!s_) return Tried::Gone;
        std::lock_guard lock(s_->m);
        if (!s_->receiver_alive) return Tried::Gone;
        if (s_->queue.size() >= s_->capacity) return Tried::Full;
        s_->queue.push_back(std::move(value));
        s_->changed.notify_all();
        return Tried::Sent;
    }
    Tried try_send(T&& value) { return try_send(value); }
    // The receiver closed the channel or was dropped.
    bool receiver_gone() const {
        if (!s_) return true;
        std::lock_guard lock(s_->m);
        return !s_->receiver_alive;
    }
    void close() {
        if (!s_) return;
        {
            std::lock_guard lock(s_->m);
            s_->sender_alive = false;
        }
        s_->changed.notify_all();
        const bool wakes = s_->wakes_ui;
        s_.reset();
        if (wakes) wake();
    }

  private:
    template <class U>
    friend std::pair<BoundedSender<U>, BoundedReceiver<U>> bounded_channel(std::size_t, bool);
    explicit BoundedSender(std::shared_ptr<detail::Bounded<T>> s) : s_(std::move(s)) {}
    std::shared_ptr<detail::Bounded<T>> s_;
};

template <class T>
class BoundedReceiver {
  public:
    BoundedReceiver() = default;
    BoundedReceiver(BoundedReceiver&&) noexcept = default;
    BoundedReceiver& operator=(BoundedReceiver&& o) noexcept {
        close();
        s_ = std::move(o.s_);
        return *this;
    }
    ~BoundedReceiver() { close(); }
    // A message, Empty while the sender lives, Disconnected after it went and every message was
    // taken; never waits.
    Polled<T> try_recv() { return recv_for(std::chrono::nanoseconds(0)); }
    // The same, waiting at most `timeout` for a message or the sender's end (Empty on time-out).
    template <class Rep, class Period>
    Polled<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        if (!s_) return Disconnected{};
        std::unique_lock lock(s_->m);
        s_->changed.wait_for(lock, timeout, [&] { return !s_->queue.empty() || !s_->sender_alive; });
        if (!s_->queue.empty()) {
            T v = std::move(s_->queue.front());
            s_->queue.pop_front();
            s_->changed.notify_all();
            return v;
        }
        if (!s_->sender_alive) return Disconnected{};
        return Empty{};
    }
    // Gives up the channel: a waiting sender wakes and fails, queued messages are freed.
    void close() {
        if (!s_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(s_->m);
            s_->receiver_alive = false;
            dropped.swap(s_->queue);
        }
        s_->changed.notify_all();
        s_.reset();
    }

  private:
    template <class U>
    friend std::pair<BoundedSender<U>, BoundedReceiver<U>> bounded_channel(std::size_t, bool);
    explicit BoundedReceiver(std::shared_ptr<detail::Bounded<T>> s) : s_(std::move(s)) {}
    std::shared_ptr<detail::Bounded<T>> s_;
};

// A capacity of 0 is taken as 1. A channel whose receiver is a worker does not wake the UI's
// loop (`wakes_ui` false): its messages are nothing the UI draws.
template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> bounded_channel(std::size_t capacity, bool wakes_ui = true) {
    auto s = std::make_shared<detail::Bounded<T>>();
    s->capacity = capacity == 0 ? 1 : capacity;
    s->wakes_ui = wakes_ui;
    return {BoundedSender<T>(s), BoundedReceiver<T>(s)};
}

// "Mémoire insuffisante." / "Not enough memory.", the text of a job that ran out of memory.
inline std::string out_of_memory_text() {
    return sys::tr("Mémoire insuffisante.", "Not enough memory.");
}

// Runs `work(sender)` on a detached thread, in the language of the caller at this call. An
// exception never leaves the thread: its text, in both languages, is turned into a message by
// `on_error`; an allocation failure gives out_of_memory_text().
template <class T, class Work, class OnError>
Receiver<T> spawn(Work work, OnError on_error) {
    auto [tx, rx] = channel<T>();
    std::thread(sys::in_current_language([tx = std::move(tx), work = std::move(work),
                                          on_error = std::move(on_error)]() mutable {
        sys::Bilingual failure;
        try {
            work(tx);
            return;
        } catch (const std::bad_alloc&) {
            failure = sys::in_both(out_of_memory_text);
        } catch (const std::length_error&) {
            failure = sys::in_both(out_of_memory_text);
        } catch (const std::exception& e) {
            failure = sys::either(e.what());
        } catch (...) {
            failure = sys::either("unknown error");
        }
        // The work's memory is freed by now; if even the report cannot be built, the receiver
        // sees the job end without it.
        try {
            tx.send(on_error(std::move(failure)));
        } catch (...) {
        }
    })).detach();
    return std::move(rx);
}

}  // namespace sys::jobs
