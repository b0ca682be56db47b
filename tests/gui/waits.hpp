#pragma once
// How long a window test may run. A wait for a worker, a child program or the window system is
// bounded by the clock, long enough that only a hang meets it (ten times a loaded machine's pace);
// a frame count bounds only a short script of steps that each frame completes by itself.
#include <chrono>
#include <thread>

namespace gui_test {

inline constexpr double kHangSeconds = 300;
inline constexpr int kScriptFrames = 60;
// run_app's and run_body's frame count for a run that ends by its own stop, under the clock.
inline constexpr int kUntilStopped = -1;

// A script's own frame count that stands still while it waits for a worker, so that each step
// after the wait comes as many frames after its end however long it took.
class ScriptFrames {
  public:
    // The script's next frame.
    int next() const { return next_; }
    // The script's frame for this window frame, or -1 while `waiting` holds.
    int take(bool waiting) {
        if (!waiting) return next_++;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return -1;
    }

  private:
    int next_ = 0;
};

}  // namespace gui_test
