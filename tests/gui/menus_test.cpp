// The main menu bar in the real window: the pointer, moved by the X server, opens the File menu
// and opens the sample through the dialog, then a double-click on a channel opens its time graph;
// screenshots of the open menu and of each result.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/mod.hpp"
#include "app_run.hpp"
#include "app_shots.hpp"
#include "imgui.h"
#include "paint.hpp"
#include "plot_window/mod.hpp"
#include "support/sample_paths.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::SAMPLE;

using gui_test::xdotool;

}  // namespace

// Walks through the menu bar as a user would, one step per visit of the after-render callback.
// Each step looks for a drawn text, clicks on it through the X server and sets `wait_until`, so
// that the next step sees the outcome; a text that is not there yet leaves the step as it is for
// another try. The file dialog is replaced by a backend that answers with the sample and records
// the request. After the graph has opened, laps are written straight into the application to show
// the lap strip, and the close request ends the run.
TEST(MenuWindow, FileMenuOpensTheSample) {
    gui_test::TempHome home("menus");
    std::vector<sys::platform::DialogRequest> asked;
    sys::platform::set_dialog_backend(
        [&](const sys::platform::DialogRequest& r) -> sys::platform::DialogResult {
            asked.push_back(r);
            // Answers at once with the sample, so no dialog has to be operated.
            return std::optional<fs::path>(SAMPLE);
        });
    tarsk::NativeOptions options = gui_test::app_window_options(1200, 800);
    options.title = "Velkor menus";
    std::unique_ptr<app::App> a;
    std::vector<tarsk::paint::DrawnText> texts;
    // Started without a file: the session that appears later can only come from the menu entry.
    auto creator = gui_test::capturing_app_creator(a, texts, std::nullopt);
    auto find = [&](std::string_view t) { return gui_test::find_text(texts, t); };
    auto find_row = [&](std::string_view name) { return gui_test::find_channel_row(texts, name); };
    std::string window;
    enum class Step {
        Find,
        OpenMenu,
        ChooseEntry,
        Wait,
        Channel,
        DoubleClick,
        Graph,
        Laps,
        Done
    } step = Step::Find;
    int wait_until = 0;
    bool menu_shot = false, result_shot = false, graph_shot = false, lap_shot = false, strip_shown = false;
    auto shot = [](const char* name) { return gui_test::shoot(name); };
    // Four pixels right of and below the drawn position lies on the text itself. The result tells
    // the steps whether the click was sent.
    auto click_at = [&](const tarsk::paint::DrawnText& t) {
        return gui_test::click_in(window, t.x + 4, t.y + 4);
    };
    tarsk::RunControl control;
    control.max_seconds = gui_test::kHangSeconds;
    control.after_render = [&](int frame) {
        // Unlike a run that starts with the sample, this one must not wait for a session here: the
        // first steps work without one.
        if (frame < wait_until) return;
        switch (step) {
            case Step::Find: {
                const auto found = gui_test::focus_window("Velkor menus");
                if (!found) return;
                window = *found;
                step = Step::OpenMenu;
                wait_until = frame + 5;
                break;
            }
            case Step::OpenMenu:
                // If the title is not drawn or the click fails, neither `step` nor `wait_until`
                // changes, and the next frame tries again.
                if (const auto* t = find("Fichier"); t && click_at(*t)) {
                    step = Step::ChooseEntry;
                    wait_until = frame + 10;
                }
                break;
            case Step::ChooseEntry:
                if (const auto* t = find("Ouvrir fichier…")) {
                    // Taken before the click, since choosing the entry closes the menu.
                    menu_shot = shot("menus-file-menu.png");
                    if (click_at(*t)) step = Step::Wait;
                } else {
                    step = Step::OpenMenu;  // the click did not open the menu: try again
                }
                // Applies to all outcomes: the entry was clicked, its click failed, or the menu
                // has to be opened again.
                wait_until = frame + 10;
                break;
            case Step::Wait:
                // Looked at on every frame until the file has been read.
                if (a->session) {
                    result_shot = shot("menus-sample-opened.png");
                    step = Step::Channel;
                    wait_until = frame + 5;
                }
                break;
            case Step::Channel:
                // A double-click on the channel's row in the channel panel.
                if (const auto* t = find_row("gps_speed_kmh")) {
                    xdotool({"mousemove", "--window", window, std::to_string(static_cast<int>(t->x + 4)),
                             std::to_string(static_cast<int>(t->y + 4))});
                    // The press comes in a step of its own, five frames later, so that the toolkit
                    // has seen the pointer over the row first.
                    step = Step::DoubleClick;
                    wait_until = frame + 5;
                }
                break;
            case Step::DoubleClick:
                // A double click as a hand gives it, with the toolkit's default double-click time.
                xdotool({"click", "--repeat", "2", "--delay", "90", "1"});
                step = Step::Graph;
                // Long enough for a second graph to show up as well, should the double click count
                // twice; the test expects exactly one.
                wait_until = frame + 20;
                break;
            case Step::Graph:
                // If no graph opens, the run stays here until the time limit, and the check of
                // `step` reports it.
                if (!a->windows.empty()) {
                    graph_shot = shot("menus-speed-graph.png");
                    // Laps, one ticked and one marked, for a look at the lap strip.
                    const double t0 = a->session->time.front(), t1 = a->session->time.back();
                    // Four equal laps: with a recording of 400 s, `q` is 100 and the laps start at
                    // 0, 100, 200 and 300 s. The last one ends at `t1` itself, so rounding cannot
                    // leave a gap at the end.
                    const double q = (t1 - t0) / 4;
                    a->laps = {{1, t0, t0 + q},
                               {2, t0 + q, t0 + 2 * q},
                               {3, t0 + 2 * q, t0 + 3 * q},
                               {4, t0 + 3 * q, t1}};
                    // One marker per lap, in the order of `laps`; the third lap alone differs.
                    a->lap_markers = {255, 255, 3, 255};
                    a->selected_laps = {1};
                    step = Step::Laps;
                    wait_until = frame + 5;
                }
                break;
            case Step::Laps:
                lap_shot = shot("menus-lap-strip.png");
                // The lookups give pointers, so this is true only when all three texts were drawn.
                strip_shown = find("Tours :") && find("2\u00b7BEST") && find("Tout");
                step = Step::Done;
                tarsk::request_close(ImGui::GetCurrentContext());
                break;
            case Step::Done:
                break;
        }
    };
    auto result = tarsk::run_native(options, creator, control);
    // The backend holds `asked` by reference, so it has to be gone before this function returns,
    // also when the ASSERT below fails.
    sys::platform::set_dialog_backend({});
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(step, Step::Done);
    EXPECT_TRUE(menu_shot);
    EXPECT_TRUE(result_shot);
    EXPECT_TRUE(graph_shot);
    EXPECT_TRUE(lap_shot);
    EXPECT_TRUE(strip_shown);
    // The checks below dereference both.
    ASSERT_TRUE(a && a->session);
    EXPECT_EQ(a->session->source, SAMPLE.string());
    ASSERT_EQ(a->windows.size(), 1u) << "one double-click, one time graph";
    EXPECT_EQ(a->windows[0].title, "gps_speed_kmh \u2014 #0");
    ASSERT_EQ(a->windows[0].curves.size(), 1u);
    // A curve stores the index of its channel, so the name is read through the session.
    EXPECT_EQ(a->session->channels[a->windows[0].curves[0].channel].name, "gps_speed_kmh");
    // One request in all: trying the menu again must not have opened a second dialog.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, sys::platform::DialogRequest::Kind::Open);
}
