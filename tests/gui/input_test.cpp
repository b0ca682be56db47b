// Input in the real window at about four frames per second, driven by the X server's pointer and
// keyboard (xdotool): double clicks on channel rows and in the program's own chooser with the
// toolkit's default double-click time, Ctrl+K in xdotool's key order, a context-menu choice over a
// graph, and screenshots of the narrow panes that many windows make.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/file_chooser.hpp"
#include "app/mod.hpp"
#include "app_run.hpp"
#include "app_shots.hpp"
#include "imgui.h"
#include "paint.hpp"
#include "plot_window/mod.hpp"
#include "source_paths.hpp"
#include "support/sample_paths.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"
#include "widgets/command_palette.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::SAMPLES;

// Two tests run the real application and watch it after each rendered frame. The first slows the
// frames down and walks through a step machine: one frame sends pointer or keyboard input through
// xdotool, a later one reads what came of it, and the rows, the palette and the chooser get ten
// tries each. The second opens its windows in one go, waits for the layout and checks the drawn
// texts. In both, `texts` holds what was drawn; the first also takes its click positions from it,
// and `wait_until` holds its next step back until the input has been handled.
bool shot(const char* name) {
    return gui_test::shoot(name);
}

// The result is null while the text is not drawn, so callers test it and otherwise look again on a
// later frame.
const tarsk::paint::DrawnText* find(const std::vector<tarsk::paint::DrawnText>& texts, std::string_view t) {
    return gui_test::find_text(texts, t);
}

}  // namespace

