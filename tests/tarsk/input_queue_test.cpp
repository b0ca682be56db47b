// The input queue: every button and key transition reaches the toolkit in its own frame, so a
// press and release met within one slow frame, or a whole double click, are not lost.
#include "input_queue.hpp"

#include <gtest/gtest.h>

#include <cmath>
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
                case InputEvent::Kind::MouseMove:
                    t += "move";
                    break;
                case InputEvent::Kind::MouseButton:
                    t += (e.down ? "press" : "release") + std::to_string(e.code);
                    break;
                case InputEvent::Kind::Key:
                    t += (e.down ? "kdown" : "kup") + std::to_string(e.code);
                    break;
                case InputEvent::Kind::Wheel:
                    t += "wheel";
                    break;
                case InputEvent::Kind::Char:
                    t += std::string("'") + static_cast<char>(e.ch) + "'";
                    break;
                case InputEvent::Kind::Focus:
                    t += "focus";
                    break;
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
         V{"move", "press0", "release0"}},
        {"a release goes with the move before it",
         [](InputQueue& q) { q.mouse_button(0, true), q.mouse_move(10, 10), q.mouse_button(0, false); },
         V{"press0", "move release0"}},
        {"double click within one frame",
         [](InputQueue& q) {
             q.mouse_button(0, true), q.mouse_button(0, false), q.mouse_button(0, true),
                 q.mouse_button(0, false);
         },
         V{"press0", "release0", "press0", "release0"}},
        {"moves in a row collapse, a move after a press waits",
         [](InputQueue& q) {
             q.mouse_move(1, 1), q.mouse_move(2, 2), q.mouse_button(0, true), q.mouse_move(3, 3);
         },
         V{"move", "press0", "move"}},
        {"quick Ctrl+K",
         [](InputQueue& q) {
             q.key(CTRL_LEFT, true), q.key(KEY_K, true), q.key(KEY_K, false), q.key(CTRL_LEFT, false);
         },
         V{"kdown341 kdown75", "kup75 kup341"}},
        {"typed text stays with its keys and after a click",
         [](InputQueue& q) {
             q.mouse_button(0, true), q.mouse_button(0, false), q.key(65, true), q.character('a'),
                 q.key(65, false), q.character('b');
         },
         V{"press0", "release0", "kdown65 'a' 'b'", "kup65"}},
        {"keys typed within one frame are all applied in it, released in the next",
         [](InputQueue& q) {
             q.key(65, true), q.character('a'), q.key(65, false), q.key(66, true), q.character('b'),
                 q.key(66, false), q.key(65, true), q.character('a'), q.key(65, false);
         },
         V{"kdown65 'a' kdown66 'b'", "kup65 kup66", "kdown65 'a'", "kup65"}},
        {"xdotool's Ctrl+K: Ctrl released before K, and in a poll of its own",
         [](InputQueue& q) {
             q.key(CTRL_LEFT, true), q.key(KEY_K, true), q.key(CTRL_LEFT, false), q.key(KEY_K, false);
         },
         V{"kdown341 kdown75", "kup341 kup75"}},
        {"a modifier pressed after a key waits for the next frame",
         [](InputQueue& q) { q.key(KEY_K, true), q.key(CTRL_LEFT, true), q.key(KEY_K, false); },
         V{"kdown75", "kdown341 kup75"}},
        {"the repeats of a held shortcut key type nothing, a key pressed after it types",
         [](InputQueue& q) {
             q.key(CTRL_LEFT, true), q.key(KEY_K, true), q.key(CTRL_LEFT, false), q.character('k'),
                 q.character('k'), q.key(KEY_K, false), q.key(65, true), q.character('a');
         },
         V{"kdown341 kdown75", "kup341 kup75 kdown65 'a'"}},
        {"wheel turns add up until a click",
         [](InputQueue& q) { q.wheel(0, 1), q.wheel(0, 1), q.mouse_button(1, true), q.wheel(0, -1); },
         V{"wheel", "press1", "wheel"}},
        {"a wheel turn acts where it was made: the moves after it wait",
         [](InputQueue& q) {
             q.mouse_move(1, 1), q.wheel(0, 1), q.mouse_move(2, 2), q.wheel(0, 1), q.mouse_move(3, 3);
         },
         V{"move wheel", "move wheel", "move"}},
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
    bool seen_down_at_100 = false, seen_down_at_140 = false;
    float press_motion = 0;
    auto run = [&] {
        for (int guard = 0; guard < 40; ++guard) {
            tarsk::input::feed(q.next_frame(), pointer);
            h.frame([&] {
                clicks += ImGui::IsMouseClicked(0);
                doubles += ImGui::IsMouseDoubleClicked(0);
                releases += ImGui::IsMouseReleased(0);
                if (ImGui::IsMouseDown(0) && ImGui::GetIO().MousePos.x == 100) seen_down_at_100 = true;
                if (ImGui::IsMouseDown(0) && ImGui::GetIO().MousePos.x == 140) seen_down_at_140 = true;
                if (ImGui::IsMouseClicked(0))
                    press_motion +=
                        std::abs(ImGui::GetIO().MouseDelta.x) + std::abs(ImGui::GetIO().MouseDelta.y);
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
    EXPECT_EQ(press_motion, 0.0f) << "a press frame carries the way the pointer took to it";

    // A press given with its own place is seen there, whatever move came before it.
    clicks = releases = 0;
    q.mouse_move(130, 50);
    q.mouse_button(0, true, 0, std::pair{140.0f, 50.0f});
    q.mouse_button(0, false, 0, std::pair{140.0f, 50.0f});
    run();
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(seen_down_at_140);
    EXPECT_EQ(ImGui::GetIO().MousePos.x, 140.0f);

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
    for (char c : std::string("abc"))
        q.key(65 + (c - 'a'), true), q.character(c), q.key(65 + (c - 'a'), false);
    for (int guard = 0; guard < 20 && q.pending(); ++guard) {
        tarsk::input::feed(q.next_frame(), pointer);
        for (int i = 0; i < ImGui::GetIO().InputQueueCharacters.Size; ++i)
            typed += static_cast<char>(ImGui::GetIO().InputQueueCharacters[i]);
        h.frame();
    }
    EXPECT_EQ(typed, "abc");
}

// At four frames per second with the toolkit's default 0.30 s: a double click whose four events
// reach the toolkit over a second of frames still counts, as told from the events' own times;
// two clicks 0.5 s apart that reach it in quick frames do not.
TEST(InputQueue, DoubleClicksAreToldFromTheEventsTimesAtFourFramesPerSecond) {
    struct Case {
        const char* what;
        std::vector<double> presses;  // times of the presses, each released 0.04 s later
        float moved = 0;              // pointer moved between the presses
        int doubles;
    } cases[] = {
        {"quick double click", {0.0, 0.12}, 0, 1},
        {"double click slower than a frame", {0.0, 0.26}, 0, 1},
        {"two clicks 0.5 s apart", {0.0, 0.5}, 0, 0},
        {"second press far away", {0.0, 0.12}, 40, 0},
        {"triple click: one double", {0.0, 0.12, 0.24}, 0, 1},
        {"two double clicks", {0.0, 0.12, 0.6, 0.72}, 0, 2},
    };
    for (const Case& c : cases) {
        tarsk_test::Harness h({}, {1200, 800}, 0.25f);
        ASSERT_FLOAT_EQ(ImGui::GetIO().MouseDoubleClickTime, 0.30f);
        const double t0 = h.now();
        h.queue().mouse_move(100, 100, t0);
        float x = 100;
        for (double t : c.presses) {
            h.queue().mouse_move(x, 100, t0 + t);
            h.queue().mouse_button(0, true, t0 + t);
            h.queue().mouse_button(0, false, t0 + t + 0.04);
            x += c.moved;
        }
        int clicks = 0, doubles = 0;
        ASSERT_TRUE(h.run_queue([&] {
            clicks += ImGui::IsMouseClicked(0);
            doubles += ImGui::IsMouseDoubleClicked(0);
        }));
        EXPECT_EQ(clicks, static_cast<int>(c.presses.size())) << c.what;
        EXPECT_EQ(doubles, c.doubles) << c.what;
    }
}

// Slow frames: xdotool's Ctrl+K (Ctrl released before K) opens the shortcut once, and the
// repeats of the held K type nothing into the field it gave focus to.
TEST(InputQueue, AShortcutSeesTheModifiersHeldAtItsPressAtFourFramesPerSecond) {
    tarsk_test::Harness h({}, {1200, 800}, 0.25f);
    int fired = 0;
    std::string typed;
    auto body = [&] {
        fired += tarsk::input::consume_key(tarsk::input::CTRL, tarsk::input::Key::K);
        for (int i = 0; i < ImGui::GetIO().InputQueueCharacters.Size; ++i)
            typed += static_cast<char>(ImGui::GetIO().InputQueueCharacters[i]);
    };
    const double t = h.now();
    h.queue().key(CTRL_LEFT, true, t);
    ASSERT_TRUE(h.run_queue(body));  // Ctrl alone in a poll of its own
    h.queue().key(KEY_K, true, t + 0.02);
    h.queue().key(CTRL_LEFT, false, t + 0.03);
    for (int i = 0; i < 5; ++i) h.queue().character('k', t + 0.5 + 0.03 * i);
    h.queue().key(KEY_K, false, t + 0.7);
    ASSERT_TRUE(h.run_queue(body));
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(typed, "");
    EXPECT_FALSE(ImGui::GetIO().KeyCtrl);
    // Typing goes on as usual once the key is up.
    h.queue().key(65, true, t + 1), h.queue().character('a', t + 1), h.queue().key(65, false, t + 1.01);
    ASSERT_TRUE(h.run_queue(body));
    EXPECT_EQ(typed, "a");
    EXPECT_EQ(fired, 1);
}

// Keys typed during one slow frame reach a text field in the next frame, all of them.
TEST(InputQueue, KeysTypedInOneFrameAreAppliedInThatFrame) {
    tarsk_test::Harness h({}, {1200, 800}, 0.25f);
    char buf[64] = "";
    auto body = [&] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::Begin("w");
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##f", buf, sizeof buf);
        ImGui::End();
    };
    h.frames(2, body);
    const double t = h.now();
    const std::string word = "lap12";
    for (std::size_t i = 0; i < word.size(); ++i) {
        const int code = word[i] >= 'a' ? 65 + (word[i] - 'a') : 48 + (word[i] - '0');
        h.queue().key(code, true, t + 0.03 * i), h.queue().character(word[i], t + 0.03 * i);
        h.queue().key(code, false, t + 0.03 * i + 0.02);
    }
    h.frame(body);
    EXPECT_EQ(std::string(buf), word);
    EXPECT_TRUE(h.run_queue(body));
    EXPECT_EQ(std::string(buf), word);
}

// Whether only pointer moves wait (the loop paces their frames to the display): any other event
// queued, or a key released at the start of the next frame, is not to wait.
TEST(InputQueue, OnlyMovesWaitingIsToldFromEveryOtherEvent) {
    struct Case {
        const char* name;
        void (*fill)(InputQueue&);
        bool only_moves;
    };
    const Case cases[] = {
        {"nothing", [](InputQueue&) {}, false},
        {"moves", [](InputQueue& q) { q.mouse_move(1, 2), q.mouse_move(3, 4); }, true},
        {"a press after moves", [](InputQueue& q) { q.mouse_move(1, 2), q.mouse_button(0, true); }, false},
        {"a move after a release", [](InputQueue& q) { q.mouse_button(0, false), q.mouse_move(1, 2); },
         false},
        {"a wheel turn", [](InputQueue& q) { q.mouse_move(1, 2), q.wheel(0, 1); }, false},
        {"a key", [](InputQueue& q) { q.key(KEY_K, true), q.mouse_move(1, 2); }, false},
        {"a character", [](InputQueue& q) { q.mouse_move(1, 2), q.character('a'); }, false},
        {"the focus", [](InputQueue& q) { q.focus(true), q.mouse_move(1, 2); }, false},
    };
    for (const Case& c : cases) {
        InputQueue q;
        c.fill(q);
        EXPECT_EQ(q.only_moves(), c.only_moves) << c.name;
    }
    // A key tapped within a frame: its release is carried to the next one, which is not to wait.
    InputQueue q;
    q.key(KEY_K, true), q.key(KEY_K, false), q.mouse_move(5, 6);
    q.next_frame();
    EXPECT_FALSE(q.only_moves()) << "a tapped key's release carried";
    const FrameInput carried = q.next_frame();
    EXPECT_FALSE(carried.empty());
    q.mouse_move(7, 8);
    EXPECT_TRUE(q.only_moves()) << "a move after the carried release was handed out";
}
