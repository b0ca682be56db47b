// The input queue: every button and key transition reaches the toolkit in its own frame, so a
// press and release met within one slow frame, or a whole double click, are not lost.
#include "input_queue.hpp"

#include <gtest/gtest.h>

#include <string>

#include "imgui.h"
#include "input_feed.hpp"
#include "keys.hpp"
#include "tarsk/harness.hpp"

using tarsk::input::FrameInput;
using tarsk::input::InputEvent;
using tarsk::input::InputQueue;

namespace {

constexpr int CTRL_LEFT = 341;
constexpr int KEY_K = 75;

// The frames the queue hands out until it is empty, each written as a short text.
std::vector<std::string> drain(InputQueue& q) {
    std::vector<std::string> frames;
    while (q.pending()) {
        const FrameInput f = q.next_frame();
        if (f.empty()) {
            frames.push_back("<stuck>");
            break;
        }
        std::string t;
        for (const InputEvent& e : f.events) {
            if (!t.empty()) t += ' ';
            switch (e.kind) {
                case InputEvent::Kind::MouseMove: t += "move"; break;
                case InputEvent::Kind::MouseButton: t += (e.down ? "press" : "release") + std::to_string(e.code); break;
                case InputEvent::Kind::Key: t += (e.down ? "kdown" : "kup") + std::to_string(e.code); break;
                case InputEvent::Kind::Wheel: t += "wheel"; break;
                case InputEvent::Kind::Char: t += std::string("'") + static_cast<char>(e.ch) + "'"; break;
                case InputEvent::Kind::Focus: t += "focus"; break;
            }
        }
        frames.push_back(t);
    }
    return frames;
}

}  // namespace

TEST(InputQueue, EachTransitionGetsItsFrameAndOrderIsKept) {
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        std::function<void(InputQueue&)> events;
        V frames;
    } cases[] = {
        {"click within one frame",
         [](InputQueue& q) { q.mouse_move(10, 10), q.mouse_button(0, true), q.mouse_button(0, false); },
         V{"move press0", "release0"}},
        {"double click within one frame",
         [](InputQueue& q) {
             q.mouse_button(0, true), q.mouse_button(0, false), q.mouse_button(0, true), q.mouse_button(0, false);
         },
         V{"press0", "release0", "press0", "release0"}},
        {"moves in a row collapse, a move after a press waits",
         [](InputQueue& q) { q.mouse_move(1, 1), q.mouse_move(2, 2), q.mouse_button(0, true), q.mouse_move(3, 3); },
         V{"move press0", "move"}},
        {"quick Ctrl+K",
         [](InputQueue& q) { q.key(CTRL_LEFT, true), q.key(KEY_K, true), q.key(KEY_K, false), q.key(CTRL_LEFT, false); },
         V{"kdown341 kdown75", "kup75 kup341"}},
        {"typed text stays with its keys and after a click",
         [](InputQueue& q) {
             q.mouse_button(0, true), q.mouse_button(0, false), q.key(65, true), q.character('a'),
                 q.key(65, false), q.character('b');
         },
         V{"press0", "release0", "kdown65 'a'", "kup65 'b'"}},
        {"wheel turns add up until a click",
         [](InputQueue& q) { q.wheel(0, 1), q.wheel(0, 1), q.mouse_button(1, true), q.wheel(0, -1); },
         V{"wheel", "press1", "wheel"}},
        {"focus goes with the frame",
         [](InputQueue& q) { q.focus(true), q.mouse_button(0, true), q.focus(false); },
         V{"focus press0 focus"}},
    };
    for (const Case& c : cases) {
        InputQueue q;
        c.events(q);
        EXPECT_EQ(drain(q), c.frames) << c.what;
    }
    InputQueue q;
    q.wheel(0, 1), q.wheel(0.5f, 2);
    const FrameInput f = q.next_frame();
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_FLOAT_EQ(f.events[0].y, 3.0f);
    EXPECT_FLOAT_EQ(f.events[0].x, 0.5f);
}

// Through the toolkit: the events of one slow frame, fed a transition per frame, give a click, a
// double click and a Ctrl+K press that the shortcut code sees.
TEST(InputQueue, TheToolkitSeesClicksDoubleClicksAndQuickShortcuts) {
    tarsk_test::Harness h;
    tarsk::input::Pointer pointer;
    InputQueue q;
    int clicks = 0, doubles = 0, releases = 0, palette = 0;
    bool seen_down_at_100 = false;
    auto run = [&] {
        for (int guard = 0; guard < 40; ++guard) {
            tarsk::input::feed(q.next_frame(), pointer);
            h.frame([&] {
                clicks += ImGui::IsMouseClicked(0);
                doubles += ImGui::IsMouseDoubleClicked(0);
                releases += ImGui::IsMouseReleased(0);
                if (ImGui::IsMouseDown(0) && ImGui::GetIO().MousePos.x == 100) seen_down_at_100 = true;
                palette += tarsk::input::consume_key(tarsk::input::CTRL, tarsk::input::Key::K);
            });
            if (!q.pending()) break;
        }
        h.frames(2);  // the held-key state settles
    };
    q.mouse_move(100, 50);
    q.mouse_button(0, true);
    q.mouse_button(0, false);
    q.mouse_move(300, 50);
    run();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(releases, 1);
    EXPECT_TRUE(seen_down_at_100) << "the press is seen where it happened";
    EXPECT_EQ(ImGui::GetIO().MousePos.x, 300.0f);

    clicks = doubles = releases = 0;
    for (int i = 0; i < 2; ++i) q.mouse_button(0, true), q.mouse_button(0, false);
    run();
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(doubles, 1);
    EXPECT_EQ(releases, 2);

    q.key(CTRL_LEFT, true), q.key(KEY_K, true), q.key(KEY_K, false), q.key(CTRL_LEFT, false);
    run();
    EXPECT_EQ(palette, 1);
    EXPECT_FALSE(ImGui::GetIO().KeyCtrl);

    // Typed characters arrive in order.
    std::string typed;
    for (char c : std::string("abc")) q.key(65 + (c - 'a'), true), q.character(c), q.key(65 + (c - 'a'), false);
    for (int guard = 0; guard < 20 && q.pending(); ++guard) {
        tarsk::input::feed(q.next_frame(), pointer);
        for (int i = 0; i < ImGui::GetIO().InputQueueCharacters.Size; ++i)
            typed += static_cast<char>(ImGui::GetIO().InputQueueCharacters[i]);
        h.frame();
    }
    EXPECT_EQ(typed, "abc");
}