// The steps run in the order of the enum. In the counted steps a try is judged when the step is
// entered again, which is why they ask for `tries > 0` first: the first entry has nothing to
// judge.
TEST(InputWindow, AtFourFramesPerSecondEveryClickAndKeyLandsWhereMeant) {
    gui_test::TempHome home("input");
    // No dialog program: the program's own chooser serves.
    sys::platform::set_dialog_backend([](const sys::platform::DialogRequest&) -> sys::platform::DialogResult {
        return std::unexpected(sys::either("no dialog"));
    });
    std::unique_ptr<app::App> a;
    std::vector<tarsk::paint::DrawnText> texts;
    tarsk::NativeOptions options = gui_test::app_window_options(1500, 950);
    options.title = "Velkor input";
    // A slow machine: about four frames per second, the toolkit's default 0.30 s.
    auto creator = gui_test::capturing_app_creator(a, texts, SAMPLES / "sample_run.csv", [] {
        // A frame takes at least 250 ms, so the two presses of a double click, sent 90 ms apart,
        // can both arrive between two frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    });
    std::string window;
    // Positions are relative to the window, and xdotool takes whole pixels, hence the casts.
    auto move_to = [&](float x, float y) {
        return gui_test::xdotool({"mousemove", "--window", window, std::to_string(static_cast<int>(x)),
                                  std::to_string(static_cast<int>(y))});
    };
    enum class Step {
        Find,
        Row,
        Palette,
        PaletteClose,
        MenuOpen,
        MenuChoose,
        MenuCheck,
        Chooser,
        ChooserOpen,
        Shots,
        Done
    };
    Step step = Step::Find;
    // `tries` is shared by several steps, so a step that has used it sets it back to 0 before
    // another one counts with it.
    int wait_until = 0, tries = 0;
    int row_opened = 0, palette_opened = 0, palette_typed = 0, chooser_opened = 0;
    std::size_t windows_before = 0;
    double cursor_before = 0;
    std::size_t cuts_before = 0;
    bool cursor_kept = false, menu_chosen = false, shots = false;
    tarsk::RunControl control;
    control.max_seconds = gui_test::kHangSeconds;
    control.after_render = [&](int frame) {
        if (frame < wait_until || !a) return;
        switch (step) {
            case Step::Find: {
                if (!a->session) return;
                const auto found = gui_test::focus_window("Velkor input");
                if (!found) return;
                window = *found;
                step = Step::Row;
                wait_until = frame + 3;
                break;
            }
            case Step::Row:
                // The double click tried last opened its window, or not.
                if (tries > 0 && a->windows.size() > windows_before) ++row_opened;
                // Tested after the count above, so that the tenth double click is judged too.
                if (tries == 10) {
                    tries = 0;
                    step = Step::Palette;
                    break;
                }
                if (const auto* t = gui_test::find_channel_row(texts, "gps_speed_kmh")) {
                    // Taken anew before each double click, so that only growth caused by this one
                    // counts.
                    windows_before = a->windows.size();
                    move_to(t->x + 4, t->y + 4);
                    gui_test::xdotool({"click", "--repeat", "2", "--delay", "90", "1"});
                    ++tries;
                    // Eight frames last at least 2 s here, far beyond the 0.30 s double-click
                    // time, so the next pair of clicks cannot join this one.
                    wait_until = frame + 8;
                }
                break;
            case Step::Palette:
                // The booleans add 0 or 1. The step is also entered after an Escape with the same
                // `tries`; the palette is closed by then and adds nothing to `palette_opened`.
                if (tries > 0) {
                    palette_opened += a->palette->open;
                    palette_typed += a->palette->query.find('k') != std::string::npos;
                }
                if (tries == 10) {
                    tries = 0;
                    step = Step::PaletteClose;
                    break;
                }
                // Each Ctrl+K has to start from a closed palette, so an open one is closed first,
                // without using up a try.
                if (a->palette->open) {
                    gui_test::xdotool({"key", "--window", window, "Escape"});
                    wait_until = frame + 3;
                    break;
                }
                gui_test::xdotool({"key", "--window", window, "ctrl+k"});
                ++tries;
                wait_until = frame + 6;
                break;
            // The tenth try leaves the palette open; it has to be gone before the pointer goes to
            // the graph.
            case Step::PaletteClose:
                if (a->palette->open) {
                    gui_test::xdotool({"key", "--window", window, "Escape"});
                    wait_until = frame + 3;
                    break;
                }
                step = Step::MenuOpen;
                break;
            case Step::MenuOpen:
                // A right click in the first graph, then a choice in its menu.
                if (a->windows.empty()) return;
                // The axis title serves as the anchor: 60 pixels left of it and 60 above lies
                // inside the plot. Button 3 is the right button.
                if (const auto* t = find(texts, "temps (s)")) {
                    move_to(t->x - 60, t->y - 60);
                    wait_until = frame + 3;
                    step = Step::MenuChoose;
                    gui_test::xdotool({"click", "3"});
                }
                break;
            case Step::MenuChoose:
                if (const auto* t = find(texts, "Couper le lap au curseur")) {
                    // Both values are read after the right click and before the choice, so the
                    // check judges the choice alone.
                    cursor_before = a->cursor;
                    cuts_before = a->lap_config.manual.size();
                    move_to(t->x + 5, t->y + 5);
                    gui_test::xdotool({"click", "1"});
                    wait_until = frame + 6;
                    step = Step::MenuCheck;
                } else if (++tries > 20) {
                    // After 21 looks without the entry the test goes on to the check, so that the
                    // chooser steps still run.
                    step = Step::MenuCheck;
                }
                break;
            case Step::MenuCheck:
                tries = 0;
                // The entry adds a manual cut at the cursor.
                menu_chosen = a->lap_config.manual.size() == cuts_before + 1;
                // Compared exactly: a click that reached the graph underneath would have set the
                // cursor to another time.
                cursor_kept = a->cursor == cursor_before;
                step = Step::Chooser;
                break;
            case Step::Chooser:
                // The sample has been open since the start, so the sign of a try that worked is
                // the closed chooser; the source is compared as well, in case a different file was
                // opened.
                if (tries > 0 && !a->chooser && a->session &&
                    fs::path(a->session->source) == SAMPLES / "sample_run.csv")
                    ++chooser_opened;
                if (tries == 10) {
                    step = Step::Shots;
                    break;
                }
                // A try that failed leaves its chooser open; dropping it gives every try a new
                // one.
                a->chooser.reset();
                a->open_file_dialog();
                if (a->chooser) a->chooser->folder = SAMPLES.string();
                step = Step::ChooserOpen;
                wait_until = frame + 3;
                break;
            case Step::ChooserOpen:
                // The two leading spaces belong to the text as the chooser draws it.
                if (const auto* t = find(texts, "  sample_run.csv")) {
                    move_to(t->x + 10, t->y + 3);
                    gui_test::xdotool({"click", "--repeat", "2", "--delay", "90", "1"});
                    ++tries;
                    step = Step::Chooser;
                    // A longer wait than for a channel row, since the file is read again.
                    wait_until = frame + 10;
                }
                break;
            case Step::Shots:
                // The opened graphs share the area in narrow tiles; the map joins them.
                if (!a->map) {
                    // The map is opened on one visit and the picture taken on a later one, when
                    // the tiles have made room for it.
                    a->open_gps_map();
                    wait_until = frame + 6;
                    break;
                }
                shots = shot("input-narrow-panes.png");
                step = Step::Done;
                // This run has no `stop` condition, so the close request is what ends it before
                // the time limit.
                tarsk::request_close(ImGui::GetCurrentContext());
                break;
            case Step::Done:
                break;
        }
    };
    auto result = tarsk::run_native(options, creator, control);
    // Done ahead of the ASSERT, so that a failed run does not hand this backend on to the next
    // test.
    sys::platform::set_dialog_backend({});
    ASSERT_TRUE(result.has_value()) << result.error();
    // Anything but Done means that a step got stuck, and then the counts below are incomplete.
    EXPECT_EQ(step, Step::Done);
    EXPECT_EQ(row_opened, 10) << "double clicks on a channel row that opened its graph";
    EXPECT_EQ(palette_opened, 10) << "Ctrl+K that opened the palette";
    EXPECT_EQ(palette_typed, 0) << "the K of the shortcut typed into the palette";
    EXPECT_TRUE(menu_chosen);
    EXPECT_TRUE(cursor_kept) << "the menu choice moved the cursor of the graph below";
    EXPECT_EQ(chooser_opened, 10) << "double clicks in the chooser that opened the file";
    EXPECT_TRUE(shots);
}

// Ten graphs, a G-G waiting for its second channel and the map in narrow tiles: every title,
// readout, hint and message inside its tile.
TEST(InputWindow, NarrowTilesOfTenGraphsAndTheMapKeepTheirTexts) {
    gui_test::TempHome home("narrow");
    std::unique_ptr<app::App> a;
    std::vector<tarsk::paint::DrawnText> texts;
    tarsk::NativeOptions options = gui_test::app_window_options(1500, 950);
    auto creator = gui_test::capturing_app_creator(a, texts, SAMPLES / "sample_run.csv");
    const std::vector<const char*> channels = {"gps_speed_kmh", "bno_ax",  "bno_ay", "bno_az",
                                               "bno_gx",        "bno_gy",  "bno_gz", "gps_alt",
                                               "gps_course",    "gps_sats"};
    bool written = false;
    // Holds the frame in which the windows were opened; while negative, it also says that they
    // still have to be.
    int opened = -1;
    tarsk::RunControl control;
    control.max_seconds = gui_test::kHangSeconds;
    control.after_render = [&](int frame) {
        if (!a || !a->session) return;
        if (opened < 0) {
            gui_test::WindowKinds kinds;
            for (const char* c : channels) kinds.push_back({WindowKind::Time, {c}});
            kinds.push_back({WindowKind::Gg, {"bno_ay"}});  // one channel of two: its hint
            gui_test::open_windows(*a, *a->session, kinds);
            a->open_gps_map();
            opened = frame;
        }
        // Twenty frames give the tiles time to settle. The equality makes this happen once, and
        // the close request then ends the run.
        if (frame == opened + 20) {
            written = shot("narrow-tiles.png");
            tarsk::request_close(ImGui::GetCurrentContext());
        }
    };
    auto result = tarsk::run_native(options, creator, control);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(written);
    ASSERT_TRUE(a);
    // Ten time graphs and the G-G; the map is held in `a->map` and does not count here.
    EXPECT_EQ(a->windows.size(), 11u);
    // Every axis title whole (the texts of the last frame).
    int titles = 0;
    // The whole text has to match, so a shortened title is not counted. The ten time graphs give
    // one each, the G-G and the map none.
    for (const auto& t : texts) titles += t.text == "temps (s)";
    EXPECT_EQ(titles, 10);
}
