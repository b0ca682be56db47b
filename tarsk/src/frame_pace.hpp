#pragma once
// When the window's next frame may start. Whole frames on a software renderer start no closer
// than the display's refresh period: the screen shows no more of them, and each costs the
// renderer's threads the whole window. A frame after a still period starts at once.

namespace tarsk {

class FramePace {
  public:
    // Not paced.
    FramePace() = default;
    // Paced to a display refreshing `hz` times a second; a rate outside 24 to 500 is taken as
    // unknown: 60.
    static FramePace at_refresh(int hz) {
        FramePace p;
        p.period_ = 1.0 / (hz >= 24 && hz <= 500 ? hz : 60);
        return p;
    }
    double period() const { return period_; }
    // A frame started at `started` (seconds on a steady clock) and was drawn whole, or in part.
    // Whole frames in a row keep to one beat, so that a frame started late does not put the next
    // one off; a frame late by more than a period starts a new beat.
    void drawn(double started, bool whole) {
        if (!whole || period_ <= 0) return;
        const bool on_beat = not_before_ > 0 && started < not_before_ + period_;
        not_before_ = on_beat ? not_before_ + period_ : started + period_;
    }
    // The next frame's earliest start.
    double not_before() const { return not_before_; }
    // Whether a frame may not start at `now` yet.
    bool holds(double now) const { return period_ > 0 && now < not_before_; }

  private:
    double period_ = 0;
    double not_before_ = 0;
};

}  // namespace tarsk
