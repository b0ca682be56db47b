#pragma once
// A sound sink with a clock of its own, for the window's sound link: paused where it was sought
// (ready 30 ms after the seek), playing on from there with the wall clock once asked to.
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "video/window.hpp"

namespace video_test {

struct SinkClock final : sound::video_son::SoundPipeline {
    using Clock = std::chrono::steady_clock;
    static constexpr auto kReady = std::chrono::milliseconds(30);
    struct Shared {
        sound::video_son::PlayState state = sound::video_son::PlayState::Paused;
        Clock::time_point ready_at = Clock::now() + kReady;
        double from_s = 0.0;
        Clock::time_point since = Clock::now();
        double position() const {
            if (state != sound::video_son::PlayState::Playing) return from_s;
            return from_s + std::chrono::duration<double>(Clock::now() - since).count();
        }
    };
    std::shared_ptr<Shared> s;
    explicit SinkClock(std::shared_ptr<Shared> shared) : s(std::move(shared)) {}
    std::optional<sys::Bilingual> pop_error() override { return std::nullopt; }
    States states() override { return {s->state, Clock::now() < s->ready_at, false}; }
    std::optional<std::int64_t> position_ns() override { return std::llround(s->position() * 1e9); }
    void seek_ns(std::int64_t ns) override {
        s->from_s = static_cast<double>(ns) / 1e9;
        s->since = Clock::now();
        s->ready_at = Clock::now() + kReady;
    }
    void request(sound::video_son::PlayState st) override {
        s->from_s = s->position();
        s->since = Clock::now();
        s->state = st;
    }
};

}  // namespace video_test
