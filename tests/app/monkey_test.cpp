// The whole application driven by a seeded random user: clicks on whatever text is drawn, drags
// and wheel over the central area, keys and typing, layout mode, language, closing and reopening
// the sample. After every frame the App's own invariants must hold. VELKOR_MONKEY_SEED and
// VELKOR_MONKEY_FRAMES change the seed and the length for a local search.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/home_fixture.hpp"
#include "app/mod.hpp"
#include "app/panel.hpp"
#include "imgui.h"
#include "plot_window/mod.hpp"
#include "records/prefs.hpp"
#include "source_paths.hpp"
#include "support/open_now.hpp"
#include "support/sample_paths.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"
#include "tarsk/harness.hpp"

namespace fs = std::filesystem;
using tarsk::input::Key;

namespace {

using test_support::SAMPLE;

// Reaches keys by number. It relies on letters and digits having their character codes as key
// values, which is how 'A' + n and '0' + n are used below.
Key raw_key(int code) {
    return static_cast<Key>(code);
}
// Function keys count up from here: F1 + 3 is 293 for F4, and the highest one drawn, F1 + 11, is
// 301 for F12.
constexpr int F1 = 290;

// Texts never clicked: they would leave the test (browser, quitting).
bool skipped(const std::string& t) {
    // Both languages are listed because the run switches between them, and the comparison is on
    // the exact drawn text.
    return t == "Guide d'utilisation" || t == "User guide" || t == "Quitter" || t == "Quit";
}

class Monkey : public app_test::HomeFixture {
  protected:
    void SetUp() override {
        HomeFixture::SetUp();
        // Answers file dialogs at once, since nobody is there to do it. The answers draw from the
        // same generator as the user's moves, so they are part of the seeded sequence.
        sys::platform::set_dialog_backend(
            [this](const sys::platform::DialogRequest& r) -> sys::platform::DialogResult {
                const unsigned pick = rng() % 3;
                // One request in three is cancelled, which is an empty path.
                if (pick == 0) return std::optional<fs::path>{};
                if (r.kind == sys::platform::DialogRequest::Kind::Open)
                    return std::optional<fs::path>(SAMPLE);
                if (r.kind == sys::platform::DialogRequest::Kind::Folder)
                    return std::optional<fs::path>(home_);
                // Saved files land in the test's own home folder, under the proposed name if there
                // is one.
                const std::string name = r.file_name.empty() ? "saved" : r.file_name;
                return std::optional<fs::path>(home_ / name);
            });
    }

    // A failed ASSERT leaves only this function, or only the lambda inside it, so the caller has
    // to ask HasFatalFailure before going on.
    void check(const app::App& a, int step) {
        ASSERT_LT(a.active_panel, a.panels.size()) << "frame " << step;
        const app::Panel& active = a.panels[a.active_panel];
        // The active panel's windows and map are held by the App itself while it is active; its
        // slot in panels must stay empty or the same content would exist twice.
        ASSERT_TRUE(active.windows.empty()) << "frame " << step;
        ASSERT_FALSE(active.map.has_value()) << "frame " << step;
        ASSERT_TRUE(std::isfinite(a.cursor)) << "frame " << step;
        // One set serves the App's windows and those of all the panels, so an id may not be reused
        // across panels either.
        std::set<std::uint64_t> ids;
        auto check_windows = [&](const std::vector<plot_window::PlotWindow>& ws) {
            for (const auto& w : ws) {
                ASSERT_TRUE(ids.insert(w.id).second) << "window id " << w.id << " twice, frame " << step;
                // Curves hold channel indices into the session. With no session there is no count
                // to compare with, but the ids are still checked.
                if (!a.session) continue;
                const std::size_t n = a.session->channels.size();
                for (const auto& c : w.curves) ASSERT_LT(c.channel, n) << w.title << ", frame " << step;
                for (const auto& c : w.xy_x_curves) ASSERT_LT(c.channel, n) << w.title << ", frame " << step;
            }
        };
        check_windows(a.windows);
        for (const auto& p : a.panels) check_windows(p.windows);
    }

    // A window of a kind that needs a curve and has none is not rebuilt, so the first application
    // may drop it; from then on applying the snapshot changes nothing.
    void check_layout(app::App& a, int step) {
        a.apply_layout(a.layout_config());
        // Taken after the first application, this text is the settled layout that the second one
        // must reproduce.
        const std::string once = records::prefs::layout_text(a.layout_config());
        a.apply_layout(a.layout_config());
        EXPECT_EQ(records::prefs::layout_text(a.layout_config()), once) << "frame " << step;
    }

    // All random choices come from this one generator, so adding or removing a single draw changes
    // everything that follows for a given seed.
    std::mt19937 rng{20261215};
};

}  // namespace

