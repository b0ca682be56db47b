#pragma once
// Background jobs: a worker sends messages, the UI thread polls without blocking.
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

#include "lang.hpp"

namespace jobs {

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
        std::lock_guard lock(s_->m);
        --s_->senders;
    }
    // False when the receiver is gone (the job may stop early).
    bool send(T value) const {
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

// "Mémoire insuffisante." / "Not enough memory.", the text of a job that ran out of memory.
inline std::string out_of_memory_text() {
    return tarsk::tr("Mémoire insuffisante.", "Not enough memory.");
}

// Runs `work(sender)` on a detached thread. An exception never leaves the thread: its text is
// turned into a message by `on_error`; an allocation failure gives out_of_memory_text().
template <class T, class Work, class OnError>
Receiver<T> spawn(Work work, OnError on_error) {
    auto [tx, rx] = channel<T>();
    std::thread([tx = std::move(tx), work = std::move(work), on_error = std::move(on_error)]() mutable {
        std::string failure;
        try {
            work(tx);
            return;
        } catch (const std::bad_alloc&) {
            failure = out_of_memory_text();
        } catch (const std::length_error&) {
            failure = out_of_memory_text();
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown error";
        }
        // The work's memory is freed by now; if even the report cannot be built, the receiver
        // sees the job end without it.
        try {
            tx.send(on_error(std::move(failure)));
        } catch (...) {
        }
    }).detach();
    return std::move(rx);
}

}  // namespace jobs
