#pragma once
// Frames an application until the file it started reading at start-up is in (or refused), and a
// fixture of applications driven by clicks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/home_fixture.hpp"
#include "app/lecture.hpp"
#include "app/mod.hpp"
#include "tarsk/harness.hpp"

namespace app_test {

// False when the read takes over 20 s. Frames are drawn in `h`, the caller's toolkit context.
inline bool finish_start_up_open(app::App& a, tarsk_test::Harness& h) {
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (a.pending_open) {
        if (std::chrono::steady_clock::now() > until) return false;
        h.frame([&] { a.update(h.ctx()); });
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

inline bool finish_start_up_open(app::App& a) {
    tarsk_test::Harness h;
    return finish_start_up_open(a, h);
}

// `a` started, then `path` read and installed with its laps cut at the test track's gate (the
// sample gives five) and compare mode on; the failure said otherwise.
inline ::testing::AssertionResult install_with_gate_laps(std::unique_ptr<app::App>& a, tarsk_test::Harness& h,
                                                         const std::filesystem::path& path) {
    auto opened = app::read_path(path);
    if (!opened) return ::testing::AssertionFailure() << opened.error().now();
    a = std::make_unique<app::App>();
    if (!finish_start_up_open(*a, h)) return ::testing::AssertionFailure() << "start-up read did not end";
    a->install_session(std::move(opened->recording));
    a->lap_config.gate = GateConfig{{47.18331336, 0.87456914}, {47.18311464, 0.87469286}};
    a->compute_laps();
    a->compare_mode = true;
    return ::testing::AssertionSuccess();
}

}  // namespace app_test

namespace app_test {

// A fresh home folder and applications drawn headless in `h`, driven by clicks on the texts
// they drew.
class AppInputFixture : public HomeFixture {
  protected:
    explicit AppInputFixture(ImVec2 display = {1200, 800}) : h({}, display) {}
    void frame(app::App& a) {
        h.frame([&] { a.update(h.ctx()); });
    }
    bool shown(std::string_view t) const { return h.find_text(t) != nullptr; }
    // Presses a text drawn in the last frame and releases it in the next; false when it was not
    // drawn.
    bool click_text(app::App& a, std::string_view t) {
        const tarsk::paint::DrawnText* d = h.find_text(t);
        if (!d) return false;
        h.click(d->x + 3, d->y + 3, [&] { a.update(h.ctx()); });
        return true;
    }
    // Affichage → Langue → English, or Display → Language → Français.
    void switch_language(app::App& a, bool english) {
        frame(a);
        ASSERT_TRUE(click_text(a, english ? "Affichage" : "Display"));
        frame(a);
        const tarsk::paint::DrawnText* lang = h.find_text(english ? "Langue" : "Language");
        ASSERT_NE(lang, nullptr);
        h.mouse_move(lang->x + 3, lang->y + 3);
        h.frames(20, [&] { a.update(h.ctx()); });
        ASSERT_TRUE(click_text(a, english ? "English" : "Français"));
        frame(a);
        ASSERT_EQ(a.lang, english ? sys::Lang::En : sys::Lang::Fr);
    }
    // In French, in English after the switch, then in French again: `text` holds each pair's form
    // in force and not the other, and the window draws the first pair's.
    void expect_text_follows_language(app::App& a, const std::function<std::string(const app::App&)>& text,
                                      const std::vector<std::pair<const char*, const char*>>& parts) {
        for (bool english : {false, true, false}) {
            if (english || a.lang == sys::Lang::En) switch_language(a, english);
            if (::testing::Test::HasFatalFailure()) return;
            frame(a);
            const std::string shown_text = text(a);
            for (const auto& [fr, en] : parts) {
                EXPECT_NE(shown_text.find(english ? en : fr), std::string::npos) << shown_text;
                EXPECT_EQ(shown_text.find(english ? fr : en), std::string::npos) << shown_text;
            }
            EXPECT_TRUE(drawn_with(english ? parts.front().second : parts.front().first));
        }
    }
    // Whether a text drawn in the last frame holds `part`.
    bool drawn_with(std::string_view part) const {
        return std::any_of(h.texts().begin(), h.texts().end(), [&](const tarsk::paint::DrawnText& t) {
            return t.text.find(part) != std::string::npos;
        });
    }
    tarsk_test::Harness h;
};

// As AppInputFixture, with applications built with their start-up read finished, and a frame
// drawn after each click.
class AppWindowFixture : public AppInputFixture {
  protected:
    std::unique_ptr<app::App> make_app() {
        auto a = std::make_unique<app::App>();
        a->about.open = false;
        EXPECT_TRUE(finish_start_up_open(*a, h));
        return a;
    }
    bool click(app::App& a, std::string_view t) {
        if (!click_text(a, t)) return false;
        frame(a);
        return true;
    }
};

}  // namespace app_test
