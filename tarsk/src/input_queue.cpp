#include "input_queue.hpp"

#include <algorithm>
#include <set>

namespace tarsk::input {

namespace {
constexpr int LAST_MODIFIER = 347;

bool contains(const std::vector<int>& v, int code) {
    return std::find(v.begin(), v.end(), code) != v.end();
}
void remove(std::vector<int>& v, int code) {
    v.erase(std::remove(v.begin(), v.end(), code), v.end());
}
}  // namespace

bool is_modifier_key(int code) {
    return code >= LEFT_SHIFT && code <= LAST_MODIFIER;
}

void InputQueue::mouse_move(float x, float y, double t) {
    // Moves in a row only matter by their last position.
    if (!queue_.empty() && queue_.back().kind == InputEvent::Kind::MouseMove) {
        queue_.back().x = x, queue_.back().y = y, queue_.back().t = t;
        return;
    }
    InputEvent e;
    e.kind = InputEvent::Kind::MouseMove;
    e.x = x, e.y = y, e.t = t;
    queue_.push_back(e);
}

void InputQueue::mouse_button(int button, bool down, double t, std::optional<std::pair<float, float>> at) {
    InputEvent e;
    e.kind = InputEvent::Kind::MouseButton;
    e.code = button;
    e.down = down;
    e.t = t;
    if (at) e.placed = true, e.x = at->first, e.y = at->second;
    queue_.push_back(e);
}

void InputQueue::key(int code, bool down, double t) {
    if (down && !contains(held_, code)) {
        // AltGr (the right Alt) types characters of its own; the other modifiers make shortcuts.
        const bool shortcut = std::any_of(held_.begin(), held_.end(), [](int k) {
            return k == LEFT_CONTROL || k == RIGHT_CONTROL || k == LEFT_ALT || k == LEFT_SUPER ||
                   k == RIGHT_SUPER;
        });
        held_.push_back(code);
        if (shortcut && !is_modifier_key(code)) shortcut_held_.push_back(code);
    } else if (!down) {
        remove(held_, code);
        remove(shortcut_held_, code);
    }
    InputEvent e;
    e.kind = InputEvent::Kind::Key;
    e.code = code;
    e.down = down;
    e.t = t;
    queue_.push_back(e);
}

void InputQueue::wheel(float dx, float dy, double t) {
    if (!queue_.empty() && queue_.back().kind == InputEvent::Kind::Wheel) {
        queue_.back().x += dx, queue_.back().y += dy, queue_.back().t = t;
        return;
    }
    InputEvent e;
    e.kind = InputEvent::Kind::Wheel;
    e.x = dx, e.y = dy, e.t = t;
    queue_.push_back(e);
}

void InputQueue::character(unsigned ch, double t) {
    // The repeats of a held shortcut key type nothing, even once its modifier is released.
    if (!shortcut_held_.empty()) return;
    InputEvent e;
    e.kind = InputEvent::Kind::Char;
    e.ch = ch;
    e.t = t;
    queue_.push_back(e);
}

void InputQueue::focus(bool focused, double t) {
    InputEvent e;
    e.kind = InputEvent::Kind::Focus;
    e.down = focused;
    e.t = t;
    queue_.push_back(e);
}

bool InputQueue::only_moves() const {
    return carried_.empty() && !queue_.empty() &&
           std::all_of(queue_.begin(), queue_.end(),
                       [](const InputEvent& e) { return e.kind == InputEvent::Kind::MouseMove; });
}

FrameInput InputQueue::next_frame() {
    using Kind = InputEvent::Kind;
    FrameInput out;
    bool button_changed = false, key_changed = false, text = false, wheeled = false, pressed = false;
    bool moved = false;
    // Keys released at the start of this frame change no more in it.
    std::set<int> keys, pressed_now;
    for (const InputEvent& e : carried_) keys.insert(e.code);
    out.events = std::move(carried_);
    carried_.clear();
    while (!queue_.empty()) {
        const InputEvent& e = queue_.front();
        bool stop = false, carry = false;
        switch (e.kind) {
            case Kind::MouseMove:
                // A press or a wheel turn is seen where it happened; the pointer moves on in the
                // next frame.
                stop = button_changed || wheeled;
                moved = !stop;
                break;
            case Kind::MouseButton:
                // A press after a move waits a frame: the pointer hovers its place first, and the
                // press frame's pointer motion is nil, so nothing under it is dragged by the way.
                stop = button_changed || key_changed || text || wheeled || (moved && e.down);
                button_changed = !stop;
                break;
            case Kind::Key:
                if (button_changed || (is_modifier_key(e.code) && pressed)) {
                    stop = true;
                } else if (!e.down && pressed_now.contains(e.code) && !is_modifier_key(e.code)) {
                    // Tapped within the frame: down in it, released at the start of the next.
                    carry = true;
                    pressed_now.erase(e.code);
                } else if (keys.contains(e.code)) {
                    stop = true;
                } else {
                    keys.insert(e.code), key_changed = true;
                    if (e.down && !is_modifier_key(e.code)) pressed = true, pressed_now.insert(e.code);
                }
                break;
            case Kind::Char:
                stop = button_changed;
                text = !stop || text;
                break;
            case Kind::Wheel:
                stop = button_changed;
                wheeled = !stop || wheeled;
                break;
            case Kind::Focus:
                break;
        }
        if (stop) break;
        if (carry)
            carried_.push_back(e);
        else
            out.events.push_back(e);
        queue_.pop_front();
    }
    return out;
}

}  // namespace tarsk::input
