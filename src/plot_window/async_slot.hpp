#pragma once
// A result computed for a key, inline when cheap, else on a worker with copies of its inputs:
// at most one worker per slot, the shown result kept until the next one lands. Window-free.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "system/jobs.hpp"

namespace plot_window {

template <class Key, class Result>
class AsyncSlot {
  public:
    // Takes a finished worker's result; then, unless the shown result is for `key` or a worker
    // already computes it, computes it: now when `cheap`, else on a worker once none runs.
    // `make_work()` returns a callable with copies of the inputs giving the Result.
    template <class MakeWork>
    void update(const Key& key, bool cheap, MakeWork&& make_work) {
        poll();
        if (shown_ && shown_key_ == key) return;
        if (running_) {
            if (running_->key == key) return;
            if (!cheap) return;  // one worker at a time; the latest key is asked for once it lands
            running_.reset();    // its result would be stale: dropped
        }
        auto work = make_work();
        if (cheap) {
            store(key, work());
            return;
        }
        running_.emplace(Running{
            key, sys::jobs::spawn<std::optional<Result>>(
                     [work = std::move(work)](const sys::jobs::Sender<std::optional<Result>>& tx) mutable {
                         tx.send(std::optional<Result>(work()));
                     },
                     [](const sys::Bilingual&) { return std::optional<Result>{}; })});
    }
    // The worker's result once it has landed.
    bool poll() {
        if (!running_) return false;
        auto got = running_->rx.try_recv();
        if (auto* r = std::get_if<std::optional<Result>>(&got)) {
            Key k = running_->key;
            running_.reset();
            if (*r)
                store(k, std::move(**r));
            else
                store(k, Result{});
            return true;
        }
        if (std::holds_alternative<sys::jobs::Disconnected>(got)) {
            Key k = running_->key;
            running_.reset();
            store(k, Result{});
            return true;
        }
        return false;
    }
    bool busy() const { return running_.has_value(); }
    const Result* result() const { return shown_ ? &*shown_ : nullptr; }
    Result* result() { return shown_ ? &*shown_ : nullptr; }
    const Key* key() const { return shown_ ? &shown_key_ : nullptr; }
    void store(const Key& key, Result r) {
        shown_key_ = key;
        shown_ = std::move(r);
        ++stores_;
    }
    // Counts the results stored, so a caller can tell a new one from the last.
    std::uint64_t stores() const { return stores_; }

  private:
    struct Running {
        Key key;
        sys::jobs::Receiver<std::optional<Result>> rx;
    };
    Key shown_key_{};
    std::optional<Result> shown_;
    std::optional<Running> running_;
    std::uint64_t stores_ = 0;
};

}  // namespace plot_window
