#pragma once
// The window system's input events, queued in arrival order and handed to the toolkit one state
// change per frame.
//
// The toolkit reads only the button and key state of a frame, so a press and its release that
// arrive within one slow frame would vanish. The queue keeps every event and gives each frame the
// events up to the first one that would change a button or key a second time (or a button after
// a key, typed text or a wheel turn, or a press after a pointer move, or a pointer move after a
// wheel turn): a press and its release land in two frames, a double click in four, a press comes a
// frame after the move that led to it, and a wheel turn acts where it was made. A key tapped within
// a frame is down in that frame and released at the start of the next, so keys typed during one
// frame are all applied in it; a modifier never changes after another key's press in the same
// frame, so a shortcut sees the modifiers held at its press. Characters typed while a key pressed
// with Ctrl, Alt or Super is held (its repeats) are dropped. Pointer moves, typed characters and
// wheel turns keep their order with the transitions. Each event keeps its time (seconds, the
// window system's clock), from which double clicks are told. No window system or toolkit header is
// needed here.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace tarsk::input {

// GLFW's codes of the modifier keys.
inline constexpr int LEFT_SHIFT = 340, LEFT_CONTROL = 341, LEFT_ALT = 342, LEFT_SUPER = 343;
inline constexpr int RIGHT_SHIFT = 344, RIGHT_CONTROL = 345, RIGHT_ALT = 346, RIGHT_SUPER = 347;

struct InputEvent {
    enum class Kind : std::uint8_t { MouseMove, MouseButton, Key, Wheel, Char, Focus };
    Kind kind = Kind::MouseMove;
    int code = 0;         // button or key code
    bool down = false;    // button or key pressed; window focused
    float x = 0, y = 0;   // pointer position, or wheel offsets
    bool placed = false;  // a button event with its own pointer position in x, y
    unsigned ch = 0;      // typed character
    double t = 0;         // when it happened; 0 when unknown
};

// What one frame receives: the state changes in order (the pointer's last position among them).
struct FrameInput {
    std::vector<InputEvent> events;
    bool empty() const { return events.empty(); }
};

class InputQueue {
  public:
    void mouse_move(float x, float y, double t = 0);
    // `at`: the pointer's position given with the button event itself, which the toolkit then
    // sees for this press or release whatever moves were queued before it.
    void mouse_button(int button, bool down, double t = 0,
                      std::optional<std::pair<float, float>> at = std::nullopt);
    void key(int code, bool down, double t = 0);
    void wheel(float dx, float dy, double t = 0);
    void character(unsigned ch, double t = 0);
    void focus(bool focused, double t = 0);

    // The events of the next frame, taken off the queue.
    FrameInput next_frame();
    // Events still waiting: the next frame should come at once.
    bool pending() const { return !queue_.empty() || !carried_.empty(); }
    std::size_t size() const { return queue_.size() + carried_.size(); }
    // Events waiting, all of them pointer moves.
    bool only_moves() const;

  private:
    std::deque<InputEvent> queue_;
    std::vector<InputEvent> carried_;  // releases of keys tapped within the last frame
    std::vector<int> held_;            // keys down as queued
    std::vector<int> shortcut_held_;   // keys pressed with Ctrl, Alt or Super, still down
};

// True for GLFW's codes of the Shift, Ctrl, Alt and Super keys.
bool is_modifier_key(int code);

}  // namespace tarsk::input
