#include "input_queue.hpp"

#include <set>

namespace tarsk::input {

void InputQueue::mouse_move(float x, float y) {
    // Moves in a row only matter by their last position.
    if (!queue_.empty() && queue_.back().kind == InputEvent::Kind::MouseMove) {
        queue_.back().x = x, queue_.back().y = y;
        return;
    }
    InputEvent e;
    e.kind = InputEvent::Kind::MouseMove;
    e.x = x, e.y = y;
    queue_.push_back(e);
}

void InputQueue::mouse_button(int button, bool down) {
    InputEvent e;
    e.kind = InputEvent::Kind::MouseButton;
    e.code = button;
    e.down = down;
    queue_.push_back(e);
}

void InputQueue::key(int code, bool down) {
    InputEvent e;
    e.kind = InputEvent::Kind::Key;
    e.code = code;
    e.down = down;
    queue_.push_back(e);
}

void InputQueue::wheel(float dx, float dy) {
    if (!queue_.empty() && queue_.back().kind == InputEvent::Kind::Wheel) {
        queue_.back().x += dx, queue_.back().y += dy;
        return;
    }
    InputEvent e;
    e.kind = InputEvent::Kind::Wheel;
    e.x = dx, e.y = dy;
    queue_.push_back(e);
}

void InputQueue::character(unsigned ch) {
    InputEvent e;
    e.kind = InputEvent::Kind::Char;
    e.ch = ch;
    queue_.push_back(e);
}

void InputQueue::focus(bool focused) {
    InputEvent e;
    e.kind = InputEvent::Kind::Focus;
    e.down = focused;
    queue_.push_back(e);
}

FrameInput InputQueue::next_frame() {
    using Kind = InputEvent::Kind;
    FrameInput out;
    bool button_changed = false, key_changed = false, text = false, wheeled = false;
    std::set<int> keys;
    while (!queue_.empty()) {
        const InputEvent& e = queue_.front();
        bool stop = false;
        switch (e.kind) {
            case Kind::MouseMove:
                // A press is seen where it happened; the pointer moves on in the next frame.
                stop = button_changed;
                break;
            case Kind::MouseButton:
                stop = button_changed || key_changed || text || wheeled;
                button_changed = !stop;
                break;
            case Kind::Key:
                stop = button_changed || keys.contains(e.code);
                if (!stop) keys.insert(e.code), key_changed = true;
                break;
            case Kind::Char:
                stop = button_changed;
                text = !stop || text;
                break;
            case Kind::Wheel:
                stop = button_changed;
                wheeled = !stop || wheeled;
                break;
            case Kind::Focus: break;
        }
        if (stop) break;
        out.events.push_back(e);
        queue_.pop_front();
    }
    return out;
}

}  // namespace tarsk::input
