#pragma once
// The window system's input events, queued in arrival order and handed to the toolkit one state
// change per frame.
//
// The toolkit reads only the button and key state of a frame, so a press and its release that
// arrive within one slow frame would vanish. The queue keeps every event and gives each frame the
// events up to the first one that would change a button or key a second time (or a button after
// a key, typed text or a wheel turn): a press and its release land in two frames, a double click
// in four. Pointer moves, typed characters and wheel turns keep their order with the transitions.
// No window system or toolkit header is needed here.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace tarsk::input {

struct InputEvent {
    enum class Kind : std::uint8_t { MouseMove, MouseButton, Key, Wheel, Char, Focus };
    Kind kind = Kind::MouseMove;
    int code = 0;        // button or key code
    bool down = false;   // button or key pressed; window focused
    float x = 0, y = 0;  // pointer position, or wheel offsets
    unsigned ch = 0;     // typed character
};

// What one frame receives: the state changes in order (the pointer's last position among them).
struct FrameInput {
    std::vector<InputEvent> events;
    bool empty() const { return events.empty(); }
};

class InputQueue {
  public:
    void mouse_move(float x, float y);
    void mouse_button(int button, bool down);
    void key(int code, bool down);
    void wheel(float dx, float dy);
    void character(unsigned ch);
    void focus(bool focused);

    // The events of the next frame, taken off the queue.
    FrameInput next_frame();
    // Events still waiting: the next frame should come at once.
    bool pending() const { return !queue_.empty(); }
    std::size_t size() const { return queue_.size(); }

  private:
    std::deque<InputEvent> queue_;
};

}  // namespace tarsk::input