TEST_F(Monkey, RandomUserKeepsTheInvariants) {
    // Text that is not a number reads as 0, which for the frame count means that no step is run.
    if (const char* s = std::getenv("VELKOR_MONKEY_SEED")) rng.seed(static_cast<unsigned>(std::atoi(s)));
    int frames_total = 3000;
    if (const char* n = std::getenv("VELKOR_MONKEY_FRAMES")) frames_total = std::atoi(n);
    sys::ScopedLanguage fr(sys::Lang::Fr);
    tarsk_test::Harness h;
    app::App a;
    a.about.open = false;
    // A close request raised during the update is taken and dropped, so the run continues.
    auto frame = [&] {
        h.frame([&] { a.update(h.ctx()); });
        (void)tarsk::take_close_request(h.ctx());
    };
    frame();
    app_test::open_now(a, SAMPLE);
    ASSERT_TRUE(a.session) << a.error_text.value_or("");
    frame();

    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    // Left, top, right and bottom. The fixed rectangle stands in while the App has no central
    // area.
    auto central = [&]() -> std::array<float, 4> {
        if (a.central_rect) return *a.central_rect;
        return {220.0f, 60.0f, 1200.0f, 760.0f};
    };
    // Strings rather than characters, because "é" takes more than one byte in UTF-8.
    const char* const letters[] = {"a", "r", "l", "m", "1", "0", "x", "-", "é", " "};

    for (int step = 0; step < frames_total; ++step) {
        // The limits below are cumulative: 40 % clicks, 15 % drags, 7 % wheel, 23 % keys, 2 %
        // layout, 1 % each for language, closing and opening, and 10 % plain moves. A click drawn
        // when no text is on screen becomes a drag.
        const unsigned what = rng() % 100;
        const auto& texts = h.texts();
        if (what < 40 && !texts.empty()) {
            // A click or a double click on something drawn.
            const auto& t = texts[rng() % texts.size()];
            if (!skipped(t.text)) {
                // The position is copied before clicking, because a click runs frames and these
                // draw the texts anew.
                const float x = t.x + 3, y = t.y + 4;
                h.click(x, y, [&] { a.update(h.ctx()); });
                if (rng() % 4 == 0) h.click(x, y, [&] { a.update(h.ctx()); });
                if (rng() % 8 == 0) {  // a right click
                    h.mouse_move(x, y);
                    h.mouse_down(1);
                    // Press and release need separate frames to be seen as a click; the release is
                    // handled by the frame that ends the step.
                    frame();
                    h.mouse_up(1);
                }
            }
        } else if (what < 55) {
            // A drag over the central area.
            const auto r = central();
            h.mouse_move(uniform(r[0], r[2]), uniform(r[1], r[3]));
            const int button = rng() % 5 == 0 ? 1 : 0;
            h.mouse_down(button);
            frame();
            // Each move gets its own frame, so the drag is seen in progress and not as one jump.
            for (int i = 0; i < 3; ++i) {
                h.mouse_move(uniform(r[0], r[2]), uniform(r[1], r[3]));
                frame();
            }
            h.mouse_up(button);
        } else if (what < 62) {
            const auto r = central();
            h.mouse_move(uniform(r[0], r[2]), uniform(r[1], r[3]));
            // GetIO works on the current context, so the harness's own must be selected before the
            // wheel is written. The frame at the end of the step consumes it.
            ImGui::SetCurrentContext(h.ctx());
            ImGui::GetIO().MouseWheel = rng() % 2 ? 1.0f : -1.0f;
            if (rng() % 3 == 0) ImGui::GetIO().KeyCtrl = true;
        } else if (what < 85) {
            const unsigned k = rng() % 12;
            using tarsk::input::ALT;
            using tarsk::input::CTRL;
            using tarsk::input::NONE;
            using tarsk::input::SHIFT;
            switch (k) {
                case 0:
                    h.key_press(rng() % 2 ? Key::Left : Key::Right, rng() % 3 == 0 ? ALT : NONE);
                    break;
                case 1:
                    h.key_press(rng() % 2 ? Key::Up : Key::Down, rng() % 3 == 0 ? ALT : NONE);
                    break;
                case 2:
                    h.key_press(raw_key(F1 + 3 + static_cast<int>(rng() % 9)));
                    break;  // F4 to F12
                case 3:
                    h.key_press(raw_key('0' + static_cast<int>(rng() % 10)), ALT);
                    break;
                case 4:
                    h.key_press(Key::Enter, rng() % 2 ? ALT : NONE);
                    break;
                case 5:
                    h.key_press(Key::Escape);
                    break;
                case 6:
                    h.key_press(rng() % 2 ? Key::Z : Key::Y, CTRL);
                    break;
                case 7:
                    h.key_press(raw_key('A' + static_cast<int>(rng() % 26)), rng() % 4 == 0 ? SHIFT : NONE);
                    break;
                case 8:
                    h.type_text(letters[rng() % std::size(letters)]);
                    break;
                case 9:
                    h.key_press(rng() % 2 ? Key::Plus : Key::Minus);
                    break;
                case 10:
                    h.key_press(rng() % 2 ? Key::Backspace : Key::Tab);
                    break;
                // Only k = 11 gets here, so the command palette shortcut is as likely as any other
                // case.
                default:
                    h.key_press(Key::K, CTRL);
                    break;
            }
        } else if (what < 87) {
            a.layout_mode = a.layout_mode == LayoutMode::Tiles ? LayoutMode::Floating : LayoutMode::Tiles;
        } else if (what < 88) {
            a.lang = a.lang == sys::Lang::Fr ? sys::Lang::En : sys::Lang::Fr;
        } else if (what < 89) {
            if (a.session) a.close_confirm_open = true;  // the confirmation is then clicked or not
        } else if (what < 90) {
            // With no session the sample is always reopened, and no number is drawn; otherwise it
            // is reopened over the current one a quarter of the time.
            if (!a.session || rng() % 4 == 0) app_test::open_now(a, SAMPLE);
        } else {
            h.mouse_move(uniform(0, 1200), uniform(0, 800));
        }
        // Input queued by the branches above takes effect here, before the state is checked.
        frame();
        check(a, step);
        if (HasFatalFailure()) return;
        // Runs at steps 199, 399 and so on, 15 times in the default 3000. Applying a layout
        // rebuilds windows, so the invariants are checked again afterwards.
        if (step % 200 == 199) {
            check_layout(a, step);
            check(a, step);
            // check_layout reports with EXPECT, which is not fatal, so HasFailure is needed to
            // stop there too.
            if (HasFatalFailure() || HasFailure()) return;
        }
    }
}
